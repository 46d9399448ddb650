#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/widgets/SoundPlayer.h"

// Stands in for the audio device while it lives: a player that starts its sound hands it to an output
// that records the format and the samples it was given from where the source stood, and plays it
// through at once (it reads the source to its end), as a short sound would have ended by the next play.
class RecordedSounds
{
public:
    struct Start
    {
        soundplayer::Format format;
        std::string samples;
    };

    RecordedSounds();
    ~RecordedSounds();
    RecordedSounds(const RecordedSounds&) = delete;
    RecordedSounds& operator=(const RecordedSounds&) = delete;

    // Every start of every player, in order.
    std::vector<Start> starts() const;
    // Makes every output report that it is still playing (true) or has finished.
    void setPlaying(bool playing);

    struct State;

private:
    std::shared_ptr<State> m_state; // shared with outputs that may outlive the stand-in
    soundplayer::OutputMaker m_previous;
};
