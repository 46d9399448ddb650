// The benchmark's memory sampler: it adds the children it is told to count, at their peak, and no
// others.
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/MemoryPeak.h"

namespace
{
constexpr long kChildKiB = 64 * 1024;

// A child process that has written to kChildKiB of its own memory and waits until it is told to end.
class BigChild
{
public:
    BigChild()
    {
        if (::pipe(m_ready) != 0 || ::pipe(m_end) != 0)
            throw std::runtime_error("no pipe");
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only calls that are safe after a fork of a process with threads. The child's own copy of
            // the end's writing side would keep its read from ever seeing the end.
            ::close(m_end[1]);
            const std::size_t bytes = static_cast<std::size_t>(kChildKiB) * 1024;
            void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (memory == MAP_FAILED)
                ::_exit(1);
            for (std::size_t at = 0; at < bytes; at += 4096)
                static_cast<char*>(memory)[at] = 1;
            const char one = 1;
            char ignored;
            if (::write(m_ready[1], &one, 1) == 1)
                (void)::read(m_end[0], &ignored, 1);
            ::_exit(0);
        }
        char ignored;
        if (m_pid < 0 || ::read(m_ready[0], &ignored, 1) != 1)
            throw std::runtime_error("the child did not start");
    }
    ~BigChild()
    {
        ::close(m_end[1]);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        for (const int fd : {m_ready[0], m_ready[1], m_end[0]})
            ::close(fd);
    }
    BigChild(const BigChild&) = delete;
    BigChild& operator=(const BigChild&) = delete;
    pid_t pid() const { return m_pid; }

private:
    int m_ready[2]{-1, -1};
    int m_end[2]{-1, -1};
    pid_t m_pid = -1;
};

TEST(MemoryPeakTest, AddsTheChildrenPickedAndNoOthers)
{
    const BigChild child;
    const std::vector<pid_t> children = childrenOfThisProcess();
    ASSERT_NE(std::find(children.begin(), children.end(), child.pid()), children.end());

    MemoryPeak counted([&](pid_t pid) { return pid == child.pid(); }, std::chrono::milliseconds(1));
    const MemoryPeak::Peak with = counted.stop();
    EXPECT_EQ(with.mostChildren, 1);
    EXPECT_GE(with.samples, 1);
    EXPECT_GE(with.all.rssKiB - with.parent.rssKiB, kChildKiB);
    // The child's pages are its own, so they count in full in its PSS too.
    EXPECT_GE(with.all.pssKiB - with.parent.pssKiB, kChildKiB);

    MemoryPeak passedOver([](pid_t) { return false; }, std::chrono::milliseconds(1));
    const MemoryPeak::Peak without = passedOver.stop();
    EXPECT_EQ(without.mostChildren, 0);
    EXPECT_EQ(without.all.rssKiB, without.parent.rssKiB);
    EXPECT_GT(without.parent.rssKiB, 0);
}

TEST(MemoryPeakTest, AProcessThatIsGoneHasNoFigures)
{
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(memoryOf(pid).has_value());
    EXPECT_TRUE(memoryOf(::getpid()).has_value());
}
} // namespace
