/*
 * Runs a private Dovecot server for tests from a temporary folder that holds its configuration, a
 * passwd-file of users, the users' maildirs, its run and state folders and its logs. Users and
 * messages are written straight into those files, so they can be added before or while the server
 * runs. The enable calls only store settings, which writeConfig() turns into dovecot.conf when
 * start() runs, so they come before it. start() picks a port, writes the configuration, forks
 * Dovecot and waits for its POP3 greeting; stop() terminates and reaps that child, and the
 * destructor also removes the folder.
 */
#include "tests/support/common/DovecotFixture.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <QByteArray>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
// Debian's layout of the dovecot-core and dovecot-pop3d packages.
const char* const DovecotBinary = "/usr/sbin/dovecot";
const char* const Pop3Binary = "/usr/lib/dovecot/pop3";
const char* const Pop3LoginBinary = "/usr/lib/dovecot/pop3-login";
// And of dovecot-imapd.
const char* const ImapBinary = "/usr/lib/dovecot/imap";
const char* const ImapLoginBinary = "/usr/lib/dovecot/imap-login";

bool isExecutable(const char* path)
{
    return ::access(path, X_OK) == 0;
}

// Written beside the target and renamed over it, so Dovecot never reads half a users file or
// config; the mode is set before the rename. A failed write throws.
void writeFile(const fs::path& path, const std::string& bytes, mode_t mode)
{
    const fs::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + partial.string());
    }
    ::chmod(partial.c_str(), mode);
    fs::rename(partial, path);
}

// The whole file as bytes; empty when it cannot be opened, as for a log not written yet.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Closes the descriptor it owns when it leaves scope, so every early return in the socket helpers
// releases it; a negative value owns nothing.
class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// False when the text is not a dotted IPv4 address; the port is stored in network order.
bool toSockaddr(const std::string& address, std::uint16_t port, sockaddr_in& out)
{
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    return ::inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1;
}

