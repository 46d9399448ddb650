// The message box a user answers (no answerer installed): a box whose safe answer is the second
// button labels it "Annuller" and gives it to Enter and Escape alike; "OK" must be chosen.
#include <gtest/gtest.h>
#include <string>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "platform/Dialogs.h"
#include "tests/support/CaseName.h"

namespace
{
// The three ways the test answers the box.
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

class CautiousBox : public ::testing::TestWithParam<PressCase>
{
protected:
    // Clearing the answerer makes showDialog show a real box. TearDown puts back whatever answerer
    // was there before.
    void SetUp() override { previous = dialogs::setAnswerer({}); }
    void TearDown() override { dialogs::setAnswerer(previous); }
    dialogs::Answerer previous;
};
} // namespace

TEST_P(CautiousBox, AnnullerIsTheDefaultAndTheEscape)
{
    QString okText;
    QString cancelText;
    bool cancelIsDefault = false;
    // A zero-delay timer runs once the box's modal loop is running. It finds the box as the active
    // modal widget, records its buttons and answers it.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        okText = box->button(QMessageBox::Ok)->text();
        cancelText = box->button(QMessageBox::Cancel)->text();
        // The default button is the one Enter presses.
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
    // MB_DEFBUTTON2 makes the second button, Annuller, the default. Escape and Enter must both
    // give IDCANCEL, and only a click on OK gives IDOK.
    const int answer = showDialog(DialogKind::MessageBox, "Brevkig", "Stol p\xE5 den?",
                                  MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2);
    EXPECT_EQ(answer, GetParam().answer);
    EXPECT_EQ(okText, QStringLiteral("OK"));
    EXPECT_EQ(cancelText, QStringLiteral("Annuller"));
    EXPECT_TRUE(cancelIsDefault);
}

INSTANTIATE_TEST_SUITE_P(Presses, CautiousBox,
                         ::testing::Values(PressCase{"Escape", Press::Escape, IDCANCEL},
                                           PressCase{"Enter", Press::Enter, IDCANCEL},
                                           PressCase{"ClickOk", Press::ClickOk, IDOK}),
                         CaseName());
