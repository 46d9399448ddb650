// The Setup window as a user meets it: its layout, the grid's columns and rows, typing into cells,
// the masked password column, "Gem" and "Afslut".
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "config/AccountFile.h"
#include "gui/Unit2.h"
#include "platform/core/Application.h"
#include "platform/core/DataProtection.h"
#include "platform/core/Dialogs.h"
#include "platform/core/TextCodec.h"
#include "platform/widgets/StringGrid.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/TestFiles.h"
#include "tests/support/common/WorkFolder.h"
#include "tests/support/widgets/Pictures.h"

namespace
{
// What Gem says on the tests' bus, where no keyring answers.
constexpr char kNoKeyring[] = "N\xF8gleringen kunne ikke bruges (der er ingen n\xF8glering p\xE5 "
                              "skrivebordet). Adgangskoderne er gemt krypteret i postdata.pdb.";
constexpr int kBound = 5000;

// Builds count rows of five empty cells, each row four ';' and a closing '#'. For example,
// emptyRows(3) is 15 bytes, which is the length the Gem test compares against.
std::string emptyRows(int count)
{
    std::string rows;
    for (int i = 0; i < count; ++i)
        rows += ";;;;#";
    return rows;
}

// The account file with each sealed password opened: a password is sealed afresh on every save, so two
// saves of the same table differ only there.
std::string opened(const std::string& bytes)
{
    std::string out;
    size_t at = 0;
    int column = 0;
    for (;;) {
        // The string is cut at either separator. Column counts the ';' since the last '#', so each
        // cell knows its column without any parsing of rows.
        const size_t end = bytes.find_first_of(";#", at);
        std::string cell = bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Only cells in the column ColPassword names are opened; every other cell is copied as it
        // stands. A sealed cell that will not open becomes "<cannot be opened>" instead of
        // stopping the comparison.
        if (column == ColPassword && dataprotection::isProtected(cell))
            cell = "<" + dataprotection::unprotect(cell).value_or("cannot be opened") + ">";
        out += cell;
        // The last piece has no separator after it, so it ends the loop. A file ending in '#'
        // yields an empty last piece and returns right after it.
        if (end == std::string::npos)
            return out;
        out += bytes[end];
        // A '#' starts a new row at column 0, while a ';' moves one column right. For example,
        // "a;b#c" gives a at 0, b at 1 and c at 0.
        column = bytes[end] == '#' ? 0 : column + 1;
        at = end + 1;
    }
}

// Where a cell is drawn in a rendering of the whole window.
QRect cellInWindow(const TForm2& form, int col, int row)
{
    const QRect cell = form.StringGrid1->CellRect(col, row);
    // CellRect is in viewport coordinates. Mapping its corner to the form makes the rectangle
    // match a picture taken with form->grab().
    return {form.StringGrid1->viewport()->mapTo(&form, cell.topLeft()), cell.size()};
}

class SetupWindow : public InWorkFolder
{
protected:
    void SetUp() override
    {
        InWorkFolder::SetUp();
        // The record of dialogs is cleared before each test, so dialogs::shown() counts only what
        // this test's window showed.
        dialogs::clearShown();
    }
    // The window is destroyed after every test, so each make() starts from a freshly built TForm2
    // and a fresh load of the account file.
    void TearDown() override { form.reset(); }

    void make()
    {
        form = std::make_unique<TForm2>();
        // grid points into form and goes stale once form is reset or replaced.
        grid = form->StringGrid1;
    }

    void showActive()
    {
        form->Show();
        // Show() takes effect through the event loop. Clicks and keys sent before the window is
        // active could miss it, hence the wait.
        ASSERT_TRUE(eventually([&] { return form->isActiveWindow(); }));
    }

