// The check helpers' frames: whatever the bytes and however they come in, the reader gives the same
// payloads or the same breach, and a decoder raises nothing but ProtocolError. A payload that decodes
// is the one way to write its message: encoded again it is the very same bytes, and reads back to an
// equal message.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/CheckProtocol.h"

namespace
{
using namespace checkprotocol;

// The payloads up to the first breach, and whether there was one.
struct Cut
{
    std::vector<std::string> payloads;
    bool breach = false;
    bool operator==(const Cut&) const = default;
};

Cut cut(std::string_view bytes, std::size_t piece)
{
    FrameReader reader;
    Cut c;
    try {
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            reader.append(bytes.substr(at, piece));
            while (std::optional<std::string> payload = reader.next())
                c.payloads.push_back(std::move(*payload));
        }
    } catch (const ProtocolError&) {
        c.breach = true;
    }
    return c;
}

template <class Message> void roundTrip(std::string_view payload, Message (*decode)(std::string_view))
{
    std::optional<Message> first;
    try {
        first = decode(payload);
    } catch (const ProtocolError&) {
        return;
    }
    const std::string frame = encode(*first);
    if (std::string_view(frame).substr(4) != payload ||
        !(decode(std::string_view(frame).substr(4)) == *first))
        std::abort();
}

void readPayload(std::string_view payload)
{
    roundTrip<ToHelper>(payload, decodeToHelper);
    roundTrip<FromHelper>(payload, decodeFromHelper);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The input read as a stream of frames, in one piece and in pieces as long as its first byte says.
    const Cut whole = cut(bytes, bytes.size() + 1);
    const std::size_t piece = bytes.empty() ? 1 : static_cast<unsigned char>(bytes[0]) % 16 + 1;
    if (!(cut(bytes, piece) == whole))
        std::abort();
    for (const std::string& payload : whole.payloads)
        readPayload(payload);
    // And as one payload, so that the decoders see bytes no frame had to hold first.
    if (bytes.size() <= kMostFrameBytes)
        readPayload(bytes);
    return 0;
}
