#include "check/HelperCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/socket.h>

#include "net/CertificateTrust.h"

namespace
{
// Beside its messages' lines a check shows the line of the older messages not shown (or the one of no
// messages), and one more for a listing cut short by its size.
constexpr std::int64_t kLinesBesideMessages = 2;
} // namespace

HelperCheck::HelperCheck(const std::string& program, const checkprotocol::AccountOrder& order,
                         std::string server, std::chrono::milliseconds patience, Events events)
    : m_server(std::move(server)), m_mayAsk(order.unaskedCertificateFailure.empty()),
      m_mostLines(std::max<std::int64_t>(order.mostListed, 0) + kLinesBesideMessages), m_patience(patience),
      m_events(std::move(events))
{
    start(program, order);
}

HelperCheck::HelperCheck(const std::string& program, const checkprotocol::WatchOrder& order,
                         std::string server, Events events)
    : m_server(std::move(server)), m_mayAsk(false), m_watch(true),
      m_mostLines(std::max<std::int64_t>(order.account.mostListed, 0) + kLinesBesideMessages), m_patience(0),
      m_events(std::move(events))
{
    start(program, order);
}

void HelperCheck::start(const std::string& program, const checkprotocol::ToHelper& order)
{
    m_hang.setSingleShot(true);
    QObject::connect(&m_hang, &QTimer::timeout, [this] { failUnexpectedly("silent for too long"); });
    try {
        m_process = std::make_unique<HelperProcess>(program);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brevkig: the check helper %s cannot start: %s\n", program.c_str(), e.what());
        m_outcome = checkprotocol::Failed{kEndedUnexpectedly, FailureUrgency::AtOnce};
        return;
    }
    m_readable = std::make_unique<QSocketNotifier>(m_process->socket(), QSocketNotifier::Read);
    QObject::connect(m_readable.get(), &QSocketNotifier::activated, [this] { readAvailable(); });
    m_writable = std::make_unique<QSocketNotifier>(m_process->socket(), QSocketNotifier::Write);
    m_writable->setEnabled(false);
    QObject::connect(m_writable.get(), &QSocketNotifier::activated, [this] { writePending(); });
    startHangTimer();
    try {
        send(checkprotocol::Hello{});
        send(order);
    } catch (const std::exception& e) {
        // An order past the most a frame holds: failed before anyone heard of it, as a start that failed.
        std::fprintf(stderr, "brevkig: the order for a check helper cannot go out: %s\n", e.what());
        kill();
        m_outcome = checkprotocol::Failed{kEndedUnexpectedly, FailureUrgency::AtOnce};
    }
}

void HelperCheck::startHangTimer()
{
    // A watch waits on its server as long as the server is quiet: its channel's end is its failure.
    if (!m_watch)
        m_hang.start(m_patience);
}

HelperCheck::~HelperCheck()
{
    kill();
}

void HelperCheck::quiet() noexcept
{
    // The notifiers stay until this ends: one may be the sender of the signal that got here.
    m_hang.stop();
    if (m_readable)
        m_readable->setEnabled(false);
    if (m_writable)
        m_writable->setEnabled(false);
}

void HelperCheck::kill() noexcept
{
    quiet();
    m_process.reset();
}

std::unique_ptr<HelperProcess> HelperCheck::takeProcess()
{
    quiet();
    return std::move(m_process);
}

void HelperCheck::send(const checkprotocol::ToHelper& message)
{
    if (m_out.empty())
        m_out = checkprotocol::encode(message);
    else
        m_out += checkprotocol::encode(message);
    writePending();
}

void HelperCheck::writePending()
{
    if (!m_process)
        return;
    while (!m_out.empty()) {
        const ssize_t n = ::send(m_process->socket(), m_out.data(), m_out.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            // The helper is gone; what it said before that is read first, then its end is seen.
            m_out.clear();
            break;
        }
        m_out.erase(0, static_cast<std::size_t>(n));
    }
    // An order may have held an account's whole earlier listing: what it took is given back once sent.
    if (m_out.empty())
        m_out = std::string();
    if (m_writable)
        m_writable->setEnabled(!m_out.empty());
}

