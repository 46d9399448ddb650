/*
 * Asks the session-bus Online Accounts service for mail accounts and their OAuth2 tokens. find
 * lists every managed object and returns the first account, in object-path order, that has the
 * account, mail and OAuth2 interfaces and matches the user and server. accessToken takes that
 * Served object, checks AttentionNeeded, and then calls GetAccessToken on it. Every bus call goes
 * through call(), which waits in the event loop up to the bound or until the program closes.
 * Failures worth showing are thrown as std::runtime_error carrying the Danish texts below.
 */
#include "desktop/OnlineAccounts.h"

#include <stdexcept>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QMap>
#include <QObject>
#include <QVariantMap>

#include "platform/core/Application.h"
#include "platform/core/EventWait.h"

namespace
{
const QString kService = QStringLiteral("org.gnome.OnlineAccounts");
const QString kRoot = QStringLiteral("/org/gnome/OnlineAccounts");
const QString kAccount = QStringLiteral("org.gnome.OnlineAccounts.Account");
const QString kMail = QStringLiteral("org.gnome.OnlineAccounts.Mail");
const QString kOAuth2 = QStringLiteral("org.gnome.OnlineAccounts.OAuth2Based");

// These are user-facing texts. kRefused has no final punctuation because its users append "." or
// ": " followed by the service's reason.
const char* const kNoAnswer = "Skrivebordets Onlinekonti svarede ikke i tide.";
const char* const kGone = "Kontoen findes ikke længere i skrivebordets Onlinekonti.";
const char* const kAttention =
    "Kontoen skal logges ind igen i skrivebordets Onlinekonti: åbn Onlinekonti i Indstillinger.";
const char* const kRefused = "Skrivebordets Onlinekonti gav ingen adgang til kontoen";
// The most of the service's own text that a failure shows.
constexpr qsizetype kMostReasonChars = 200;

bool closing()
{
    // When there is no Application object, as in tests, the program is never considered to be
    // closing.
    return Application && Application->Terminated();
}

// Sends the call and waits for its reply in the event loop, at most `bound`.
QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                  const QList<QVariant>& arguments, std::chrono::milliseconds bound)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    // The service is started on demand, as the desktop does at log-in.
    message.setAutoStartService(true);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A missing bus becomes a Disconnected error reply. find then returns nullopt, because that is
    // not a no-answer error, and accessToken reports the account as gone.
    if (!bus.isConnected())
        return message.createErrorReply(QDBusError::Disconnected, QStringLiteral("no session bus"));
    // The bound becomes the D-Bus timeout in milliseconds, so kCallBound gives 15000. The call
    // therefore ends with a timeout error even if the service stays silent.
    QDBusPendingCallWatcher watcher(bus.asyncCall(message, static_cast<int>(bound.count())));
    // The reply may already have arrived before the connection is made, so the flag starts from
    // isFinished. Otherwise the signal would be missed and the loop would wait until the timeout.
    bool finished = watcher.isFinished();
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&finished] { finished = true; });
    while (!finished && !closing())
        eventwait::step();
    // Leaving because of closing produces a Disconnected error, the same kind as a missing bus.
    if (!finished)
        return message.createErrorReply(QDBusError::Disconnected, QStringLiteral("closing"));
    return watcher.reply();
}

bool isError(const QDBusMessage& reply, std::initializer_list<QDBusError::ErrorType> types)
{
    // Qt's names for its error types are compared against the reply's error name.
    for (QDBusError::ErrorType type : types)
        if (reply.errorName() == QDBusError::errorString(type))
            return true;
    return false;
}

bool noAnswer(const QDBusMessage& reply)
{
    // These three error types all mean that the service did not answer within the bound.
    return isError(reply, {QDBusError::NoReply, QDBusError::Timeout, QDBusError::TimedOut});
}

// The service's own words, cut and kept to one line of plain text.
QString reasonOf(const QDBusMessage& reply)
{
    QString text = reply.errorMessage();
    // Newlines, tabs and invisible format characters become spaces. simplified() then collapses
    // runs of spaces and trims the ends, so "a\n\tb " becomes "a b".
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = u' ';
    text = text.simplified();
    // A 250-character reason keeps its first 200 characters plus "…", making 201 in all.
    if (text.size() > kMostReasonChars)
        text = text.first(kMostReasonChars) + u'…';
    return text;
}

[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

// A property's value of the one type wanted; a default one otherwise.
QString text(const QVariantMap& properties, const char* name)
{
    const QVariant value = properties.value(QLatin1String(name));
    // Only a real QString counts. A number or byte array under the same name gives an empty
    // string.
    return value.metaType() == QMetaType::fromType<QString>() ? value.toString() : QString();
}

bool flag(const QVariantMap& properties, const char* name)
{
    const QVariant value = properties.value(QLatin1String(name));
    // A missing or non-bool property reads as false, so an absent MailDisabled means mail is on.
    return value.metaType() == QMetaType::fromType<bool>() && value.toBool();
}

using Interfaces = QMap<QString, QVariantMap>;
using Objects = QMap<QDBusObjectPath, Interfaces>;
} // namespace

