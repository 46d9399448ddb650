/*
 * Wraps QListWidget as a single-selection list whose lines go in and out as cp1252 text or as
 * Unicode.
 */
#include "platform/ListBox.h"

#include "platform/TextCodec.h"

TListBox::TListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    setUniformItemSizes(true);
}

void TListBox::AddItem(const std::string& line)
{
    addItem(fromAnsi(line));
}

void TListBox::AddUnicodeItem(const QString& line)
{
    addItem(line);
}

void TListBox::RemoveItem(int index)
{
    // takeItem hands the item to the caller, hence the delete; an index out of range takes
    // nothing.
    delete takeItem(index);
}

QString TListBox::ItemUnicodeText(int index) const
{
    const QListWidgetItem* line = item(index);
    return line ? line->text() : QString();
}

std::string TListBox::ItemText(int index) const
{
    const QListWidgetItem* line = item(index);
    return line ? toAnsi(line->text()) : std::string();
}

int TListBox::ItemIndex() const
{
    const QListWidgetItem* line = currentItem();
    // A current row without a selection, as after clearSelection, counts as none.
    return line && line->isSelected() ? row(line) : -1;
}

void TListBox::SetItemIndex(int index)
{
    // Any index out of range, -1 included, clears both the current row and the selection.
    if (index < 0 || index >= count()) {
        setCurrentRow(-1);
        clearSelection();
        return;
    }
    setCurrentRow(index);
}
