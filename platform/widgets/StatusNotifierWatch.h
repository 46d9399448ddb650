#pragma once

#include <QObject>

// Whether the session bus has a StatusNotifierItem host (KDE Plasma, GNOME with its AppIndicator
// extension, and others): a StatusNotifierWatcher that says IsStatusNotifierHostRegistered. Qt makes a
// tray icon a StatusNotifierItem only when that holds at the moment the first icon is made, and keeps
// that answer for the life of the process; so an icon is best made once a host is there, and this tells
// when one arrives.
class StatusNotifierWatch : public QObject
{
    Q_OBJECT
public:
    explicit StatusNotifierWatch(QObject* parent = nullptr);

    // Asks the watcher now (a call to it over the bus, answered at once by a live watcher).
    bool hostRegistered() const;

Q_SIGNALS:
    // A watcher with a host has come since this object was made (or since the last time it went).
    void hostAppeared();

private Q_SLOTS:
    void watcherChanged();

private:
    void askAsync();
    bool m_announced = false;
};
