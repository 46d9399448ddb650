/*
 * Presents a grid over a QTableWidget in which grid row 0 is the horizontal header and grid row n
 * is table row n - 1, so Cell and SetCell reach the header and the cells alike in cp1252 text. A
 * delegate shapes every line editor: it drops characters that cp1252 or the column's refused set
 * cannot hold, shows masked columns as mask characters, writes each keystroke into the cell, and
 * hands Tab on to the grid. Editors open when the current cell changes and when the grid gains
 * focus.
 */
#include "platform/widgets/StringGrid.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QValidator>

#include "platform/core/TextCodec.h"

namespace
{
constexpr QChar kMaskChar(0x25CF);

// Keeps out of an editor what its cell cannot hold: the characters are dropped from whatever comes
// in (a keystroke or a paste), and the cursor stays where the rest of the input put it.
class CellValidator : public QValidator
{
public:
    CellValidator(QString refused, QObject* parent) : QValidator(parent), m_refused(std::move(refused)) {}

    // Always Acceptable, because the input is stripped here. With '#' refused, "ab#c" with the
    // cursor at 3 (after the '#') becomes "abc" with the cursor at 2: one step back for each
    // dropped character before the cursor.
    State validate(QString& input, int& pos) const override
    {
        QString kept;
        kept.reserve(input.size());
        int cursor = pos;
        for (qsizetype i = 0; i < input.size(); ++i) {
            const QChar ch = input.at(i);
            if (fitsAnsi(ch) && !m_refused.contains(ch))
                kept.append(ch);
            else if (i < pos)
                --cursor;
        }
        input = kept;
        pos = cursor;
        return Acceptable;
    }

private:
    QString m_refused;
};

class CellDelegate : public QStyledItemDelegate
{
public:
    explicit CellDelegate(TStringGrid* grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            // Masked columns echo as a password while edited, just as they show masked when not.
            if (m_grid->Masked(index.column()))
                line->setEchoMode(QLineEdit::Password);
            // The validator belongs to the editor and copies the refused set as it is now, so
            // SetRefused reaches editors opened later, not one already open.
            line->setValidator(new CellValidator(m_grid->Refused(index.column()), line));
            // The cell follows every keystroke, so whoever reads it sees what is on the screen.
            auto* self = const_cast<CellDelegate*>(this);
            connect(line, &QLineEdit::textEdited, self, [self, line] { emit self->commitData(line); });
        }
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        // The cell changes under the open editor at every keystroke; writing the same text back
        // would move the cursor to the end.
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (line && line->text() == index.data(Qt::EditRole).toString())
            return;
        QStyledItemDelegate::setEditorData(editor, index);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // One mask character for each character shows the length but not the text.
        if (m_grid->Masked(index.column()))
            option->text = QString(option->text.size(), kMaskChar);
    }

    bool eventFilter(QObject* object, QEvent* event) override
    {
        // Tab leaves the grid for the next control instead of moving between cells.
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
                if (auto* editor = qobject_cast<QWidget*>(object)) {
                    emit commitData(editor);
                    emit closeEditor(editor, QAbstractItemDelegate::NoHint);
                }
                // The key is sent again to the grid, whose tab navigation is off. Returning true
                // keeps the editor from seeing it.
                QKeyEvent again(QEvent::KeyPress, key->key(), key->modifiers(), key->text());
                QCoreApplication::sendEvent(m_grid, &again);
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    TStringGrid* m_grid;
};
} // namespace

