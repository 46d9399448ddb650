#pragma once

// The POP3 client's OnConnect event comes once the log-in and STAT are done, in the middle of Connect.
// What runs then depends on who holds the client: a check lists the mailbox, a deletion looks for its
// message. The client's owner points OnConnect at the slot, and each of them puts its step in the slot
// for as long as it runs.

#include <functional>
#include <utility>

class LogInSlot
{
public:
    using Step = std::function<void()>;

    // Runs the step put in now; nothing when there is none.
    void fire() const
    {
        if (m_step)
            m_step();
    }

    // Puts a step in the slot for the life of this object, and the one before back afterwards.
    class Use
    {
    public:
        Use(LogInSlot& slot, Step step) : m_slot(slot), m_before(std::exchange(slot.m_step, std::move(step)))
        {
        }
        ~Use() { m_slot.m_step = std::move(m_before); }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        LogInSlot& m_slot;
        Step m_before;
    };

private:
    Step m_step;
};
