/*
 * Yields one notification action that starts the mail program detached, or none when mailProgram()
 * finds none; the click looks the program up again.
 */
#include "gui/MailProgramAction.h"

#include "desktop/MailProgram.h"
#include "platform/core/TextCodec.h"

std::vector<NotificationAction> mailProgramActions()
{
    if (!mailProgram())
        return {};
    return {{QStringLiteral("open-mail-program"),
             fromAnsi("\xC5"
                      "bn postprogram"),
             [] {
                 if (const std::optional<LaunchCommand> command = mailProgram())
                     startDetached(*command);
             }}};
}
