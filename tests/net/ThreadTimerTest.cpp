// The socket component's timer: a window-message timer that ticks only with a handler, an interval and
// enabled, and reports a failing handler as the error box.
#include <gtest/gtest.h>
#include <memory>

#include <QObject>
#include <QTimer>

#include "net/ThreadTimer.h"
#include "platform/core/Dialogs.h"
#include "platform/core/Exception.h"
#include "tests/support/common/Eventually.h"

TEST(ThreadTimer, ArmsOnlyWithAHandlerAnIntervalAndEnabled)
{
    TThreadTimer timer;
    EXPECT_EQ(timer.Interval(), 1000u);
    EXPECT_TRUE(timer.Enabled());
    EXPECT_FALSE(timer.Armed()) << "no handler yet";
    timer.SetOnTimer([](TComponent*) {});
    EXPECT_TRUE(timer.Armed());
    timer.SetInterval(0);
    EXPECT_FALSE(timer.Armed());
    timer.SetInterval(500);
    EXPECT_TRUE(timer.Armed());
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.Armed());
}

TEST(ThreadTimer, SettingThePresentValueDoesNotRestartTheCount)
{
    TThreadTimer timer;
    int ticks = 0;
    timer.SetInterval(150);
    timer.SetOnTimer([&](TComponent* sender) {
        EXPECT_EQ(sender, &timer);
        ++ticks;
    });
    // Touch both settings far more often than the interval: a restart would starve the tick.
    QTimer touch;
    QObject::connect(&touch, &QTimer::timeout, [&] {
        timer.SetEnabled(true);
        timer.SetInterval(150);
    });
    touch.start(10);
    EXPECT_TRUE(eventually([&] { return ticks > 0; }, 3000));
}

TEST(ThreadTimer, AFailingHandlerIsReportedAndADestroyedTimerTicksNoMore)
{
    dialogs::clearShown();
    auto ticks = std::make_shared<int>(0);
    auto timer = std::make_unique<TThreadTimer>();
    timer->SetInterval(20);
    timer->SetOnTimer([ticks](TComponent*) {
        ++*ticks;
        throw Exception("tick failed");
    });
    ASSERT_TRUE(eventually([&] { return *ticks > 0; }, 3000));
    ASSERT_FALSE(dialogs::shown().empty());
    EXPECT_EQ(dialogs::shown().front().text, "tick failed.");

    timer.reset();
    const int before = *ticks;
    bool later = false;
    QTimer::singleShot(200, [&] { later = true; });
    ASSERT_TRUE(eventually([&] { return later; }, 3000));
    EXPECT_EQ(*ticks, before);
}
