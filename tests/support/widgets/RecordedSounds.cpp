/*
 * Replaces the sound player's output maker with one that makes RecordingOutput objects. Each
 * records its starts into a State shared with RecordedSounds and reports the playing flag that
 * setPlaying sets; the destructor puts the previous maker back.
 */
#include "tests/support/widgets/RecordedSounds.h"

#include <QIODevice>

struct RecordedSounds::State
{
    std::vector<Start> starts;
    bool playing = false;
};

namespace
{
class RecordingOutput : public soundplayer::Output
{
public:
    // Each output keeps the format it was made for and shares ownership of the State, so the
    // record lives as long as any output.
    RecordingOutput(std::shared_ptr<RecordedSounds::State> state, const soundplayer::Format& format)
        : m_state(std::move(state)), m_format(format)
    {
    }
    bool active() const override { return m_state->playing; }
    // stop does nothing, since a recorded sound has no playback to end.
    void stop() override {}
    void start(QIODevice* source) override
    {
        // readAll takes the source from its current position to its end, leaving it at its end.
        m_state->starts.push_back({m_format, source->readAll().toStdString()});
    }

private:
    std::shared_ptr<RecordedSounds::State> m_state;
    soundplayer::Format m_format;
};
} // namespace

RecordedSounds::RecordedSounds() : m_state(std::make_shared<State>())
{
    // The lambda captures the shared State rather than this.
    m_previous = soundplayer::setOutputMaker([state = m_state](const soundplayer::Format& format) {
        return std::make_unique<RecordingOutput>(state, format);
    });
}

RecordedSounds::~RecordedSounds()
{
    soundplayer::setOutputMaker(std::move(m_previous));
}

std::vector<RecordedSounds::Start> RecordedSounds::starts() const
{
    return m_state->starts;
}

void RecordedSounds::setPlaying(bool playing)
{
    m_state->playing = playing;
}
