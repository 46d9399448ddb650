#include "check/ListingsStore.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

// What the threads share with the store. They hold it too, so a thread that outlives the store (one
// that the bound gave up on) still has all it uses.
struct ListingsStore::Shared
{
    explicit Shared(Storage s) : storage(std::move(s)) {}

    // Says once why the folder is refused.
    void report(const std::string& refused)
    {
        if (refused.empty() || reported.exchange(true))
            return;
        std::fprintf(stderr, "brevkig: the listings are kept for this run only: %s\n", refused.c_str());
    }

    const Storage storage;
    std::atomic<bool> reported = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<StoredChecks> read; // set once the read is done
    bool readDone = false;
    bool readGivenUp = false; // taken as empty before the read was done
    std::optional<StoredChecks> pending;
    bool writing = false;
    bool stopping = false;
    bool writerDone = false;
};

namespace
{
ListingsStore::Storage fileStorage(ListingsFile file)
{
    return {[file](std::string& refused) { return file.readAll(&refused); },
            [file](const StoredChecks& stored, std::string& refused) {
                file.write(stored.listings, stored.pace, &refused);
            }};
}
} // namespace

ListingsStore::ListingsStore(ListingsFile file, std::chrono::milliseconds waitBound)
    : ListingsStore(fileStorage(std::move(file)), waitBound)
{
}

ListingsStore::ListingsStore(Storage storage, std::chrono::milliseconds waitBound)
    : m_shared(std::make_shared<Shared>(std::move(storage))), m_waitBound(waitBound)
{
    m_reader = std::thread([shared = m_shared]() noexcept {
        std::optional<StoredChecks> record;
        std::string refused;
        try {
            record = shared->storage.read(refused);
        } catch (...) {
            record = StoredChecks{}; // out of memory: as if there were no file
        }
        shared->report(refused);
        std::unique_lock<std::mutex> lock(shared->mutex);
        if (!shared->readGivenUp)
            shared->read = std::move(record);
        shared->readDone = true;
        shared->changed.notify_all();
        lock.unlock();
        record.reset(); // a record too late for the first check, let go off the window's thread
    });
    m_writer = std::thread([shared = m_shared]() noexcept {
        std::unique_lock<std::mutex> lock(shared->mutex);
        for (;;) {
            // A save asked for before the stop is still written: it holds the last check's listings.
            shared->changed.wait(lock, [&] { return shared->pending || shared->stopping; });
            if (!shared->pending)
                break;
            StoredChecks record = std::move(*shared->pending);
            shared->pending.reset();
            shared->writing = true;
            lock.unlock();
            std::string refused;
            try {
                shared->storage.write(record, refused);
            } catch (...) {
                // Out of memory while encoding: the file stays as it was.
            }
            shared->report(refused);
            // The listings are let go here, off the window's thread, when this was their last holder.
            record = StoredChecks{};
            lock.lock();
            shared->writing = false;
            shared->changed.notify_all();
        }
        shared->writerDone = true;
        shared->changed.notify_all();
    });
}

ListingsStore::~ListingsStore()
{
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->stopping = true;
    m_shared->changed.notify_all();
    m_shared->changed.wait_for(lock, m_waitBound,
                               [this] { return m_shared->readDone && m_shared->writerDone; });
    const bool readDone = m_shared->readDone;
    const bool writerDone = m_shared->writerDone;
    lock.unlock();
    // A thread that is done has only its return left, so the join is at once.
    readDone ? m_reader.join() : m_reader.detach();
    writerDone ? m_writer.join() : m_writer.detach();
}

std::optional<StoredChecks> ListingsStore::takeStored()
{
    if (m_taken)
        return std::nullopt;
    m_taken = true;
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    if (!m_shared->changed.wait_for(lock, m_waitBound, [this] { return m_shared->readDone; })) {
        m_shared->readGivenUp = true;
        return StoredChecks{};
    }
    return std::move(m_shared->read);
}

void ListingsStore::save(ListingRecord record, LoginPace pace)
{
    {
        const std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->pending = StoredChecks{std::move(record), std::move(pace)};
    }
    m_shared->changed.notify_all();
}

bool ListingsStore::flush()
{
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    return m_shared->changed.wait_for(lock, m_waitBound,
                                      [this] { return !m_shared->pending && !m_shared->writing; });
}
