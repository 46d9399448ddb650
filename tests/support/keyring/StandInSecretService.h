#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>

#include "config/SessionCipher.h"

// A Secret Service played by the test on a connection of its own to the (private) session bus, for
// what the real one cannot show here: a locked collection, whose unlock prompt needs a display, a
// service that refuses to store, one that refuses the encrypted session or answers a bad key. One
// default collection; every call and prompt is recorded. Sessions are encrypted as the client asks
// (the same algorithm as GNOME Keyring's), or plain.
class StandInSecretService : public QDBusVirtualObject
{
    Q_OBJECT
public:
    struct Item
    {
        std::map<QString, QString> attributes;
        QString label;
        QByteArray secret;
    };

    StandInSecretService();
    ~StandInSecretService() override;
    // Takes the service's name; false when another owns it or there is no bus.
    bool start();

    // The collection's lock. A prompt unlocks it when promptUnlocks is set, and is dismissed otherwise.
    bool locked = false;
    bool promptUnlocks = false;
    // CreateItem number n (from 1) is refused with this error name; 0: none is.
    int refuseStore = 0;
    QString refusal = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");

    // OpenSession with the encrypted algorithm: refused with this error name when set, and answered
    // with this public key instead of the service's own when set.
    QString encryptionRefusal;
    QByteArray answeredKey;
    std::vector<std::string> algorithms; // of each OpenSession asked, in order

    std::map<int, Item> items; // by number: the item's path is /org/freedesktop/secrets/collection/c/<n>
    int prompts = 0;           // prompts put up
    int stores = 0;            // CreateItem calls

    // Adds an item as if stored earlier; returns its number.
    int add(Item item);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QDBusMessage answer(const QDBusMessage& message);
    std::vector<int> matching(const QMap<QString, QString>& attributes) const;

    QDBusMessage openSession(const QDBusMessage& message);
    // The session's cipher; null for a plain session or none.
    const SessionCipher* cipher(const QDBusObjectPath& session) const;

    QDBusConnection m_bus;
    int m_next = 1;
    std::map<QString, std::unique_ptr<SessionCipher>> m_sessions; // by path; null: plain
};
