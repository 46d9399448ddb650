/*
 * Keeps account passwords in the desktop keyring and resolves the password cells of the account
 * table against it. A cell is a literal password, a "$bks$" marker naming a keyring item id, or a
 * "$bko$" sign-in marker. Reads go through fetch, which looks an item up by its application and id
 * attributes and turns its UTF-8 secret into cp1252. Each public call builds its own
 * SecretService, so a session lasts one call. storeAll and removeAll always allow the unlock
 * prompt; the readers allow it only when told to.
 */
#include "config/KeyringPasswords.h"

#include <QRandomGenerator>

#include "config/AccountFile.h"
#include "config/SessionCipher.h"
#include "platform/core/Exception.h"
#include "platform/core/TextCodec.h"

namespace
{
constexpr const char* kMarker = "$bks$";
constexpr const char* kSignInMarker = "$bko$";
constexpr const char* kNotFetched = "Adgangskoden kunne ikke hentes fra n\xF8gleringen.";

// Only these two attributes are matched on lookup and removal, so the server and user that
// storeAll adds never have to agree with the current cells.
SecretAttributes byId(const std::string& id)
{
    return {{QStringLiteral("application"), QString::fromLatin1(keyring::kApplication)},
            {QStringLiteral("id"), QString::fromStdString(id)}};
}

std::optional<std::string> fetch(SecretService& service, const std::string& id)
{
    std::optional<QByteArray> secret = service.lookup(byId(id));
    if (!secret)
        return std::nullopt;
    std::string password = toAnsi(QString::fromUtf8(*secret));
    // The keyring's UTF-8 bytes are cleared once the cp1252 copy exists.
    SessionCipher::wipe(*secret);
    return password;
}
} // namespace

std::string keyring::marker(const std::string& id)
{
    return kMarker + id;
}

namespace
{
std::optional<std::string> idAfter(const std::string& prefix, const std::string& cell)
{
    // The strict "<=" makes a bare prefix an ordinary cell: "$bks$" alone is taken as a literal
    // password, while "$bks$ab" gives the id "ab".
    if (cell.size() <= prefix.size() || cell.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    return cell.substr(prefix.size());
}
} // namespace

std::optional<std::string> keyring::markerId(const std::string& cell)
{
    return idAfter(kMarker, cell);
}

std::string keyring::signInMarker(const std::string& id)
{
    return kSignInMarker + id;
}

std::optional<std::string> keyring::signInMarkerId(const std::string& cell)
{
    return idAfter(kSignInMarker, cell);
}

std::string keyring::newId()
{
    // 128 bits from the system generator, turned into 32 lowercase hex characters; only uniqueness
    // matters, so the byte order of the two words is irrelevant.
    quint64 words[2];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex().toStdString();
}

std::string keyring::passwordForLogIn(AccountCells& cells, int row, bool mayPrompt)
{
    const std::string cell = cells.Cell(ColPassword, row);
    if (signInMarkerId(cell))
        throw Exception("Kontoen er logget ind i browseren og har ingen adgangskode.");
    const std::optional<std::string> id = markerId(cell);
    if (!id)
        return cell;
    SecretService service(mayPrompt);
    std::optional<std::string> password;
    // open() returns a Failure that is true on failure, so the negation means success; a locked
    // item is unlocked inside lookup, and only when mayPrompt allows.
    if (!service.open())
        password = fetch(service, *id);
    if (!password)
        throw Exception(kNotFetched);
    // Kept for the run, so the next check needs no keyring; the cell is masked like any password.
    if (cells.Cell(ColPassword, row) == cell)
        cells.SetCell(ColPassword, row, *password);
    return *password;
}

void keyring::fetchMarked(AccountCells& cells, bool mayPrompt)
{
    std::optional<SecretService> service;
    bool usable = false;
    // Row 0 is skipped; rows run from 1 up to kAccountRows - 1.
    for (int row = 1; row < kAccountRows; ++row) {
        const std::string cell = cells.Cell(ColPassword, row);
        const std::optional<std::string> id = markerId(cell);
        if (!id)
            continue;
        // The service is opened lazily, at the first marker, so a table with no markers causes no
        // bus traffic.
        if (!service) {
            service.emplace(mayPrompt);
            // One unlock for all of them: a dismissed prompt is not put up again for the next row.
            usable = !service->open() && !service->unlock();
        }
        // Once open or unlock has failed, this and every later marker stay in their cells.
        if (!usable)
            return;
        // A marker whose item is missing or will not decrypt stays in its cell, and the loop moves
        // on to the next row.
        if (const std::optional<std::string> password = fetch(*service, *id))
            cells.SetCell(ColPassword, row, *password);
    }
}

SecretService::Failure keyring::storeAll(const std::vector<Entry>& entries, std::vector<std::string>& ids)
{
    ids.clear();
    SecretService service(true);
    if (const SecretService::Failure failure = service.open())
        return failure;
    if (const SecretService::Failure failure = service.unlock())
        return failure;
    for (const Entry& entry : entries) {
        const std::string id = newId();
        SecretAttributes attributes = byId(id);
        attributes.emplace(QStringLiteral("server"), fromAnsi(entry.server));
        attributes.emplace(QStringLiteral("user"), fromAnsi(entry.user));
        const QString label =
            QStringLiteral("Brevkig: %1 p\u00E5 %2").arg(fromAnsi(entry.user), fromAnsi(entry.server));
        // The cp1252 cell text is turned into UTF-8 for the keyring, and this copy is wiped right
        // after the store.
        QByteArray secret = fromAnsi(entry.password).toUtf8();
        const SecretService::Failure failure = service.store(attributes, label, secret);
        SessionCipher::wipe(secret);
        if (failure) {
            // Rolls back the items stored so far; failures of these removals are ignored, and the
            // store's own failure is what gets returned.
            for (const std::string& stored : ids)
                service.remove(byId(stored));
            ids.clear();
            return failure;
        }
        ids.push_back(id);
    }
    return {};
}

bool keyring::removeAll(const std::vector<std::string>& ids)
{
    if (ids.empty())
        return true;
    SecretService service(true);
    if (service.open())
        return false;
    bool all = true;
    // The remove call comes first so that the && cannot skip it once an earlier id has failed;
    // every id is still tried.
    for (const std::string& id : ids)
        all = !service.remove(byId(id)) && all;
    return all;
}
