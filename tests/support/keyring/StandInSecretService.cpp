#include "tests/support/keyring/StandInSecretService.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include "config/SecretService.h"

namespace
{
const QString kService = QStringLiteral("org.freedesktop.secrets");
const QString kRoot = QStringLiteral("/org/freedesktop/secrets");
const QString kCollection = QStringLiteral("/org/freedesktop/secrets/collection/c");
const QString kPrompt = QStringLiteral("/org/freedesktop/secrets/prompt/p");
const QString kSessions = QStringLiteral("/org/freedesktop/secrets/session/");
const QString kConnection = QStringLiteral("stand-in-secrets");

QString itemPath(int number)
{
    return kCollection + QLatin1Char('/') + QString::number(number);
}

QVariant paths(const QList<QDBusObjectPath>& list)
{
    return QVariant::fromValue(list);
}
} // namespace

StandInSecretService::StandInSecretService()
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection))
{
    // Registers the D-Bus types the handlers marshal and unmarshal, so qdbus_cast and beginMap can
    // handle them.
    qDBusRegisterMetaType<SecretValue>();
    qDBusRegisterMetaType<QMap<QString, QString>>();
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
}

StandInSecretService::~StandInSecretService()
{
    // Releases the name and the object tree before dropping the named connection, so that a later
    // instance can register them again.
    m_bus.unregisterService(kService);
    m_bus.unregisterObject(kRoot, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(kConnection);
}

bool StandInSecretService::start()
{
    // SubPath makes the one object receive calls for every path under the root: sessions, items
    // and the prompt.
    return m_bus.isConnected() && m_bus.registerVirtualObject(kRoot, this, QDBusConnection::SubPath) &&
           m_bus.registerService(kService);
}

int StandInSecretService::add(Item item)
{
    items.emplace(m_next, std::move(item));
    // Numbers only grow from m_next, so a number is not reused after Delete or replacement.
    return m_next++;
}

QString StandInSecretService::introspect(const QString&) const
{
    return {};
}

QDBusMessage StandInSecretService::openSession(const QDBusMessage& message)
{
    const QString algorithm = message.arguments().value(0).toString();
    // Every request's algorithm is recorded, including those refused below.
    algorithms.push_back(algorithm.toStdString());
    // Paths count only sessions made so far, so a refused request uses no number: after two
    // sessions the next is .../session/3.
    const QString path = kSessions + QString::number(m_sessions.size() + 1);
    if (algorithm == QStringLiteral("plain")) {
        // A plain session has no cipher, so cipher() returns null for it and secrets pass as they
        // are.
        m_sessions.emplace(path, nullptr);
        return message.createReply(
            {QVariant::fromValue(QDBusVariant(QString())), QVariant::fromValue(QDBusObjectPath(path))});
    }
    const QString notSupported = QStringLiteral("org.freedesktop.DBus.Error.NotSupported");
    if (algorithm != QString::fromLatin1(SessionCipher::kAlgorithm))
        return message.createErrorReply(notSupported, algorithm);
    // A non-empty encryptionRefusal is sent as the error name, refusing even the supported
    // algorithm.
    if (!encryptionRefusal.isEmpty())
        return message.createErrorReply(encryptionRefusal, algorithm);
    auto session = std::make_unique<SessionCipher>();
    const QByteArray clientKey =
        qdbus_cast<QDBusVariant>(message.arguments().value(1)).variant().toByteArray();
    if (!session->agree(clientKey))
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                        QStringLiteral("bad public key"));
    // A non-empty answeredKey replaces the service's own public key in the reply, while the
    // session keeps the key agreed from the client's.
    const QByteArray key = answeredKey.isEmpty() ? session->publicKey() : answeredKey;
    m_sessions.emplace(path, std::move(session));
    return message.createReply(
        {QVariant::fromValue(QDBusVariant(key)), QVariant::fromValue(QDBusObjectPath(path))});
}

const SessionCipher* StandInSecretService::cipher(const QDBusObjectPath& session) const
{
    const auto found = m_sessions.find(session.path());
    return found == m_sessions.end() ? nullptr : found->second.get();
}

std::vector<int> StandInSecretService::matching(const QMap<QString, QString>& attributes) const
{
    std::vector<int> found;
    // An item matches when it holds every requested attribute with an equal value, so an empty
    // request matches every item.
    for (const auto& [number, item] : items) {
        bool all = true;
        for (auto it = attributes.begin(); it != attributes.end(); ++it) {
            const auto has = item.attributes.find(it.key());
            all = all && has != item.attributes.end() && has->second == it.value();
        }
        if (all)
            found.push_back(number);
    }
    return found;
}

bool StandInSecretService::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    const QDBusMessage reply = answer(message);
    // The reply is sent here and true is returned for every message, marking each one handled.
    QDBusConnection(connection).send(reply);
    // A prompt ends with its Completed signal, after the reply to Prompt.
    if (message.member() == QStringLiteral("Prompt")) {
        ++prompts;
        // The prompt succeeds only when promptUnlocks is set, which unlocks the collection;
        // otherwise Completed reports dismissed and the collection stays locked.
        const bool dismissed = !promptUnlocks;
        if (!dismissed)
            locked = false;
        QDBusMessage completed = QDBusMessage::createSignal(
            kPrompt, QStringLiteral("org.freedesktop.Secret.Prompt"), QStringLiteral("Completed"));
        completed << dismissed
                  << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QList<QDBusObjectPath>{})));
        QDBusConnection(connection).send(completed);
    }
    return true;
}

