/*
 * Talks to the freedesktop Secret Service over D-Bus. call() sends each method asynchronously and
 * pumps eventwait::step until the reply arrives or the application terminates. open() must succeed
 * first: openSession negotiates an encrypted session (or a plain one when the algorithm is not
 * supported), and ReadAlias "default" supplies m_collection, the target of store and unlock. Items
 * are found with SearchItems; locked ones go through Unlock and, if needed, a Prompt object whose
 * Completed signal is awaited. failureOf sorts error replies into NoService, Locked and Refused,
 * and the destructor closes the session without waiting.
 */
#include "config/SecretService.h"

#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QObject>

#include "config/SessionCipher.h"
#include "platform/core/Application.h"
#include "platform/core/EventWait.h"

namespace
{
const QString kService = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kPromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
// The API's null object path: it means that no prompt is needed, or that no collection has the
// alias.
const QString kNoPrompt = QStringLiteral("/");

bool closing()
{
    // With no Application object, waits end only when their reply or signal arrives.
    return Application && Application->Terminated();
}

void registerTypes()
{
    // A function-local static, so the D-Bus types are registered once, on first construction, even
    // across threads.
    static const bool registered = [] {
        qDBusRegisterMetaType<SecretValue>();
        qDBusRegisterMetaType<QMap<QString, QString>>();
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        return true;
    }();
    (void)registered;
}

QMap<QString, QString> toMap(const SecretAttributes& attributes)
{
    // The wire type for attributes is a{ss}, which is why the QMap type is registered with D-Bus.
    QMap<QString, QString> map;
    for (const auto& [name, value] : attributes)
        map.insert(name, value);
    return map;
}

bool isError(const QDBusMessage& reply)
{
    // Anything that is not a method return counts as an error, including the synthetic reply that
    // call() builds while closing.
    return reply.type() != QDBusMessage::ReplyMessage;
}

// The end of a prompt: the service's Completed signal, or the service leaving the bus.
class PromptEnd : public QObject
{
    Q_OBJECT
public:
    bool done = false;
    // Starts as dismissed, so a wait cut short by closing, with no Completed signal, counts as a
    // refusal.
    bool dismissed = true;

public Q_SLOTS:
    void completed(bool wasDismissed, const QDBusVariant&)
    {
        done = true;
        dismissed = wasDismissed;
    }
    void vanished()
    {
        done = true;
        dismissed = true;
    }
};
} // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const SecretValue& secret)
{
    argument.beginStructure();
    // The field order must match the API's (oayays) struct; reordering these would break
    // marshalling in both directions.
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SecretValue& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

SecretService::SecretService(bool mayPrompt) : m_bus(QDBusConnection::sessionBus()), m_mayPrompt(mayPrompt)
{
    registerTypes();
}

SecretService::~SecretService()
{
    // closeSession ignores the empty path, so a service that was never opened sends nothing.
    closeSession(m_session);
}

void SecretService::closeSession(const QDBusObjectPath& session)
{
    if (session.path().isEmpty() || !m_bus.isConnected())
        return;
    // Nobody waits for the close: the service ends the session with the connection anyway.
    m_bus.call(QDBusMessage::createMethodCall(kService, session.path(),
                                              QStringLiteral("org.freedesktop.Secret.Session"),
                                              QStringLiteral("Close")),
               QDBus::NoBlock);
}

QDBusMessage SecretService::call(const QString& path, const QString& interface, const QString& method,
                                 const QList<QVariant>& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    // The service may be started on demand; a prompt of its own runs separately (prompt()).
    message.setAutoStartService(true);
    QDBusPendingCallWatcher watcher(m_bus.asyncCall(message));
    // The reply may already be in before the signal is connected, so the state is read first;
    // capturing by reference is fine because the watcher dies before finished does.
    bool finished = watcher.isFinished();
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&finished] { finished = true; });
    // On closing, the pending call is abandoned and its late reply is discarded with the watcher.
    while (!finished && !closing())
        eventwait::step();
    if (!finished)
        return message.createErrorReply(QDBusError::Disconnected, QStringLiteral("closing"));
    return watcher.reply();
}

SecretService::Failure SecretService::failureOf(const QDBusMessage& reply) const
{
    const QString name = reply.errorName();
    const std::string text = name.toStdString();
    if (name == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        name == QStringLiteral("org.freedesktop.DBus.Error.Disconnected"))
        return {Failure::NoService, text};
    if (name == QStringLiteral("org.freedesktop.Secret.Error.IsLocked"))
        return {Failure::Locked, text};
    return {Failure::Refused, text};
}

