/*
 * Keeps each row's refresh token as one keyring item through SecretService. Every public call
 * opens the service, then unlocks it, and stops at the first KeyringFailure; fetch hands that
 * failure back through its reference instead. The secret's bytes pass through a QByteArray that
 * SessionCipher::wipe clears once the keyring has taken it or it has been copied out.
 */
#include "oauth/RefreshTokens.h"

#include "config/KeyringPasswords.h"
#include "config/SecretService.h"
#include "config/SessionCipher.h"
#include "platform/core/TextCodec.h"

namespace
{
// These are the two attributes a lookup matches on. store starts from the same set and adds kind,
// server and user, so fetch finds what store wrote under the same id.
SecretAttributes byId(const std::string& id)
{
    return {{QStringLiteral("application"), QString::fromLatin1(keyring::kApplication)},
            {QStringLiteral("id"), QString::fromStdString(id)}};
}
} // namespace

KeyringFailure refreshtokens::usable(bool mayPrompt)
{
    SecretService service(mayPrompt);
    if (const KeyringFailure failure = service.open())
        return failure;
    return service.unlock();
}

KeyringFailure refreshtokens::store(const std::string& id, const std::string& server, const std::string& user,
                                    const std::string& token, bool mayPrompt)
{
    SecretService service(mayPrompt);
    if (const KeyringFailure failure = service.open())
        return failure;
    if (const KeyringFailure failure = service.unlock())
        return failure;
    SecretAttributes attributes = byId(id);
    attributes.emplace(QStringLiteral("kind"), QStringLiteral("oauth2"));
    attributes.emplace(QStringLiteral("server"), fromAnsi(server));
    attributes.emplace(QStringLiteral("user"), fromAnsi(user));
    const QString label =
        QStringLiteral("Brevkig: log-ind for %1 p\u00E5 %2").arg(fromAnsi(user), fromAnsi(server));
    QByteArray secret = QByteArray::fromStdString(token);
    const KeyringFailure failure = service.store(attributes, label, secret);
    SessionCipher::wipe(secret);
    return failure;
}

std::optional<std::string> refreshtokens::fetch(const std::string& id, bool mayPrompt,
                                                KeyringFailure& failure)
{
    SecretService service(mayPrompt);
    failure = service.open();
    if (!failure)
        failure = service.unlock();
    if (failure)
        return std::nullopt;
    // A missing item gives nullopt with failure left clear, which lets the caller tell it apart
    // from a keyring that cannot be used.
    std::optional<QByteArray> secret = service.lookup(byId(id));
    if (!secret)
        return std::nullopt;
    std::string token = secret->toStdString();
    SessionCipher::wipe(*secret);
    return token;
}
