/*
 * Plays WAV sounds named by Windows paths. resolve maps a name under the Windows media folder onto
 * a local folder. Open reads the resolved file and checks that it is a RIFF WAVE with a format
 * chunk and a non-empty data chunk before it creates the QSoundEffect. Play starts the sound
 * unless it is already playing.
 */
#include "platform/SoundPlayer.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <optional>

#include <QCoreApplication>
#include <QFile>
#include <QSoundEffect>
#include <QUrl>

#include "platform/Exception.h"

namespace
{
std::string& mediaFolderOverride()
{
    // Empty means no override; setMediaFolder swaps a new value in and returns the old one.
    static std::string folder;
    return folder;
}

bool exists(const std::string& path)
{
    return std::ifstream(path, std::ios::binary).good();
}

// The rest of the name after the Windows sound folder, or nothing when the name lies elsewhere.
std::optional<std::string> inWindowsMedia(const std::string& fileName)
{
    static const std::string folder = "c:\\windows\\media\\";
    // The name must be longer than the folder, so the folder alone gives nothing.
    if (fileName.size() <= folder.size())
        return std::nullopt;
    for (size_t i = 0; i < folder.size(); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(fileName[i])));
        // The match ignores case and accepts '/' for '\\', e.g. "C:/Windows/Media/chimes.wav"
        // gives "chimes.wav".
        if (c != folder[i] && !(folder[i] == '\\' && c == '/'))
            return std::nullopt;
    }
    std::string rest = fileName.substr(folder.size());
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return rest;
}

std::uint32_t le32(const std::string& bytes, size_t at)
{
    std::uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}
} // namespace

std::string soundplayer::setMediaFolder(std::string folder)
{
    std::swap(mediaFolderOverride(), folder);
    return folder;
}

std::string soundplayer::resolve(const std::string& fileName)
{
    const auto rest = inWindowsMedia(fileName);
    if (!rest)
        return fileName;
    if (!mediaFolderOverride().empty())
        return mediaFolderOverride() + "/" + *rest;
    // The override folder comes first, then media beside the program and then the build's folder,
    // each only if the file is there. When none has it, the result is the path beside the program,
    // or the bare rest without an application object.
    std::string besideProgram;
    if (QCoreApplication::instance())
        besideProgram =
            QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString() + "/media/" + *rest;
    if (!besideProgram.empty() && exists(besideProgram))
        return besideProgram;
#ifdef BREVKIG_MEDIA_DIR
    const std::string built = std::string(BREVKIG_MEDIA_DIR) + "/" + *rest;
    if (exists(built))
        return built;
#endif
    return besideProgram.empty() ? *rest : besideProgram;
}

bool soundplayer::isWave(const std::string& bytes)
{
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return false;
    bool format = false;
    size_t at = 12;
    // Each chunk is a 4-byte id and a 4-byte size. A size running past the end stops the walk with
    // false, as does a data chunk met before fmt.
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const std::uint64_t size = le32(bytes, at + 4);
        if (id == "fmt ")
            format = size >= 16 && at + 8 + size <= bytes.size();
        else if (id == "data")
            return format && size > 0;
        // Chunks are padded to an even length: a 7-byte chunk at 12 moves the walk to 12 + 8 + 7 +
        // 1 = 28.
        at += 8 + size + (size & 1);
    }
    return false;
}

TMediaPlayer::TMediaPlayer(TComponent* owner) : TComponent(owner)
{
}

TMediaPlayer::~TMediaPlayer()
{
    BeginDestroy();
}

void TMediaPlayer::Open()
{
    // Cleared first, so a throw below leaves the player closed and without a sound.
    m_open = false;
    m_effect.reset();
    const std::string path = soundplayer::resolve(FileName);
    QFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    if (!file.open(QIODevice::ReadOnly))
        throw Exception("Cannot open the sound file " + path);
    const std::string bytes = file.readAll().toStdString();
    if (!soundplayer::isWave(bytes))
        throw Exception("The sound file " + path + " is not a WAV sound");
    m_effect = std::make_unique<QSoundEffect>();
    m_effect->setSource(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path))));
    m_open = true;
}

void TMediaPlayer::Play()
{
    // Every request is counted, even one that cannot play.
    ++m_playRequests;
    if (!m_effect || m_effect->status() == QSoundEffect::Error)
        return;
    // QSoundEffect starts from the beginning, so a sound that has played to its end is rewound.
    if (!m_effect->isPlaying())
        m_effect->play();
}
