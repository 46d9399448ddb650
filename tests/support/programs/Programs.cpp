/*
 * Starts other programs as QProcess objects and waits for them while the test's event loop keeps
 * running. runProgram runs one to its end and collects its output, and RunningProgram holds one in
 * the background. Both go through start, and each wait is bounded by eventually or by a 10-second
 * waitForFinished.
 */
#include "tests/support/programs/Programs.h"

#include "tests/support/common/Eventually.h"

namespace
{
std::unique_ptr<QProcess> start(const QString& program, const QStringList& arguments,
                                const QProcessEnvironment& environment, const QString& folder)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessEnvironment(environment);
    if (!folder.isEmpty())
        process->setWorkingDirectory(folder);
    process->start();
    // Waiting for the start lets callers read error() at once: FailedToStart means the program
    // could not be launched.
    process->waitForStarted(10000);
    return process;
}
} // namespace

Ran runProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
               const QString& folder, int boundMs)
{
    const std::unique_ptr<QProcess> process = start(program, arguments, environment, folder);
    Ran ran;
    // A program that never started gives finished false, exit code -1 and no output.
    if (process->error() == QProcess::FailedToStart)
        return ran;
    // The test's own event loop keeps running meanwhile: the program may talk to the test.
    ran.finished = eventually([&] { return process->state() == QProcess::NotRunning; }, boundMs);
    if (!ran.finished) {
        // Killing and reaping here leaves exitStatus as CrashExit, so the exit code below becomes
        // -1.
        process->kill();
        process->waitForFinished(10000);
    }
    // A program ended by a signal, including one killed after the bound, reports -1 rather than
    // its exit code.
    ran.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    ran.out = process->readAllStandardOutput();
    ran.err = process->readAllStandardError();
    return ran;
}

RunningProgram::RunningProgram(const QString& program, const QStringList& arguments,
                               const QProcessEnvironment& environment, const QString& folder)
    : m_process(start(program, arguments, environment, folder))
{
}

RunningProgram::~RunningProgram()
{
    // A program still running when the object is destroyed is killed and reaped here.
    kill();
}

bool RunningProgram::started() const
{
    return m_process->error() != QProcess::FailedToStart;
}

bool RunningProgram::running() const
{
    return m_process->state() == QProcess::Running;
}

qint64 RunningProgram::pid() const
{
    return m_process->processId();
}

void RunningProgram::kill()
{
    // If it has already ended, there is nothing to kill and no wait.
    if (m_process->state() == QProcess::NotRunning)
        return;
    m_process->kill();
    m_process->waitForFinished(10000);
}

bool RunningProgram::terminate(int boundMs)
{
    if (m_process->state() == QProcess::NotRunning)
        return false;
    m_process->terminate();
    const bool ended = eventually([&] { return m_process->state() == QProcess::NotRunning; }, boundMs);
    // True only for a clean end: within the bound, not by a signal, and with exit code 0. A
    // program that ignores SIGTERM gives false and keeps running until kill.
    return ended && m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
}

bool RunningProgram::waitFinished(int boundMs)
{
    return eventually([&] { return m_process->state() == QProcess::NotRunning; }, boundMs);
}

int RunningProgram::exitCode() const
{
    if (m_process->state() != QProcess::NotRunning || m_process->exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process->exitCode();
}

QByteArray RunningProgram::err()
{
    // Each call returns only what arrived since the last read, since readAllStandardError empties
    // its buffer.
    return m_process->readAllStandardError();
}
