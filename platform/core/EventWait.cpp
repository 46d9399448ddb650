#include "platform/core/EventWait.h"

#include <chrono>
#include <cstdint>
#include <map>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include "platform/core/ScopeExit.h"

namespace eventwait
{
namespace
{
using Clock = std::chrono::steady_clock;

// Watches every event that the GUI thread hands out. It counts them, so that a step can tell whether it
// has handled anything yet when its dispatcher is about to sleep: some dispatchers hand out the events
// that were already posted and then sleep all the same, and one of those events may be what the caller
// waits for. And it holds back the repaints of windows inside a step to one a frame.
class Stepper : public QObject
{
public:
    explicit Stepper(QCoreApplication* app) : QObject(app)
    {
        app->installEventFilter(this);
        if (auto* dispatcher = QAbstractEventDispatcher::instance())
            connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this, dispatcher] {
                // Only the step's own round: an event loop that a handler runs inside it (a modal box,
                // a menu) sleeps as it should.
                if (m_roundStart && *m_roundStart != m_delivered &&
                    QThread::currentThread()->loopLevel() == m_roundLoopLevel)
                    dispatcher->interrupt();
            });
    }

    void step()
    {
        ++m_depth;
        const ScopeExit leave([this] { --m_depth; });
        // Messages already posted are handed out at once, without a round of the dispatcher, which
        // would poll every socket and timer first. A full round still runs every few ms, so that a
        // handler that keeps posting cannot starve sockets, timers and input.
        if (Clock::now() - m_lastFullRound < FullRoundAtLeastEvery) {
            const std::uint64_t before = m_delivered;
            QCoreApplication::sendPostedEvents();
            if (m_delivered != before)
                return;
        }
        // Saved and restored, so that a round nested in a handler leaves the outer round its count.
        const std::uint64_t start = m_delivered;
        const ScopeExit restore([this, outer = m_roundStart, outerLoopLevel = m_roundLoopLevel] {
            m_roundStart = outer;
            m_roundLoopLevel = outerLoopLevel;
        });
        m_roundStart = &start;
        m_roundLoopLevel = QThread::currentThread()->loopLevel();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        m_lastFullRound = Clock::now();
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        ++m_delivered;
        if (event->type() == QEvent::UpdateRequest && m_depth > 0 && receiver->isWidgetType())
            return postponePaint(receiver);
        return false;
    }

private:
    // A check adds list lines far faster than anyone can see them, and a repaint after every exchange
    // would cost more than the exchange: inside a wait a window repaints at most once a frame. A
    // request that comes sooner is held back and posted again when the frame is due (the window asks
    // for no other repaint meanwhile, as its request is still outstanding).
    bool postponePaint(QObject* window)
    {
        const Clock::time_point now = Clock::now();
        auto [entry, added] = m_windows.try_emplace(window);
        if (added)
            connect(window, &QObject::destroyed, this, [this, window] { m_windows.erase(window); });
        WindowPaint& paint = entry->second;
        if (now - paint.last >= FrameInterval) {
            paint.last = now;
            return false;
        }
        if (!paint.postponed) {
            paint.postponed = true;
            const auto due = std::chrono::ceil<std::chrono::milliseconds>(paint.last + FrameInterval - now);
            QTimer::singleShot(due, Qt::PreciseTimer, window, [this, window] {
                if (auto found = m_windows.find(window); found != m_windows.end())
                    found->second.postponed = false;
                QCoreApplication::postEvent(window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
            });
        }
        return true;
    }

    struct WindowPaint
    {
        Clock::time_point last;
        bool postponed = false;
    };

    static constexpr std::chrono::milliseconds FullRoundAtLeastEvery{5};
    static constexpr std::chrono::milliseconds FrameInterval{16};
    std::uint64_t m_delivered = 0;
    const std::uint64_t* m_roundStart = nullptr;
    int m_roundLoopLevel = 0; // the thread's event-loop level when the step's round began
    int m_depth = 0;
    Clock::time_point m_lastFullRound;
    std::map<QObject*, WindowPaint> m_windows;
};

QPointer<Stepper> stepper;
} // namespace

void step()
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    if (!stepper)
        stepper = new Stepper(app); // owned by the application object
    stepper->step();
}
} // namespace eventwait
