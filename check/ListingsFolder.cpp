/*
 * Decides whether the listings folder may be used, making it first when asked, and keeps its
 * descriptor only when it is Open. A link, another owner, or group or other write bits mark it
 * Refused with a reason, and errors mark it Missing or Unusable.
 */
#include "check/ListingsFolder.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ListingsFolder::ListingsFolder(const std::string& path, bool make) : m_path(path)
{
    if (make) {
        const auto slash = path.rfind('/');
        // Skips the parent when it would be the root. Failures of mkdir are ignored, since the
        // open below decides.
        if (slash != std::string::npos && slash != 0)
            ::mkdir(path.substr(0, slash).c_str(), 0700);
        ::mkdir(path.c_str(), 0700);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Kept before lstat can overwrite errno.
        const int error = errno;
        struct stat st
        {
        };
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            refuse("is a symbolic link");
        else
            m_state = error == ENOENT ? State::Missing : State::Unusable;
        return;
    }
    m_fd = fd;
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0) {
        m_state = State::Unusable;
    } else if (st.st_uid != ::geteuid()) {
        refuse("is owned by another user (uid " + std::to_string(st.st_uid) + ")");
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        // A folder of mode 0775 reads "(mode 0775)".
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        refuse(std::string("can be written by other users (mode ") + mode + ")");
    } else {
        m_state = State::Open;
        return;
    }
    ::close(m_fd);
    // Reset so that fd() gives -1 and the destructor does not close the descriptor twice.
    m_fd = -1;
}

ListingsFolder::~ListingsFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void ListingsFolder::refuse(const std::string& why)
{
    m_state = State::Refused;
    m_refusal = m_path + " " + why;
}
