#include "platform/core/KeyFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <sodium.h>

#include "platform/core/ScopeExit.h"

namespace
{
// An open file descriptor, closed when it goes.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    // Closes now, for a close whose failure counts; the errno of a failure is kept.
    bool close() { return ::close(std::exchange(m_fd, -1)) == 0; }

private:
    int m_fd;
};

std::function<void()>& beforeLink()
{
    static std::function<void()> hook;
    return hook;
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

enum class Found
{
    Whole,
    Missing,
    Damaged,
    Failed,
};

Found readKey(const std::string& path, unsigned char* key, std::size_t size, int& error)
{
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        error = errno;
        return error == ENOENT ? Found::Missing : Found::Failed;
    }
    struct stat st
    {
    };
    if (::fstat(file.get(), &st) != 0) {
        error = errno;
        return Found::Failed;
    }
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(file.get(), key + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            return Found::Failed;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got == size)
        return Found::Whole;
    sodium_memzero(key, size);
    if (!S_ISREG(st.st_mode)) {
        error = EINVAL;
        return Found::Failed;
    }
    return Found::Damaged;
}

// So that the key's new name outlives a crash as its bytes do.
void syncFolder(const std::string& path)
{
    const Descriptor folder(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get());
}

// Makes a new key: written whole and synced under a name of its own, then linked to the key's name,
// which a link never replaces. When another program linked its key first, that key is read instead.
Found makeKey(const std::string& path, unsigned char* key, std::size_t size, int& error)
{
    std::string temp = path + ".XXXXXX";
    Descriptor file(::mkostemp(temp.data(), O_CLOEXEC)); // O_EXCL, mode 0600
    if (file.get() < 0) {
        error = errno;
        return Found::Failed;
    }
    // Linked or not, the temporary name goes.
    const ScopeExit removeTemp([&temp] { ::unlink(temp.c_str()); });
    randombytes_buf(key, size);
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(file.get(), key + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            sodium_memzero(key, size);
            return Found::Failed;
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(file.get()) != 0 || !file.close()) {
        error = errno;
        sodium_memzero(key, size);
        return Found::Failed;
    }
    if (beforeLink())
        beforeLink()();
    if (::link(temp.c_str(), path.c_str()) == 0) {
        syncFolder(path);
        return Found::Whole;
    }
    error = errno;
    sodium_memzero(key, size);
    if (error != EEXIST)
        return Found::Failed;
    return readKey(path, key, size, error);
}

// An exclusive lock on a folder, held while it lives; none when the folder cannot be locked.
class FolderLock
{
public:
    explicit FolderLock(const std::string& folder)
        : m_folder(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_folder.get() >= 0)
            while (::flock(m_folder.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
    }

private:
    Descriptor m_folder;
};

// Sets the damaged key aside and makes a new one. Programs that met the damage at the same time take
// turns, and each reads the key again first: the one that comes second finds the new key and uses it,
// instead of setting it aside as well.
Found repair(const std::string& path, unsigned char* key, std::size_t size, int& error)
{
    const FolderLock turn(folderOf(path));
    Found found = readKey(path, key, size, error);
    if (found == Found::Damaged) {
        if (::rename(path.c_str(), keyfile::damagedPath(path).c_str()) != 0) {
            error = errno;
            return Found::Failed;
        }
        found = Found::Missing;
    }
    if (found == Found::Missing)
        found = makeKey(path, key, size, error);
    if (found == Found::Damaged) {
        // What another program linked since is damaged too: no key to be had now.
        error = EIO;
        return Found::Failed;
    }
    return found;
}
} // namespace

keyfile::Load keyfile::load(const std::string& path, unsigned char* key, std::size_t size, bool create)
{
    Load result;
    if (sodium_init() < 0) {
        result.error = EIO;
        return result;
    }
    int error = 0;
    Found found = readKey(path, key, size, error);
    if (found == Found::Missing && create)
        found = makeKey(path, key, size, error);
    if (found == Found::Damaged) {
        found = repair(path, key, size, error);
        result.remade = found == Found::Whole;
    }
    result.loaded = found == Found::Whole;
    if (!result.loaded)
        result.error = found == Found::Missing ? ENOENT : error;
    return result;
}

std::string keyfile::damagedPath(const std::string& path)
{
    return path + ".damaged";
}

std::function<void()> keyfile::setBeforeLink(std::function<void()> hook)
{
    return std::exchange(beforeLink(), std::move(hook));
}
