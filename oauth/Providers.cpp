/*
 * Builds the list of OAuth providers: the built-in pair, then the user's JSON file applied entry
 * by entry to a copy. The copy is returned only when every entry passes; otherwise the untouched
 * built-ins are returned. applyEntry either updates the provider of the same name, keeping fields
 * the entry leaves out, or appends a new one that must have endpoints, servers and at least one
 * scope list. providerFor matches a host against the lower-cased server names, and endpointAllowed
 * checks every endpoint URL the file sets.
 */
#include "oauth/Providers.h"

#include <algorithm>
#include <set>

#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/core/UserFolder.h"

#ifndef BREVKIG_MICROSOFT_CLIENT_ID
#define BREVKIG_MICROSOFT_CLIENT_ID ""
#endif
#ifndef BREVKIG_GOOGLE_CLIENT_ID
#define BREVKIG_GOOGLE_CLIENT_ID ""
#endif
#ifndef BREVKIG_GOOGLE_CLIENT_SECRET
#define BREVKIG_GOOGLE_CLIENT_SECRET ""
#endif

namespace
{
// A file larger than this is no small settings file.
constexpr qint64 kMostFileBytes = 64 * 1024;

// Lower-cases ASCII letters only, byte by byte, so the bytes of a non-ASCII UTF-8 name stay as
// they are. It is used on the file's server names and on the host looked up, so both sides compare
// alike.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// False for a non-array, any empty or non-string item, or an empty array. On false, out may
// already be cleared or partly filled; the caller then drops the whole working copy.
bool textList(const QJsonValue& value, std::vector<std::string>& out)
{
    if (!value.isArray())
        return false;
    out.clear();
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString() || item.toString().isEmpty())
            return false;
        out.push_back(item.toString().toStdString());
    }
    return !out.empty();
}

bool applyEntry(const QJsonObject& entry, std::vector<Provider>& providers, std::string& error)
{
    // Any key outside this set fails the entry, so a misspelt key is reported with a Danish error
    // text and not ignored.
    static const std::set<QString> keys = {
        QStringLiteral("name"),         QStringLiteral("authorize"),  QStringLiteral("token"),
        QStringLiteral("pop3Scopes"),   QStringLiteral("imapScopes"), QStringLiteral("clientId"),
        QStringLiteral("clientSecret"), QStringLiteral("servers"),    QStringLiteral("identityClaim")};
    for (auto it = entry.begin(); it != entry.end(); ++it)
        if (!keys.contains(it.key())) {
            error = "ukendt felt \"" + it.key().toStdString() + "\"";
            return false;
        }
    const QJsonValue name = entry.value(QStringLiteral("name"));
    if (!name.isString() || name.toString().isEmpty()) {
        error = "en udbyder uden \"name\"";
        return false;
    }
    auto found = std::find_if(providers.begin(), providers.end(),
                              [&](const Provider& p) { return p.name == name.toString().toStdString(); });
    const bool added = found == providers.end();
    // An existing provider is copied, so keys the entry leaves out keep their earlier values: an
    // entry with only name and clientId changes just the client id.
    Provider provider = added ? Provider{} : *found;
    provider.name = name.toString().toStdString();
    const std::string where = " hos \"" + provider.name + "\"";
    // Only a key that is present is checked; a present value that is not a string fails through
    // the isString test.
    for (const char* key : {"authorize", "token"}) {
        const QJsonValue value = entry.value(QLatin1String(key));
        if (value.isUndefined())
            continue;
        const QUrl url(value.toString(), QUrl::StrictMode);
        if (!value.isString() || !url.isValid() || !endpointAllowed(url)) {
            error = std::string("\"") + key + "\" er ikke en https-adresse" + where;
            return false;
        }
        (std::string(key) == "authorize" ? provider.authorize : provider.token) = url;
    }
    const struct
    {
        const char* key;
        std::vector<std::string>* list;
    } lists[] = {{"pop3Scopes", &provider.pop3Scopes},
                 {"imapScopes", &provider.imapScopes},
                 {"servers", &provider.servers}};
    // A present list replaces the old one whole, because textList clears it first; lists are never
    // merged.
    for (const auto& [key, list] : lists) {
        const QJsonValue value = entry.value(QLatin1String(key));
        if (value.isUndefined())
            continue;
        if (!textList(value, *list)) {
            error = std::string("\"") + key + "\" er ikke en liste af tekster" + where;
            return false;
        }
    }
    // Stored lower-cased so that providerFor, which lower-cases the host, finds them whatever case
    // the file used.
    for (std::string& server : provider.servers)
        server = lower(server);
    const struct
    {
        const char* key;
        std::string* text;
    } texts[] = {{"clientId", &provider.clientId},
                 {"clientSecret", &provider.clientSecret},
                 {"identityClaim", &provider.identityClaim}};
    // Unlike the name and the list items, these texts may be empty.
    for (const auto& [key, text] : texts) {
        const QJsonValue value = entry.value(QLatin1String(key));
        if (value.isUndefined())
            continue;
        if (!value.isString()) {
            error = std::string("\"") + key + "\" er ikke en tekst" + where;
            return false;
        }
        *text = value.toString().toStdString();
    }
    // Only a new provider must be complete; an update inherits whatever it leaves out.
    if (added && (provider.authorize.isEmpty() || provider.token.isEmpty() || provider.servers.empty() ||
                  (provider.pop3Scopes.empty() && provider.imapScopes.empty()))) {
        error = "den nye udbyder \"" + provider.name + "\" mangler endepunkter, scopes eller servere";
        return false;
    }
    if (added)
        providers.push_back(std::move(provider));
    else
        *found = std::move(provider);
    return true;
}
} // namespace

