// Passwords in the desktop's keyring: the real windows (offscreen) with a real GNOME Keyring, or a
// stand-in Secret Service, or none, on a private session bus (the test runs under dbus-run-session),
// logging in to a real POP3 server (Dovecot). Run once with Qt's GLib dispatcher and once without
// (QT_NO_GLIB=1): the keyring's replies must arrive either way.
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QDir>
#include <QPushButton>
#include <QTest>

#include "config/AccountFile.h"
#include "config/KeyringPasswords.h"
#include "config/SessionCipher.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"
#include "platform/core/DataProtection.h"
#include "tests/support/common/DovecotFixture.h"
#include "tests/support/common/ScopedVariable.h"
#include "tests/support/common/TestFiles.h"
#include "tests/support/keyring/BusMonitor.h"
#include "tests/support/keyring/GnomeKeyring.h"
#include "tests/support/keyring/StandInSecretService.h"
#include "tests/support/windows/RunningWindows.h"

namespace
{
constexpr char kServer[] = "127.0.0.90";
constexpr char kApplication[] = "dk.brevkig.Brevkig";
constexpr char kNotFetched[] = "Adgangskoden kunne ikke hentes fra n\xF8gleringen.";
// "blåbær" as the cell holds it (cp1252) and as the keyring and Dovecot hold it (UTF-8).
constexpr char kBlueberryCell[] = "bl\xE5"
                                  "b\xE6r";
constexpr char kBlueberryUtf8[] = "bl\xC3\xA5"
                                  "b\xC3\xA6r";

// Builds the whole message-box text for a store that fell back to the file, with the reason set
// inside the parentheses; the tests compare against the complete string, so any change to this
// wording must match the program's exact text.
std::string fallbackText(const std::string& reason)
{
    return "N\xF8gleringen kunne ikke bruges (" + reason +
           "). Adgangskoderne er gemt krypteret i postdata.pdb.";
}

// The password cells of postdata.pdb, rows 1 to 10.
std::vector<std::string> passwordCells()
{
    std::vector<std::string> cells(10);
    // parseAccounts calls back once per cell. Only the password column of rows 1 to 10 is kept,
    // and 1-based row 1 lands at index 0.
    parseAccounts(readFile("postdata.pdb"), [&](int column, int row, std::string text) {
        if (column == ColPassword && row >= 1 && row <= 10)
            cells[static_cast<size_t>(row - 1)] = std::move(text);
    });
    return cells;
}

// The keyring is not started here: NoKeyring uses this fixture as it stands, so the desktop has no
// keyring, while RealKeyring starts it in its own SetUp.
class Keyring : public ::testing::Test, public RunningWindows
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.valid());
        ASSERT_TRUE(keyFolder.isValid());
        // Every keyring and notification call goes over the session bus. Without one, each test
        // would fail later and less clearly.
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        // Dovecot compares the password's bytes, so ann is given the UTF-8 form. The cell holds
        // the cp1252 form, so a login only succeeds if the program converts it.
        dovecot.addUser("ann", kBlueberryUtf8);
        dovecot.addUser("bob", "hemmelig");
        dovecot.addMessage("ann", "From: ole@example.dk\r\nSubject: Til Ann\r\n\r\nHej\r\n");
        dovecot.addMessage("bob", "From: ole@example.dk\r\nSubject: Til Bob\r\n\r\nHej\r\n");
    }

    // Only tests that log in start Dovecot; tests that only store passwords never reach the
    // server.
    void startServer() { BREVKIG_START_DOVECOT(dovecot); }
    void twoAccounts()
    {
        account(1, "Ann", kServer, "ann", kBlueberryCell);
        account(2, "Bob", kServer, "bob", "hemmelig");
    }
    // Button1 of form2 is the save button that the test names call Gem.
    void gem() { QTest::mouseClick(form2->Button1, Qt::LeftButton); }
    // The program ends and starts again on the same folder: the table comes from the file alone.
    void restart()
    {
        // The old form is destroyed before a new one is built, so nothing in memory carries over.
        // Every cell afterwards comes from postdata.pdb and the keyring alone.
        form2.reset();
        form2 = std::make_unique<TForm2>();
    }
    std::vector<GnomeKeyring::Item> items() const { return keyring.items(kApplication); }

    QTemporaryDir keyFolder;
    // Members are built in declaration order, so keyFolder exists before XDG_CONFIG_HOME is
    // pointed at its path.
    ScopedVariable configHome{"XDG_CONFIG_HOME", keyFolder.path().toStdString()};
    DovecotFixture dovecot{kServer, 110};
    GnomeKeyring keyring;
};

