/*
 * Plays WAV files for a component that loads them whole. Open resolves FileName (a name in the
 * Windows sound folder goes to the shipped sounds), reads the file, and keeps its PCM samples and
 * their layout. The first Play after that makes an output for that layout and a buffer over the
 * samples, and later plays rewind and reuse both. Tests can put in their own media folder and
 * output maker through function-local statics, and each setter hands back what it replaced.
 */
#include "platform/widgets/SoundPlayer.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sys/stat.h>

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QMediaDevices>

#include "platform/core/Exception.h"

namespace
{
// Empty until setMediaFolder sets it; resolve then looks in the shipped sounds.
std::string& mediaFolderOverride()
{
    static std::string folder;
    return folder;
}

// Empty until setOutputMaker sets it; Play then falls back to deviceOutput.
soundplayer::OutputMaker& outputMakerOverride()
{
    static soundplayer::OutputMaker maker;
    return maker;
}

// The default audio device.
class DeviceOutput : public soundplayer::Output
{
public:
    DeviceOutput(const QAudioDevice& device, const QAudioFormat& format) : m_sink(device, format) {}
    bool active() const override { return m_sink.state() == QAudio::ActiveState; }
    void stop() override { m_sink.stop(); }
    void start(QIODevice* source) override { m_sink.start(source); }

private:
    QAudioSink m_sink;
};

// Asks the default device for the wave's exact layout: 8-bit samples as unsigned bytes and 16-bit
// ones as signed, as WAV stores them. A layout the device refuses gives nothing, and nothing
// converts the samples.
std::unique_ptr<soundplayer::Output> deviceOutput(const soundplayer::Format& wanted)
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return nullptr; // no audio here: nothing to play on
    QAudioFormat format;
    format.setSampleRate(wanted.rate);
    format.setChannelCount(wanted.channels);
    format.setSampleFormat(wanted.bits == 8 ? QAudioFormat::UInt8 : QAudioFormat::Int16);
    if (!device.isFormatSupported(format))
        return nullptr;
    return std::make_unique<DeviceOutput>(device, format);
}

bool exists(const std::string& path)
{
    return std::ifstream(path, std::ios::binary).good();
}

bool isFolder(const std::string& path)
{
    struct stat st = {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The rest of the name after the Windows sound folder, or nothing when the name lies elsewhere.
std::optional<std::string> inWindowsMedia(const std::string& fileName)
{
    static const std::string folder = "c:\\windows\\media\\";
    // A name no longer than the folder has no file part. Letters compare without case, and '/'
    // stands for a backslash, so C:/Windows/Media/sub\a.wav gives sub/a.wav.
    if (fileName.size() <= folder.size())
        return std::nullopt;
    for (size_t i = 0; i < folder.size(); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(fileName[i])));
        if (c != folder[i] && !(folder[i] == '\\' && c == '/'))
            return std::nullopt;
    }
    std::string rest = fileName.substr(folder.size());
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return rest;
}

