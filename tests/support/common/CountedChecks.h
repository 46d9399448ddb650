#pragma once

#include <algorithm>
#include <filesystem>
#include <string>

#include <QTemporaryDir>

#include "check/CheckHelper.h"
#include "check/ForkServer.h"
#include "tests/support/common/TestFiles.h"

// For its lifetime, the accounts' checks are counted as they start: each runs in a helper of its own,
// started through a script that notes the start and becomes the helper. A count that does not hang on
// seeing a helper among the test's children before it has ended and been reaped. The helpers are spawned
// meanwhile, each through the script, as they are where no fork server runs: a forked one runs no script.
class CountedChecks
{
public:
    CountedChecks()
        : m_before(checkhelper::program()), m_log(m_folder.filePath(QStringLiteral("started")).toStdString())
    {
        const std::string script = m_folder.filePath(QStringLiteral("counted-check")).toStdString();
        writeFile(script, "#!/bin/sh\necho >> '" + m_log + "'\nexec '" + m_before + "' \"$@\"\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        checkhelper::setProgram(script);
        forkservers::setEnabled(false);
    }
    ~CountedChecks()
    {
        forkservers::setEnabled(true);
        checkhelper::setProgram(m_before);
    }
    CountedChecks(const CountedChecks&) = delete;
    CountedChecks& operator=(const CountedChecks&) = delete;

    bool valid() const { return m_folder.isValid() && !m_before.empty(); }
    int started() const
    {
        const std::string log = std::filesystem::exists(m_log) ? readFile(m_log) : std::string();
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }

private:
    QTemporaryDir m_folder;
    std::string m_before;
    std::string m_log;
};
