#include "platform/widgets/ListBox.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/core/TextCodec.h"

namespace
{
// As often as a window repaints while a check waits: a line never waits longer than that for the screen.
constexpr std::chrono::milliseconds kFrame{16};
} // namespace

TListBox::TListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    setUniformItemSizes(true);
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_flushTimer, &QTimer::timeout, this, [this] { Flush(); });
}

void TListBox::Insert(int index, const QString& line)
{
    // The place among the shown lines and those gathered: gathered lines of a gap stand before the
    // shown line that the gap is named by.
    int gathered = 0;
    auto gap = m_pending.begin();
    for (; gap != m_pending.end(); ++gap) {
        const int first = gap->before + gathered;
        if (index < first)
            break;
        if (index <= first + gap->lines.size()) {
            gap->lines.insert(index - first, line);
            break;
        }
        gathered += static_cast<int>(gap->lines.size());
    }
    if (gap == m_pending.end() || index < gap->before + gathered)
        m_pending.insert(gap, Gap{index - gathered, QStringList{line}});
    ++m_pendingCount;
    if (m_flushTimer.isActive())
        return;
    // A line after a quiet spell goes in at the next round of the event loop; one close behind
    // another waits for the rest of the frame, and whatever else comes meanwhile goes in with it.
    const std::chrono::milliseconds since{m_sinceFlush.isValid() ? m_sinceFlush.elapsed() : kFrame.count()};
    m_flushTimer.start(std::max(kFrame - since, std::chrono::milliseconds{0}));
}

void TListBox::Flush() const
{
    if (m_pending.empty())
        return;
    // The reads are const to their callers, but what they read must hold every line added.
    auto* self = const_cast<TListBox*>(this);
    self->m_flushTimer.stop();
    self->m_sinceFlush.start();
    const std::vector<Gap> gaps = std::exchange(self->m_pending, {});
    self->m_pendingCount = 0;
    // From the last gap back, so that each gap's place among the shown lines still holds.
    for (auto gap = gaps.rbegin(); gap != gaps.rend(); ++gap) {
        if (gap->before >= count())
            self->addItems(gap->lines);
        else
            self->insertItems(gap->before, gap->lines);
    }
}

void TListBox::AddItem(const std::string& line)
{
    Insert(count() + m_pendingCount, fromAnsi(line));
}

void TListBox::AddUnicodeItem(const QString& line)
{
    Insert(count() + m_pendingCount, line);
}

void TListBox::InsertUnicodeItem(int index, const QString& line)
{
    Insert(std::clamp(index, 0, count() + m_pendingCount), line);
}

void TListBox::RemoveItem(int index)
{
    Flush();
    delete takeItem(index);
}

void TListBox::RemoveItems(int index, int count)
{
    Flush();
    // One removal for the range: a row of 100,000 lines goes at once.
    model()->removeRows(index, count);
}

void TListBox::ClearItems()
{
    m_pending.clear();
    m_pendingCount = 0;
    m_flushTimer.stop();
    clear();
}

int TListBox::ItemCount() const
{
    Flush();
    return count();
}

QString TListBox::ItemUnicodeText(int index) const
{
    Flush();
    const QListWidgetItem* line = item(index);
    return line ? line->text() : QString();
}

std::string TListBox::ItemText(int index) const
{
    Flush();
    const QListWidgetItem* line = item(index);
    return line ? toAnsi(line->text()) : std::string();
}

int TListBox::ItemIndex() const
{
    Flush();
    const QListWidgetItem* line = currentItem();
    return line && line->isSelected() ? row(line) : -1;
}

void TListBox::SetItemIndex(int index)
{
    Flush();
    if (index < 0 || index >= count()) {
        setCurrentRow(-1);
        clearSelection();
        return;
    }
    setCurrentRow(index);
}