void HelperCheck::readAvailable()
{
    char buffer[16384];
    while (m_process && !done()) {
        const ssize_t n = ::recv(m_process->socket(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            failUnexpectedly(n == 0 ? "the helper ended without a result" : "the helper's channel failed");
            return;
        }
        // Any frame shows the helper alive; a frame cut short counts too, as its bytes still come.
        if (!m_question)
            startHangTimer();
        m_reader.append(std::string_view(buffer, static_cast<std::size_t>(n)));
        try {
            while (!done()) {
                std::optional<std::string> payload = m_reader.next();
                if (!payload)
                    break;
                handle(checkprotocol::decodeFromHelper(*payload));
            }
        } catch (const checkprotocol::ProtocolError& e) {
            failUnexpectedly(e.what());
            return;
        }
    }
}

void HelperCheck::handle(checkprotocol::FromHelper message)
{
    const bool hello = std::holds_alternative<checkprotocol::Hello>(message);
    if (hello == m_greeted)
        throw checkprotocol::ProtocolError(hello ? "a second Hello" : "no Hello first");
    if (auto* version = std::get_if<checkprotocol::Hello>(&message)) {
        if (version->version != checkprotocol::kVersion)
            throw checkprotocol::ProtocolError("the helper speaks version " +
                                               std::to_string(version->version));
        m_greeted = true;
    } else if (auto* line = std::get_if<checkprotocol::Line>(&message)) {
        if (++m_lines > m_mostLines)
            throw checkprotocol::ProtocolError("more lines than the order lists");
        if (m_events.line)
            m_events.line(*line);
    } else if (auto* loggedIn = std::get_if<checkprotocol::LoggedIn>(&message)) {
        if (m_events.loggedIn)
            m_events.loggedIn(*loggedIn);
    } else if (auto* question = std::get_if<checkprotocol::Question>(&message)) {
        // A helper asks of its own account's server only, one question at a time, and never in a check
        // that nobody watches; the answer is written to the store as "server fingerprint".
        if (m_question || question->server != m_server)
            throw checkprotocol::ProtocolError("a question out of turn");
        if (!certtrust::isFingerprint(question->sha256))
            throw checkprotocol::ProtocolError("a question with no fingerprint");
        if (!m_mayAsk) {
            send(checkprotocol::Answer{false});
            return;
        }
        m_hang.stop();
        m_question = std::move(*question);
        if (m_events.question)
            m_events.question();
    } else if (auto* offered = std::get_if<checkprotocol::StlsOffered>(&message)) {
        if (offered->server != m_server)
            throw checkprotocol::ProtocolError("STLS offered by another server");
        if (m_events.stlsOffered)
            m_events.stlsOffered(offered->server);
    } else if (auto* listed = std::get_if<checkprotocol::Listed>(&message)) {
        if (listed->count < 0)
            throw checkprotocol::ProtocolError("a count below zero");
        endState(std::move(*listed));
    } else if (auto* failed = std::get_if<checkprotocol::Failed>(&message)) {
        endState(std::move(*failed));
    } else if (std::holds_alternative<checkprotocol::NoIdle>(message)) {
        if (!m_watch)
            throw checkprotocol::ProtocolError("a watch's message from a check");
        m_noIdle = true;
        finish(checkprotocol::Listed{0});
    }
    // Alive: the timer above is all it is for.
}

void HelperCheck::endState(Outcome outcome)
{
    if (!m_watch) {
        finish(std::move(outcome));
        return;
    }
    // A watch's state is whole: the next one has its own lines.
    m_lines = 0;
    if (m_events.state)
        m_events.state(outcome);
}

void HelperCheck::answer(bool trust)
{
    if (!m_question || done())
        return;
    m_question.reset();
    send(checkprotocol::Answer{trust});
    startHangTimer();
}

void HelperCheck::failUnexpectedly(const std::string& why)
{
    if (done())
        return;
    std::fprintf(stderr, "brevkig: a check helper failed: %s\n", why.c_str());
    kill();
    finish(checkprotocol::Failed{kEndedUnexpectedly, FailureUrgency::AtOnce});
}

void HelperCheck::finish(Outcome outcome)
{
    m_question.reset();
    m_outcome = std::move(outcome);
    // The helper leaves by itself once its result is out; nothing more is read from it.
    quiet();
    if (m_events.ended)
        m_events.ended();
}
