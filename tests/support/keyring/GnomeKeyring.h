#pragma once

#include <string>
#include <vector>

#include <QProcess>
#include <QTemporaryDir>

// A real Secret Service for a test: GNOME Keyring's secrets part, on the session bus that the test
// runs on (a private one, under dbus-run-session), with its home and data in a temporary folder and its
// login collection made and unlocked with a password given on standard input. Stopped by its pid.
class GnomeKeyring
{
public:
    GnomeKeyring() = default;
    ~GnomeKeyring();
    GnomeKeyring(const GnomeKeyring&) = delete;
    GnomeKeyring& operator=(const GnomeKeyring&) = delete;

    // Starts it and waits until it owns org.freedesktop.secrets; false (with why) when it cannot.
    bool start(std::string& why);
    void stop();

    // One item as the desktop's tools see it (secret-tool, an independent client).
    struct Item
    {
        std::string label;
        std::string secret; // as stored: UTF-8
        std::string application;
        std::string server;
        std::string user;
        std::string id;
    };
    // The items whose attribute application is the given one.
    std::vector<Item> items(const std::string& application) const;
    // Stores an item of another program, through secret-tool.
    bool storeOther(const std::string& application, const std::string& secret) const;

private:
    QTemporaryDir m_home;
    QProcess m_daemon;
};
