// The wait step's round of the event loop (WaitAndProcessMessages): it never sleeps past an event it
// has handled, a handler that keeps posting cannot starve timers, and inside a wait a window repaints
// at most once a frame without losing a repaint.
#include <chrono>
#include <functional>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>

#include "platform/core/Application.h"
#include "tests/support/common/CpuTime.h"

namespace
{
void post(std::function<void()> call)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

class PaintedWidget : public QWidget
{
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// Wakes the waits every `ms`, so that a step that sleeps when it should not shows as slow, not as a
// hang.
class Watchdog
{
public:
    explicit Watchdog(int ms) { m_timer.start(ms); }

private:
    QTimer m_timer;
};
} // namespace

TEST(EventWait, AStepReturnsOnceItHasHandledAnEventThatWasPending)
{
    // The event that sets the flag is pending when the step begins, or is posted by a handler that the
    // step runs; no other event follows it before the watchdog.
    const struct
    {
        const char* name;
        int chain; // posted calls before the one that sets the flag
    } cases[] = {
        {"posted before the step", 0}, {"posted by a handler in the step", 1}, {"a chain of four", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 5; ++i)
            Application->ProcessMessages();
        bool flag = false;
        std::function<void(int)> link = [&](int left) {
            if (left == 0)
                flag = true;
            else
                post([&link, left] { link(left - 1); });
        };
        post([&link, &c] { link(c.chain); });
        Watchdog watchdog(2000);
        QElapsedTimer clock;
        clock.start();
        while (!flag && clock.elapsed() < 5000)
            Application->WaitAndProcessMessages();
        EXPECT_TRUE(flag);
        EXPECT_LT(clock.elapsed(), 1000) << "a step slept after handling the event";
    }
}

TEST(EventWait, AHandlerThatKeepsPostingDoesNotStarveTimers)
{
    bool posting = true;
    int posted = 0;
    std::function<void()> again = [&] {
        ++posted;
        if (posting)
            post(again);
    };
    post(again);
    bool ticked = false;
    QTimer::singleShot(20, [&] { ticked = true; });
    QElapsedTimer clock;
    clock.start();
    while (!ticked && clock.elapsed() < 3000)
        Application->WaitAndProcessMessages();
    posting = false;
    for (int i = 0; i < 5; ++i)
        Application->ProcessMessages();
    EXPECT_TRUE(ticked);
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_GT(posted, 1);
}

TEST(EventWait, InsideAWaitAWindowRepaintsAtMostOnceAFrameAndNoRepaintIsLost)
{
    Watchdog watchdog(100);
    PaintedWidget widget;
    widget.resize(200, 100);
    widget.show();
    QElapsedTimer clock;
    clock.start();
    while (widget.paints == 0 && clock.elapsed() < 5000)
        Application->ProcessMessages();
    ASSERT_GT(widget.paints, 0);

    // Outside a wait every request is painted.
    widget.paints = 0;
    for (int i = 0; i < 20; ++i) {
        widget.update();
        Application->ProcessMessages();
    }
    EXPECT_GE(widget.paints, 15);

    // Inside waits, requests after every step are painted about once a frame (16 ms).
    widget.paints = 0;
    int steps = 0;
    clock.start();
    while (clock.elapsed() < 400) {
        widget.update();
        Application->WaitAndProcessMessages();
        ++steps;
    }
    const qint64 took = clock.elapsed();
    EXPECT_GT(steps, widget.paints);
    EXPECT_LE(widget.paints, took / 16 + 3);
    EXPECT_GE(widget.paints, 5);

    // The last request, held back, is painted when its frame is due.
    const int before = widget.paints;
    widget.update();
    Application->WaitAndProcessMessages();
    clock.start();
    while (widget.paints == before && clock.elapsed() < 1000)
        Application->WaitAndProcessMessages();
    EXPECT_GT(widget.paints, before);
}

TEST(EventWait, AnEventLoopRunInsideAStepSleepsWhileItHasNothingToDo)
{
    // A modal box or menu that a handler opens inside a wait runs an event loop of its own there. Once
    // the step has handled an event it must not sleep, but that loop may, and must not spin.
    double cpu = -1;
    qint64 wall = 0;
    bool ran = false;
    post([&] {
        QEventLoop loop;
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        const double before = cpuSeconds(RUSAGE_THREAD);
        QElapsedTimer clock;
        clock.start();
        loop.exec();
        wall = clock.elapsed();
        cpu = cpuSeconds(RUSAGE_THREAD) - before;
        ran = true;
    });
    Watchdog watchdog(1000);
    QElapsedTimer clock;
    clock.start();
    while (!ran && clock.elapsed() < 5000)
        Application->WaitAndProcessMessages();
    ASSERT_TRUE(ran);
    EXPECT_GE(wall, 250);
    EXPECT_LT(cpu, 0.05) << cpu << " s of processor time in " << wall << " ms";
}
