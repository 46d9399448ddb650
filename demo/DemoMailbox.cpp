/*
 * Builds the demo's four messages as raw mail text and loads them into a Dovecot fixture before
 * starting it. mail() joins the headers with CRLF line ends, a blank line and the body. start()
 * checks first that Dovecot can be used at all, then fills the server, then starts it, and reports
 * any failure on stderr.
 */
#include "demo/DemoMailbox.h"

#include <iostream>
#include <string>

namespace
{
// Header bytes are cp1252, as the program shows them.
std::string mail(const std::string& from, const std::string& subject, const std::string& id,
                 const std::string& body)
{
    // Each message gets its own Message-ID from `id` and shares one fixed Date, so the listing can
    // tell the messages apart.
    return "From: " + from + "\r\nTo: ole@brevkig.example\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
           "@brevkig.example>\r\nDate: Tue, 15 Dec 2026 09:00:00 +0100\r\n\r\n" + body + "\r\n";
}
} // namespace

namespace demomailbox
{
void fill(DovecotFixture& dovecot)
{
    // The user is added first, and every message after it is added under that user's name.
    dovecot.addUser(kUser, kPassword);
    // The literal is split after each hex escape because an escape runs on through every hex digit
    // that follows. "\xf8de" would be one escape, so "\xf8" "de" keeps the letters d and e.
    dovecot.addMessage(kUser, mail("Mette Hansen <mette@brevkig.example>",
                                   "M\xf8"
                                   "de p\xe5"
                                   " fredag",
                                   "1", "Kan du kl. 10?"));
    dovecot.addMessage(kUser, mail("S\xf8ren \xc5gesen <soren@brevkig.example>", "Billeder fra ferien", "2",
                                   "Her er de lovede billeder."));
    dovecot.addMessage(kUser, mail("Foreningen <kasserer@brevkig.example>", "Kontingent for 2027", "3",
                                   "Husk at betale inden 1. februar."));
    dovecot.addMessage(kUser, mail("\xc6"
                                   "blegr\xf8"
                                   "d <info@brevkig.example>",
                                   "Ugens tilbud", "4",
                                   "Friske \xe6"
                                   "bler."));
}
// The order matters: availability is checked, then the mailbox is filled, then the server is
// started.
bool start(DovecotFixture& dovecot, const char* forWhat)
{
    // An empty reason means Dovecot can be used; any other text is the reason shown to the user.
    const std::string why = DovecotFixture::unavailableReason();
    if (!why.empty()) {
        std::cerr << forWhat << " needs Dovecot: " << why << " (run ./scripts/setup)\n";
        return false;
    }
    fill(dovecot);
    std::string error;
    // On failure, start() leaves its explanation in `error`.
    if (!dovecot.start(error)) {
        std::cerr << "Dovecot did not start: " << error << "\n";
        return false;
    }
    return true;
}
} // namespace demomailbox
