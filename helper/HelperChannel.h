#pragma once

// The helper's end of its socket pair: whole frames out, whole frames in, blocking. The helper has
// nothing else to do while it waits for its order or an answer, and a program that is gone ends the
// helper through the errors raised here.

#include <string>

#include "check/CheckProtocol.h"

class HelperChannel
{
public:
    explicit HelperChannel(int fd) : m_fd(fd) {}

    // Sends what is queued, then the message. Raises std::system_error when the frame cannot go out
    // (the program is gone).
    void send(const checkprotocol::FromHelper& message);
    // Holds the message back until the next send or flush (or until a good many are held): the lines of a
    // mailbox go out in a few writes, not one each, which would wake the program for every line.
    void queue(const checkprotocol::FromHelper& message);
    void flush();
    // The next message; raises checkprotocol::ProtocolError for a frame out of protocol and
    // std::system_error when the stream ends or fails.
    checkprotocol::ToHelper receive();

private:
    int m_fd;
    std::string m_queued;
    checkprotocol::FrameReader m_reader{checkprotocol::kMostOrderBytes};
};
