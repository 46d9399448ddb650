// Text from a server, a file or a certificate reads as it stands wherever the program shows it: in a
// box, the status bar, a list line, the tray icon's tip and a notification's body. Qt takes text that
// looks like markup for markup unless told otherwise; drawn so, a reply could show a big red warning of
// its own or a link whose visible address is not where it leads.
#include <gtest/gtest.h>
#include <string>

#include <QLabel>
#include <QListWidgetItem>

#include "check/Listings.h"
#include "check/NewMail.h"
#include "platform/core/Dialogs.h"
#include "platform/core/TextCodec.h"
#include "platform/widgets/ListBox.h"
#include "platform/widgets/StatusBar.h"
#include "platform/widgets/TrayTip.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/widgets/BoxesOnScreen.h"

namespace
{
struct Sample
{
    const char* name;
    std::string text; // in the Windows code page, as the program's own strings are
};

std::ostream& operator<<(std::ostream& out, const Sample& s)
{
    return out << s.name;
}

class ShownAsItStands : public ::testing::TestWithParam<Sample>
{
protected:
    QString text() const { return fromAnsi(GetParam().text); }
};
} // namespace

TEST_P(ShownAsItStands, InEveryKindOfBox)
{
    BoxesOnScreen screen;
    showDialog(DialogKind::ErrorBox, "Brevkig", GetParam().text, MB_OK | MB_ICONERROR);
    // The certificate question shows what a certificate says.
    showDialog(DialogKind::MessageBox, "Brevkig", GetParam().text,
               MB_OKCANCEL | MB_DEFBUTTON2 | MB_ICONWARNING);
    ShowMessage(GetParam().text);
    EXPECT_EQ(screen.seen(), (std::vector<QString>{text(), text(), text()}));
}

TEST_P(ShownAsItStands, InTheStatusBar)
{
    TStatusBar bar({200, 200, 50}, nullptr);
    bar.SetPanelText(0, "Checker konto : " + GetParam().text);
    const QList<QLabel*> panels = bar.findChildren<QLabel*>();
    ASSERT_EQ(panels.size(), 3);
    EXPECT_EQ(seenText(panels[0]->text(), panels[0]->textFormat()),
              QStringLiteral("Checker konto : ") + text());
    EXPECT_EQ(bar.PanelText(0), "Checker konto : " + GetParam().text);
}

TEST_P(ShownAsItStands, InAListLine)
{
    // An item view draws its items' text as plain text, always.
    TListBox list(nullptr);
    list.AddItem(GetParam().text);
    ASSERT_EQ(list.ItemCount(), 1);
    EXPECT_EQ(list.item(0)->data(Qt::DisplayRole).toString(), text());
}

TEST_P(ShownAsItStands, InTheTrayIconsTipHoweverTheTrayDrawsIt)
{
    EXPECT_EQ(seenText(tipForTray(text(), TipDrawing::PlainText), Qt::PlainText), text());
    // Qt's own tooltip takes text that looks like markup for markup.
    EXPECT_EQ(seenText(tipForTray(text(), TipDrawing::QtToolTip), Qt::AutoText), text());
}

TEST_P(ShownAsItStands, InTheNewMailNotification)
{
    ListedMessage message;
    message.fromText = text().toStdString();
    message.subjectText = "Emne";
    // Notification servers read the body as markup.
    EXPECT_EQ(seenText(newMailBody({&message}), Qt::RichText), text().trimmed() + QStringLiteral(": Emne"));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ShownAsItStands,
    ::testing::Values(Sample{"Heading", "<h1 style=\"color:red\">Din adgangskode er udl\xF8"
                                        "bet</h1>"},
                      Sample{"LinkThatLies", "<a href=\"http://b.example/\">http://a.example/</a>"},
                      Sample{"Entities", "a &lt;b&gt; &amp; c &quot;d&quot;"},
                      Sample{"TagAfterBlanks", "   <b>fed</b> efter blanke"},
                      Sample{"TagAfterText", "Tekst f\xF8r <i>kursiv</i> og <img src=\"x.png\">"},
                      Sample{"Doctype", "<!DOCTYPE html><p>afsnit</p>"},
                      Sample{"PlainText", "Der er 2 beskeder til afhentning."}),
    CaseName());
