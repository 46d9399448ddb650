// The desktop's web browser: which addresses may be opened, the https: (else http:) handler found by
// the MIME applications rules in private freedesktop folders, and its start, directly with the address
// as one argument.
#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "desktop/WebBrowser.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/PrivateXdg.h"

namespace
{
// Spaces, quotes, a command substitution and a semicolon: a shell would act on each.
const QString kAddress = QStringLiteral("https://login.example/authorize?a=\"b c\"&d='$(touch gone)';e");

// Builds a minimal desktop entry whose Exec line is the command exactly as given; any `more` text
// is appended after it unchanged.
std::string entry(const std::string& exec, const std::string& more = {})
{
    return "[Desktop Entry]\nType=Application\nName=Web\nExec=" + exec + "\n" + more;
}

// One row of the address table: `name` labels the case, `url` is passed to openable, and
// `openable` is the expected verdict.
struct AddressCase
{
    const char* name;
    const char* url;
    bool openable;

    // Prints only the name, so a failing row's report reads e.g. "HttpShortLoopback" instead of a
    // URL that may hold newlines or backslashes.
    friend void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }
};

class Addresses : public ::testing::TestWithParam<AddressCase>
{
};

// Each test gets its own PrivateXdg, so the entries and mimeapps.list that one test writes never
// reach another.
class Browser : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(xdg.valid()); }

    // Writes the entry `id` and makes it the default for x-scheme-handler/<scheme>. mimeapps.list
    // is rewritten whole, so a second call leaves only its own scheme's default.
    void handler(const char* scheme, const char* id, const std::string& exec)
    {
        xdg.write(QStringLiteral("data/applications/") + QLatin1String(id), entry(exec));
        xdg.write(QStringLiteral("config/mimeapps.list"),
                  std::string("[Default Applications]\nx-scheme-handler/") + scheme + "=" + id + "\n");
    }

    PrivateXdg xdg;
};
} // namespace

TEST_P(Addresses, OnlyHttpsAndThisMachinesHttp)
{
    EXPECT_EQ(webbrowser::openable(QString::fromUtf8(GetParam().url)), GetParam().openable);
}

// Accepted: https with any host, port or fragment, with the scheme in either case; http only for
// localhost, a four-part 127.x.x.x or [::1]. Rejected: hosts that merely look like loopback,
// leading space, user info, empty host, bad ports and other schemes.
INSTANTIATE_TEST_SUITE_P(
    WebBrowser, Addresses,
    ::testing::Values(AddressCase{"Https",
                                  "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?x=1", true},
                      AddressCase{"HttpsWithPortAndFragment", "HTTPS://accounts.google.com:443/o#x", true},
                      AddressCase{"HttpsIpv6", "https://[2001:db8::1]/", true},
                      AddressCase{"HttpLocalhost", "http://localhost:38111/?code=a&state=b", true},
                      AddressCase{"HttpLoopbackIpv4", "http://127.0.0.9:80/", true},
                      AddressCase{"HttpLoopbackIpv6", "http://[::1]:5000", true},
                      AddressCase{"HttpElsewhere", "http://example.com/", false},
                      AddressCase{"HttpLoopbackAsASubdomain", "http://127.0.0.1.example.com/", false},
                      AddressCase{"HttpLocalhostAsAUser", "http://localhost@example.com/", false},
                      AddressCase{"HttpBackslashBeforeAUser", "http://example.com\\@localhost/", false},
                      AddressCase{"HttpOctalLoopback", "http://0177.0.0.1/", false},
                      AddressCase{"HttpShortLoopback", "http://127.1/", false},
                      AddressCase{"NewlineInTheHost", "http://127.0.0.1\n.example.com/", false},
                      AddressCase{"LeadingSpace", " https://example.com/", false},
                      AddressCase{"HttpsUserPart", "https://user:pw@example.com/", false},
                      AddressCase{"HttpsNoHost", "https:///path", false},
                      AddressCase{"PortNotDigits", "http://localhost:8o/", false},
                      AddressCase{"PortTooHigh", "http://localhost:65536/", false},
                      AddressCase{"File", "file:///etc/passwd", false},
                      AddressCase{"JavaScript", "javascript:alert(1)", false},
                      AddressCase{"Mailto", "mailto:a@b.dk", false},
                      AddressCase{"Ftp", "ftp://example.com/", false}),
    CaseName());