    // Clicks a cell and returns its editor, with whatever it held selected.
    QLineEdit* editCell(int col, int row)
    {
        // The click lands on the centre of the cell. CellRect gives that centre in the viewport's
        // coordinates, which is where mouseClick is sent.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->CellRect(col, row).center());
        QLineEdit* editor = nullptr;
        // The editor appears only after the click is handled, so the focus widget is polled until
        // it is a QLineEdit.
        if (!eventually([&] {
                return (editor = qobject_cast<QLineEdit*>(QApplication::focusWidget())) != nullptr;
            })) {
            ADD_FAILURE() << "no editor opened on cell " << col << "," << row;
            // Returning the spare line edit lets callers type without a null check, while the
            // failure is still recorded.
            return &m_nowhere;
        }
        // With the old text selected, the first typed character replaces it rather than being
        // added to it.
        editor->selectAll();
        return editor;
    }

    // Collecting the widths in column order lets a test compare all five against one expected
    // vector.
    static std::vector<int> columnWidths(const TStringGrid& g)
    {
        std::vector<int> widths;
        for (int c = 0; c < g.ColCount(); ++c)
            widths.push_back(g.ColWidth(c));
        return widths;
    }

    std::unique_ptr<TForm2> form;
    TStringGrid* grid = nullptr;

private:
    QLineEdit m_nowhere; // typed into when a cell's editor failed to open, so the test goes on
};
} // namespace

TEST_F(SetupWindow, IsBuiltHiddenWithTheHeaderRowAndItsControls)
{
    make();
    // Building the window sets the global Form2 to it.
    EXPECT_EQ(Form2, form.get());
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->Caption(), "Setup");
    EXPECT_EQ(form->pos(), QPoint(368, 263));
    EXPECT_EQ(form->size(), QSize(418, 230));
    EXPECT_EQ(form->minimumSize(), QSize(418, 230));
    EXPECT_EQ(toAnsi(form->Button1->text()), "Gem");
    EXPECT_EQ(toAnsi(form->Button2->text()), "Afslut");
    EXPECT_EQ(form->Button1->parentWidget(), form->Panel1);
    EXPECT_EQ(form->Button2->parentWidget(), form->Panel1);
    EXPECT_EQ(form->Button1->geometry(), QRect(16, 10, 75, 22));
    EXPECT_EQ(form->Button2->geometry(), QRect(320, 11, 75, 22));
    EXPECT_EQ(form->Button3->text(), QStringLiteral("Log ind\u2026"));
    EXPECT_EQ(form->Button3->parentWidget(), form->Panel1);
    EXPECT_EQ(form->Button3->geometry(), QRect(168, 10, 75, 22)) << "between Gem and Afslut";

    ASSERT_EQ(grid->ColCount(), 5);
    ASSERT_EQ(grid->RowCount(), 11);
    // The spaces around the header texts are part of what the cells hold.
    const char* headers[] = {" Konto navn", " Server", " Konto ", " Password", " Medtag"};
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(form->Cell(c, 0), headers[c]) << c;
        for (int r = 1; r <= 10; ++r)
            EXPECT_EQ(form->Cell(c, r), "") << c << "," << r;
    }
    EXPECT_EQ(grid->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(grid->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(grid->tabKeyNavigation());
    EXPECT_TRUE(dialogs::shown().empty());
    EXPECT_FALSE(fileExists("postdata.pdb")) << "building the window writes nothing";
}

TEST_F(SetupWindow, CellsOutsideTheTableHoldNothing)
{
    make();
    // Column 5 and row 11 are one past the last, and -1 is before the first. None of the three
    // writes reaches a cell.
    form->SetCell(5, 1, "x");
    form->SetCell(0, 11, "x");
    form->SetCell(-1, 1, "x");
    EXPECT_EQ(form->Cell(5, 1), "");
    EXPECT_EQ(form->Cell(0, 11), "");
    EXPECT_EQ(form->Cell(-1, 1), "");
    for (int r = 1; r <= 10; ++r)
        EXPECT_EQ(form->Cell(0, r), "");
}

TEST_F(SetupWindow, LoadsTheAccountFileWhileItIsBuilt)
{
    // Row 1, five empty rows and a seventh row. Rows are numbered from 1 under the header, so
    // "Arbejde" lands on row 7. The file has seven rows, fewer than the ten in the table.
    writeFile("postdata.pdb", "Hjem;pop.hjem.dk;ane;;J#" + emptyRows(5) + "Arbejde;10.0.0.2;a.h;;j#");
    make();
    EXPECT_EQ(form->Cell(0, 1), "Hjem");
    EXPECT_EQ(form->Cell(1, 1), "pop.hjem.dk");
    EXPECT_EQ(form->Cell(2, 1), "ane");
    // "J" and "j" come back exactly as written, with no case folding.
    EXPECT_EQ(form->Cell(4, 1), "J");
    EXPECT_EQ(form->Cell(0, 7), "Arbejde");
    EXPECT_EQ(form->Cell(4, 7), "j");
    EXPECT_EQ(form->Cell(0, 0), " Konto navn") << "the load leaves the header row alone";
}

// Column widths follow the grid's width in hundredths: 22 for the first four, 12 for the last.
struct WidthCase
{
    int width;
    std::vector<int> columns;

    // gtest prints only the width when a case fails, and the width is also what names the case.
    friend void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.width; }
};