class RealKeyring : public Keyring
{
protected:
    void SetUp() override
    {
        Keyring::SetUp();
        std::string why;
        // why receives the reason the keyring could not start, and it is printed with the failure.
        ASSERT_TRUE(keyring.start(why)) << why;
    }
};

TEST_F(RealKeyring, GemStoresEveryPasswordThereAndTheFileHoldsOnlyMarkers)
{
    twoAccounts();
    gem();
    EXPECT_TRUE(dialogs::shown().empty()) << dialogs::shown()[0].text;

    const std::string bytes = readFile("postdata.pdb");
    const std::vector<std::string> cells = passwordCells();
    EXPECT_EQ(bytes.find(kBlueberryCell), std::string::npos);
    EXPECT_EQ(bytes.find("hemmelig"), std::string::npos);
    // Proves the passwords went to the keyring rather than being sealed into the file.
    EXPECT_EQ(bytes.find("$bk1$"), std::string::npos) << "no sealed password either";
    const auto ann = keyring::markerId(cells[0]);
    const auto bob = keyring::markerId(cells[1]);
    ASSERT_TRUE(ann && bob) << cells[0] << " " << cells[1];
    EXPECT_NE(*ann, *bob);
    EXPECT_EQ(cells[2], "") << "an empty password has no item";

    std::vector<GnomeKeyring::Item> stored = items();
    ASSERT_EQ(stored.size(), 2u);
    // The keyring's order is not fixed; sorting by user puts ann at index 0.
    std::sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.user < b.user; });
    EXPECT_EQ(stored[0].label, "Brevkig: ann p\xC3\xA5 127.0.0.90");
    EXPECT_EQ(stored[0].secret, kBlueberryUtf8);
    EXPECT_EQ(stored[0].server, kServer);
    EXPECT_EQ(stored[0].id, *ann);
    EXPECT_EQ(stored[1].secret, "hemmelig");
    EXPECT_EQ(stored[1].id, *bob);
}

TEST_F(RealKeyring, ARestartFetchesThePasswordsAndLogsIn)
{
    startServer();
    twoAccounts();
    gem();
    restart();
    // The cell shows the cp1252 form even though the keyring returned UTF-8.
    EXPECT_EQ(form2->Cell(ColPassword, 1), kBlueberryCell) << "fetched at start-up, kept for the run";
    timedCheck();
    ASSERT_TRUE(boxes(DialogKind::ErrorBox).empty()) << boxes(DialogKind::ErrorBox)[0].text;
    EXPECT_EQ(lines(), (std::vector<std::string>{"ole@example.dk  Til Ann", "ole@example.dk  Til Bob"}));

    // Start-up could not fetch it (the keyring was locked then, say): the check fetches it.
    const std::string marker = passwordCells()[0];
    // Putting the marker back into the cell reproduces a start-up that could not fetch, so the
    // next timed check must fetch it itself.
    form2->SetCell(ColPassword, 1, marker);
    timedCheck();
    EXPECT_TRUE(boxes(DialogKind::ErrorBox).empty());
    EXPECT_EQ(form2->Cell(ColPassword, 1), kBlueberryCell);
}

TEST_F(RealKeyring, AnEmptiedPasswordOrAClearedRowRemovesItsItemAndNothingElse)
{
    // An item under another application name checks that deletions are limited to kApplication.
    ASSERT_TRUE(keyring.storeOther("another.program", "andet"));
    twoAccounts();
    account(3, "Carl", kServer, "carl", "carls");
    gem();
    ASSERT_EQ(items().size(), 3u);

    form2->SetCell(ColPassword, 2, "");
    // Clearing every column empties row 3 entirely, not just its password.
    for (int column = 0; column < kAccountColumns; ++column)
        form2->SetCell(column, 3, "");
    gem();
    const std::vector<GnomeKeyring::Item> left = items();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].user, "ann");
    // The one item left must still be the one that row 1's marker names.
    EXPECT_EQ(left[0].id, *keyring::markerId(passwordCells()[0]));
    EXPECT_EQ(keyring.items("another.program").size(), 1u) << "another program's item is not touched";
}

