#pragma once

#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QListWidget>
#include <QStringList>
#include <QTimer>

// A list of text lines, one selectable at a time, kept in the order added (or at the place given).
//
// Added lines are gathered and put into the view together, at most once a frame: the view lays out all
// its rows again after every insertion it hears of, which for a check that adds a thousand lines one
// by one would cost far more than the lines themselves. Lines inserted among the shown ones are gathered
// by the gap between shown lines that they go into, so that a frame's insertions cost one insertion per
// gap however they interleave. Every call below sees all lines added so far.
class TListBox : public QListWidget
{
    Q_OBJECT
public:
    explicit TListBox(QWidget* parent);

    // A line in the system's code page (cp1252).
    void AddItem(const std::string& line);
    // A line of Unicode text: every character shows.
    void AddUnicodeItem(const QString& line);
    // A line of Unicode text that goes at index (0 to ItemCount()): the lines from there on move down.
    void InsertUnicodeItem(int index, const QString& line);
    void RemoveItem(int index);
    // The count lines from index on.
    void RemoveItems(int index, int count);
    void ClearItems();
    int ItemCount() const;
    // The line in cp1252: a character that it cannot hold reads as "?".
    std::string ItemText(int index) const;
    QString ItemUnicodeText(int index) const;
    // The selected line's position from 0, or -1 when none is selected.
    int ItemIndex() const;
    void SetItemIndex(int index);

private:
    void Insert(int index, const QString& line);
    // Puts the gathered lines into the view, one insertion per gap.
    void Flush() const;

    // Lines gathered for the gap before the shown line `before` (count(): after the last), in order.
    struct Gap
    {
        int before = 0;
        QStringList lines;
    };
    // By `before`, ascending.
    std::vector<Gap> m_pending;
    int m_pendingCount = 0;
    QTimer m_flushTimer;
    QElapsedTimer m_sinceFlush;
};
