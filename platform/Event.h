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

template <typename... Args, typename... Given> void fire(const Event<Args...>& event, Given&&... args)
{
    if (event)
        event(std::forward<Given>(args)...);
}