TEST_F(RealKeyring, TodaysFileMovesOverAtTheNextGem)
{
    startServer();
    // The file as the shown string lays it out: Ann's password is sealed by
    // dataprotection::protect and Bob's is plain text. The next Gem must move both into the
    // keyring.
    writeFile("postdata.pdb", "Ann;" + std::string(kServer) + ";ann;" +
                                  *dataprotection::protect(kBlueberryCell) + ";J#Bob;" + kServer +
                                  ";bob;hemmelig;J#");
    restart();
    EXPECT_EQ(form2->Cell(ColPassword, 1), kBlueberryCell);
    gem();
    EXPECT_TRUE(dialogs::shown().empty());
    const std::string bytes = readFile("postdata.pdb");
    EXPECT_EQ(bytes.find("$bk1$"), std::string::npos);
    EXPECT_EQ(bytes.find("hemmelig"), std::string::npos);
    EXPECT_EQ(items().size(), 2u);
    restart();
    // The restart fetches both passwords from the keyring, so the check logs in to both mailboxes
    // and lists two lines.
    checkPost();
    EXPECT_TRUE(boxes(DialogKind::ErrorBox).empty());
    EXPECT_EQ(lines().size(), 2u);
}

TEST_F(RealKeyring, TwoFoldersKeepTheirItemsApart)
{
    account(1, "Ann", kServer, "ann", "i-mappe-a");
    gem();
    const QString a = QDir::currentPath();
    QTemporaryDir b;
    ASSERT_TRUE(b.isValid());
    ASSERT_TRUE(QDir::setCurrent(b.path()));
    restart();
    account(1, "Ann", kServer, "ann", "i-mappe-b");
    gem();
    // Both items have the same server and user; only their ids tell them apart.
    EXPECT_EQ(items().size(), 2u);

    // Folder A forgets its password; B's item, for the same server and user, stays.
    ASSERT_TRUE(QDir::setCurrent(a));
    restart();
    EXPECT_EQ(form2->Cell(ColPassword, 1), "i-mappe-a");
    form2->SetCell(ColPassword, 1, "");
    gem();
    ASSERT_TRUE(QDir::setCurrent(b.path()));
    restart();
    EXPECT_EQ(form2->Cell(ColPassword, 1), "i-mappe-b");
    ASSERT_TRUE(QDir::setCurrent(a));
}

// Any client of the same user can monitor the bus and see every message: the session is encrypted,
// so no password's bytes are in them, neither stored at "Gem" nor fetched at the next start-up.
TEST_F(RealKeyring, AMonitorOnTheBusSeesNoPasswordStoredOrFetched)
{
    // The monitor starts before Gem so it sees both the store and the fetch at the next start-up.
    BusMonitor monitor;
    std::string why;
    ASSERT_TRUE(monitor.start(why)) << why;
    twoAccounts();
    gem();
    EXPECT_TRUE(dialogs::shown().empty());
    restart();
    EXPECT_EQ(form2->Cell(ColPassword, 1), kBlueberryCell);
    EXPECT_EQ(form2->Cell(ColPassword, 2), "hemmelig");

    const std::optional<QByteArray> seen = monitor.seen();
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->contains("CreateItem") && seen->contains("GetSecrets")) << "it saw the secrets go";
    // The encrypted session's algorithm name appears in the session-opening traffic.
    EXPECT_TRUE(seen->contains(SessionCipher::kAlgorithm));
    EXPECT_FALSE(seen->contains(kBlueberryUtf8));
    EXPECT_FALSE(seen->contains("hemmelig"));
}

using NoKeyring = Keyring;

TEST_F(NoKeyring, GemSealsTheTableInTheFileSaysSoAndALaterGemMovesItOver)
{
    twoAccounts();
    gem();
    const std::vector<DialogRecord> shown = dialogs::shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Brevkig");
    // The reason given is that the desktop has no keyring, because the keyring was never started.
    EXPECT_EQ(shown[0].text, fallbackText("der er ingen n\xF8glering p\xE5 skrivebordet"));
    const std::vector<std::string> cells = passwordCells();
    EXPECT_TRUE(dataprotection::isProtected(cells[0]) && dataprotection::isProtected(cells[1]));
    restart();
    EXPECT_EQ(form2->Cell(ColPassword, 1), kBlueberryCell);

    std::string why;
    ASSERT_TRUE(keyring.start(why)) << why;
    dialogs::clearShown();
    gem();
    EXPECT_TRUE(dialogs::shown().empty());
    EXPECT_TRUE(keyring::markerId(passwordCells()[0]) && keyring::markerId(passwordCells()[1]));
    EXPECT_EQ(items().size(), 2u);
}