// Little-endian reads: the caller keeps at + 1 (at + 3 for le32) inside bytes.
int le16(const std::string& bytes, size_t at)
{
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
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

soundplayer::OutputMaker soundplayer::setOutputMaker(OutputMaker maker)
{
    std::swap(outputMakerOverride(), maker);
    return maker;
}

std::string soundplayer::resolve(const std::string& fileName)
{
    // The places in order: the folder set for tests, then media beside the executable when the
    // file is there, then the installed data folder when it exists, then the build tree's when the
    // file is there. Failing all, the result is the path beside the program, or the bare rest
    // (relative to the working folder) when there is no application object.
    const auto rest = inWindowsMedia(fileName);
    if (!rest)
        return fileName;
    if (!mediaFolderOverride().empty())
        return mediaFolderOverride() + "/" + *rest;
    std::string besideProgram;
    if (QCoreApplication::instance()) {
        const std::string programFolder =
            QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
        besideProgram = programFolder + "/media/" + *rest;
        if (exists(besideProgram))
            return besideProgram;
#ifdef BREVKIG_MEDIA_FROM_PROGRAM
        // An installed program keeps its sounds with the shared data, e.g. <prefix>/share/brevkig, and
        // looks nowhere else: a sound missing there is missing, whatever a build tree may hold.
        const std::string installed = programFolder + "/" + BREVKIG_MEDIA_FROM_PROGRAM;
        if (isFolder(installed))
            return installed + "/" + *rest;
#endif
    }
#ifdef BREVKIG_MEDIA_DIR
    const std::string built = std::string(BREVKIG_MEDIA_DIR) + "/" + *rest;
    if (exists(built))
        return built;
#endif
    return besideProgram.empty() ? *rest : besideProgram;
}

std::optional<soundplayer::Wave> soundplayer::parseWave(const std::string& bytes)
{
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return std::nullopt;
    std::optional<Wave> wave;
    size_t at = 12;
    // Walks the chunks after the 12-byte header, each an id and a 32-bit little-endian size. The
    // first data chunk ends the walk, and chunks after it go unread.
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        // Held in 64 bits, so body + size cannot wrap before it is checked against the length.
        const std::uint64_t size = le32(bytes, at + 4);
        const size_t body = at + 8;
        if (body + size > bytes.size())
            return std::nullopt;
        if (id == "fmt ") {
            if (size < 16)
                return std::nullopt;
            const int format = le16(bytes, body);
            const int channels = le16(bytes, body + 2);
            const auto rate = le32(bytes, body + 4);
            // Offset 14 of the format chunk holds the bits per sample; the byte rate and block
            // alignment before it are not read.
            const int bits = le16(bytes, body + 14);
            if (format != 1 || channels < 1 || channels > 8 || rate < 1000 || rate > 192000 ||
                (bits != 8 && bits != 16))
                return std::nullopt;
            wave = Wave{static_cast<int>(rate), channels, bits, {}};
        } else if (id == "data") {
            // A data chunk that comes before any format chunk, or one that is empty, fails the
            // whole file.
            if (!wave || size == 0)
                return std::nullopt;
            wave->samples = bytes.substr(body, size);
            return wave;
        }
        // Chunks are padded to an even length: a 7-byte body starting at 20 puts the next chunk at
        // 28.
        at = body + size + (size & 1);
    }
    return std::nullopt;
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
    // Cleared first, so a failed Open leaves nothing to play. The output goes before the buffer it
    // reads from, and the next Play makes an output for the new layout.
    m_open = false;
    m_output.reset();
    m_buffer.reset();
    const std::string path = soundplayer::resolve(FileName);
    QFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    if (!file.open(QIODevice::ReadOnly))
        throw Exception("Cannot open the sound file " + path);
    auto wave = soundplayer::parseWave(file.readAll().toStdString());
    if (!wave)
        throw Exception("The sound file " + path + " is not a WAV sound");
    m_samples = std::move(wave->samples);
    m_rate = wave->rate;
    m_channels = wave->channels;
    m_bits = wave->bits;
    m_open = true;
}

void TMediaPlayer::Play()
{
    if (!m_open)
        return;
    // The output and its buffer are made together and kept until the next Open.
    if (!m_output) {
        const soundplayer::Format format{m_rate, m_channels, m_bits};
        m_output = outputMakerOverride() ? outputMakerOverride()(format) : deviceOutput(format);
        if (!m_output)
            return; // nothing to play on, and nothing to report
        m_buffer = std::make_unique<QBuffer>();
        m_buffer->setData(QByteArray::fromStdString(m_samples));
        m_buffer->open(QIODevice::ReadOnly);
    }
    if (m_output->active())
        return; // still playing: it goes on
    // A sound that has played to its end is rewound first.
    m_output->stop();
    // The samples play again from their first byte.
    m_buffer->seek(0);
    m_output->start(m_buffer.get());
}
