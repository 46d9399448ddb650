#pragma once

#include <string>

#include <QListWidget>

// A list of text lines, one selectable at a time, kept in the order added.
class TListBox : public QListWidget
{
    Q_OBJECT
public:
    explicit TListBox(QWidget* parent);

    void AddItem(const std::string& line);
    void ClearItems() { clear(); }
    int ItemCount() const { return count(); }
    std::string ItemText(int index) const;
    // The selected line's position from 0, or -1 when none is selected.
    int ItemIndex() const;
    void SetItemIndex(int index);
};
