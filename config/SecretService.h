#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMetaType>
#include <QString>

#include "config/KeyringFailure.h"

class SessionCipher;

// The desktop's keyring, spoken to through the freedesktop Secret Service API on the session bus
// (GNOME Keyring, KWallet, KeePassXC all answer it), in the default collection. The session is
// encrypted (SessionCipher), so that no other client on the bus, a monitor say, reads a secret; the
// "plain" algorithm is used only where the service says it does not support that one (NotSupported).
//
// Every call is sent asynchronously and its reply awaited in the event loop (eventwait::step), so
// the thread keeps handling its windows, sockets and timers meanwhile; QtDBus delivers the reply
// through Qt's own event loop, with or without the GLib dispatcher. A wait also ends when the
// program is closing. Nothing here raises, and nothing here shows anything.

// The Secret struct of the API: (session, parameters, value, content type).
struct SecretValue
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};
Q_DECLARE_METATYPE(SecretValue)
QDBusArgument& operator<<(QDBusArgument& argument, const SecretValue& secret);
const QDBusArgument& operator>>(const QDBusArgument& argument, SecretValue& secret);

using SecretAttributes = std::map<QString, QString>;

class SecretService
{
public:
    using Failure = KeyringFailure;

    // mayPrompt: a locked collection is unlocked the way the service asks (its own prompt window);
    // otherwise it stays locked and what needs it fails.
    explicit SecretService(bool mayPrompt);
    ~SecretService();
    SecretService(const SecretService&) = delete;
    SecretService& operator=(const SecretService&) = delete;

    // Opens a session and finds the default collection. Every other call needs it to have succeeded.
    // A service public key out of range fails it (Refused, "OpenSession"), with no fall-back to plain.
    Failure open();
    // Makes the collection usable (unlocked), prompting when allowed.
    Failure unlock();
    // Creates (or replaces, for the same attributes) one item in the default collection.
    Failure store(const SecretAttributes& attributes, const QString& label, const QByteArray& secret);
    // The secret of the first item with these attributes; nullopt when there is none or it stays locked.
    std::optional<QByteArray> lookup(const SecretAttributes& attributes);
    // Deletes every item with these attributes.
    Failure remove(const SecretAttributes& attributes);

private:
    // Sends the call and waits for its reply in the event loop.
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QList<QVariant>& arguments);
    Failure failureOf(const QDBusMessage& reply) const;
    Failure openSession();
    void closeSession(const QDBusObjectPath& session);
    // Runs a prompt that the service returned ("/" is none); false when it was dismissed.
    bool prompt(const QDBusObjectPath& path);
    Failure unlockPaths(const QList<QDBusObjectPath>& paths);
    struct Found
    {
        QList<QDBusObjectPath> unlocked;
        QList<QDBusObjectPath> locked;
    };
    std::optional<Found> search(const SecretAttributes& attributes);

    QDBusConnection m_bus;
    bool m_mayPrompt;
    QDBusObjectPath m_session;
    std::unique_ptr<SessionCipher> m_cipher; // none: a plain session
    QDBusObjectPath m_collection;
};
