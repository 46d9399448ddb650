#pragma once

// Runs `action` once, from the event loop, as soon as `condition` holds: for acting while an operation
// waits (a component's wait, or a click on the main window whose handler waits on a server).

#include <functional>

#include <QObject>
#include <QTimer>

class WhenTrue
{
public:
    WhenTrue(std::function<bool()> condition, std::function<void()> action)
        : m_condition(std::move(condition)), m_action(std::move(action))
    {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (!m_done && m_condition()) {
                m_done = true;
                m_timer.stop();
                m_action();
            }
        });
        m_timer.start();
    }
    WhenTrue(const WhenTrue&) = delete;
    WhenTrue& operator=(const WhenTrue&) = delete;

    bool done() const { return m_done; }

private:
    std::function<bool()> m_condition;
    std::function<void()> m_action;
    QTimer m_timer;
    bool m_done = false;
};
