#pragma once

#include <functional>
#include <string>

class TObject;

// Events are callables that may be unassigned; an unassigned event is skipped by its caller.
template <typename... Args> using Event = std::function<void(Args...)>;

class TComponent;
using TNotifyEvent = Event<TComponent*>;
// No Sender: the handler sets Handled to let the operation try again or go on.
using THandlerEvent = Event<bool&>;

// Gives the handler its chance: true when there is one and it set Handled, so that the operation
// tries again; false when the operation must raise. An operation asks once per attempt at most.
inline bool askHandler(const THandlerEvent& handler)
{
    if (!handler)
        return false;
    bool handled = false;
    handler(handled);
    return handled;
}

template <typename... Args, typename... Given> void fire(const Event<Args...>& event, Given&&... args)
{
    if (event)
        event(std::forward<Given>(args)...);
}
