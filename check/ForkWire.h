#pragma once

// The channel between the program and a helpers' fork server (a socket pair of packets, the server's
// descriptor 3). It carries no account: the server says it is ready, the program asks for a child and
// hands it the child's end of the child's own socket pair, and the server answers with the child's
// pid and a pidfd of it, or with the error that kept it from forking.
//
//   server -> program  kReady, then the version (one byte)
//   program -> server  'F' with one descriptor: the child's channel
//   server -> program  'P' and the pid (4 bytes, big-endian) with the child's pidfd,
//                      or 'E' and an errno (4 bytes, big-endian)

#include <cstdint>
#include <string>
#include <string_view>

namespace forkwire
{
inline constexpr std::string_view kReady = "BRVKFORK";
inline constexpr std::uint8_t kVersion = 1;
inline constexpr char kFork = 'F';
inline constexpr char kForked = 'P';
inline constexpr char kFailed = 'E';
// No packet of the channel is longer.
inline constexpr std::size_t kMostPacket = 16;

std::string number(std::uint32_t value);
std::uint32_t numberAt(std::string_view bytes, std::size_t at);

// One packet, with a descriptor when `fd` is not -1; false when it cannot go (the peer is gone).
bool send(int socket, std::string_view packet, int fd = -1) noexcept;
// One packet and the descriptor that came with it (-1: none; closed on exec); false when the channel
// ended or failed. A packet longer than kMostPacket, or more than one descriptor, is refused (false,
// and nothing received is kept open).
bool receive(int socket, std::string& packet, int& fd) noexcept;
} // namespace forkwire
