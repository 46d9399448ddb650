#pragma once

// A gate that threads wait at until the test opens it: to hold a worker (a host lookup, say) in the
// middle of its work. Share it through a shared_ptr with anything that may outlive the test's scope.

#include <condition_variable>
#include <mutex>

class Gate
{
public:
    // Lets every waiting and later thread through.
    void open()
    {
        std::lock_guard guard(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    // Waits until the gate is open.
    void pass()
    {
        std::unique_lock guard(m_lock);
        ++m_arrived;
        m_changed.wait(guard, [&] { return m_open; });
    }
    // Threads that have come to the gate so far, let through or not.
    int arrived()
    {
        std::lock_guard guard(m_lock);
        return m_arrived;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_arrived = 0;
};
