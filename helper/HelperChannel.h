#pragma once

// The helper's end of its socket pair: whole frames out, whole frames in, blocking. The helper has
// nothing else to do while it waits for its order or an answer, and a program that is gone ends the
// helper through the errors raised here.

#include "check/CheckProtocol.h"

class HelperChannel
{
public:
    explicit HelperChannel(int fd) : m_fd(fd) {}

    // Raises std::system_error when the frame cannot go out (the program is gone).
    void send(const checkprotocol::FromHelper& message);
    // The next message; raises checkprotocol::ProtocolError for a frame out of protocol and
    // std::system_error when the stream ends or fails.
    checkprotocol::ToHelper receive();

private:
    int m_fd;
    checkprotocol::FrameReader m_reader{checkprotocol::kMostOrderBytes};
};
