#include "check/ListingsFile.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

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

// The whole file, or nothing when it is not a regular file of at most kMostListingsBytes.
std::optional<std::string> readWhole(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
} // namespace

ListingsFile::ListingsFile(const std::string& dataFolder) : m_path(pathFor(dataFolder))
{
}

std::string ListingsFile::pathFor(const std::string& dataFolder)
{
    const std::string folder = cacheFolder();
    return folder.empty() ? std::string() : folder + "/listings-" + folderHash(dataFolder);
}

StoredChecks ListingsFile::readAll() const
{
    if (m_path.empty())
        return {};
    const std::optional<std::string> bytes = readWhole(m_path);
    if (!bytes)
        return {};
    std::optional<StoredChecks> stored = decodeListings(*bytes);
    return stored ? std::move(*stored) : StoredChecks{};
}

ListingRecord ListingsFile::read() const
{
    return readAll().listings;
}

bool ListingsFile::write(const ListingRecord& record, const LoginPace& pace) const
{
    if (m_path.empty())
        return false;
    const std::string bytes = encodeListings(record, pace);
    if (bytes.size() > kMostListingsBytes) {
        // Older listings than the ones kept now would count at the next start.
        ::unlink(m_path.c_str());
        return false;
    }
    const std::string folder = m_path.substr(0, m_path.rfind('/'));
    ::mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    return static_cast<bool>(replaceFileAtomically(m_path, bytes, 0600, 0600));
}
