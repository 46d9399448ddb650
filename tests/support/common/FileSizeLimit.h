#pragma once

#include <sys/resource.h>

// Files written from here on may grow to `bytes` at most; a write past it fails (EFBIG) instead of
// raising SIGXFSZ. As root, permissions cannot make a save fail; this can.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool set() const { return m_set; }

private:
    rlimit m_previous{};
    void (*m_handler)(int) = nullptr;
    bool m_set = false;
};