class SetupColumns : public SetupWindow, public ::testing::WithParamInterface<WidthCase>
{
};

TEST_P(SetupColumns, FollowTheWidthAndRowsStayTwentyHigh)
{
    make();
    showActive();
    // The height of 300 plays no part in the widths. The grid is expected to take the window's
    // whole width.
    form->resize(GetParam().width, 300);
    // The resize reaches the grid's layout through events, so its width is polled before the
    // column widths are read.
    ASSERT_TRUE(eventually([&] { return grid->width() == GetParam().width; }));
    EXPECT_EQ(grid->width(), GetParam().width);
    EXPECT_EQ(columnWidths(*grid), GetParam().columns);
    for (int r = 0; r < grid->RowCount(); ++r)
        EXPECT_EQ(grid->RowHeight(r), 20) << "row " << r;
}

// The expected widths truncate the width to whole hundreds first, then multiply. 499 gives 4 × 22
// = 88 and 4 × 12 = 48, and 1013 gives 10 × 22 = 220 and 10 × 12 = 120.
INSTANTIATE_TEST_SUITE_P(SetupWindow, SetupColumns,
                         ::testing::Values(WidthCase{418, {88, 88, 88, 88, 48}},
                                           WidthCase{499, {88, 88, 88, 88, 48}},
                                           WidthCase{500, {110, 110, 110, 110, 60}},
                                           WidthCase{1013, {220, 220, 220, 220, 120}}),
                         [](const auto& info) { return "Width" + std::to_string(info.param.width); });

TEST_F(SetupWindow, FirstSizeColumnsAndMinimumHoldAfterManyResizes)
{
    make();
    EXPECT_EQ(columnWidths(*grid), (std::vector<int>{88, 88, 88, 88, 48})) << "set at construction";
    showActive();
    for (const QSize size : {QSize(700, 400), QSize(500, 240), QSize(300, 100)}) {
        form->resize(size);
        // expandedTo takes the larger of each side. 500×240 stays as asked, while 300×100 becomes
        // 418×230.
        ASSERT_TRUE(eventually([&] { return form->size() == size.expandedTo(QSize(418, 230)); }));
        EXPECT_EQ(form->size(), size.expandedTo(QSize(418, 230)));
    }
    EXPECT_EQ(form->size(), QSize(418, 230)) << "the window can't be made smaller than its first size";
    // After the last resize the window is back at 418 wide, so the columns return to the widths
    // for four hundreds.
    ASSERT_TRUE(eventually([&] { return columnWidths(*grid) == (std::vector<int>{88, 88, 88, 88, 48}); }));
    EXPECT_EQ(columnWidths(*grid), (std::vector<int>{88, 88, 88, 88, 48}));
    for (int r = 0; r < grid->RowCount(); ++r)
        EXPECT_EQ(grid->RowHeight(r), 20) << "row " << r;
    // The panel is 41 high and sits at the bottom: y = 230 − 41 = 189, across the full 418.
    EXPECT_EQ(form->Panel1->geometry(), QRect(0, 230 - 41, 418, 41));
    EXPECT_EQ(form->Button2->geometry(), QRect(320, 11, 75, 22)) << "buttons keep their place from the left";
}

