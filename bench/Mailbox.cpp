/*
 * Builds the benchmark's mailboxes: benchMessage formats one numbered message, and
 * startBenchMailbox adds the bench user to a DovecotFixture, gives it messages 1 to `messages` in
 * order, then starts the server, so every message must be added before the start.
 */
#include "bench/Mailbox.h"

#include <cstdio>
#include <stdexcept>

#include "tests/support/common/DovecotFixture.h"

std::string benchMessage(int n)
{
    // The clock is derived from n, so messages of the same n always carry the same Received and
    // Date times: n = 125 gives 10:02:05, and the times repeat every 3600 messages.
    const int minute = (n / 60) % 60;
    const int second = n % 60;
    // The fixed text is about 450 bytes and the numbers add at most a few dozen, so snprintf fits
    // the whole message in 1024 bytes.
    char text[1024];
    std::snprintf(text, sizeof text,
                  "Received: from mail.example.org by mx.example.net; Tue, 14 May 2024 10:%02d:%02d +0200\r\n"
                  "From: Afsender %d <afsender%d@example.org>\r\n"
                  "To: Bench <bench@example.net>\r\n"
                  "Subject: Besked nummer %d om det kommende m\xf8"
                  "de\r\n"
                  "Date: Tue, 14 May 2024 10:%02d:%02d +0200\r\n"
                  "Message-ID: <%d.bench@example.org>\r\n"
                  "MIME-Version: 1.0\r\n"
                  "Content-Type: text/plain; charset=ISO-8859-1\r\n"
                  "\r\n"
                  "Hej,\r\nher er besked nummer %d.\r\n",
                  minute, second, n, n, n, minute, second, n, n);
    return text;
}

void startBenchMailbox(DovecotFixture& dovecot, int messages)
{
    dovecot.addUser(kBenchUser, kBenchPassword);
    for (int n = 1; n <= messages; ++n)
        dovecot.addMessage(kBenchUser, benchMessage(n));
    // The fixture reports why the start failed through this string, which goes into the exception.
    std::string error;
    if (!dovecot.start(error))
        throw std::runtime_error("Dovecot does not start: " + error);
}
