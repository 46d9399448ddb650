#include "check/CheckHelper.h"

#include <optional>

#include <QFileInfo>

namespace checkhelper
{
namespace
{
std::optional<std::string>& chosen()
{
    static std::optional<std::string> program;
    return program;
}

std::string found()
{
    // The running program's own folder, as the system resolved it: no path from the environment.
    const QString folder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section('/', 0, -2);
    if (folder.isEmpty())
        return {};
    for (const QString& candidate :
         {folder + QStringLiteral("/brevkig-check"), folder + QStringLiteral("/../libexec/brevkig/brevkig-check")}) {
        const QFileInfo file(candidate);
        if (file.isFile() && file.isExecutable())
            return file.canonicalFilePath().toStdString();
    }
    return {};
}
} // namespace

std::string program()
{
    if (!chosen())
        chosen() = found();
    return *chosen();
}

void setProgram(std::string path)
{
    chosen() = std::move(path);
}
} // namespace checkhelper
