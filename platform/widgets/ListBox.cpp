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

void TListBox::Append(const QString& line)
{
    m_pending.append(line);
    if (m_flushTimer.isActive())
        return;
    // A line after a quiet spell goes in at the next round of the event loop; one close behind
    // another waits for the rest of the frame, and whatever else comes meanwhile goes in with it.
    const std::chrono::milliseconds since{m_sinceFlush.isValid() ? m_sinceFlush.elapsed() : kFrame.count()};
    m_flushTimer.start(std::max(kFrame - since, std::chrono::milliseconds{0}));
}

void TListBox::Flush() const
{
    if (m_pending.isEmpty())
        return;
    // The reads are const to their callers, but what they read must hold every line added.
    auto* self = const_cast<TListBox*>(this);
    self->m_flushTimer.stop();
    self->m_sinceFlush.start();
    const QStringList lines = std::exchange(self->m_pending, {});
    self->addItems(lines);
}

void TListBox::AddItem(const std::string& line)
{
    Append(fromAnsi(line));
}

void TListBox::AddUnicodeItem(const QString& line)
{
    Append(line);
}

void TListBox::RemoveItem(int index)
{
    Flush();
    delete takeItem(index);
}

void TListBox::ClearItems()
{
    m_pending.clear();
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