TEST_F(SetupWindow, EveryKeystrokeReachesTheCellAtOnce)
{
    make();
    showActive();
    QLineEdit* editor = editCell(1, 3);
    std::string typed;
    for (const char c : std::string("pop.eks.dk")) {
        QTest::keyClick(editor, c);
        typed += c;
        // ASSERT stops at the first character that has not reached the cell, so the message points
        // at the lag rather than at a chain of follow-on failures.
        ASSERT_EQ(form->Cell(1, 3), typed) << "the cell lags behind the editor";
    }
    // Typing in the middle keeps the cursor where the user types.
    editor->setCursorPosition(3);
    QTest::keyClicks(editor, QStringLiteral("3"));
    EXPECT_EQ(form->Cell(1, 3), "pop3.eks.dk");
    EXPECT_EQ(editor->cursorPosition(), 4);
    QTest::keyClick(editor, Qt::Key_Backspace);
    EXPECT_EQ(form->Cell(1, 3), "pop.eks.dk");
    // Typing alone writes nothing; only Gem writes the file.
    EXPECT_FALSE(fileExists("postdata.pdb"));
}

TEST_F(SetupWindow, TheHeaderRowCannotBeEdited)
{
    make();
    showActive();
    QHeaderView* header = grid->horizontalHeader();
    // Row 0 is the horizontal header, not a grid row. A double click 5 px into section 1 is where
    // an editor would open if headers could be edited.
    QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionPosition(1) + 5, 5));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("x"));
    EXPECT_EQ(form->Cell(1, 0), " Server");
}

TEST_F(SetupWindow, TabLeavesTheGridInsteadOfMovingBetweenCells)
{
    make();
    showActive();
    QLineEdit* editor = editCell(0, 2);
    QTest::keyClicks(editor, QStringLiteral("Hjem"));
    QTest::keyClick(editor, Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_FALSE(focus == grid || grid->isAncestorOf(focus)) << focus->metaObject()->className();
    // Grid rows start under the header, so Cell row 2 is grid row 1. The current cell stays where
    // the editor was, and Tab did not move it.
    EXPECT_EQ(grid->currentRow(), 1);
    EXPECT_EQ(grid->currentColumn(), 0);
    EXPECT_EQ(form->Cell(0, 2), "Hjem");
    // The next cell got none of the keys that followed the Tab.
    EXPECT_EQ(form->Cell(1, 2), "");
}

TEST_F(SetupWindow, ThePasswordColumnIsMaskedOnScreenAndInItsEditor)
{
    make();
    showActive();
    QLineEdit* editor = editCell(3, 1);
    EXPECT_EQ(editor->echoMode(), QLineEdit::Password);
    QTest::keyClicks(editor, QStringLiteral("hemmelig"));
    EXPECT_EQ(form->Cell(3, 1), "hemmelig") << "the table holds the password in clear for the log-in";
    // The display shows one mask character per character of the password: eight for "hemmelig".
    EXPECT_EQ(grid->DisplayText(3, 1), QString(8, QChar(0x25CF)));

    QLineEdit* plain = editCell(2, 1);
    EXPECT_EQ(plain->echoMode(), QLineEdit::Normal);
    QTest::keyClicks(plain, QStringLiteral("ane"));
    EXPECT_EQ(grid->DisplayText(2, 1), QStringLiteral("ane"));
    EXPECT_EQ(grid->DisplayText(3, 1), QString(8, QChar(0x25CF))) << "still masked with its editor closed";
}

TEST_F(SetupWindow, CopyingAMaskedCellGivesNoPassword)
{
    make();
    form->SetCell(2, 1, "ane");
    form->SetCell(3, 1, "hemmelig");
    showActive();
    struct Case
    {
        int column;
        QString clipboard;
    };
    // Column 2 puts its text on the clipboard. Column 3 must leave the "before" that was set just
    // ahead of the copy.
    for (const Case& c : {Case{2, QStringLiteral("ane")}, Case{3, QStringLiteral("before")}}) {
        SCOPED_TRACE(c.column);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QLineEdit* editor = editCell(c.column, 1);
        // Escape closes the editor, so the Ctrl+C that follows goes to the grid rather than to the
        // line edit.
        QTest::keyClick(editor, Qt::Key_Escape);
        ASSERT_TRUE(eventually([&] { return QApplication::focusWidget() == grid; }));
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.clipboard);
    }
}