SecretService::Failure SecretService::openSession()
{
    // Used for local cipher failures and malformed replies alike; it never leads to a plain
    // session.
    const Failure malformed{Failure::Refused, "OpenSession"};
    auto cipher = std::make_unique<SessionCipher>();
    if (!cipher->valid())
        return malformed;
    const QDBusMessage encrypted = call(kServicePath, kServiceInterface, QStringLiteral("OpenSession"),
                                        {QString::fromLatin1(SessionCipher::kAlgorithm),
                                         QVariant::fromValue(QDBusVariant(cipher->publicKey()))});
    if (!isError(encrypted)) {
        // OpenSession answers (v output, o result); any other shape is treated as malformed.
        if (encrypted.arguments().size() != 2)
            return malformed;
        const QDBusObjectPath session = encrypted.arguments().at(1).value<QDBusObjectPath>();
        const QVariant output = encrypted.arguments().at(0).value<QDBusVariant>().variant();
        // The peer key must arrive as a byte array and pass agree's range check; otherwise the
        // session the service just opened is closed again.
        if (output.metaType() != QMetaType::fromType<QByteArray>() || !cipher->agree(output.toByteArray())) {
            closeSession(session);
            return malformed;
        }
        m_session = session;
        // m_cipher is set only after the agreement succeeds; its presence is what makes store and
        // lookup encrypt.
        m_cipher = std::move(cipher);
        return {};
    }
    // Only a service that does not know the algorithm gets the secrets in clear; any other error is
    // the keyring's failure, as it would be for a plain session.
    if (encrypted.errorName() != QStringLiteral("org.freedesktop.DBus.Error.NotSupported"))
        return failureOf(encrypted);
    const QDBusMessage plain = call(kServicePath, kServiceInterface, QStringLiteral("OpenSession"),
                                    {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (isError(plain))
        return failureOf(plain);
    if (plain.arguments().size() != 2)
        return malformed;
    // m_cipher stays empty, so secrets travel in clear in this session.
    m_session = plain.arguments().at(1).value<QDBusObjectPath>();
    return {};
}

SecretService::Failure SecretService::open()
{
    if (!m_bus.isConnected())
        return {Failure::NoService, {}};
    if (const Failure failure = openSession())
        return failure;
    const QDBusMessage alias =
        call(kServicePath, kServiceInterface, QStringLiteral("ReadAlias"), {QStringLiteral("default")});
    if (isError(alias))
        return failureOf(alias);
    const QDBusObjectPath collection =
        alias.arguments().isEmpty() ? QDBusObjectPath() : alias.arguments().at(0).value<QDBusObjectPath>();
    // A null or "/" path means no default collection exists, which is reported as Refused with
    // NoSuchObject.
    if (collection.path().isEmpty() || collection.path() == kNoPrompt)
        return {Failure::Refused, "org.freedesktop.Secret.Error.NoSuchObject"};
    m_collection = collection;
    return {};
}

bool SecretService::prompt(const QDBusObjectPath& path)
{
    if (path.path().isEmpty() || path.path() == kNoPrompt)
        return true;
    // Without permission, a prompt counts as dismissed before anything is shown.
    if (!m_mayPrompt)
        return false;
    PromptEnd end;
    // Completed is subscribed to before Prompt is called, so a signal that follows right after the
    // call cannot be missed.
    if (!m_bus.connect(kService, path.path(), kPromptInterface, QStringLiteral("Completed"), &end,
                       SLOT(completed(bool, QDBusVariant))))
        return false;
    // If the service leaves the bus during a prompt, vanished ends the wait as dismissed.
    QDBusServiceWatcher gone(kService, m_bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&gone, &QDBusServiceWatcher::serviceUnregistered, &end, &PromptEnd::vanished);
    // No window of ours to lay the prompt over: the service places it.
    const QDBusMessage started = call(path.path(), kPromptInterface, QStringLiteral("Prompt"), {QString()});
    // The wait happens only if the Prompt call itself was accepted.
    if (!isError(started))
        while (!end.done && !closing())
            eventwait::step();
    // end lives on this stack frame, so the bus subscription must be dropped before returning.
    m_bus.disconnect(kService, path.path(), kPromptInterface, QStringLiteral("Completed"), &end,
                     SLOT(completed(bool, QDBusVariant)));
    // True only when the Prompt call succeeded, Completed arrived, and it was not dismissed;
    // closing midway gives false.
    return !isError(started) && end.done && !end.dismissed;
}

SecretService::Failure SecretService::unlockPaths(const QList<QDBusObjectPath>& paths)
{
    if (!m_mayPrompt)
        return {Failure::Locked, {}};
    const QDBusMessage reply =
        call(kServicePath, kServiceInterface, QStringLiteral("Unlock"), {QVariant::fromValue(paths)});
    if (isError(reply))
        return failureOf(reply);
    // Unlock answers (ao unlocked, o prompt).
    if (reply.arguments().size() != 2)
        return {Failure::Locked, {}};
    const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
    // Everything was unlocked without a prompt; for example, one path asked for and one returned.
    if (unlocked.size() == paths.size())
        return {};
    if (!prompt(reply.arguments().at(1).value<QDBusObjectPath>()))
        return {Failure::Locked, {}};
    return {};
}

SecretService::Failure SecretService::unlock()
{
    // The Locked property is read through the standard Properties interface, and its value comes
    // back wrapped in a variant.
    const QDBusMessage locked = call(m_collection.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                     QStringLiteral("Get"), {kCollectionInterface, QStringLiteral("Locked")});
    if (isError(locked))
        return failureOf(locked);
    // A missing or false value means the collection is already usable.
    if (locked.arguments().isEmpty() || !locked.arguments().at(0).value<QDBusVariant>().variant().toBool())
        return {};
    return unlockPaths({m_collection});
}

SecretService::Failure SecretService::store(const SecretAttributes& attributes, const QString& label,
                                            const QByteArray& secret)
{
    QVariantMap properties;
    // Item properties are keyed by interface-qualified names.
    properties.insert(kItemInterface + QStringLiteral(".Label"), label);
    properties.insert(kItemInterface + QStringLiteral(".Attributes"), QVariant::fromValue(toMap(attributes)));
    SecretValue value{m_session, {}, secret, QStringLiteral("text/plain; charset=utf8")};
    // With encryption, parameters carries the random IV and value the ciphertext; a plain session
    // sends the secret as it is, with empty parameters.
    if (m_cipher) {
        std::optional<SessionCipher::Sealed> sealed = m_cipher->seal(secret);
        if (!sealed)
            return {Failure::Refused, "CreateItem"};
        value.parameters = std::move(sealed->iv);
        value.value = std::move(sealed->value);
    }
    const QDBusMessage reply = call(m_collection.path(), kCollectionInterface, QStringLiteral("CreateItem"),
                                    {properties, QVariant::fromValue(value), true});
    if (isError(reply))
        return failureOf(reply);
    // A service that asks before it stores: the item exists only once the prompt was answered.
    if (reply.arguments().size() == 2 && !prompt(reply.arguments().at(1).value<QDBusObjectPath>()))
        return {Failure::Locked, {}};
    return {};
}

std::optional<SecretService::Found> SecretService::search(const SecretAttributes& attributes)
{
    // Searches the whole service, not just m_collection; the answer is (ao unlocked, ao locked).
    const QDBusMessage reply = call(kServicePath, kServiceInterface, QStringLiteral("SearchItems"),
                                    {QVariant::fromValue(toMap(attributes))});
    if (isError(reply) || reply.arguments().size() != 2)
        return std::nullopt;
    return Found{qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0)),
                 qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1))};
}

