#include "check/ListingsStore.h"

ListingsStore::ListingsStore(ListingsFile file) : m_file(std::move(file))
{
    m_read = std::async(std::launch::async, [file = m_file]() noexcept {
        try {
            return file.readAll();
        } catch (...) {
            return StoredChecks{}; // out of memory: as if there were no file
        }
    });
    m_writer = std::thread([this] { writeLoop(); });
}

ListingsStore::~ListingsStore()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_writer.join();
    if (m_read.valid())
        m_read.wait();
}

std::optional<StoredChecks> ListingsStore::takeStored()
{
    if (!m_read.valid())
        return std::nullopt;
    return m_read.get();
}

void ListingsStore::save(ListingRecord record, LoginPace pace)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = StoredChecks{std::move(record), std::move(pace)};
    }
    m_changed.notify_all();
}

void ListingsStore::flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_pending && !m_writing; });
}

void ListingsStore::writeLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // A save asked for before the stop is still written: it holds the last check's listings.
        m_changed.wait(lock, [this] { return m_pending || m_stopping; });
        if (!m_pending)
            return;
        StoredChecks record = std::move(*m_pending);
        m_pending.reset();
        m_writing = true;
        lock.unlock();
        try {
            m_file.write(record.listings, record.pace);
        } catch (...) {
            // Out of memory while encoding: the file stays as it was.
        }
        // The listings are let go here, off the window's thread, when this was their last holder.
        record = StoredChecks{};
        lock.lock();
        m_writing = false;
        m_changed.notify_all();
    }
}