QDBusMessage StandInSecretService::answer(const QDBusMessage& message)
{
    const QString member = message.member();
    const QList<QVariant> in = message.arguments();
    const QDBusObjectPath none(QStringLiteral("/"));
    // Dispatches on the member name alone; only Delete also looks at the object path.
    if (member == QStringLiteral("OpenSession"))
        return openSession(message);
    if (member == QStringLiteral("ReadAlias"))
        return message.createReply(QVariant::fromValue(QDBusObjectPath(kCollection)));
    if (member == QStringLiteral("Get"))
        return message.createReply(QVariant::fromValue(QDBusVariant(locked)));
    if (member == QStringLiteral("SearchItems")) {
        QList<QDBusObjectPath> found;
        for (const int number : matching(qdbus_cast<QMap<QString, QString>>(in.value(0))))
            found.push_back(QDBusObjectPath(itemPath(number)));
        // Matches are reported as unlocked while the collection is open and as locked otherwise,
        // the other list staying empty.
        return message.createReply({paths(locked ? QList<QDBusObjectPath>{} : found),
                                    paths(locked ? found : QList<QDBusObjectPath>{})});
    }
    if (member == QStringLiteral("Unlock")) {
        const auto asked = qdbus_cast<QList<QDBusObjectPath>>(in.value(0));
        if (!locked)
            return message.createReply({paths(asked), QVariant::fromValue(none)});
        // Nothing is unlocked yet; the reply hands the client the prompt path to call Prompt on.
        return message.createReply({paths({}), QVariant::fromValue(QDBusObjectPath(kPrompt))});
    }
    if (member == QStringLiteral("Prompt") || member == QStringLiteral("Close"))
        return message.createReply();
    if (member == QStringLiteral("GetSecrets")) {
        if (locked)
            return message.createErrorReply(QStringLiteral("org.freedesktop.Secret.Error.IsLocked"), {});
        QDBusArgument map;
        map.beginMap(QMetaType::fromType<QDBusObjectPath>(), QMetaType::fromType<SecretValue>());
        // One map entry for each requested path that names a stored item; unknown paths are
        // skipped.
        for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(in.value(0))) {
            for (const auto& [number, item] : items) {
                if (itemPath(number) != path.path())
                    continue;
                const QDBusObjectPath session = qdbus_cast<QDBusObjectPath>(in.value(1));
                SecretValue value{session, {}, item.secret, QStringLiteral("text/plain")};
                // For a cipher session the secret goes sealed, its iv as the parameters; a failed
                // seal leaves both empty.
                if (const SessionCipher* sealing = cipher(session)) {
                    const std::optional<SessionCipher::Sealed> sealed = sealing->seal(item.secret);
                    value.parameters = sealed ? sealed->iv : QByteArray();
                    value.value = sealed ? sealed->value : QByteArray();
                }
                map.beginMapEntry();
                map << path << value;
                map.endMapEntry();
            }
        }
        map.endMap();
        return message.createReply(QVariant::fromValue(map));
    }
    if (member == QStringLiteral("CreateItem")) {
        // Counted before any check, so refuseStore = 2 refuses the second call, provided that call
        // gets past the lock check.
        ++stores;
        if (locked)
            return message.createErrorReply(QStringLiteral("org.freedesktop.Secret.Error.IsLocked"), {});
        if (stores == refuseStore)
            return message.createErrorReply(refusal, QStringLiteral("refused"));
        const QVariantMap properties = qdbus_cast<QVariantMap>(in.value(0));
        Item item;
        item.label = properties.value(QStringLiteral("org.freedesktop.Secret.Item.Label")).toString();
        const QVariant attributes =
            properties.value(QStringLiteral("org.freedesktop.Secret.Item.Attributes"));
        const auto map = qdbus_cast<QMap<QString, QString>>(attributes);
        for (auto it = map.begin(); it != map.end(); ++it)
            item.attributes.emplace(it.key(), it.value());
        const SecretValue value = qdbus_cast<SecretValue>(in.value(1));
        item.secret = value.value;
        // An encrypted secret is opened with the session's cipher; one that does not decrypt
        // stores nothing.
        if (const SessionCipher* opening = cipher(value.session)) {
            const std::optional<QByteArray> opened = opening->open(value.parameters, value.value);
            if (!opened)
                return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                                QStringLiteral("the secret does not decrypt"));
            item.secret = *opened;
        }
        // replace: an item with the very same attributes gives way, as the API says.
        if (in.value(2).toBool())
            std::erase_if(items, [&](const auto& kept) { return kept.second.attributes == item.attributes; });
        // The item gets a new number even when it replaced one, so its path changes.
        const int number = add(std::move(item));
        return message.createReply(
            {QVariant::fromValue(QDBusObjectPath(itemPath(number))), QVariant::fromValue(none)});
    }
    if (member == QStringLiteral("Delete")) {
        // Removes the item whose path is the call's object path; an unknown path still gets a
        // success reply.
        for (auto it = items.begin(); it != items.end(); ++it)
            if (itemPath(it->first) == message.path()) {
                items.erase(it);
                break;
            }
        return message.createReply(QVariant::fromValue(none));
    }
    return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member);
}
