#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

// A private Dovecot POP3 (and, with enableImap, IMAP) server for the integration tests: a throwaway
// configuration, passwd-file users and maildirs in a temporary folder, listening on one loopback address
// only. Plain-text log-in is allowed there. Without enableTls it speaks plain text only (no STLS); with it,
// it offers STLS on its port and implicit TLS on a second one. The server is stopped (by its pid) and the
// folder removed on destruction.
//
// Typical use in a test body or SetUp:
//     DovecotFixture dovecot;
//     dovecot.addUser("alice", "secret");
//     dovecot.addMessage("alice", "From: a@b\r\nSubject: x\r\n\r\nbody\r\n");
//     BREVKIG_START_DOVECOT(dovecot);   // skips (or fails under BREVKIG_REQUIRE_DOVECOT=1)
//     ... connect to dovecot.address() : dovecot.port() ...
class DovecotFixture
{
public:
    // address: a loopback address to listen on; port 0 picks a free port of that address.
    explicit DovecotFixture(std::string address = "127.0.0.1", std::uint16_t port = 0);
    ~DovecotFixture();
    DovecotFixture(const DovecotFixture&) = delete;
    DovecotFixture& operator=(const DovecotFixture&) = delete;

    // Why no Dovecot POP3 server can be run here; empty when it can.
    static std::string unavailableReason();
    // Why no Dovecot IMAP server can be run here (POP3's reasons too); empty when it can.
    static std::string imapUnavailableReason();
    // BREVKIG_REQUIRE_DOVECOT=1: a missing Dovecot is a failure, not a reason to skip.
    static bool required();

    // Users and messages may be added before or after start; the server sees them at the next log-in.
    void addUser(const std::string& user, const std::string& password);
    // Stores one message file (bytes exactly as given) in the user's maildir and returns its unique
    // name. Messages are numbered by the server in the order they were added.
    std::string addMessage(const std::string& user, const std::string& content);
    // As addMessage, with the flags of a message that a mail program has seen to already, in maildir's
    // letters ("S" seen, "T" deleted, "F" flagged, ...), in ASCII order.
    std::string addMessage(const std::string& user, const std::string& content, const std::string& flags);
    // The messages left in the user's maildir (new and cur), as unique name -> content; of one of its
    // folders where `folder` names one ("Trash").
    std::map<std::string, std::string> messages(const std::string& user,
                                                const std::string& folder = {}) const;
    // The flags of the messages in INBOX, as unique name -> maildir's letters ("" for none).
    std::map<std::string, std::string> flags(const std::string& user) const;

    // Runs doveadm on this server's mail, as another client of the mailbox would change it
    // ({"flags", "add", "-u", "ann", "\\Seen", "mailbox", "INBOX", "uid", "2"}); whether it exited 0,
    // with what it wrote in output.
    bool doveadm(const std::vector<std::string>& args, std::string& output) const;

    // Before start: serve IMAP too, plain with STARTTLS on imapPort and, with enableTls, implicit TLS on
    // imapsPort. The mailboxes have one with the \Trash special-use attribute, named trashName, made
    // at the first log-in (none where trashName is empty); alsoCreate names mailboxes made beside it,
    // without any attribute.
    void enableImap(std::uint16_t imapPort = 143, std::uint16_t imapsPort = 993,
                    std::string trashName = "Trash", std::vector<std::string> alsoCreate = {});
    // Before start: the capabilities that the IMAP server lists after a log-in, instead of its own
    // (to leave out MOVE, say).
    void setImapCapability(std::string capabilities) { m_imapCapability = std::move(capabilities); }
    std::uint16_t imapPort() const { return m_imapPort; }
    std::uint16_t imapsPort() const { return m_imapsPort; }

    // Before start: serve TLS with this certificate and key (PEM files): STLS on port(), implicit TLS
    // on tlsPort.
    void enableTls(const std::string& certFile, const std::string& keyFile, std::uint16_t tlsPort = 995);
    std::uint16_t tlsPort() const { return m_tlsPort; }

    // Before start: the users may log in with OAuth2 bearer tokens too (OAUTHBEARER, XOAUTH2): JWTs
    // signed with HS256 under hs256Key by issuer, whose "sub" names the user (TestJwt.h), validated by
    // Dovecot itself (no introspection). A failed token log-in is answered without delay.
    void enableOAuth2(std::string hs256Key, std::string issuer);

    // Before start: keep the log-in and mail processes running and start them ahead, as a busy
    // server is set up (Dovecot's high-performance mode), at least `sessions` of each, so that as many
    // clients at once find a process waiting. By default Dovecot starts a log-in process for every
    // connection and a mail process for every log-in, which a benchmark would time as part of every
    // check.
    void keepProcessesReady(int sessions = 2) { m_readySessions = sessions; }

    // Starts the server and waits (bounded) until it sends its greeting. On failure returns false
    // with the reason (and the server's log) in error.
    bool start(std::string& error);
    // Stops the server (SIGTERM to its pid, bounded wait, then SIGKILL). Safe to call twice.
    void stop();
    bool running() const { return m_pid > 0; }

    const std::string& address() const { return m_address; }
    std::uint16_t port() const { return m_port; }
    const std::filesystem::path& folder() const { return m_root; }
    std::string log() const;

private:
    std::filesystem::path maildir(const std::string& user) const;
    void writeUsers() const;
    void writeConfig() const;
    bool launch(std::string& error);
    bool waitForGreeting(std::chrono::milliseconds bound, std::string& error);

    std::string m_address;
    std::uint16_t m_port;
    bool m_fixedPort;
    std::filesystem::path m_root;
    std::vector<std::pair<std::string, std::string>> m_users;
    uid_t m_mailUid;
    gid_t m_mailGid;
    unsigned m_messageSerial = 0;
    pid_t m_pid = -1;
    std::string m_certFile;
    std::string m_keyFile;
    std::uint16_t m_tlsPort = 0;
    int m_readySessions = 0;      // 0: a process per connection and per log-in
    std::uint16_t m_imapPort = 0; // 0: no IMAP
    std::uint16_t m_imapsPort = 0;
    std::string m_trashName;
    std::vector<std::string> m_alsoCreate;
    std::string m_imapCapability;
    std::string m_oauth2Key; // empty: passwords only
    std::string m_oauth2Issuer;
};

// Starts the fixture inside a test (body or SetUp). Skips the test when Dovecot is not installed,
// unless BREVKIG_REQUIRE_DOVECOT=1; a Dovecot that is installed but does not start is a failure.
#define BREVKIG_START_DOVECOT(fixture)                                                                       \
    do {                                                                                                     \
        const std::string brevkigWhyNot_ = DovecotFixture::unavailableReason();                              \
        if (!brevkigWhyNot_.empty()) {                                                                       \
            if (DovecotFixture::required())                                                                  \
                FAIL() << "BREVKIG_REQUIRE_DOVECOT=1 but " << brevkigWhyNot_;                                \
            GTEST_SKIP() << brevkigWhyNot_ << " (set BREVKIG_REQUIRE_DOVECOT=1 to fail instead)";            \
        }                                                                                                    \
        std::string brevkigStartError_;                                                                      \
        ASSERT_TRUE((fixture).start(brevkigStartError_)) << brevkigStartError_;                              \
    } while (0)
