// The application's boxes below the windows: who answers a box, and what becomes of a box (an error
// box above all) in a program that has no windows to show it in. This executable runs on Qt Core
// alone, as the socket and POP3 tests do; it links the window library only for its box presenter,
// which then has no screen either.
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Application.h"
#include "platform/core/Dialogs.h"
#include "platform/core/Exception.h"
#include "platform/widgets/WidgetApplication.h"
#include "tests/support/common/CaseName.h"

namespace
{
// Takes both hooks away for the test's lifetime and puts back what the test main installed.
class NoHooks
{
public:
    NoHooks() : m_answerer(dialogs::setAnswerer({})), m_presenter(dialogs::setPresenter({})) {}
    ~NoHooks()
    {
        dialogs::setAnswerer(std::move(m_answerer));
        dialogs::setPresenter(std::move(m_presenter));
    }

private:
    dialogs::Answerer m_answerer;
    dialogs::Presenter m_presenter;
};

struct HookCase
{
    const char* name;
    bool answerer;
    bool presenter;
    int answer;
    std::string asked; // which hook saw the box
};

class DialogHooks : public ::testing::TestWithParam<HookCase>
{
};

const HookCase hookCases[] = {
    {"AnswererWinsOverPresenter", true, true, IDCANCEL, "answerer"},
    {"PresenterShowsWhenNoAnswerer", false, true, 42, "presenter"},
    // Nobody to ask: a question is answered no.
    {"NeitherMeansAnnullerAndNothingAsked", false, false, IDCANCEL, ""},
};
} // namespace

TEST_P(DialogHooks, TheBoxIsRecordedAndAnsweredByTheFirstHookThatIsSet)
{
    const HookCase& c = GetParam();
    NoHooks clean;
    std::string asked;
    if (c.answerer)
        dialogs::setAnswerer([&](const DialogRecord&) {
            asked += "answerer";
            return IDCANCEL;
        });
    if (c.presenter)
        dialogs::setPresenter([&](const DialogRecord& box) {
            asked += "presenter";
            EXPECT_EQ(box.caption, "Caption");
            return 42;
        });
    dialogs::clearShown();

    ::testing::internal::CaptureStderr();
    const int answer = Application->MessageBox("Text", "Caption", MB_OKCANCEL);
    const std::string written = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(asked, c.asked);
    ASSERT_EQ(dialogs::shown().size(), 1u);
    EXPECT_EQ(dialogs::shown()[0].kind, DialogKind::MessageBox);
    EXPECT_EQ(dialogs::shown()[0].text, "Text");
    EXPECT_EQ(dialogs::shown()[0].flags, MB_OKCANCEL);
    // Only a box nobody could show goes to standard error.
    EXPECT_EQ(written, c.answerer || c.presenter ? "" : "Caption: Text\n");
}

INSTANTIATE_TEST_SUITE_P(Boxes, DialogHooks, ::testing::ValuesIn(hookCases), CaseName());

TEST(DialogsWithoutWindows, EveryBoxIsRecordedAndWrittenToStandardErrorWhole)
{
    struct Case
    {
        const char* name;
        std::function<int()> show;
        DialogKind kind;
        std::string written;
        int answer = IDOK;
    };
    const std::vector<Case> cases = {
        {"failure escaping a handler",
         [] {
             guarded([] { throw Exception("Connection closed"); });
             return IDOK;
         },
         DialogKind::ErrorBox, "Brevkig: Connection closed.\n"},
        {"failure with no application object",
         [] {
             TApplication* const application = Application;
             Application = nullptr;
             guarded([] { throw Exception("Read timed out"); });
             Application = application;
             return IDOK;
         },
         DialogKind::ShowMessage, "Brevkig: Read timed out.\n"},
        {"message box holding a NUL",
         [] { return Application->MessageBox(std::string("Fil\0fejl", 8), "File Error", MB_OKCANCEL); },
         DialogKind::MessageBox, std::string("File Error: Fil\0fejl\n", 21), IDCANCEL},
    };
    NoHooks clean;
    for (const Case& c : cases) {
        dialogs::clearShown();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(c.show(), c.answer) << c.name;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.written) << c.name;
        ASSERT_EQ(dialogs::shown().size(), 1u) << c.name;
        EXPECT_EQ(dialogs::shown()[0].kind, c.kind) << c.name;
    }
}

namespace
{
struct UnseenCase
{
    const char* name;
    bool widgetPresenter; // the window library's presenter, in a program without a QApplication
    unsigned flags;
    int answer;
};

class UnseenBoxes : public ::testing::TestWithParam<UnseenCase>
{
};
} // namespace

// A tool on Qt Core alone, linked with the window library or not, must not take OK for an answer
// nobody gave: a certificate question would trust a server on nobody's word.
TEST_P(UnseenBoxes, AQuestionIsAnsweredAnnullerAndAnOkBoxOk)
{
    const UnseenCase& c = GetParam();
    NoHooks clean;
    std::optional<WidgetApplication> widgets;
    if (c.widgetPresenter)
        widgets.emplace();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Application->MessageBox("Stol p\xE5 certifikatet?", "Brevkig", c.flags), c.answer);
    ::testing::internal::GetCapturedStderr();
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, UnseenBoxes,
    ::testing::Values(UnseenCase{"NoPresenterOkBox", false, MB_OK | MB_ICONERROR, IDOK},
                      UnseenCase{"NoPresenterQuestion", false, MB_OKCANCEL, IDCANCEL},
                      UnseenCase{"NoPresenterCertificateQuestion", false,
                                 MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2, IDCANCEL},
                      UnseenCase{"WidgetPresenterWithoutQApplicationOkBox", true, MB_OK, IDOK},
                      UnseenCase{"WidgetPresenterWithoutQApplicationQuestion", true, MB_OKCANCEL, IDCANCEL},
                      UnseenCase{"WidgetPresenterWithoutQApplicationCertificateQuestion", true,
                                 MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2, IDCANCEL}),
    CaseName());