// rowCount counts the header row, so the table holds rowCount - 1 rows: 5 gives 4, and 1 or less
// gives none.
TStringGrid::TStringGrid(int colCount, int rowCount, QWidget* parent)
    : QTableWidget(rowCount > 1 ? rowCount - 1 : 0, colCount, parent)
{
    setItemDelegate(new CellDelegate(this));
    for (int c = 0; c < colCount; ++c) {
        auto* header = new QTableWidgetItem();
        header->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setHorizontalHeaderItem(c, header);
        // Every cell gets an empty item, so a table made here has no cell without one.
        for (int r = 0; r + 1 < rowCount; ++r)
            setItem(r, c, new QTableWidgetItem());
    }
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setMinimumSectionSize(0);
    verticalHeader()->setMinimumSectionSize(0);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setShowGrid(true);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setTabKeyNavigation(false);
    // An editor opens as soon as a cell becomes current, besides on a key press or a double click.
    setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::AnyKeyPressed |
                    QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    SetDefaultRowHeight(m_defaultRowHeight);
}

std::string TStringGrid::Cell(int col, int row) const
{
    // Rows run from 0 (the header) to rowCount() inclusive, since the table's rows start at grid
    // row 1. Outside that range the text is empty.
    if (col < 0 || col >= columnCount() || row < 0 || row > rowCount())
        return {};
    const QTableWidgetItem* cell = row == 0 ? horizontalHeaderItem(col) : item(row - 1, col);
    return cell ? toAnsi(cell->text()) : std::string();
}

void TStringGrid::SetCell(int col, int row, const std::string& text)
{
    if (col < 0 || col >= columnCount() || row < 0 || row > rowCount())
        return;
    // Out of range, or on a cell with no item, the text is dropped without notice.
    QTableWidgetItem* cell = row == 0 ? horizontalHeaderItem(col) : item(row - 1, col);
    if (cell)
        cell->setText(fromAnsi(text));
}

void TStringGrid::SetDefaultRowHeight(int height)
{
    m_defaultRowHeight = height;
    verticalHeader()->setDefaultSectionSize(height);
    for (int r = 0; r < rowCount(); ++r)
        setRowHeight(r, height);
    // The header takes the same height so that grid row 0 matches the others; RowHeight reads it
    // back from the header.
    horizontalHeader()->setFixedHeight(height);
}

int TStringGrid::RowHeight(int row) const
{
    return row == 0 ? horizontalHeader()->height() : rowHeight(row - 1);
}

void TStringGrid::SetRefused(int col, const std::string& characters)
{
    // Replaces the column's whole set; an empty set refuses only what cp1252 cannot hold.
    m_refused[col] = fromAnsi(characters);
}

QString TStringGrid::Refused(int col) const
{
    const auto found = m_refused.find(col);
    return found == m_refused.end() ? QString() : found->second;
}

void TStringGrid::SetMasked(int col, bool masked)
{
    if (masked)
        m_masked.insert(col);
    else
        m_masked.erase(col);
    // Repaints so the cells take or drop the mask at once. An editor already open keeps its echo
    // mode.
    viewport()->update();
}

QString TStringGrid::DisplayText(int col, int row) const
{
    const QString text = fromAnsi(Cell(col, row));
    // The header row is never masked.
    return row > 0 && Masked(col) ? QString(text.size(), kMaskChar) : text;
}

QRect TStringGrid::CellRect(int col, int row) const
{
    const QTableWidgetItem* cell = row > 0 ? item(row - 1, col) : nullptr;
    // The header row, or a cell without an item, gives an empty rectangle.
    return cell ? visualItemRect(cell) : QRect();
}

void TStringGrid::keyPressEvent(QKeyEvent* event)
{
    // A masked cell is not copied out in clear.
    if (event == QKeySequence::Copy && currentIndex().isValid() && Masked(currentIndex().column())) {
        // Accepted, so the key goes no further and nothing reaches the clipboard.
        event->accept();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

void TStringGrid::focusInEvent(QFocusEvent* event)
{
    QTableWidget::focusInEvent(event);
    // The current cell's editor is always shown when the user comes to the grid (the focus that a
    // closing editor hands back is not such a visit).
    if (event->reason() != Qt::OtherFocusReason && currentIndex().isValid() &&
        state() != QAbstractItemView::EditingState)
        edit(currentIndex());
}