std::vector<Provider> builtinProviders()
{
    Provider microsoft;
    microsoft.name = "Microsoft";
    microsoft.authorize =
        QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize"));
    microsoft.token = QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token"));
    microsoft.pop3Scopes = {"https://outlook.office.com/POP.AccessAsUser.All", "offline_access"};
    microsoft.imapScopes = {"https://outlook.office.com/IMAP.AccessAsUser.All", "offline_access"};
    microsoft.clientId = BREVKIG_MICROSOFT_CLIENT_ID;
    microsoft.servers = {"outlook.office365.com", "pop-mail.outlook.com", "imap-mail.outlook.com"};
    // Microsoft's ID token names the account signed in here; email is optional there.
    microsoft.identityClaim = "preferred_username";

    Provider google;
    google.name = "Google";
    google.authorize = QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
    google.token = QUrl(QStringLiteral("https://oauth2.googleapis.com/token"));
    google.pop3Scopes = {"https://mail.google.com/"};
    // Both protocols ask for the same single scope.
    google.imapScopes = google.pop3Scopes;
    google.clientId = BREVKIG_GOOGLE_CLIENT_ID;
    google.clientSecret = BREVKIG_GOOGLE_CLIENT_SECRET;
    google.servers = {"imap.gmail.com", "pop.gmail.com"};
    google.authorizeExtras = {{"access_type", "offline"}, {"prompt", "consent"}};
    return {microsoft, google};
}

std::vector<Provider> providersWithFile(const std::string& bytes, std::string* error)
{
    std::vector<Provider> providers = builtinProviders();
    std::string why;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(bytes), &parseError);
    // A failed or non-object parse gives an empty object here, which is only used once the checks
    // below pass.
    const QJsonObject top = document.object();
    // The top level must hold exactly one key; {"providers": [], "x": 1} is refused by its size of
    // 2.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        why = "ikke gyldig JSON";
    else if (top.size() != 1 || !top.value(QStringLiteral("providers")).isArray())
        why = "filen skal have netop feltet \"providers\", en liste";
    // Entries are applied to a copy, so a failure part way through leaves no half-applied entries
    // in what is returned.
    std::vector<Provider> changed = providers;
    // Stops at the first bad entry, with why holding its message.
    if (why.empty())
        for (const QJsonValue& entry : top.value(QStringLiteral("providers")).toArray()) {
            if (!entry.isObject()) {
                why = "en udbyder er ikke et objekt";
                break;
            }
            if (!applyEntry(entry.toObject(), changed, why))
                break;
        }
    if (error)
        *error = why;
    // An empty providers array passes and returns the built-ins unchanged.
    return why.empty() ? changed : providers;
}

std::vector<Provider> loadProviders(std::string* error)
{
    if (error)
        error->clear();
    const std::string folder = userDataFolder();
    if (folder.empty())
        return builtinProviders();
    QFile file(QString::fromStdString(folder + "/" + kProvidersFileName));
    if (!file.exists())
        return builtinProviders();
    // A file that cannot be opened or is over 64 KiB is reported but not parsed.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMostFileBytes) {
        if (error)
            *error = "filen kan ikke l\xE6ses eller er for stor";
        return builtinProviders();
    }
    return providersWithFile(file.readAll().toStdString(), error);
}

// The first provider whose list holds the lower-cased host wins; added providers sit after the
// built-ins, so a built-in wins a shared host.
const Provider* providerFor(const std::vector<Provider>& providers, const std::string& host)
{
    const std::string name = lower(host);
    for (const Provider& provider : providers)
        if (std::find(provider.servers.begin(), provider.servers.end(), name) != provider.servers.end())
            return &provider;
    return nullptr;
}

bool endpointAllowed(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == QStringLiteral("https"))
        return true;
    // The tests' stand-in server; a name (even localhost) would need a look-up.
    const QHostAddress address(url.host());
    return url.scheme() == QStringLiteral("http") && !address.isNull() && address.isLoopback();
}
