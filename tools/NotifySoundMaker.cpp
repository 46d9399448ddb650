// Writes the program's notification sound, a short two-note chime, as a 16-bit mono PCM WAV file.
// Run by the build: brevkig_notify_sound <output file>.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace
{
// Samples per second; every note's sample offsets and the header's rate fields come from it.
constexpr int kRate = 22050;

// Writes low byte first, as RIFF needs: 0x1234 gives 0x34 then 0x12.
void put16(std::string& out, std::uint16_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v)
{
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

// A bell-like note: a quick attack, an exponential decay and a soft octave above.
void addNote(std::vector<double>& samples, double startSeconds, double seconds, double frequency,
             double level)
{
    const auto first = static_cast<size_t>(startSeconds * kRate);
    const auto count = static_cast<size_t>(seconds * kRate);
    // Later notes grow the buffer with zeros and add onto what is there, so the second note (2646
    // samples in, 13230 long, ending at 15876) sums with the first one's tail.
    if (samples.size() < first + count)
        samples.resize(first + count, 0.0);
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // Rises from 0 to 1 over the first 4 ms (about 88 samples), so the note starts without a
        // click.
        const double attack = std::min(1.0, t / 0.004);
        const double decay = std::exp(-t * 7.0);
        // Over the last 10 ms (220.5 samples) the note falls to 1/220.5 at its last sample, so it
        // ends without a click.
        const double fade = std::min(1.0, static_cast<double>(count - i) / (0.01 * kRate));
        const double phase = 2.0 * std::numbers::pi * frequency * t;
        samples[first + i] +=
            level * attack * decay * fade * (std::sin(phase) + 0.25 * std::sin(2.0 * phase));
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.wav>\n", argc > 0 ? argv[0] : "brevkig_notify_sound");
        return 2;
    }
    std::vector<double> samples;
    addNote(samples, 0.00, 0.45, 1318.5, 0.35); // E6
    addNote(samples, 0.12, 0.60, 1760.0, 0.35); // A6

    std::string pcm;
    for (const double s : samples) {
        // Two summed notes can pass 1.0; clipping and scaling by 32000 keep values inside int16.
        const double clipped = std::max(-1.0, std::min(1.0, s));
        put16(pcm, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(clipped * 32000.0))));
    }

    std::string wav = "RIFF";
    // The chunk size excludes "RIFF" and this field: 4 ("WAVE") + 24 (fmt chunk) + 8 (data header)
    // + data.
    put32(wav, static_cast<std::uint32_t>(36 + pcm.size()));
    wav += "WAVEfmt ";
    put32(wav, 16);
    put16(wav, 1); // PCM
    put16(wav, 1); // mono
    put32(wav, kRate);
    put32(wav, kRate * 2);
    put16(wav, 2);
    put16(wav, 16);
    wav += "data";
    put32(wav, static_cast<std::uint32_t>(pcm.size()));
    wav += pcm;

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(wav.data(), static_cast<std::streamsize>(wav.size()));
    out.close();
    // Checked after close, so a failed open, write or flush all show here.
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
