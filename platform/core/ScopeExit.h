#pragma once

#include <utility>

// Runs a callable when the scope ends, however it ends: the undo of a step taken at the start of the
// scope. release() keeps the step instead, for an undo that only a failure calls for. The callable
// runs in a destructor, so it must not raise.
template <typename Undo> class ScopeExit
{
public:
    explicit ScopeExit(Undo undo) : m_undo(std::move(undo)) {}
    ~ScopeExit()
    {
        if (m_armed)
            m_undo();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

    void release() { m_armed = false; }

private:
    Undo m_undo;
    bool m_armed = true;
};