class StandInKeyring : public Keyring
{
protected:
    void SetUp() override
    {
        Keyring::SetUp();
        ASSERT_TRUE(service.start());
    }
    // An item stored by an earlier Gem; its marker.
    std::string kept(const std::string& user, const std::string& secret)
    {
        // Stores an item with the same attributes a Gem would give it, under a fresh id. It
        // returns the marker that a row of the file would hold for that item.
        const std::string id = keyring::newId();
        service.add({{{QStringLiteral("application"), QString::fromLatin1(kApplication)},
                      {QStringLiteral("server"), QString::fromLatin1(kServer)},
                      {QStringLiteral("user"), QString::fromStdString(user)},
                      {QStringLiteral("id"), QString::fromStdString(id)}},
                     QStringLiteral("kept"),
                     QByteArray::fromStdString(secret)});
        return keyring::marker(id);
    }

    StandInSecretService service;
};

// One row of the fetch table. prompts is the expected number of unlock prompts; fetched says
// whether Bob's password arrives.
struct FetchCase
{
    const char* name;
    bool timed;
    bool locked;
    bool promptUnlocks;
    bool itemMissing;
    int prompts;
    bool fetched;
};

class FetchTest : public StandInKeyring, public ::testing::WithParamInterface<FetchCase>
{
};

// Ann's password is in the file; Bob's in the keyring. The check lists Ann's mailbox, then comes to Bob.
TEST_P(FetchTest, ALockedKeyringPromptsOnlyWhenTheUserAskedAndFailsThatAccountAlone)
{
    const FetchCase& c = GetParam();
    startServer();
    service.locked = c.locked;
    service.promptUnlocks = c.promptUnlocks;
    // With itemMissing, the marker names a fresh id that no item carries, so the fetch finds
    // nothing even though the keyring is unlocked.
    const std::string marker = c.itemMissing ? keyring::marker(keyring::newId()) : kept("bob", "hemmelig");
    account(1, "Ann", kServer, "ann", kBlueberryCell);
    account(2, "Bob", kServer, "bob", marker);
    // The account after Bob's is checked whatever comes of Bob's.
    account(3, "Ann igen", kServer, "ann", kBlueberryCell);
    if (c.timed)
        timedCheck();
    else
        checkPost();
    // Only "Check post", which the user asked for, may prompt. A timed check never does, even when
    // the prompt would unlock the keyring.
    EXPECT_EQ(service.prompts, c.prompts);
    if (c.fetched) {
        EXPECT_TRUE(boxes(DialogKind::ErrorBox).empty());
        EXPECT_EQ(lines(), (std::vector<std::string>{"ole@example.dk  Til Ann", "ole@example.dk  Til Bob",
                                                     "ole@example.dk  Til Ann"}));
        return;
    }
    // A timed check shows the failure as Bob's line alone; "Check post" ends with it in a box too.
    EXPECT_EQ(texts(DialogKind::ErrorBox),
              c.timed ? std::vector<std::string>{} : std::vector<std::string>{kNotFetched});
    EXPECT_EQ(lines(), (std::vector<std::string>{"ole@example.dk  Til Ann",
                                                 std::string("Kontoen \xAB"
                                                             "Bob\xBB kunne ikke checkes: ") +
                                                     kNotFetched,
                                                 "ole@example.dk  Til Ann"}))
        << "the accounts before and after it were checked";
    // A failed fetch leaves the marker in the cell rather than an empty password.
    EXPECT_EQ(form2->Cell(ColPassword, 2), marker) << "tried again at the next check";
}

