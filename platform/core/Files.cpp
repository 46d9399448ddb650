#include "platform/core/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
int openFlags(int mode)
{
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
            return total > 0 ? total : -1;
        }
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

namespace
{
// Whether the kernel, with its fs.protected_symlinks rule on, would let this user follow the link at
// path: in a folder that is both sticky and world-writable (such as /tmp), only when the link's
// owner is the user or owns the folder. Another user could have put the link there to aim a save
// at any file of this user's. Applied whether or not the rule is on, as the save reads the links
// itself. error gets the errno when the folder cannot be looked at.
bool followedAsTheKernelWould(const std::string& path, const struct stat& link, int& error)
{
    if (link.st_uid == ::geteuid())
        return true;
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st
    {
    };
    if (::stat(folder.c_str(), &st) != 0) {
        error = errno;
        return false;
    }
    constexpr mode_t shared = S_ISVTX | S_IWOTH;
    return (st.st_mode & shared) != shared || st.st_uid == link.st_uid;
}

// The file that a save of name must replace: name itself, or the end of the chain of symbolic links
// that starts there. exists tells whether that file is there; st describes it when it is. Fails when
// a step fails (error: its errno) or a link is not to be followed (SharedFolderLink).
FileSave saveTarget(const std::string& name, std::string& target, bool& exists, struct stat& st)
{
    const auto failed = [](int error) { return FileSave{FileSave::Failed, error}; };
    std::string path = name;
    // As the kernel does, a chain of more than 40 links counts as a loop.
    for (int hops = 0; hops <= 40; ++hops) {
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return failed(errno);
            target = path;
            exists = false;
            return {};
        }
        if (!S_ISLNK(st.st_mode)) {
            target = path;
            exists = true;
            return {};
        }
        int error = 0;
        if (!followedAsTheKernelWould(path, st, error))
            return error != 0 ? failed(error) : FileSave{FileSave::SharedFolderLink, 0};
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<size_t>(n) >= link.size())
            return failed(n < 0 ? errno : ENAMETOOLONG);
        link.resize(static_cast<size_t>(n));
        // A relative link is read from the folder that holds it.
        const auto slash = path.rfind('/');
        path = link.front() == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    }
    return failed(ELOOP);
}
} // namespace

FileSave replaceFileAtomically(const std::string& name, const std::string& data, unsigned newMode,
                               unsigned modeLimit)
{
    const auto failed = [](int error) { return FileSave{FileSave::Failed, error}; };
    std::string target;
    bool exists = false;
    struct stat st
    {
    };
    if (const FileSave found = saveTarget(name, target, exists, st); !found)
        return found;
    mode_t mode = static_cast<mode_t>(newMode);
    if (exists && S_ISREG(st.st_mode)) {
        // The mode decides, also for root, who could write it all the same.
        if ((st.st_mode & S_IWUSR) == 0)
            return FileSave{FileSave::ReadOnly, 0};
        mode = st.st_mode & 0777 & static_cast<mode_t>(modeLimit);
    }

    // Beside the target, so that the rename stays within its file system.
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return failed(errno);
    int error = 0;
    bool ok = ::fchmod(fd, mode) == 0;
    ok = ok && FileWrite(fd, data.data(), static_cast<int>(data.size())) == static_cast<int>(data.size());
    ok = ok && ::fsync(fd) == 0;
    error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return failed(error);
    }
    return {};
}