TEST_F(SetupWindow, TypedCellsAndAMaskedPasswordSurviveGemAndLoadByteForByte)
{
    make();
    showActive();
    const std::vector<std::pair<int, QString>> typed = {
        {0, QStringLiteral("\u00D8sterg\u00E5rd")},
        {1, QStringLiteral("pop.eks.dk")},
        {2, QStringLiteral("\u00E6bleM\u00E6nd")},
        {3, QStringLiteral("hemmelig\u00C6\u00F8")},
        {4, QStringLiteral("J")},
    };
    // Each editCell opens a new editor on row 4, and the text goes into it. Row 4 sits after three
    // empty rows in the file.
    for (const auto& [column, text] : typed)
        QTest::keyClicks(editCell(column, 4), text);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_TRUE(form->isVisible()) << "Gem keeps the window open";
    // The tests have no session bus, so no keyring: Gem says where the password went.
    ASSERT_EQ(dialogs::shown().size(), 1u);
    EXPECT_EQ(dialogs::shown()[0].text, kNoKeyring) << "Gem shows nothing else";

    const std::string bytes = readFile("postdata.pdb");
    // Rows 1 to 3 are empty: 3 × 5 = 15 bytes.
    EXPECT_EQ(bytes.substr(0, 15), emptyRows(3));
    EXPECT_EQ(bytes.find("hemmelig"), std::string::npos) << "the password is not in the file in clear";
    // The literal is split because a 'b' right after \xE6 would be read as part of the hex escape.
    EXPECT_NE(bytes.find("\xD8sterg\xE5rd;pop.eks.dk;\xE6"
                         "bleM\xE6nd;"),
              std::string::npos)
        << "the other cells are the typed text in the Windows code page";

    // A second window loads the file while it is built, so its cells are what a restart would
    // show.
    TForm2 again;
    const std::string expected[] = {"\xD8sterg\xE5rd", "pop.eks.dk",
                                    "\xE6"
                                    "bleM\xE6nd",
                                    "hemmelig\xC6\xF8", "J"};
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(hex(again.Cell(c, 4)), hex(expected[c])) << "column " << c;
    for (int r : {1, 2, 3, 5, 10})
        EXPECT_EQ(again.Cell(0, r), "") << r;

    QTest::mouseClick(form->Button1, Qt::LeftButton);
    // Each save seals the password anew, so the two files are compared with every sealed cell
    // opened.
    EXPECT_EQ(opened(readFile("postdata.pdb")), opened(bytes)) << "Gem again writes the same table";
}

TEST_F(SetupWindow, EditsWithoutGemNeverReachTheFile)
{
    // One filled row and nine empty ones: the file as a full table of ten rows.
    const std::string before = "Hjem;pop.hjem.dk;ane;;J#" + emptyRows(9);
    writeFile("postdata.pdb", before);
    make();
    showActive();
    QTest::keyClicks(editCell(1, 1), QStringLiteral("andet.dk"));
    // Button2 is "Afslut". It hides the window without saving.
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->Cell(1, 1), "andet.dk") << "the table keeps the edit for the checks of this run";
    EXPECT_EQ(readFile("postdata.pdb"), before);

    form->Show();
    QTest::keyClicks(editCell(2, 1), QStringLiteral("bo"));
    // close() goes the same way as Afslut. The file still holds what was written before make().
    form->close();
    EXPECT_FALSE(form->isVisible()) << "the close box only hides";
    EXPECT_EQ(readFile("postdata.pdb"), before);
    EXPECT_EQ(Form2, form.get()) << "hiding does not destroy the window";
}

