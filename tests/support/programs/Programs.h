#pragma once

// Other programs run from a test: tools that check files (desktop-file-validate, appstreamcli, cmake,
// dpkg-deb) and the program itself. Every wait is bounded, and a program left running is killed.

#include <memory>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct Ran
{
    bool finished = false; // within the bound, by itself
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the program to its end (killed after boundMs) while the test's events go on being processed.
Ran runProgram(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
               const QString& folder = {}, int boundMs = 60000);

// A program started in the background, killed (SIGKILL) and reaped when the object goes.
class RunningProgram
{
public:
    RunningProgram(const QString& program, const QStringList& arguments,
                   const QProcessEnvironment& environment, const QString& folder = {});
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool started() const;
    bool running() const;
    qint64 pid() const;
    // Ends it with SIGKILL, as a crash would, and waits until it is gone.
    void kill();
    // Asks it to end with SIGTERM and waits (bounded) until it has: whether it ended by itself, with
    // exit code 0.
    bool terminate(int boundMs = 30000);
    // Waits (bounded) until it has ended by itself; whether it has.
    bool waitFinished(int boundMs = 30000);
    // Its exit code once it has ended by itself; -1 while it runs or when a signal ended it.
    int exitCode() const;
    // Its standard error so far.
    QByteArray err();

private:
    std::unique_ptr<QProcess> m_process;
};
