#include "check/ListingsFile.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "check/ListingsFolder.h"
#include "check/ListingsFormat.h"
#include "platform/core/Files.h"
#include "platform/core/FolderHash.h"
#include "platform/core/ScopeExit.h"
#include "platform/core/UserFolder.h"

namespace
{
std::string cacheFolder()
{
    const std::string home = userCacheHome();
    return home.empty() ? std::string() : home + "/brevkig";
}

std::string folderOf(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

std::string nameOf(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// The folder, when it is fit for use; refused gets why it is refused.
bool usable(const ListingsFolder& folder, std::string* refused)
{
    if (folder.state() == ListingsFolder::State::Refused && refused)
        *refused = folder.refusal();
    return folder.state() == ListingsFolder::State::Open;
}

// The whole file, or nothing when it is not a regular file of at most kMostListingsBytes. Opened
// without blocking, so that a FIFO in its place is no wait for a writer, and without following a link.
std::optional<std::string> readWhole(int folder, const std::string& name)
{
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const ScopeExit closeFile([fd] { ::close(fd); });
    std::optional<std::string> bytes;
    struct stat st
    {
    };
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
        static_cast<std::uint64_t>(st.st_size) <= kMostListingsBytes) {
        std::string whole(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        while (got < whole.size()) {
            const ssize_t n = ::read(fd, whole.data() + got, whole.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        // A file that changed size while it was read is not the file that was measured.
        char more = 0;
        if (got == whole.size() && ::read(fd, &more, 1) == 0)
            bytes = std::move(whole);
    }
    return bytes;
}

// A new file beside name, open for writing, and its name; -1 when none can be made.
int makeTemporary(int folder, const std::string& name, std::string& temp)
{
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp = name + "." + std::to_string(random());
        const int fd =
            ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Replaces name in the folder by a file of bytes, by way of a temporary file and a rename, which
// replaces whatever stands at name (a link included) and follows nothing. An existing regular file
// keeps its owner's bits (at most 0600); one whose owner write bit is off is left untouched.
bool replaceIn(int folder, const std::string& name, const std::string& bytes)
{
    mode_t mode = 0600;
    struct stat st
    {
    };
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        if ((st.st_mode & S_IWUSR) == 0)
            return false;
        mode = st.st_mode & 0600;
    }
    std::string temp;
    const int fd = makeTemporary(folder, name, temp);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, mode) == 0;
    ok = ok && FileWrite(fd, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::renameat(folder, temp.c_str(), folder, name.c_str()) == 0;
    if (!ok)
        ::unlinkat(folder, temp.c_str(), 0);
    return ok;
}
} // namespace

ListingsFile::ListingsFile(const std::string& dataFolder) : m_path(pathFor(dataFolder))
{
}

std::string ListingsFile::pathFor(const std::string& dataFolder)
{
    const std::string folder = cacheFolder();
    return folder.empty() ? std::string() : folder + "/listings-" + folderHash(dataFolder);
}

StoredChecks ListingsFile::readAll(std::string* refused) const
{
    if (m_path.empty())
        return {};
    const ListingsFolder folder(folderOf(m_path), false);
    if (!usable(folder, refused))
        return {};
    const std::optional<std::string> bytes = readWhole(folder.fd(), nameOf(m_path));
    if (!bytes)
        return {};
    std::optional<StoredChecks> stored = decodeListings(*bytes);
    return stored ? std::move(*stored) : StoredChecks{};
}

ListingRecord ListingsFile::read(std::string* refused) const
{
    return readAll(refused).listings;
}

bool ListingsFile::write(const ListingRecord& record, const LoginPace& pace, std::string* refused) const
{
    if (m_path.empty())
        return false;
    const std::string bytes = encodeListings(record, pace);
    const ListingsFolder folder(folderOf(m_path), true);
    if (!usable(folder, refused))
        return false;
    if (bytes.size() > kMostListingsBytes) {
        // Older listings than the ones kept now would count at the next start.
        ::unlinkat(folder.fd(), nameOf(m_path).c_str(), 0);
        return false;
    }
    return replaceIn(folder.fd(), nameOf(m_path), bytes);
}