TEST_F(SetupWindow, DrawsTheCellsItHoldsAndLeavesAPictureOfItself)
{
    make();
    showActive();
    // The empty window is the baseline. Every later check counts pixels that differ from it.
    const QImage empty = form->grab().toImage();
    form->SetCell(0, 1, "Hjem");
    form->SetCell(1, 1, "pop.hjem.dk");
    form->SetCell(2, 1, "ane");
    form->SetCell(3, 1, "hemmelig");
    form->SetCell(4, 1, "J");
    form->SetCell(0, 2, "Arbejde");
    form->SetCell(1, 2, "127.0.0.2");
    form->SetCell(2, 2, "a.h\xF8j");
    form->SetCell(3, 2, "kodeord");
    const QImage filled = form->grab().toImage();
    for (int row : {1, 2}) {
        for (int col = 0; col < 5; ++col) {
            // Cells that were never set, such as column 4 of row 2, are expected to look as
            // before, so they are skipped.
            if (form->Cell(col, row).empty())
                continue;
            EXPECT_GT(changedPixels(empty, filled, cellInWindow(*form, col, row)), 0)
                << "cell " << col << "," << row << " is not drawn";
        }
    }
    // Nothing was put in row 3, so none of its cells may change.
    for (int col = 0; col < 5; ++col)
        EXPECT_EQ(changedPixels(empty, filled, cellInWindow(*form, col, 3)), 0)
            << "the empty row, column " << col;
    EXPECT_EQ(changedPixels(empty, filled, form->Panel1->geometry()), 0)
        << "the buttons are left as they were";

    const QString path = savePicture(*form, QStringLiteral("Form2"));
    // A saved picture is required only when that variable is set; otherwise savePicture may return
    // an empty path.
    if (qEnvironmentVariableIsSet("BREVKIG_BUILD_DIR")) {
        EXPECT_FALSE(path.isEmpty());
    }
}

// What a cell's editor takes: the file's separators nowhere but in the password column, and nothing
// that the Windows code page cannot hold, in any column; typed or pasted alike.
struct EntryCase
{
    const char* name;
    QString input;
    // True sends the input through the clipboard and Ctrl+V; false sends it a character at a time
    // with type().
    bool paste;
    std::vector<std::string> shown; // the cell of columns 0 to 4 afterwards, as cp1252 bytes
};

// gtest prints a case by its name alone.
std::ostream& operator<<(std::ostream& out, const EntryCase& c)
{
    return out << c.name;
}

class SetupEntry : public SetupWindow, public ::testing::WithParamInterface<EntryCase>
{
protected:
    // Types each character as a key that produces it, letters beyond ASCII and emoji included.
    static void type(QWidget* editor, const QString& text)
    {
        for (qsizetype i = 0; i < text.size(); ++i) {
            // A character beyond U+FFFF takes two units in a QString. Both are sent in one event,
            // so it arrives as one character, as a keyboard would deliver it.
            const qsizetype length = text.at(i).isHighSurrogate() ? 2 : 1;
            const QString character = text.mid(i, length);
            i += length - 1;
            // Key_unknown carries no key of its own. The editor takes the event's text, which is
            // what lets any character be typed.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, character);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, character);
            QApplication::sendEvent(editor, &press);
            QApplication::sendEvent(editor, &release);
        }
    }
};

