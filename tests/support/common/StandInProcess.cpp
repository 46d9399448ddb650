#include "tests/support/common/StandInProcess.h"

#include <algorithm>

#include <QByteArray>

#include "tests/support/common/Eventually.h"

StandInProcess::StandInProcess(const std::string& script, const QStringList& arguments)
    : m_process(std::make_unique<QProcess>())
{
    // When BREVKIG_SOURCE_DIR is unset, the path begins with "/tests".
    const QString path = QString::fromLocal8Bit(qgetenv("BREVKIG_SOURCE_DIR")) +
                         QStringLiteral("/tests/support/desktop/") + QString::fromStdString(script);
    // Its errors go where the test's go.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The system's own: GLib's bindings are installed for it, whatever python3 comes first on the path.
    m_process->start(QStringLiteral("/usr/bin/python3"), QStringList{path} + arguments);
    // started() stays false when the process does not start within 10 s or "ready" does not arrive
    // within 30 s.
    m_started = m_process->waitForStarted(10000) && waitFor("ready", 1, 30000);
}

StandInProcess::~StandInProcess()
{
    m_process->kill();
    m_process->waitForFinished(10000);
}

void StandInProcess::send(const std::string& command)
{
    m_process->write(QByteArray::fromStdString(command + "\n"));
    m_process->waitForBytesWritten(10000);
}

// A trailing piece without a newline waits in m_partial until the rest arrives. For example, "rea"
// then "dy\n" gives the single line "ready".
void StandInProcess::read()
{
    m_partial += m_process->readAllStandardOutput().toStdString();
    for (std::size_t end; (end = m_partial.find('\n')) != std::string::npos;) {
        m_lines.push_back(m_partial.substr(0, end));
        m_partial.erase(0, end + 1);
    }
}

int StandInProcess::count(const std::string& line)
{
    read();
    return static_cast<int>(std::count(m_lines.begin(), m_lines.end(), line));
}

bool StandInProcess::waitFor(const std::string& line, int times, int boundMs)
{
    return eventually([&] { return count(line) >= times; }, boundMs);
}

std::vector<std::string> StandInProcess::lines()
{
    read();
    return m_lines;
}
