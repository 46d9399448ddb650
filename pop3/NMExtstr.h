#pragma once

#include "platform/core/StringList.h"

// The string list of the POP3 unit's records; it adds nothing to the platform's list.
class TExStringList : public TStringList
{
};