std::optional<QByteArray> SecretService::lookup(const SecretAttributes& attributes)
{
    const std::optional<Found> found = search(attributes);
    if (!found)
        return std::nullopt;
    QDBusObjectPath item;
    // Unlocked items are preferred, and only the first locked item is unlocked, so the rest never
    // trigger a prompt.
    if (!found->unlocked.isEmpty()) {
        item = found->unlocked.first();
    } else if (!found->locked.isEmpty()) {
        // unlockPaths returns a Failure that is true on failure.
        if (unlockPaths({found->locked.first()}))
            return std::nullopt;
        item = found->locked.first();
    } else {
        return std::nullopt;
    }
    const QDBusMessage reply =
        call(kServicePath, kServiceInterface, QStringLiteral("GetSecrets"),
             {QVariant::fromValue(QList<QDBusObjectPath>{item}), QVariant::fromValue(m_session)});
    if (isError(reply) || reply.arguments().isEmpty())
        return std::nullopt;
    const QDBusArgument map = reply.arguments().at(0).value<QDBusArgument>();
    std::optional<QByteArray> secret;
    map.beginMap();
    while (!map.atEnd()) {
        QDBusObjectPath path;
        SecretValue value;
        map.beginMapEntry();
        map >> path >> value;
        map.endMapEntry();
        // Entries for other items are skipped; if the item appears twice, the last entry wins.
        if (path != item)
            continue;
        if (!m_cipher)
            secret = value.value;
        else if (std::optional<QByteArray> opened = m_cipher->open(value.parameters, value.value))
            secret = std::move(opened);
    }
    map.endMap();
    return secret;
}

SecretService::Failure SecretService::remove(const SecretAttributes& attributes)
{
    const std::optional<Found> found = search(attributes);
    if (!found)
        return {Failure::Refused, "SearchItems"};
    // All locked matches go into one Unlock call, so there is at most one prompt.
    if (!found->locked.isEmpty())
        if (const Failure failure = unlockPaths(found->locked))
            return failure;
    // Stops at the first failed Delete, leaving the later matches in place.
    for (const QDBusObjectPath& item : found->unlocked + found->locked) {
        const QDBusMessage reply = call(item.path(), kItemInterface, QStringLiteral("Delete"), {});
        if (isError(reply))
            return failureOf(reply);
        // Delete answers with a prompt path, which is "/" when no confirmation is needed.
        if (!reply.arguments().isEmpty() && !prompt(reply.arguments().at(0).value<QDBusObjectPath>()))
            return {Failure::Locked, {}};
    }
    return {};
}

#include "SecretService.moc"
