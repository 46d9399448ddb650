// The desktop's web browser for real: Debian's chromium, headless, started by webbrowser::open through
// a test desktop entry, shows a page served on loopback; its button, pressed through chromedriver,
// submits a form whose answer redirects to a second loopback listener, as a sign-in's consent page
// redirects to the program's. At the end every process of the browser has gone.
#include <gtest/gtest.h>

#include "desktop/WebBrowser.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/LoopbackHttpServer.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/PrivateXdg.h"

TEST(WebBrowserChromium, ThePagesButtonRedirectsToTheListener)
{
    PrivateXdg xdg;
    ASSERT_TRUE(xdg.valid());
    HeadlessChromium chromium(xdg);
    ASSERT_TRUE(chromium.valid()) << "chromium and chromium-driver are installed";

    LoopbackHttpServer consent;
    LoopbackHttpServer listener(QHostAddress(QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(consent.listening() && listener.listening());
    const QString redirect = listener.base() + QStringLiteral("/?code=k0de&state=tilstand");
    consent.answer("/authorize",
                   LoopbackHttpServer::page("<!DOCTYPE html><title>Samtykke</title>"
                                            "<form method=\"post\" action=\"/consent\">"
                                            "<input type=\"hidden\" name=\"svar\" value=\"ja\">"
                                            "<button id=\"consent\" type=\"submit\">Tillad</button>"
                                            "</form>"));
    consent.answer("/consent", LoopbackHttpServer::redirect(redirect));
    listener.answer("/",
                    LoopbackHttpServer::page("<!DOCTYPE html><title>Færdig</title><p>Du kan lukke siden."));

    QString why;
    ASSERT_TRUE(webbrowser::open(
        consent.base() + QStringLiteral("/authorize?client_id=brevkig&state=tilstand"), &why))
        << why.toStdString();
    ASSERT_TRUE(chromium.attach());
    ASSERT_TRUE(chromium.waitForElement(QStringLiteral("consent")))
        << chromium.currentUrl().toStdString() << ", " << consent.requests().size() << " requests";
    EXPECT_FALSE(chromium.processes().empty());
    ASSERT_TRUE(chromium.click(QStringLiteral("consent")));

    ASSERT_TRUE(eventually([&] { return !listener.requests().empty(); }, 30000));
    EXPECT_EQ(listener.requests().front().method, "GET");
    EXPECT_EQ(listener.requests().front().target, "/?code=k0de&state=tilstand");
    ASSERT_FALSE(consent.requests().empty());
    EXPECT_EQ(consent.requests().front().target, "/authorize?client_id=brevkig&state=tilstand");
    EXPECT_EQ(consent.requests().back().method, "POST");
    EXPECT_EQ(consent.requests().back().body, "svar=ja");
    EXPECT_TRUE(eventually([&] { return chromium.currentUrl() == redirect; }, 30000))
        << chromium.currentUrl().toStdString();

    EXPECT_TRUE(chromium.end());
    EXPECT_TRUE(chromium.processes().empty());
}
