/*
 * Maps the platform's file calls onto POSIX descriptors, with the descriptor as the handle and -1
 * for every failure. FileOpen admits only regular files and can take an exclusive lock. FileRead
 * and FileWrite loop until the count is met. replaceFileAtomically writes a temporary file beside
 * the target and renames it over the target.
 */
#include "platform/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
int openFlags(int mode)
{
    // Only the two low mode bits choose access; 3, like 0, opens for reading only.
    switch (mode & 0x3) {
    case fmOpenWrite:
        return O_WRONLY;
    case fmOpenReadWrite:
        return O_RDWR;
    default:
        return O_RDONLY;
    }
}
} // namespace

int FileOpen(const std::string& name, int mode)
{
    // Non-blocking, so that a FIFO in the file's place cannot hold the open until some writer comes.
    const int fd = ::open(name.c_str(), openFlags(mode) | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st
    {
    };
    // A directory, FIFO or device opens on POSIX but is no file to read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    // "No sharing": another holder of an exclusive lock makes the open fail.
    if ((mode & fmShareExclusive) && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int FileCreate(const std::string& name)
{
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd < 0 ? -1 : fd;
}

std::int64_t FileSeek(int handle, std::int64_t offset, int origin)
{
    if (handle < 0)
        return -1;
    // Origin 2 is the end, 1 the current position, and any other value the start.
    const int whence = origin == SEEK_FROM_END ? SEEK_END : (origin == 1 ? SEEK_CUR : SEEK_SET);
    const off_t r = ::lseek(handle, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

int FileRead(int handle, void* buffer, int count)
{
    if (handle < 0 || count < 0)
        return -1;
    int total = 0;
    auto* p = static_cast<char*>(buffer);
    while (total < count) {
        const ssize_t r = ::read(handle, p + total, static_cast<size_t>(count - total));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            // Bytes already read are reported rather than lost; -1 comes only when nothing was
            // read.
            return total > 0 ? total : -1;
        }
        // End of file: the total may fall short of count, e.g. 10 bytes of 100 asked.
        if (r == 0)
            break;
        total += static_cast<int>(r);
    }
    return total;
}

int FileWrite(int handle, const void* buffer, int count)
{
    if (handle < 0 || count < 0)
        return -1;
    int total = 0;
    const auto* p = static_cast<const char*>(buffer);
    while (total < count) {
        const ssize_t r = ::write(handle, p + total, static_cast<size_t>(count - total));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        total += static_cast<int>(r);
    }
    return total;
}

void FileClose(int handle)
{
    if (handle >= 0)
        ::close(handle);
}

bool replaceFileAtomically(const std::string& name, const std::string& data, unsigned mode)
{
    // mkstemp replaces the six X's with a unique name and creates the file beside the target, so
    // the rename does not cross file systems.
    std::string temp = name + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    ok = ok && FileWrite(fd, data.data(), static_cast<int>(data.size())) == static_cast<int>(data.size());
    // The fsync puts the new contents on disk before the name is made to point to them.
    ok = ok && ::fsync(fd) == 0;
    // The close runs whatever happened before, and a failed close also fails the whole.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), name.c_str()) == 0;
    // The temporary file is removed on any failure; after a successful rename it no longer exists
    // under its own name.
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}
