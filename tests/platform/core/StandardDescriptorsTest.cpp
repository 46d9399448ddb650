// A program started with descriptors 0-2 closed gets /dev/null there, so that nothing it opens later
// (a socket, a file) takes their numbers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/core/StandardDescriptors.h"

namespace
{
bool isDevNull(int fd)
{
    struct stat null
    {
    };
    struct stat opened
    {
    };
    return ::stat("/dev/null", &null) == 0 && ::fstat(fd, &opened) == 0 && S_ISCHR(opened.st_mode) &&
           opened.st_rdev == null.st_rdev;
}
} // namespace

TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNullAndOpenOnesStay)
{
    for (const int closed : {0, 1, 2, 7}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // 7: all three closed; otherwise the one named. A pipe stands on the others, to stay.
            int ends[2];
            if (::pipe(ends) != 0)
                ::_exit(10);
            for (int fd = 0; fd <= 2; ++fd)
                if (closed == 7 || fd == closed)
                    ::close(fd);
                else
                    ::dup2(ends[1], fd);
            openStandardDescriptors();
            const int next = ::open("/dev/zero", O_RDONLY);
            for (int fd = 0; fd <= 2; ++fd) {
                const bool shouldBeNull = closed == 7 || fd == closed;
                if (isDevNull(fd) != shouldBeNull)
                    ::_exit(20 + fd);
            }
            ::_exit(next > 2 ? 0 : 30);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "closed " << closed;
    }
}