// Asks the kernel for a port that is free on this address now; Dovecot binds it a moment later.
std::uint16_t freePort(const std::string& address)
{
    // Binding port 0 makes the kernel choose; the socket closes with its Fd, leaving the port free
    // but not reserved, which is why start() retries. Returns 0 on any failure.
    sockaddr_in sa;
    if (!toSockaddr(address, 0, sa))
        return 0;
    Fd s(::socket(AF_INET, SOCK_STREAM, 0));
    if (s.get() < 0 || ::bind(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return 0;
    socklen_t len = sizeof sa;
    if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

// One attempt: connect and read the first line. Empty when nothing answered.
std::string readGreeting(const std::string& address, std::uint16_t port)
{
    sockaddr_in sa;
    if (!toSockaddr(address, port, sa))
        return {};
    Fd s(::socket(AF_INET, SOCK_STREAM, 0));
    if (s.get() < 0)
        return {};
    // Each recv gives up after two seconds, so a server that accepts but never greets cannot hold
    // a poll.
    timeval tv{2, 0};
    ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return {};
    std::string line;
    char c;
    // One byte at a time, so nothing past the first line is taken; 512 bytes end a line that never
    // ends. QUIT then lets Dovecot close the session, and MSG_NOSIGNAL keeps a closed connection
    // from raising SIGPIPE.
    while (line.size() < 512 && ::recv(s.get(), &c, 1, 0) == 1) {
        line += c;
        if (c == '\n')
            break;
    }
    ::send(s.get(), "QUIT\r\n", 6, MSG_NOSIGNAL);
    return line;
}
} // namespace

DovecotFixture::DovecotFixture(std::string address, std::uint16_t port)
    : m_address(std::move(address)), m_port(port), m_fixedPort(port != 0)
{
    // mkdtemp fills in the XXXXXX in place and creates the folder with mode 0700.
    std::string pattern = (fs::temp_directory_path() / "brevkig-dovecot-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder for Dovecot");
    m_root = pattern;
    // Dovecot's unprivileged processes must reach the config, the users file and the maildirs.
    ::chmod(m_root.c_str(), 0755);
    fs::create_directories(m_root / "run");
    fs::create_directories(m_root / "state");
    fs::create_directories(m_root / "mail");
    ::chmod((m_root / "mail").c_str(), 0755);

    // As root the mail files belong to the mail user, else nobody, else uid and gid 65534;
    // otherwise everything belongs to the caller.
    if (::geteuid() == 0) {
        // Dovecot will not give mail access to uid 0; the mail processes run as a system user.
        const passwd* pw = ::getpwnam("mail");
        if (!pw)
            pw = ::getpwnam("nobody");
        m_mailUid = pw ? pw->pw_uid : 65534;
        m_mailGid = pw ? pw->pw_gid : 65534;
    } else {
        m_mailUid = ::geteuid();
        m_mailGid = ::getegid();
    }
    // Writes an empty users file, so the passwd path exists before any user is added.
    writeUsers();
}

DovecotFixture::~DovecotFixture()
{
    // The server is stopped before its folder goes; removal errors are ignored.
    stop();
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

// Empty means POP3 can run; otherwise the first missing program is named.
std::string DovecotFixture::unavailableReason()
{
    if (!isExecutable(DovecotBinary))
        return std::string("Dovecot is not installed (no ") + DovecotBinary +
               "; Debian package dovecot-core)";
    if (!isExecutable(Pop3Binary) || !isExecutable(Pop3LoginBinary))
        return std::string("Dovecot's POP3 service is not installed (no ") + Pop3Binary +
               "; Debian package dovecot-pop3d)";
    return {};
}

std::string DovecotFixture::imapUnavailableReason()
{
    // IMAP also needs the POP3 programs, since the configuration always serves POP3.
    const std::string pop3 = unavailableReason();
    if (!pop3.empty())
        return pop3;
    if (!isExecutable(ImapBinary) || !isExecutable(ImapLoginBinary))
        return std::string("Dovecot's IMAP service is not installed (no ") + ImapBinary +
               "; Debian package dovecot-imapd)";
    return {};
}

void DovecotFixture::enableImap(std::uint16_t imapPort, std::uint16_t imapsPort, std::string trashName,
                                std::vector<std::string> alsoCreate)
{
    // Stored only: the listeners and mailboxes appear in the configuration written by the next
    // start().
    m_imapPort = imapPort;
    m_imapsPort = imapsPort;
    m_trashName = std::move(trashName);
    m_alsoCreate = std::move(alsoCreate);
}

bool DovecotFixture::required()
{
    // Only the exact value 1 counts.
    const char* value = std::getenv("BREVKIG_REQUIRE_DOVECOT");
    return value && std::string(value) == "1";
}

fs::path DovecotFixture::maildir(const std::string& user) const
{
    return m_root / "mail" / user;
}

void DovecotFixture::addUser(const std::string& user, const std::string& password)
{
    // An existing user only gets the new password; its maildir is left as it is.
    for (auto& entry : m_users) {
        if (entry.first == user) {
            entry.second = password;
            writeUsers();
            return;
        }
    }
    m_users.emplace_back(user, password);
    const fs::path dir = maildir(user);
    // The empty name makes the maildir itself, then new, cur and tmp; each is owned by the mail
    // user with mode 0700, as the mail processes work in it as that user.
    for (const char* sub : {"", "new", "cur", "tmp"}) {
        fs::create_directories(dir / sub);
        ::chown((dir / sub).c_str(), m_mailUid, m_mailGid);
        ::chmod((dir / sub).c_str(), 0700);
    }
    writeUsers();
}

void DovecotFixture::writeUsers() const
{
    std::string text;
    // One line per user: name, {PLAIN} password, uid, gid, empty gecos, the maildir as home, empty
    // shell, as in ann:{PLAIN}pw:1000:1000::<root>/mail/ann::.
    for (const auto& [user, password] : m_users)
        text += user + ":{PLAIN}" + password + ":" + std::to_string(m_mailUid) + ":" +
                std::to_string(m_mailGid) + "::" + maildir(user).string() + "::\n";
    writeFile(m_root / "passwd", text, 0644);
}

void DovecotFixture::enableTls(const std::string& certFile, const std::string& keyFile, std::uint16_t tlsPort)
{
    m_certFile = certFile;
    m_keyFile = keyFile;
    m_tlsPort = tlsPort;
}

std::string DovecotFixture::addMessage(const std::string& user, const std::string& content)
{
    if (!fs::exists(maildir(user) / "new"))
        throw std::runtime_error("addMessage: no user " + user);
    // The serial rises with each message of the fixture; with serial 3 the name is
    // 1000000003.M3P<pid>.brevkig.
    ++m_messageSerial;
    // Dovecot numbers new maildir files by the time stamp at the front of their names, so a rising
    // stamp keeps the order in which the test added them.
    const std::string name = std::to_string(1000000000u + m_messageSerial) + ".M" +
                             std::to_string(m_messageSerial) + "P" + std::to_string(::getpid()) + ".brevkig";
    // Written in tmp and renamed into new, so Dovecot never lists a partial message; the owner is
    // changed before the rename.
    const fs::path staged = maildir(user) / "tmp" / name;
    writeFile(staged, content, 0600);
    ::chown(staged.c_str(), m_mailUid, m_mailGid);
    fs::rename(staged, maildir(user) / "new" / name);
    // The name is the key that flags() and messages() use for this message.
    return name;
}

std::string DovecotFixture::addMessage(const std::string& user, const std::string& content,
                                       const std::string& flags)
{
    // The message moves from new to cur with its flags in the name: flags "S" give <name>:2,S.
    const std::string name = addMessage(user, content);
    // A message a mail program has seen to lives in cur/, its flags after ":2,".
    fs::rename(maildir(user) / "new" / name, maildir(user) / "cur" / (name + ":2," + flags));
    return name;
}

std::map<std::string, std::string> DovecotFixture::flags(const std::string& user) const
{
    std::map<std::string, std::string> found;
    // Only the inbox's new and cur are read; a missing folder is skipped through the error code.
    for (const char* sub : {"new", "cur"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(maildir(user) / sub, ec)) {
            if (!entry.is_regular_file())
                continue;
            const std::string file = entry.path().filename().string();
            const std::size_t info = file.find(":2,");
            // Keyed by the name before the first colon; a file without ":2," maps to no flags.
            found[file.substr(0, file.find(':'))] = info == std::string::npos ? "" : file.substr(info + 3);
        }
    }
    return found;
}

std::map<std::string, std::string> DovecotFixture::messages(const std::string& user,
                                                            const std::string& folder) const
{
    std::map<std::string, std::string> found;
    // Maildir++: a folder is a subfolder named "." and the folder's name.
    const fs::path dir = folder.empty() ? maildir(user) : maildir(user) / ("." + folder);
    for (const char* sub : {"new", "cur"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir / sub, ec)) {
            if (!entry.is_regular_file())
                continue;
            const std::string file = entry.path().filename().string();
            // Keyed as in flags(), so the two maps share keys.
            found[file.substr(0, file.find(':'))] = readFile(entry.path());
        }
    }
    return found;
}

void DovecotFixture::enableOAuth2(std::string hs256Key, std::string issuer)
{
    m_oauth2Key = std::move(hs256Key);
    m_oauth2Issuer = std::move(issuer);
}

void DovecotFixture::writeConfig() const
{
    const std::string root = m_root.string();
    std::string loginUser = "dovenull";
    std::string internalUser = "dovecot";
    std::string chroots;
    // Not root: the login and internal users become the caller's own name, and the service blocks
    // below empty the chroots and give the listeners the caller's group.
    if (::geteuid() != 0) {
        const passwd* pw = ::getpwuid(::geteuid());
        loginUser = internalUser = pw ? pw->pw_name : "";
        const group* gr = ::getgrgid(::getegid());
        const std::string own = gr ? gr->gr_name : "";
        // Without root nothing may change user, group or root folder: all runs as the caller.
        chroots = "service pop3-login {\n  chroot =\n}\nservice imap-login {\n  chroot =\n}\n"
                  "service anvil {\n  chroot =\n}\n"
                  "service stats {\n  unix_listener stats-writer {\n    group = " +
                  own +
                  "\n  }\n}\n"
                  "service dict {\n  unix_listener dict {\n    group = " +
                  own +
                  "\n  }\n}\n"
                  "service dict-async {\n  unix_listener dict-async {\n    group = " +
                  own + "\n  }\n}\n";
    }
    // Dovecot's own default is ssl = yes: a plain-text server must say no, or clients upgrade.
    std::string tls = "ssl = no\n";
    std::string tlsListener;
    // With a certificate, TLS is on at version 1.2 or later, and POP3 also listens with TLS from
    // the first byte on m_tlsPort.
    if (!m_certFile.empty()) {
        tls = "ssl = yes\nssl_cert = <" + m_certFile + "\nssl_key = <" + m_keyFile +
              "\nssl_min_protocol = TLSv1.2\n";
        tlsListener = "  inet_listener pop3s {\n    address = " + m_address +
                      "\n    port = " + std::to_string(m_tlsPort) + "\n    ssl = yes\n  }\n";
    }
    // A log-in process serves any number of connections (service_count 0), so none is started per
    // connection; every mail process serves one log-in, so `sessions` of them wait ready.
    std::string loginProcesses;
    std::string mailProcesses;
    // With m_readySessions at 0, Dovecot's own process defaults apply.
    if (m_readySessions > 0) {
        const std::string ready = std::to_string(m_readySessions);
        loginProcesses = "  service_count = 0\n  process_min_avail = " + ready + "\n";
        mailProcesses = "service pop3 {\n  process_min_avail = " + ready + "\n}\n";
    }
    // IMAP beside POP3: STARTTLS on one port, TLS from the first byte on another, and the mailboxes
    // that a deletion looks for.
    std::string imap;
    // IMAP is served only when enableImap() gave a port; the imaps listener needs a certificate
    // too.
    if (m_imapPort != 0) {
        imap = "service imap-login {\n  inet_listener imap {\n    address = " + m_address +
               "\n    port = " + std::to_string(m_imapPort) + "\n  }\n";
        if (!m_certFile.empty())
            imap += "  inet_listener imaps {\n    address = " + m_address +
                    "\n    port = " + std::to_string(m_imapsPort) + "\n    ssl = yes\n  }\n";
        imap += "}\nnamespace inbox {\n  inbox = yes\n  separator = .\n";
        // The trash mailbox is marked \Trash and created by Dovecot itself, so a client finds it
        // by special use before any message has been moved there.
        if (!m_trashName.empty())
            imap +=
                "  mailbox \"" + m_trashName + "\" {\n    special_use = \\Trash\n    auto = create\n  }\n";
        for (const std::string& name : m_alsoCreate)
            imap += "  mailbox \"" + name + "\" {\n    auto = create\n  }\n";
        imap += "}\n";
        // When set, the capability list is written as given.
        if (!m_imapCapability.empty())
            imap += "imap_capability = " + m_imapCapability + "\n";
    }
    // Tokens beside passwords: the oauth2 passdb checks a JWT's signature, issuer and expiry itself,
    // with the key in a file under the dictionary's folder (its key path is azp/alg/kid, both
    // "default" when the token names neither). The static passdb before it decides nothing (its result
    // is passed over) and only marks a token log-in nodelay: Dovecot would otherwise hold each refusal
    // back and slow every later log-in from the address.
    std::string mechanisms = "plain";
    std::string passdbs =
        "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " + root + "/passwd\n}\n";
    if (!m_oauth2Key.empty()) {
        mechanisms = "plain xoauth2 oauthbearer";
        passdbs = "passdb {\n  driver = static\n  mechanisms = xoauth2 oauthbearer\n  args = nopassword=yes "
                  "nodelay=yes\n  result_success = continue\n  result_failure = continue\n}\n"
                  "passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  default_fields = "
                  "nodelay=yes\n  args = " +
                  root +
                  "/oauth2.conf.ext\n}\n"
                  "passdb {\n  driver = passwd-file\n  mechanisms = plain login\n  args = scheme=PLAIN "
                  "username_format=%u " +
                  root + "/passwd\n}\n";
        writeFile(m_root / "oauth2.conf.ext",
                  "introspection_mode = local\nlocal_validation_key_dict = fs:posix:prefix=" + root +
                      "/oauth2-keys/\nissuers = " + m_oauth2Issuer + "\nusername_attribute = sub\n",
                  0644);
        fs::create_directories(m_root / "oauth2-keys" / "default" / "HS256");
        // The key file holds the key base64-encoded.
        writeFile(m_root / "oauth2-keys" / "default" / "HS256" / "default",
                  QByteArray::fromStdString(m_oauth2Key).toBase64().toStdString(), 0644);
    }
    // instance_name carries the test's pid and port, which sets each fixture's instance apart.
    // log_path puts Dovecot's log beside output.log, where log() reads it, and auth_failure_delay
    // 0 answers a refused log-in at once.
    std::ostringstream conf;
    conf << "base_dir = " << root << "/run\n"
         << "state_dir = " << root << "/state\n"
         << "instance_name = brevkig-" << ::getpid() << "-" << m_port << "\n"
         << "protocols = pop3" << (m_imapPort != 0 ? " imap" : "") << "\n"
         << "listen = " << m_address << "\n"
         << tls << "disable_plaintext_auth = no\n"
         << "auth_mechanisms = " << mechanisms << "\n"
         << "log_path = " << root << "/dovecot.log\n"
         << "default_login_user = " << loginUser << "\n"
         << "default_internal_user = " << internalUser << "\n"
         << "first_valid_uid = 1\n"
         << "auth_failure_delay = 0\n"
         << "mail_location = maildir:~\n"
         << passdbs << "userdb {\n  driver = passwd-file\n  args = username_format=%u " << root
         << "/passwd\n}\n"
         << "service pop3-login {\n  inet_listener pop3 {\n    address = " << m_address
         << "\n    port = " << m_port << "\n  }\n"
         << tlsListener << loginProcesses << "}\n"
         << mailProcesses << imap << chroots;
    writeFile(m_root / "dovecot.conf", conf.str(), 0644);
}

bool DovecotFixture::launch(std::string& error)
{
    const std::string conf = (m_root / "dovecot.conf").string();
    const std::string output = (m_root / "output.log").string();
    // Taken before fork, so the child can tell whether its parent died before prctl took effect.
    const pid_t parent = ::getpid();
    // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
    const char* argv[] = {DovecotBinary, "-F", "-c", conf.c_str(), nullptr};
    // -F keeps Dovecot in the foreground, so m_pid is the server's main process itself, which
    // stop() signals and reaps.
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = std::string("fork failed: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // A test that dies without its destructor must not leave a server holding the port.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before prctl would send no signal, so the child exits instead of
        // starting an unowned server.
        if (::getppid() != parent)
            ::_exit(127);
        // stdout and stderr go to output.log, truncated at each launch, which log() shows when a
        // start fails.
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::close(fd);
        }
        ::execv(DovecotBinary, const_cast<char* const*>(argv));
        ::_exit(127);
    }
    m_pid = pid;
    return true;
}

// Runs doveadm against this fixture's configuration and waits for it; output is its stdout and
// stderr, read back from a file. True only on exit status 0; a failed exec exits 127.
bool DovecotFixture::doveadm(const std::vector<std::string>& args, std::string& output) const
{
    const std::string conf = (m_root / "dovecot.conf").string();
    const std::string out = (m_root / "doveadm.out").string();
    std::vector<const char*> argv = {"/usr/bin/doveadm", "-c", conf.c_str()};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::close(fd);
        }
        ::execv(argv[0], const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    int status = 0;
    // Retried when a signal interrupts it, so the status read is the child's.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    output = readFile(out);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool DovecotFixture::waitForGreeting(std::chrono::milliseconds bound, std::string& error)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A reaped Dovecot failed to start; m_pid is cleared so stop() signals nothing.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            error = "Dovecot exited during start-up";
            return false;
        }
        const std::string greeting = readGreeting(m_address, m_port);
        // A reply starting with +OK succeeds; any other non-empty first line fails at once, and
        // silence is retried every 20 ms until the bound.
        if (greeting.rfind("+OK", 0) == 0)
            return true;
        if (!greeting.empty()) {
            error = "unexpected greeting: " + greeting;
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    error = "Dovecot did not answer within " + std::to_string(bound.count()) + " ms";
    return false;
}

bool DovecotFixture::start(std::string& error)
{
    if (running())
        return true;
    if (!unavailableReason().empty()) {
        error = unavailableReason();
        return false;
    }
    // Another process may take a free port between our probe and Dovecot's bind: try a few.
    const int attempts = m_fixedPort ? 1 : 3;
    // A fixed port gets one attempt, a chosen one up to three, each with a new port, a rewritten
    // configuration and a new launch.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (!m_fixedPort)
            m_port = freePort(m_address);
        if (m_port == 0) {
            error = "no free port on " + m_address;
            return false;
        }
        writeConfig();
        if (!launch(error))
            return false;
        if (waitForGreeting(15s, error))
            return true;
        stop();
        // Only a bind failure in the log leads to another attempt; any other failure ends the loop
        // with its error.
        const bool portTaken = log().find("Address already in use") != std::string::npos;
        if (!portTaken || m_fixedPort)
            break;
    }
    // The error gets the address, the port and both logs.
    error += " on " + m_address + ":" + std::to_string(m_port) + "\n--- Dovecot's log ---\n" + log();
    return false;
}

void DovecotFixture::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    // Polls every 10 ms for up to 10 s after SIGTERM; a Dovecot still there then gets SIGKILL and
    // a blocking wait, so it is reaped before m_pid is cleared.
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    m_pid = -1;
}

std::string DovecotFixture::log() const
{
    // output.log, with its start-up messages, then Dovecot's own log; a missing file adds nothing.
    return readFile(m_root / "output.log") + readFile(m_root / "dovecot.log");
}
