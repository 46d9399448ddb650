#pragma once

#include <string>

#include <QListWidget>

// A list of text lines, one selectable at a time, kept in the order added.
class TListBox : public QListWidget
{
    Q_OBJECT
public:
    explicit TListBox(QWidget* parent);

    // A line in the system's code page (cp1252).
    void AddItem(const std::string& line);
    // A line of Unicode text: every character shows.
    void AddUnicodeItem(const QString& line);
    void RemoveItem(int index);
    void ClearItems() { clear(); }
    int ItemCount() const { return count(); }
    // The line in cp1252: a character that it cannot hold reads as "?".
    std::string ItemText(int index) const;
    QString ItemUnicodeText(int index) const;
    // The selected line's position from 0, or -1 when none is selected.
    int ItemIndex() const;
    void SetItemIndex(int index);
};
