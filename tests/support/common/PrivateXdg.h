#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "tests/support/common/ScopedVariable.h"

// A private set of the freedesktop folders (config home, one config dir, data home, one data dir), set
// in XDG_CONFIG_HOME, XDG_CONFIG_DIRS, XDG_DATA_HOME and XDG_DATA_DIRS for the object's lifetime (and
// XDG_CURRENT_DESKTOP cleared), so that nothing of the machine's own applications is seen; with a
// recording program that stands for a mail program.
class PrivateXdg
{
public:
    PrivateXdg();
    bool valid() const { return m_root.isValid(); }

    QString configHome() const { return at("config"); }
    QString configDir() const { return at("config-dir"); }
    QString dataHome() const { return at("data"); }
    QString dataDir() const { return at("data-dir"); }
    // A folder for programs, put in front of PATH.
    QString bin() const { return at("bin"); }

    // Writes a file under the root (folders made as needed), e.g. "data/applications/a.desktop".
    void write(const QString& relative, const std::string& text) const;
    // Makes an executable shell script in bin().
    QString program(const QString& name, const std::string& script) const;

    // The recording program (in bin()): each start writes its arguments, one a line, to its marker file.
    QString recorder() const { return m_recorder; }
    // What the recorder was given at its last start, once it has written it; nullopt before.
    std::optional<QStringList> recorded() const;

private:
    QString at(const char* name) const { return m_root.path() + QLatin1Char('/') + QLatin1String(name); }

    QTemporaryDir m_root;
    QString m_recorder;
    std::unique_ptr<ScopedVariable> m_variables[6];
};