INSTANTIATE_TEST_SUITE_P(
    Keyring, FetchTest,
    ::testing::Values(FetchCase{"TimedCheckLockedNeverPrompts", true, true, true, false, 0, false},
                      FetchCase{"CheckPostPromptDismissed", false, true, false, false, 1, false},
                      FetchCase{"CheckPostPromptUnlocks", false, true, true, false, 1, true},
                      FetchCase{"TimedCheckUnlocked", true, false, false, false, 0, true},
                      FetchCase{"TimedCheckItemMissing", true, false, false, true, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct SessionCase
{
    const char* name;
    const char* encryptionRefusal; // "": the service takes the encrypted session
    QByteArray answeredKey;        // empty: the service's own
    bool plain;                    // the client falls back to a plain session
    const char* reason;            // nullptr: the keyring is used
};

class SessionTest : public StandInKeyring, public ::testing::WithParamInterface<SessionCase>
{
};

// Bob's password goes to the keyring at "Gem" and comes back at the next start-up.
TEST_P(SessionTest, TheSessionIsEncryptedAndPlainOnlyWhereTheServiceDoesNotSupportIt)
{
    const SessionCase& c = GetParam();
    // The service answers OpenSession for the encrypted algorithm with this error name.
    service.encryptionRefusal = QString::fromLatin1(c.encryptionRefusal);
    service.answeredKey = c.answeredKey;
    account(1, "Bob", kServer, "bob", "hemmelig");
    gem();
    const std::string encrypted = SessionCipher::kAlgorithm;
    const std::string plain = "plain";
    ASSERT_FALSE(service.algorithms.empty());
    // service.algorithms records the algorithm of each OpenSession in call order.
    EXPECT_EQ(service.algorithms[0], encrypted) << "the encrypted session is asked for first";
    // With a reason, the keyring is given up: plain is never tried, no secret is stored, and Bob's
    // cell is sealed in the file instead.
    if (c.reason) {
        EXPECT_EQ(texts(DialogKind::MessageBox), std::vector<std::string>{fallbackText(c.reason)});
        EXPECT_EQ(std::count(service.algorithms.begin(), service.algorithms.end(), plain), 0);
        EXPECT_EQ(service.stores, 0) << "no secret was sent";
        EXPECT_TRUE(dataprotection::isProtected(passwordCells()[0]));
        return;
    }
    EXPECT_TRUE(dialogs::shown().empty());
    ASSERT_EQ(service.items.size(), 1u);
    EXPECT_EQ(service.items.begin()->second.secret, "hemmelig") << "the service read what was sent";
    restart();
    EXPECT_EQ(form2->Cell(ColPassword, 1), "hemmelig");
    for (size_t i = 0; i < service.algorithms.size(); ++i)
        EXPECT_EQ(service.algorithms[i], !c.plain ? encrypted : i % 2 == 0 ? encrypted : plain) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Keyring, SessionTest,
    ::testing::Values(
        SessionCase{"Encrypted", "", {}, false, nullptr},
        SessionCase{
            "NotSupportedFallsBackToPlain", "org.freedesktop.DBus.Error.NotSupported", {}, true, nullptr},
        SessionCase{"AnotherRefusalIsNoFallBack",
                    "org.freedesktop.DBus.Error.AccessDenied",
                    {},
                    false,
                    "n\xF8gleringen svarede: org.freedesktop.DBus.Error.AccessDenied"},
        SessionCase{"TheServicesKeyIsOne", "", QByteArray(1, '\1'), false,
                    "n\xF8gleringen svarede: OpenSession"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StoreCase
{
    const char* name;
    bool locked;
    // Set to 2 in SecondStoreRefused, so Ann's store goes through and Bob's is refused. It is 0 in
    // the locked case.
    int refuseStore;
    const char* reason;
};

class StoreTest : public StandInKeyring, public ::testing::WithParamInterface<StoreCase>
{
};

TEST_P(StoreTest, AFailedStoreLeavesNothingInTheKeyringAndTheWholeTableSealed)
{
    const StoreCase& c = GetParam();
    service.locked = c.locked;
    service.refuseStore = c.refuseStore;
    // The old file holds one row with only a password cell, carrying this marker for carl's item.
    const std::string old = kept("carl", "gammel");
    writeFile("postdata.pdb", ";;;" + old + ";#");
    twoAccounts();
    gem();
    ASSERT_EQ(texts(DialogKind::MessageBox), std::vector<std::string>{fallbackText(c.reason)});
    const std::vector<std::string> cells = passwordCells();
    EXPECT_TRUE(dataprotection::isProtected(cells[0])) << cells[0];
    EXPECT_TRUE(dataprotection::isProtected(cells[1])) << cells[1];
    // The old marker must not survive in the rewritten file either.
    EXPECT_EQ(readFile("postdata.pdb").find("$bks$"), std::string::npos);
    // What this Gem stored is taken back; the old file's item is deleted where the keyring answers.
    EXPECT_EQ(service.items.size(), c.locked ? 1u : 0u);
    EXPECT_EQ(service.prompts, c.locked ? 1 : 0) << "one prompt at one Gem";
    restart();
    // After the restart Bob's password comes from the sealed file, not from the keyring.
    EXPECT_EQ(form2->Cell(ColPassword, 2), "hemmelig");
}

INSTANTIATE_TEST_SUITE_P(
    Keyring, StoreTest,
    ::testing::Values(StoreCase{"SecondStoreRefused", false, 2,
                                "n\xF8gleringen svarede: org.freedesktop.DBus.Error.AccessDenied"},
                      StoreCase{"LockedAndThePromptDismissed", true, 0, "n\xF8gleringen er l\xE5st"}),
    [](const auto& info) { return std::string(info.param.name); });
} // namespace
