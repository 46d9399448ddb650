/*
 * Runs the reference script under python3 for one account and turns its output into timed results.
 * The account's host, port, user, password, the run count and the CA file go to the script as
 * arguments, and its standard output is read as groups of three numbers, one group per run.
 */
#include "bench/ReferenceClient.h"

#include <sstream>
#include <stdexcept>

#include <QProcess>
#include <QStringList>

std::vector<TimedCheck> runReferenceChecks(const std::string& script, const BenchAccount& account, int runs)
{
    QProcess python;
    python.setProcessChannelMode(QProcess::SeparateChannels);
    // Arguments go to the program directly, never through a shell.
    python.start(QStringLiteral("python3"),
                 {QString::fromStdString(script), QString::fromStdString(account.host),
                  QString::number(account.port), QString::fromStdString(account.user),
                  QString::fromStdString(account.password), QString::number(runs),
                  QString::fromStdString(account.caFile)});
    if (!python.waitForStarted(10000))
        throw std::runtime_error("python3 does not start");
    // Allows up to ten minutes for all runs; a timeout, a crash or a non-zero exit throws with the
    // client's standard error.
    if (!python.waitForFinished(600000) || python.exitStatus() != QProcess::NormalExit ||
        python.exitCode() != 0)
        throw std::runtime_error("the reference client failed: " +
                                 python.readAllStandardError().toStdString());
    std::istringstream out(python.readAllStandardOutput().toStdString());
    std::vector<TimedCheck> results;
    TimedCheck run;
    // Reads seconds, lines and processor seconds in turn, stopping at the first value that does
    // not parse. A short output fails the count check: runs 3 with two groups reports 2 of 3.
    while (out >> run.seconds >> run.lines >> run.cpuSeconds)
        results.push_back(run);
    if (static_cast<int>(results.size()) != runs)
        throw std::runtime_error("the reference client reported " + std::to_string(results.size()) + " of " +
                                 std::to_string(runs) + " runs");
    return results;
}