bool onlineaccounts::providerServes(const QString& provider, const QString& serverHost)
{
    // Microsoft's providers are left out: "ms_graph" offers no IMAP and its tokens are for the Graph API
    // only; "windows_live"'s tokens are not known to be taken by Outlook's IMAP and POP3 servers.
    static const QMap<QString, QStringList> hosts = {
        {QStringLiteral("google"), {QStringLiteral("imap.gmail.com"), QStringLiteral("pop.gmail.com")}},
    };
    return hosts.value(provider).contains(serverHost, Qt::CaseInsensitive);
}

std::optional<onlineaccounts::Served> onlineaccounts::find(const QString& user, const QString& serverHost,
                                                           std::chrono::milliseconds bound)
{
    // With an empty user or host, the bus is not called at all.
    if (user.isEmpty() || serverHost.isEmpty())
        return std::nullopt;
    const QDBusMessage reply = call(kRoot, QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                    QStringLiteral("GetManagedObjects"), {}, bound);
    // Only a missing answer is an error here. Any other error reply, such as no service or no bus,
    // falls through to nullopt below.
    if (noAnswer(reply))
        fail(QString::fromUtf8(kNoAnswer));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    const QVariant first = reply.arguments().front();
    if (first.metaType() != QMetaType::fromType<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = first.value<QDBusArgument>();
    // Anything else is not demarshalled at all.
    if (argument.currentSignature() != QStringLiteral("a{oa{sa{sv}}}"))
        return std::nullopt;
    Objects objects;
    argument >> objects;
    for (auto object = objects.cbegin(); object != objects.cend(); ++object) {
        const Interfaces& interfaces = object.value();
        if (!interfaces.contains(kAccount) || !interfaces.contains(kMail) || !interfaces.contains(kOAuth2))
            continue;
        const QVariantMap& account = interfaces[kAccount];
        const QVariantMap& mail = interfaces[kMail];
        if (flag(account, "MailDisabled") ||
            text(mail, "EmailAddress").compare(user, Qt::CaseInsensitive) != 0)
            continue;
        const QString provider = text(account, "ProviderType");
        if (!providerServes(provider, serverHost))
            continue;
        // The first match in map order is returned, and later matching accounts are not looked at.
        return Served{object.key().path(), text(account, "Identity"), provider};
    }
    return std::nullopt;
}

std::string onlineaccounts::accessToken(const Served& account, std::chrono::milliseconds bound)
{
    // failOn always throws. A missing answer gives kNoAnswer, and the listed errors mean the
    // object or service is gone and give kGone. Anything else gives kRefused with the service's
    // cleaned reason, or just a final "." when the reason is empty.
    const auto failOn = [](const QDBusMessage& reply) {
        if (noAnswer(reply))
            fail(QString::fromUtf8(kNoAnswer));
        // GDBus answers a call to an object that has gone with UnknownMethod.
        if (isError(reply,
                    {QDBusError::UnknownObject, QDBusError::UnknownInterface, QDBusError::UnknownMethod,
                     QDBusError::ServiceUnknown, QDBusError::Disconnected}) ||
            reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"))
            fail(QString::fromUtf8(kGone));
        const QString reason = reasonOf(reply);
        fail(QString::fromUtf8(kRefused) +
             (reason.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + reason));
    };
    const QDBusMessage attention =
        call(account.objectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
             {kAccount, QStringLiteral("AttentionNeeded")}, bound);
    // Any non-reply answer to the property read throws, before any token is requested.
    if (attention.type() != QDBusMessage::ReplyMessage)
        failOn(attention);
    // A reply that is not a single true bool lets the token request go ahead.
    if (attention.arguments().size() == 1) {
        const QVariant value = attention.arguments().front().value<QDBusVariant>().variant();
        if (value.metaType() == QMetaType::fromType<bool>() && value.toBool())
            fail(QString::fromUtf8(kAttention));
    }
    const QDBusMessage reply = call(account.objectPath, kOAuth2, QStringLiteral("GetAccessToken"), {}, bound);
    if (reply.type() != QDBusMessage::ReplyMessage)
        failOn(reply);
    const QList<QVariant> values = reply.arguments();
    // Exactly two values are required, and only the first, a non-empty string, is used as the
    // token. The second value is not read.
    if (values.size() != 2 || values[0].metaType() != QMetaType::fromType<QString>() ||
        values[0].toString().isEmpty())
        fail(QString::fromUtf8(kRefused) + u'.');
    return values[0].toString().toStdString();
}
