// The sound player: where the Windows sound folder leads, which files count as sounds, and that
// opening fails loudly while playing never does.
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>

#include <QDir>
#include <QTemporaryDir>

#include "platform/core/Dialogs.h"
#include "platform/core/Exception.h"
#include "platform/widgets/SoundPlayer.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/TestFiles.h"
#include "tests/support/widgets/RecordedSounds.h"

namespace
{
// Writes v as four bytes, lowest first, the order RIFF sizes use: le32(0x01020304) gives the bytes
// 04 03 02 01.
std::string le32(std::uint32_t v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
            static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

// Builds one RIFF chunk from its four-letter id, the body's length, the body, and one zero pad
// byte when the length is odd. So chunk("LIST", "abc") is 12 bytes long, while its size field
// still says 3.
std::string chunk(const std::string& id, const std::string& body)
{
    return id + le32(static_cast<std::uint32_t>(body.size())) + body +
           (body.size() % 2 ? std::string(1, '\0') : "");
}

// The format chunk body that the wave cases share. Its length is given outright so that the zero
// bytes inside it are kept.
const std::string kPcmFormat("\x01\x00\x01\x00\x22\x56\x00\x00\x44\xAC\x00\x00\x02\x00\x10\x00", 16);

// Wraps chunks in the RIFF/WAVE header, whose size counts "WAVE" plus the chunks. A 24-byte format
// chunk and a 10-byte data chunk give a size of 38 in a 46-byte file.
std::string riff(const std::string& chunks)
{
    return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

// The Windows sound folder made to stand for an empty temporary folder, and the audio device for a
// stand-in that records what it is given.
class MediaFolder : public ::testing::Test
{
protected:
    // Points resolve at the temporary folder only once that folder exists, and keeps the folder it
    // replaced. It also empties the record of shown dialogs, so a later check of dialogs::shown
    // sees only this test's boxes.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path().toStdString();
        previous = soundplayer::setMediaFolder(folder);
        dialogs::clearShown();
    }
    // Puts the previous folder back so later tests resolve names as before.
    void TearDown() override { soundplayer::setMediaFolder(previous); }

    // Writes the bytes as a file directly in the temporary folder, in binary mode so no byte is
    // translated.
    void put(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    }

    QTemporaryDir dir;
    std::string folder;
    std::string previous;
    // Receives what the player hands the audio output: tests read its starts and set whether a
    // started sound still counts as playing.
    RecordedSounds sounds;
};
} // namespace

TEST_F(MediaFolder, WindowsSoundFolderNamesLeadToTheShippedSounds)
{
    // Only names under the C: drive's Windows media folder move into the folder, in any letter
    // case and with either kind of slash, and a subfolder keeps its place below it. MEDIAX,
    // another drive, the bare folder with no file name, and a non-Windows path all come back
    // unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\WINDOWS\\MEDIA\\Notify.wav", folder + "/Notify.wav"},
        {"c:\\windows\\media\\Notify.wav", folder + "/Notify.wav"},
        {"C:/Windows/Media/Notify.wav", folder + "/Notify.wav"},
        {"C:\\WINDOWS\\MEDIA\\Sub\\Ding.wav", folder + "/Sub/Ding.wav"},
        {"C:\\WINDOWS\\MEDIAX\\Notify.wav", "C:\\WINDOWS\\MEDIAX\\Notify.wav"},
        {"D:\\WINDOWS\\MEDIA\\Notify.wav", "D:\\WINDOWS\\MEDIA\\Notify.wav"},
        {"C:\\WINDOWS\\MEDIA\\", "C:\\WINDOWS\\MEDIA\\"},
        {"/usr/share/sounds/ding.wav", "/usr/share/sounds/ding.wav"},
    };
    for (const auto& [name, path] : cases)
        EXPECT_EQ(soundplayer::resolve(name), path) << name;
}

// Uses no fixture, so the name resolves to the folder the program really uses, and the file found
// there must be a wave that opens.
TEST(ShippedSound, IsAShortWaveBesideTheProgramOrInTheBuild)
{
    const std::string path = soundplayer::resolve("C:\\WINDOWS\\MEDIA\\Notify.wav");
    const std::string bytes = readFile(path);
    ASSERT_TRUE(soundplayer::isWave(bytes)) << path;
    // 16-bit mono at the rate in the format chunk: a notification, not a tune.
    const auto rate = static_cast<unsigned char>(bytes[24]) | static_cast<unsigned char>(bytes[25]) << 8;
    // A zero rate would make the length below divide by zero.
    ASSERT_GT(rate, 0);
    // Takes the header to be the usual 44 bytes (12 for RIFF, 24 for the format chunk, 8 for the
    // data chunk header). At 22050 Hz, a 44144-byte file holds 44100 bytes of 16-bit mono samples,
    // which is one second.
    const double seconds = static_cast<double>(bytes.size() - 44) / (2.0 * rate);
    EXPECT_GT(seconds, 0.1);
    EXPECT_LT(seconds, 2.0);

    TMediaPlayer player;
    player.FileName = "C:\\WINDOWS\\MEDIA\\Notify.wav";
    player.Open();
    EXPECT_TRUE(player.IsOpen());
}

// One file to judge: a name that PrintTo puts in failure output, the bytes themselves, and whether
// they must count as a sound.
struct WaveCase
{
    const char* name;
    std::string bytes;
    bool wave;
    friend void PrintTo(const WaveCase& c, std::ostream* os) { *os << c.name; }
};

class WaveCheck : public ::testing::TestWithParam<WaveCase>
{
};

TEST_P(WaveCheck, TellsSoundsFromOtherFiles)
{
    EXPECT_EQ(soundplayer::isWave(GetParam().bytes), GetParam().wave);
}

