#pragma once

#include <functional>
#include <map>
#include <vector>

#include <QObject>
#include <QString>

// An action that a notification offers beside its default one: the server shows `label`, and choosing it
// runs `run`.
struct NotificationAction
{
    QString key;
    QString label;
    std::function<void()> run;
};

// Desktop notifications, sent over the session bus to org.freedesktop.Notifications (the Desktop
// Notifications Specification), which every desktop's notification server provides; the tray icon's
// own messages do not reach it under every tray.
class DesktopNotifier : public QObject
{
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject* parent = nullptr);

    // Sends one notification and returns at once, offering MoreActions' actions and then `own`, which
    // are this notification's alone. The body may hold the server's simple markup, so a caller escapes
    // "<", ">" and "&" in text it did not write. Where the session has no bus or the bus has no
    // notification server, nothing happens and nothing fails.
    void Notify(const QString& appName, const QString& title, const QString& body,
                std::vector<NotificationAction> own = {});

    // Runs when the user clicks one of this notifier's notifications (its default action).
    std::function<void()> OnDefaultAction;
    // Asked at each Notify: the actions to offer beside the default one (none when empty).
    std::function<std::vector<NotificationAction>()> MoreActions;
    // The program's desktop entry id (without ".desktop"), sent as the "desktop-entry" hint so that the
    // server can name the program and show its icon; none when empty.
    QString DesktopEntry;

private Q_SLOTS:
    void actionInvoked(uint id, const QString& actionKey);
    void notificationClosed(uint id, uint reason);

private:
    void subscribe();

    bool m_subscribed = false;
    // The ids the server gave to notifications sent here and not closed yet, with the actions each
    // offers: the server's signals reach every client, and another program's notifications are none of
    // ours.
    std::map<uint, std::vector<NotificationAction>> m_sent;
};
