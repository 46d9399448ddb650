#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Component.h"

class QBuffer;
class QIODevice;

namespace soundplayer
{
// How the samples of a sound are laid out.
struct Format
{
    int rate;
    int channels;
    int bits; // 8 or 16
};

// Where a player's sound goes: the audio device, or what a test puts in its place.
class Output
{
public:
    virtual ~Output() = default;
    // Whether it is still playing what it was last started with.
    virtual bool active() const = 0;
    virtual void stop() = 0;
    // Plays the samples that `source` holds from its current position on.
    virtual void start(QIODevice* source) = 0;
};

// Makes the output for sounds of a format, or nothing when nothing here can play them.
using OutputMaker = std::function<std::unique_ptr<Output>(const Format&)>;
} // namespace soundplayer

// The multimedia player bound to one sound file. The Windows sound folder (C:\WINDOWS\MEDIA\)
// stands for the folder of sounds that the program ships: "media" beside the executable, the
// installed data folder relative to it (../share/brevkig), or the build tree's when the program runs
// from there.
class TMediaPlayer : public TComponent
{
public:
    explicit TMediaPlayer(TComponent* owner = nullptr);
    ~TMediaPlayer() override;

    std::string FileName;

    // Opens FileName. Raises Exception when the file is missing, unreadable or not a WAV sound.
    void Open();
    bool IsOpen() const { return m_open; }
    // Plays the sound from its start; a sound still playing goes on. Reports nothing when it can't
    // play (no sound opened, no audio device).
    void Play();

private:
    std::string m_samples;
    int m_rate = 0;
    int m_channels = 0;
    int m_bits = 0;
    // Made at the first play, on the audio device there is then.
    std::unique_ptr<QBuffer> m_buffer;
    std::unique_ptr<soundplayer::Output> m_output;
    bool m_open = false;
};

namespace soundplayer
{
// The local path of a sound file name: names in the Windows sound folder are looked up in the shipped
// sounds; any other name is used as it is.
std::string resolve(const std::string& fileName);
struct Wave
{
    int rate;
    int channels;
    int bits; // 8 or 16
    std::string samples;
};
// The PCM sound in a RIFF WAVE file (8 or 16 bits, a format chunk before a data chunk that is not
// empty), or nothing.
std::optional<Wave> parseWave(const std::string& bytes);
inline bool isWave(const std::string& bytes)
{
    return parseWave(bytes).has_value();
}
// Makes the Windows sound folder stand for the given folder (an empty text goes back to the shipped
// sounds); returns the folder set before. For tests.
std::string setMediaFolder(std::string folder);
// Makes the outputs of later first plays with `maker` (an empty one goes back to the default audio
// device); returns the maker set before. For tests, which have no audio device to hear.
OutputMaker setOutputMaker(OutputMaker maker);
} // namespace soundplayer
