#pragma once

#include <functional>
#include <set>

#include <QObject>
#include <QString>

// Desktop notifications, sent over the session bus to org.freedesktop.Notifications (the Desktop
// Notifications Specification), which every desktop's notification server provides; the tray icon's
// own messages do not reach it under every tray.
class DesktopNotifier : public QObject
{
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject* parent = nullptr);

    // Sends one notification and returns at once. The body may hold the server's simple markup, so a
    // caller escapes "<", ">" and "&" in text it did not write. Where the session has no bus or the
    // bus has no notification server, nothing happens and nothing fails.
    void Notify(const QString& appName, const QString& title, const QString& body);

    // Runs when the user clicks one of this notifier's notifications (its default action).
    std::function<void()> OnDefaultAction;

private Q_SLOTS:
    void actionInvoked(uint id, const QString& actionKey);
    void notificationClosed(uint id, uint reason);

private:
    void subscribe();

    bool m_subscribed = false;
    // The ids the server gave to notifications sent here and not closed yet: the server's signals
    // reach every client, and another program's notifications are none of ours.
    std::set<uint> m_ids;
};
