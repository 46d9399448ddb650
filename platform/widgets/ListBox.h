#pragma once

#include <string>

#include <QElapsedTimer>
#include <QListWidget>
#include <QStringList>
#include <QTimer>

// A list of text lines, one selectable at a time, kept in the order added.
//
// Added lines are gathered and put into the view together, at most once a frame: the view lays out all
// its rows again after every insertion it hears of, which for a check that adds a thousand lines one
// by one would cost far more than the lines themselves. Every call below sees all lines added so far.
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
    void ClearItems();
    int ItemCount() const;
    // The line in cp1252: a character that it cannot hold reads as "?".
    std::string ItemText(int index) const;
    QString ItemUnicodeText(int index) const;
    // The selected line's position from 0, or -1 when none is selected.
    int ItemIndex() const;
    void SetItemIndex(int index);

private:
    void Append(const QString& line);
    // Puts the gathered lines into the view, in one insertion.
    void Flush() const;

    QStringList m_pending;
    QTimer m_flushTimer;
    QElapsedTimer m_sinceFlush;
};
