// The window half of the application object: the application's boxes as Qt message boxes, and the
// program going on when its last window closes.
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "platform/core/Application.h"
#include "platform/core/Dialogs.h"
#include "platform/widgets/WidgetApplication.h"
#include "tests/support/common/CaseName.h"

namespace
{
// Lets boxes reach the screen for the test's lifetime: the test main's answerer is taken away.
class NoAnswerer
{
public:
    NoAnswerer() : m_answerer(dialogs::setAnswerer({})) {}
    ~NoAnswerer() { dialogs::setAnswerer(std::move(m_answerer)); }

private:
    dialogs::Answerer m_answerer;
};

struct Seen
{
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Answers the next message box: polls (inside the box's own loop) for a visible one, notes what it
// shows and presses `press` on it. A box that is never shown returns at once, so nothing waits.
class NextBox
{
public:
    explicit NextBox(QMessageBox::StandardButton press)
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this, press] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible())
                    continue;
                m_poll.stop();
                seen = {true, box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
                if (QAbstractButton* button = box->button(press))
                    button->click();
                else
                    box->reject();
                return;
            }
        });
        m_poll.start(10);
    }

    Seen seen;

private:
    QTimer m_poll;
};

struct BoxCase
{
    const char* name;
    unsigned flags;
    QMessageBox::StandardButton press;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    int answer;
};

class MessageBoxes : public ::testing::TestWithParam<BoxCase>
{
};

const BoxCase boxCases[] = {
    {"ErrorBoxHasCriticalIconAndOk", MB_OK | MB_ICONERROR, QMessageBox::Ok, QMessageBox::Critical,
     QMessageBox::Ok, IDOK},
    {"OkCancelBoxAnswersCancel", MB_OKCANCEL, QMessageBox::Cancel, QMessageBox::NoIcon,
     QMessageBox::Ok | QMessageBox::Cancel, IDCANCEL},
    {"OkCancelBoxAnswersOk", MB_OKCANCEL, QMessageBox::Ok, QMessageBox::NoIcon,
     QMessageBox::Ok | QMessageBox::Cancel, IDOK},
};
} // namespace

TEST_P(MessageBoxes, ABoxShowsItsCaptionTextIconAndButtonsAndAnswersWithTheButtonPressed)
{
    const BoxCase& c = GetParam();
    NoAnswerer boxesShow;
    NextBox next(c.press);
    // The texts are in the Windows code page: the box shows them as Danish letters.
    const int answer = showDialog(DialogKind::MessageBox, "Fejl p\xe5 konto", "Konto l\xe5st", c.flags);

    ASSERT_TRUE(next.seen.shown);
    EXPECT_EQ(next.seen.title, QStringLiteral(u"Fejl på konto"));
    EXPECT_EQ(next.seen.text, QStringLiteral(u"Konto låst"));
    EXPECT_EQ(next.seen.icon, c.icon);
    EXPECT_EQ(next.seen.buttons, c.buttons);
    EXPECT_EQ(answer, c.answer);
}

INSTANTIATE_TEST_SUITE_P(Boxes, MessageBoxes, ::testing::ValuesIn(boxCases), CaseName());

TEST(WidgetApplication, AnErrorFromAHandlerShowsAsTheErrorBox)
{
    NoAnswerer boxesShow;
    NextBox next(QMessageBox::Ok);
    guarded([] { throw std::runtime_error("Authentication failed"); });

    ASSERT_TRUE(next.seen.shown);
    EXPECT_EQ(next.seen.title, QStringLiteral("Brevkig"));
    EXPECT_EQ(next.seen.text, QStringLiteral("Authentication failed."));
    EXPECT_EQ(next.seen.icon, QMessageBox::Critical);
}

TEST(WidgetApplication, KeepsTheProgramRunningWhenTheLastWindowClosesAndPutsThePresenterBackWhenItEnds)
{
    std::string presented;
    const dialogs::Presenter outer = dialogs::setPresenter([&](const DialogRecord& box) {
        presented += box.text;
        return IDCANCEL;
    });
    NoAnswerer boxesShow;
    QGuiApplication::setQuitOnLastWindowClosed(true);
    {
        WidgetApplication widgets;
        EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
        NextBox next(QMessageBox::Ok);
        EXPECT_EQ(Application->MessageBox("inside", "Brevkig", MB_OKCANCEL), IDOK);
        EXPECT_TRUE(next.seen.shown);
        EXPECT_TRUE(presented.empty());
    }
    EXPECT_EQ(Application->MessageBox("after", "Brevkig", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(presented, "after");
    dialogs::setPresenter(outer);
}

// The message box a user answers (no answerer installed): a box whose safe answer is the second
// button labels it "Annuller" and gives it to Enter and Escape alike; "OK" must be chosen.
namespace
{
enum class Press
{
    Escape,
    Enter,
    ClickOk
};

struct PressCase
{
    const char* name;
    Press press;
    int answer;
};

class WidgetApplicationCautiousBox : public ::testing::TestWithParam<PressCase>
{
protected:
    void SetUp() override { previous = dialogs::setAnswerer({}); }
    void TearDown() override { dialogs::setAnswerer(previous); }
    dialogs::Answerer previous;
};
} // namespace

TEST_P(WidgetApplicationCautiousBox, AnnullerIsTheDefaultAndTheEscape)
{
    QString okText;
    QString cancelText;
    bool cancelIsDefault = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        okText = box->button(QMessageBox::Ok)->text();
        cancelText = box->button(QMessageBox::Cancel)->text();
        cancelIsDefault = box->defaultButton() == box->button(QMessageBox::Cancel);
        switch (GetParam().press) {
        case Press::Escape:
            QTest::keyClick(box, Qt::Key_Escape);
            break;
        case Press::Enter:
            QTest::keyClick(box, Qt::Key_Return);
            break;
        case Press::ClickOk:
            box->button(QMessageBox::Ok)->click();
            break;
        }
    });
    const int answer = showDialog(DialogKind::MessageBox, "Brevkig", "Stol p\xE5 den?",
                                  MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2);
    EXPECT_EQ(answer, GetParam().answer);
    EXPECT_EQ(okText, QStringLiteral("OK"));
    EXPECT_EQ(cancelText, QStringLiteral("Annuller"));
    EXPECT_TRUE(cancelIsDefault);
}

INSTANTIATE_TEST_SUITE_P(Presses, WidgetApplicationCautiousBox,
                         ::testing::Values(PressCase{"Escape", Press::Escape, IDCANCEL},
                                           PressCase{"Enter", Press::Enter, IDCANCEL},
                                           PressCase{"ClickOk", Press::ClickOk, IDOK}),
                         CaseName());
