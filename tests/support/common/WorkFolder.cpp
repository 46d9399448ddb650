/*
 * Makes a fresh temporary folder the current folder, when one could be made, and restores the
 * previous folder on destruction; files() lists its files, hidden ones included.
 */
#include "tests/support/common/WorkFolder.h"

#include <QDir>

WorkFolder::WorkFolder() : m_previous(QDir::currentPath())
{
    if (m_dir.isValid())
        QDir::setCurrent(m_dir.path());
}

WorkFolder::~WorkFolder()
{
    QDir::setCurrent(m_previous);
}

std::vector<std::string> WorkFolder::files() const
{
    std::vector<std::string> names;
    for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System))
        names.push_back(name.toStdString());
    return names;
}
