/*
 * Builds a temporary tree with config, config-dir, data, data-dir and bin folders, points the XDG
 * variables and PATH at it through scoped variables, and writes a recorder script into bin. The
 * scoped variables live in the object's array, so each one goes back to its earlier value when the
 * object is destroyed. recorded reads back what the recorder last wrote.
 */
#include "tests/support/common/PrivateXdg.h"

#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QFileInfo>

PrivateXdg::PrivateXdg()
{
    for (const char* name : {"config", "config-dir", "data", "data-dir", "bin"})
        QDir(m_root.path()).mkpath(QLatin1String(name));
    // PATH is read before the override below replaces it; when it is unset, /usr/bin:/bin is
    // appended after bin instead.
    const char* path = std::getenv("PATH");
    m_variables[0] = std::make_unique<ScopedVariable>("XDG_CONFIG_HOME", configHome().toStdString());
    m_variables[1] = std::make_unique<ScopedVariable>("XDG_CONFIG_DIRS", configDir().toStdString());
    m_variables[2] = std::make_unique<ScopedVariable>("XDG_DATA_HOME", dataHome().toStdString());
    m_variables[3] = std::make_unique<ScopedVariable>("XDG_DATA_DIRS", dataDir().toStdString());
    m_variables[4] = std::make_unique<ScopedVariable>("XDG_CURRENT_DESKTOP", std::nullopt);
    m_variables[5] = std::make_unique<ScopedVariable>("PATH", bin().toStdString() + ":" +
                                                                  std::string(path ? path : "/usr/bin:/bin"));
    // Written whole, then moved in place, so that a reader never sees half of it.
    m_recorder = program(QStringLiteral("recorder"),
                         "out='" + at("recorded").toStdString() +
                             "'\n"
                             ": > \"$out.part\"\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.part\"; done\n"
                             "mv \"$out.part\" \"$out\"\n");
}

void PrivateXdg::write(const QString& relative, const std::string& text) const
{
    const QString path = m_root.path() + QLatin1Char('/') + relative;
    // Makes the parent folders of a nested relative path first; a file that cannot be opened is
    // silently not written.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.data(), static_cast<qint64>(text.size()));
}

QString PrivateXdg::program(const QString& name, const std::string& script) const
{
    const QString path = bin() + QLatin1Char('/') + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const std::string text = "#!/bin/sh\n" + script;
        file.write(text.data(), static_cast<qint64>(text.size()));
        // Owner-only permissions including execute, so the script can be started by name through
        // the PATH set above.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return path;
}

std::optional<QStringList> PrivateXdg::recorded() const
{
    QFile file(at("recorded"));
    // The file appears only through the recorder's final mv, so a missing file means no run has
    // finished yet.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringList args = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    args.removeLast(); // after the last line end
    return args;
}