// Accepted: format then data, an odd LIST chunk with its pad byte in between, and the EightBits
// format. Rejected: empty or text files, RIFX, a non-WAVE RIFF, data before format, a format chunk
// under 16 bytes or cut off inside its declared size, missing or empty data, and the Compressed
// and TwentyFourBits formats.
INSTANTIATE_TEST_SUITE_P(
    SoundPlayer, WaveCheck,
    ::testing::Values(
        WaveCase{"FormatThenData", riff(chunk("fmt ", kPcmFormat) + chunk("data", "\x01\x02")), true},
        WaveCase{"OddChunkBeforeDataIsPadded",
                 riff(chunk("fmt ", kPcmFormat) + chunk("LIST", "abc") + chunk("data", "\x01\x02")), true},
        WaveCase{"Empty", "", false}, WaveCase{"TextFile", "Dette er ikke en lyd.\n", false},
        WaveCase{"BigEndianRiff",
                 "RIFX" + riff(chunk("fmt ", kPcmFormat) + chunk("data", "\x01\x02")).substr(4), false},
        WaveCase{"NotWave", "RIFF" + le32(4) + "AVI ", false},
        WaveCase{"DataBeforeFormat", riff(chunk("data", "\x01\x02") + chunk("fmt ", kPcmFormat)), false},
        WaveCase{"FormatTooShort", riff(chunk("fmt ", kPcmFormat.substr(0, 14)) + chunk("data", "\x01\x02")),
                 false},
        WaveCase{"NoData", riff(chunk("fmt ", kPcmFormat)), false},
        WaveCase{"Compressed", riff(chunk("fmt ", "\x02" + kPcmFormat.substr(1)) + chunk("data", "\x01\x02")),
                 false},
        WaveCase{"TwentyFourBits",
                 riff(chunk("fmt ", kPcmFormat.substr(0, 14) + std::string("\x18\x00", 2)) +
                      chunk("data", "\x01\x02\x03")),
                 false},
        WaveCase{"EightBits",
                 riff(chunk("fmt ", kPcmFormat.substr(0, 14) + std::string("\x08\x00", 2)) +
                      chunk("data", "\x80")),
                 true},
        WaveCase{"EmptyData", riff(chunk("fmt ", kPcmFormat) + chunk("data", "")), false},
        WaveCase{"FormatCutShort", riff("fmt " + le32(16) + kPcmFormat.substr(0, 8)), false}),
    CaseName());

TEST_F(MediaFolder, OpenRaisesWhenTheSoundCannotBeHad)
{
    // One way to fail: a name for the trace, a step that sets up the folder, and the exact message
    // Open must raise.
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        std::string message;
    };
    const Case cases[] = {
        {"missing", [] {}, "Cannot open the sound file " + folder + "/Notify.wav"},
        {"not a sound", [this] { put("Notify.wav", "hej"); },
         "The sound file " + folder + "/Notify.wav is not a WAV sound"},
    };
    // Each case uses a fresh player, and both failures leave it closed. A later Play neither
    // throws nor starts a sound; since the starts list belongs to the fixture, the empty check
    // covers both cases together.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        TMediaPlayer player;
        player.FileName = "C:\\WINDOWS\\MEDIA\\Notify.wav";
        try {
            player.Open();
            ADD_FAILURE() << "opened";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_FALSE(player.IsOpen());
        EXPECT_NO_THROW(player.Play());
        EXPECT_TRUE(sounds.starts().empty()) << "nothing opened, nothing played";
    }

    // A directory carrying a sound's name must fail to open as well.
    QDir(QString::fromStdString(folder)).mkdir(QStringLiteral("Sub.wav"));
    TMediaPlayer folderPlayer;
    folderPlayer.FileName = "C:\\WINDOWS\\MEDIA\\Sub.wav";
    EXPECT_THROW(folderPlayer.Open(), Exception) << "a folder is no sound";
}

TEST_F(MediaFolder, PlayStartsTheSoundFromItsStartAndLetsAPlayingSoundGoOn)
{
    std::string samples;
    // Writes 2000 bytes of varied values, so a start from any point but the first would not
    // compare equal; the even length needs no pad byte.
    for (int i = 0; i < 2000; ++i)
        samples += static_cast<char>(i * 7);
    put("Ding.wav", riff(chunk("fmt ", kPcmFormat) + chunk("data", samples)));
    TMediaPlayer player;
    player.FileName = "C:\\WINDOWS\\MEDIA\\Ding.wav";
    player.Open();
    ASSERT_TRUE(player.IsOpen());
    EXPECT_TRUE(sounds.starts().empty()) << "opening plays nothing";

    EXPECT_NO_THROW(player.Play());
    ASSERT_EQ(sounds.starts().size(), 1u);
    const RecordedSounds::Start first = sounds.starts()[0];
    // These three values must come from kPcmFormat, the only format chunk in the file.
    EXPECT_EQ(first.format.rate, 22050);
    EXPECT_EQ(first.format.channels, 1);
    EXPECT_EQ(first.format.bits, 16);
    EXPECT_EQ(first.samples, samples) << "the output gets the sound's samples, from the first";

    // Marks the earlier start as still sounding, so the next Play must not add a start.
    sounds.setPlaying(true);
    EXPECT_NO_THROW(player.Play());
    EXPECT_EQ(sounds.starts().size(), 1u) << "a sound still playing goes on, not started again";

    // Once it has played to its end, the next play rewinds it and starts it whole again.
    sounds.setPlaying(false);
    EXPECT_NO_THROW(player.Play());
    ASSERT_EQ(sounds.starts().size(), 2u);
    EXPECT_EQ(sounds.starts()[1].samples, samples);
    // Also shows that opening and the plays above raised no dialog.
    EXPECT_TRUE(dialogs::shown().empty()) << "playing reports nothing";
}
