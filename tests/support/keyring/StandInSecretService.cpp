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
const QString kSession = QStringLiteral("/org/freedesktop/secrets/session/s");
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
    qDBusRegisterMetaType<SecretValue>();
    qDBusRegisterMetaType<QMap<QString, QString>>();
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
}

StandInSecretService::~StandInSecretService()
{
    m_bus.unregisterService(kService);
    m_bus.unregisterObject(kRoot, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(kConnection);
}

bool StandInSecretService::start()
{
    return m_bus.isConnected() && m_bus.registerVirtualObject(kRoot, this, QDBusConnection::SubPath) &&
           m_bus.registerService(kService);
}

int StandInSecretService::add(Item item)
{
    items.emplace(m_next, std::move(item));
    return m_next++;
}

QString StandInSecretService::introspect(const QString&) const
{
    return {};
}

std::vector<int> StandInSecretService::matching(const QMap<QString, QString>& attributes) const
{
    std::vector<int> found;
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
    QDBusConnection(connection).send(reply);
    // A prompt ends with its Completed signal, after the reply to Prompt.
    if (message.member() == QStringLiteral("Prompt")) {
        ++prompts;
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
    if (member == QStringLiteral("OpenSession"))
        return message.createReply(
            {QVariant::fromValue(QDBusVariant(QString())), QVariant::fromValue(QDBusObjectPath(kSession))});
    if (member == QStringLiteral("ReadAlias"))
        return message.createReply(QVariant::fromValue(QDBusObjectPath(kCollection)));
    if (member == QStringLiteral("Get"))
        return message.createReply(QVariant::fromValue(QDBusVariant(locked)));
    if (member == QStringLiteral("SearchItems")) {
        QList<QDBusObjectPath> found;
        for (const int number : matching(qdbus_cast<QMap<QString, QString>>(in.value(0))))
            found.push_back(QDBusObjectPath(itemPath(number)));
        return message.createReply({paths(locked ? QList<QDBusObjectPath>{} : found),
                                    paths(locked ? found : QList<QDBusObjectPath>{})});
    }
    if (member == QStringLiteral("Unlock")) {
        const auto asked = qdbus_cast<QList<QDBusObjectPath>>(in.value(0));
        if (!locked)
            return message.createReply({paths(asked), QVariant::fromValue(none)});
        return message.createReply({paths({}), QVariant::fromValue(QDBusObjectPath(kPrompt))});
    }
    if (member == QStringLiteral("Prompt") || member == QStringLiteral("Close"))
        return message.createReply();
    if (member == QStringLiteral("GetSecrets")) {
        if (locked)
            return message.createErrorReply(QStringLiteral("org.freedesktop.Secret.Error.IsLocked"), {});
        QDBusArgument map;
        map.beginMap(QMetaType::fromType<QDBusObjectPath>(), QMetaType::fromType<SecretValue>());
        for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(in.value(0))) {
            for (const auto& [number, item] : items) {
                if (itemPath(number) != path.path())
                    continue;
                map.beginMapEntry();
                map << path
                    << SecretValue{QDBusObjectPath(kSession), {}, item.secret, QStringLiteral("text/plain")};
                map.endMapEntry();
            }
        }
        map.endMap();
        return message.createReply(QVariant::fromValue(map));
    }
    if (member == QStringLiteral("CreateItem")) {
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
        item.secret = qdbus_cast<SecretValue>(in.value(1)).value;
        const int number = add(std::move(item));
        return message.createReply(
            {QVariant::fromValue(QDBusObjectPath(itemPath(number))), QVariant::fromValue(none)});
    }
    if (member == QStringLiteral("Delete")) {
        for (auto it = items.begin(); it != items.end(); ++it)
            if (itemPath(it->first) == message.path()) {
                items.erase(it);
                break;
            }
        return message.createReply(QVariant::fromValue(none));
    }
    return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member);
}
