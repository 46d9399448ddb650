#pragma once

#include <cstdint>
#include <string>

#include "platform/core/Component.h"
#include "pop3/NMExtstr.h"

// What GetSummary learnt about one message. Subject, From and MessageId keep the blank after the
// header's colon; MessageId may keep the line end (see applySummaryLine).
class TSummary : public TPersistent
{
public:
    std::string Subject;
    std::string From;
    std::int32_t Bytes = 0;
    std::string MessageId;
    TExStringList Header; // the lines after the TOP status line, line ends removed, "." included
};
