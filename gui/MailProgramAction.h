#pragma once

#include <vector>

#include "platform/widgets/DesktopNotifications.h"

// The new-mail notification's action "Åbn postprogram", which starts the user's mail program with no
// message to write (see mailProgram). Offered only when there is such a program now; when chosen, the
// program registered then is the one started.
std::vector<NotificationAction> mailProgramActions();
