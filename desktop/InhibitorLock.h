#pragma once

// A lock that logind's Inhibit handed out: a file descriptor that holds the lock for as long as it is
// open. Closing it lets the machine go on to sleep.
class InhibitorLock
{
public:
    InhibitorLock() = default;
    // Takes over `fd` (-1: no lock).
    explicit InhibitorLock(int fd) : m_fd(fd) {}
    ~InhibitorLock() { release(); }
    InhibitorLock(InhibitorLock&& other) noexcept;
    InhibitorLock& operator=(InhibitorLock&& other) noexcept;
    InhibitorLock(const InhibitorLock&) = delete;
    InhibitorLock& operator=(const InhibitorLock&) = delete;

    bool held() const { return m_fd >= 0; }
    // Lets the lock go; nothing when none is held.
    void release() noexcept;

private:
    int m_fd = -1;
};