TEST_P(SetupEntry, CellsTakeOnlyWhatTheFileCanHold)
{
    const EntryCase& c = GetParam();
    make();
    showActive();
    for (int column = 0; column < 5; ++column) {
        SCOPED_TRACE(column);
        QLineEdit* editor = editCell(column, 2);
        // "ab" replaces the selected old text. Putting the cursor at 1 makes the input land
        // between 'a' and 'b'.
        QTest::keyClicks(editor, QStringLiteral("ab"));
        editor->setCursorPosition(1);
        if (c.paste) {
            QGuiApplication::clipboard()->setText(c.input);
            QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
        } else {
            type(editor, c.input);
        }
        const std::string expected = c.shown[static_cast<size_t>(column)];
        EXPECT_EQ(hex(form->Cell(column, 2)), hex(expected));
        EXPECT_EQ(editor->text(), fromAnsi(expected));
        // The cursor stays behind what was taken: typing goes on where the user left off.
        QTest::keyClicks(editor, QStringLiteral("x"));
        // The cursor stays right before the 'b', so "x" goes there. For example, "a123b" becomes
        // "a123xb".
        EXPECT_EQ(hex(form->Cell(column, 2)), hex(expected.substr(0, expected.size() - 1) + "xb"));
    }
}

// The expected strings are split after each \x80 so that the 'b' is not read into the escape. In
// the third case, two of the six characters are dropped in every column and four stay, one byte
// each.
INSTANTIATE_TEST_SUITE_P(
    SetupWindow, SetupEntry,
    ::testing::Values(EntryCase{"TypedSeparators",
                                QStringLiteral("1;2#3"),
                                false,
                                {"a123b", "a123b", "a123b", "a1;2#3b", "a123b"}},
                      EntryCase{"PastedSeparators",
                                QStringLiteral("#1;2#"),
                                true,
                                {"a12b", "a12b", "a12b", "a#1;2#b", "a12b"}},
                      EntryCase{"TypedLettersOutsideTheCodePage",
                                QStringLiteral("\u0142\U0001F600\u20AC\u00E6\u00F8\u00E5"), false,
                                std::vector<std::string>(5, "a\x80\xE6\xF8\xE5"
                                                            "b")},
                      EntryCase{"PastedEmojiAndSeparators",
                                QStringLiteral("\U0001F600;\u0142#\u20AC"),
                                true,
                                {"a\x80"
                                 "b",
                                 "a\x80"
                                 "b",
                                 "a\x80"
                                 "b",
                                 "a;#\x80"
                                 "b",
                                 "a\x80"
                                 "b"}}),
    CaseName());

TEST_F(SetupWindow, ATypedHashAndSemicolonLeaveEveryRowAsOnScreenAfterGemAndARestart)
{
    std::string rows;
    for (int r = 1; r <= 10; ++r) {
        const std::string n = std::to_string(r);
        rows += "Konto " + n + ";127.0.0." + n + ";bruger" + n + ";;" + (r % 2 ? "J" : "") + "#";
    }
    writeFile("postdata.pdb", rows);
    make();
    showActive();
    QLineEdit* editor = editCell(0, 1);
    QTest::keyClicks(editor, QStringLiteral("Konto #2; privat"));
    // '#' and ';' are dropped outside the password column: "Konto #2; privat" becomes "Konto 2
    // privat".
    EXPECT_EQ(form->Cell(0, 1), "Konto 2 privat");
    EXPECT_EQ(editor->text(), QStringLiteral("Konto 2 privat"));
    // The password column keeps both separators, so Gem must write them without shifting the cells
    // after them.
    QTest::keyClicks(editCell(3, 1), QStringLiteral("p;w#x"));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    ASSERT_EQ(dialogs::shown().size(), 1u);
    EXPECT_EQ(dialogs::shown()[0].text, kNoKeyring);

    TForm2 again;
    for (int r = 1; r <= 10; ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(again.Cell(c, r), form->Cell(c, r)) << "column " << c << ", row " << r;
    EXPECT_EQ(again.Cell(0, 1), "Konto 2 privat");
    EXPECT_EQ(again.Cell(3, 1), "p;w#x");
    // Row 2 is even, so its last cell has no "J".
    const std::string row2[] = {"Konto 2", "127.0.0.2", "bruger2", "", ""};
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(again.Cell(c, 2), row2[c]) << "row 2 is untouched, column " << c;
}
