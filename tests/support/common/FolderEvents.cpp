/*
 * Counts inotify events for one folder per file name: a close without writing counts as a read,
 * and a close after writing or a move into the folder counts as a write. Events are pulled only
 * when a public method calls take, which drains everything queued into the two maps. waitRead
 * polls in 20 ms slices until its deadline, while written and forget take only what is already
 * queued.
 */
#include "tests/support/common/FolderEvents.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

FolderEvents::FolderEvents(const QString& folder) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (m_fd >= 0)
        ::inotify_add_watch(m_fd, folder.toLocal8Bit().constData(),
                            IN_CLOSE_NOWRITE | IN_CLOSE_WRITE | IN_MOVED_TO);
}

FolderEvents::~FolderEvents()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FolderEvents::waitRead(const std::string& name, std::chrono::milliseconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    // operator[] inserts a zero entry for an unseen name, so the loop runs until the deadline or
    // the first read.
    while (m_reads[name] == 0 && std::chrono::steady_clock::now() < end)
        take(20);
    return m_reads[name] > 0;
}

int FolderEvents::written(const std::string& name)
{
    take(0);
    return m_writes[name];
}

void FolderEvents::forget()
{
    take(0);
    m_reads.clear();
    m_writes.clear();
}

void FolderEvents::take(int timeoutMs)
{
    pollfd ready{m_fd, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) <= 0)
        return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        // The descriptor is non-blocking, so read returns -1 once the queue is empty, and that
        // ends the loop.
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // An event about the watched folder itself carries no name and is counted under the
            // empty string.
            const std::string name = event->len > 0 ? std::string(event->name) : std::string();
            if (event->mask & IN_CLOSE_NOWRITE)
                ++m_reads[name];
            if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO))
                ++m_writes[name];
            // Each record is the fixed header followed by len bytes of padded name, so this steps
            // to the next record in the buffer.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}