TEST_F(Browser, TheHttpsHandlerGetsTheAddressAsOneArgument)
{
    // The http handler is there too, but the https one comes first.
    xdg.write(QStringLiteral("data/applications/other.desktop"), entry("recorder --other %u"));
    // The %U field code is replaced by the address after --new-window, as the expected arguments
    // show.
    xdg.write(QStringLiteral("data/applications/web.desktop"), entry("recorder --new-window %U"));
    // Both schemes have handlers; kAddress is https, so web.desktop must win over other.desktop.
    xdg.write(QStringLiteral("config/mimeapps.list"), "[Default Applications]\n"
                                                      "x-scheme-handler/http=other.desktop\n"
                                                      "x-scheme-handler/https=web.desktop\n");
    QString why;
    ASSERT_TRUE(webbrowser::open(kAddress, &why)) << why.toStdString();
    // open does not wait for the handler, so the test polls for up to 30 seconds until the
    // recorder has written its arguments.
    ASSERT_TRUE(eventually([&] { return xdg.recorded().has_value(); }, 30000));
    // The quotes, spaces, $() and semicolon arrive intact in one argument, so nothing split or
    // expanded the address.
    EXPECT_EQ(*xdg.recorded(), QStringList({QStringLiteral("--new-window"), kAddress}));
}

TEST_F(Browser, TheHttpHandlerWhenNoneTakesHttps)
{
    // The Exec line has no field code, yet the address still arrives as the only argument.
    handler("http", "web.desktop", "recorder");
    const QString address = QStringLiteral("http://localhost:38111/done?x=a b");
    QString why;
    ASSERT_TRUE(webbrowser::open(address, &why)) << why.toStdString();
    ASSERT_TRUE(eventually([&] { return xdg.recorded().has_value(); }, 30000));
    EXPECT_EQ(*xdg.recorded(), QStringList({address}));
}

TEST_F(Browser, FailuresSayWhyAndStartNothing)
{
    QString why;
    EXPECT_FALSE(webbrowser::open(kAddress, &why));
    EXPECT_EQ(why, QStringLiteral("Der er ingen webbrowser: skrivebordet har intet program, der åbner "
                                  "internetadresser."));

    handler("https", "web.desktop", "recorder %u");
    // A handler now exists, but an http address for another host is refused before any start.
    EXPECT_FALSE(webbrowser::open(QStringLiteral("http://example.com/"), &why));
    EXPECT_EQ(why, QStringLiteral("Adressen åbnes ikke: kun https-adresser og http-adresser på denne maskine "
                                  "åbnes i webbrowseren."));

    // Found, but it cannot run: its interpreter is missing.
    const QString broken = xdg.program(QStringLiteral("broken"), "");
    // The file at the path program returned is overwritten with a shebang for an interpreter that
    // does not exist, so the start itself fails.
    xdg.write(QStringLiteral("bin/broken"), "#!/no/such/interpreter\n");
    handler("https", "web.desktop", "broken %u");
    // A null reason pointer is accepted; the call still reports failure.
    EXPECT_FALSE(webbrowser::open(kAddress, nullptr));
    EXPECT_FALSE(webbrowser::open(kAddress, &why));
    EXPECT_EQ(why, QStringLiteral("Webbrowseren kunne ikke startes: ") + broken);
    // Nothing ran, so no arguments were recorded.
    EXPECT_FALSE(xdg.recorded().has_value());
}
