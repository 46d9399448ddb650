// The holder of logind's lock: the lock lasts while its descriptor is open, in exactly one holder.
#include <array>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utility>

#include "desktop/InhibitorLock.h"

namespace
{
// A lock as logind hands one out: the write end of a pipe, whose read end tells when it is closed.
class HandedOut
{
public:
    HandedOut()
    {
        if (::pipe2(m_ends.data(), O_CLOEXEC | O_NONBLOCK) != 0)
            m_ends = {-1, -1};
    }
    ~HandedOut()
    {
        if (m_ends[0] >= 0)
            ::close(m_ends[0]);
    }
    HandedOut(const HandedOut&) = delete;
    HandedOut& operator=(const HandedOut&) = delete;

    bool valid() const { return m_ends[0] >= 0; }
    int take() { return std::exchange(m_ends[1], -1); }
    // Every copy of the write end is closed: the lock has gone.
    bool released() const
    {
        char byte = 0;
        return ::read(m_ends[0], &byte, 1) == 0;
    }

private:
    std::array<int, 2> m_ends{-1, -1};
};
} // namespace

TEST(InhibitorLock, HoldsTheLockUntilReleasedOrGone)
{
    HandedOut first;
    HandedOut second;
    ASSERT_TRUE(first.valid() && second.valid());
    {
        InhibitorLock lock(first.take());
        EXPECT_TRUE(lock.held());
        EXPECT_FALSE(first.released());
        lock.release();
        EXPECT_FALSE(lock.held());
        EXPECT_TRUE(first.released());
        lock.release(); // twice is nothing
    }
    {
        InhibitorLock lock(second.take());
        // Moved, it is held once: the old holder lets nothing go.
        InhibitorLock moved(std::move(lock));
        EXPECT_FALSE(lock.held());
        EXPECT_TRUE(moved.held());
        lock = InhibitorLock();
        EXPECT_FALSE(second.released());
    }
    EXPECT_TRUE(second.released()) << "gone with its holder";
    EXPECT_FALSE(InhibitorLock().held());
}

TEST(InhibitorLock, TakingAnotherLetsTheOldOneGo)
{
    HandedOut first;
    HandedOut second;
    ASSERT_TRUE(first.valid() && second.valid());
    InhibitorLock lock(first.take());
    lock = InhibitorLock(second.take());
    EXPECT_TRUE(first.released());
    EXPECT_FALSE(second.released());
    EXPECT_TRUE(lock.held());
}
