#pragma once

// One account's check in a helper process, seen from the program: the order goes out, and the
// helper's lines, log-in, questions and result come in through the event loop as they come. A helper
// that ends without a result, breaks the protocol, or is silent for longer than its patience (outside
// an open question) has failed: it is killed, and its account's failure is kEndedUnexpectedly. A helper
// is a boundary: what it says is held to what its order allows (its account's server, a fingerprint of
// the store's form, no more lines than the order lists).
//
// A watch (a WatchOrder) is such a helper that lives on: each of its states is lines and then a Listed
// or a Failed, told through `state`, until it says NoIdle or its channel ends; it is never taken to
// hang (its deadlines toward its server are its own), and it asks nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <QSocketNotifier>
#include <QTimer>

#include "check/CheckProtocol.h"
#include "check/HelperProcess.h"

inline constexpr char kEndedUnexpectedly[] = "The check ended unexpectedly.";

class HelperCheck
{
public:
    struct Events
    {
        std::function<void(const checkprotocol::Line&)> line;
        std::function<void(const checkprotocol::LoggedIn&)> loggedIn;
        // A question is open: question() holds it until answer().
        std::function<void()> question;
        std::function<void(const std::string& server)> stlsOffered;
        // The result is in, or the helper has failed.
        std::function<void()> ended;
        // A watch's state is whole: its lines came before.
        std::function<void(const std::variant<checkprotocol::Listed, checkprotocol::Failed>&)> state;
    };
    using Outcome = std::variant<checkprotocol::Listed, checkprotocol::Failed>;

    // Starts the helper and sends it the order; `server` is the "host:port" that the account's
    // certificates and STLS are known by, which is all a helper may ask or tell of. patience: the
    // longest silence that is not a hang. A helper that cannot be started has failed at once (done()).
    HelperCheck(const std::string& program, const checkprotocol::AccountOrder& order, std::string server,
                std::chrono::milliseconds patience, Events events);
    // Starts a watch of the account.
    HelperCheck(const std::string& program, const checkprotocol::WatchOrder& order, std::string server,
                Events events);
    ~HelperCheck();
    HelperCheck(const HelperCheck&) = delete;
    HelperCheck& operator=(const HelperCheck&) = delete;

    bool done() const { return m_outcome.has_value(); }
    // A watch that ended because its server does not list IDLE.
    bool noIdle() const { return m_noIdle; }
    // Set once done.
    const Outcome& outcome() const { return *m_outcome; }
    Outcome takeOutcome() { return std::move(*m_outcome); }
    const std::optional<checkprotocol::Question>& question() const { return m_question; }
    // The user's answer to the open question.
    void answer(bool trust);
    // Ends the helper at once, without a result (the program closes or sleeps).
    void kill() noexcept;
    // The process, while it runs or has yet to be reaped; none after kill().
    std::unique_ptr<HelperProcess> takeProcess();
    pid_t pid() const { return m_process ? m_process->pid() : -1; }

private:
    void start(const std::string& program, const checkprotocol::ToHelper& order);
    void startHangTimer();
    // A Listed or Failed: a check's result, or a watch's state.
    void endState(Outcome outcome);
    // No more reading, writing or waiting for a hang.
    void quiet() noexcept;
    void readAvailable();
    void writePending();
    void handle(checkprotocol::FromHelper message);
    // The helper broke off, or broke the protocol: it is killed and its account fails.
    void failUnexpectedly(const std::string& why);
    void finish(Outcome outcome);
    void send(const checkprotocol::ToHelper& message);

    std::string m_server;
    bool m_mayAsk = true;
    bool m_watch = false;
    bool m_noIdle = false;
    // The lines the order allows, and those sent so far.
    std::int64_t m_mostLines = 0;
    std::int64_t m_lines = 0;
    std::chrono::milliseconds m_patience;
    Events m_events;
    std::unique_ptr<HelperProcess> m_process;
    std::unique_ptr<QSocketNotifier> m_readable;
    std::unique_ptr<QSocketNotifier> m_writable;
    QTimer m_hang;
    std::string m_out;
    checkprotocol::FrameReader m_reader;
    bool m_greeted = false;
    std::optional<checkprotocol::Question> m_question;
    std::optional<Outcome> m_outcome;
};
