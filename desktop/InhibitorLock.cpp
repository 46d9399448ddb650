/*
 * Moves hand the descriptor on and leave -1 behind, so only one object closes it. A self-move is
 * skipped, since releasing first would close the held lock.
 */
#include "desktop/InhibitorLock.h"

#include <unistd.h>
#include <utility>

InhibitorLock::InhibitorLock(InhibitorLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1))
{
}

InhibitorLock& InhibitorLock::operator=(InhibitorLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void InhibitorLock::release() noexcept
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}
