/*
 * Derives a fixed-length hex name for a folder from a SHA-256 of its resolved path.
 */
#include "platform/core/FolderHash.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

std::string folderHash(const std::string& folder)
{
    const QString name = QFile::decodeName(QByteArray::fromStdString(folder));
    QString canonical = QFileInfo(name).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist.
    if (canonical.isEmpty())
        canonical = QFileInfo(name).absoluteFilePath();
    return QCryptographicHash::hash(QFile::encodeName(canonical), QCryptographicHash::Sha256)
        .toHex()
        .left(32)
        .toStdString();
}
