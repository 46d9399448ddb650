// The tests' host names: a file of "name address" lines answers every lookup, and a name it does not
// hold is not found (the system's resolver is never asked).
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/sockets/HostsFile.h"
#include "platform/sockets/WinsockErrors.h"

namespace
{
// Turns dotted text into the 32-bit address in the byte order inet_pton writes, so expected values
// compare directly with the resolver's. The result stays 0 if parsing fails.
winsock::u_long ipv4(const char* text)
{
    winsock::u_long address = 0;
    winsock::inet_pton(winsock::AF_INET, text, &address);
    return address;
}
} // namespace

TEST(HostsFile, AnswersFromItsLinesAloneAndPassesOverWhatIsNoPair)
{
    // The text covers comments at the start of a line and after a pair, leading blanks and tabs, a
    // mixed-case name, one name on two lines, an out-of-range address, a line with a third field,
    // and a name with no address.
    const winsock::Resolver resolve = winsock::hostsResolver("# the provider, on the test's Dovecot\n"
                                                             "imap.gmail.com 127.0.0.138\n"
                                                             "  Pop.Gmail.Com\t127.0.0.139  # trailing\n"
                                                             "two.test 127.0.0.1\n"
                                                             "two.test 127.0.0.2\n"
                                                             "bad.test 127.0.0.300\n"
                                                             "three.test 127.0.0.1 extra\n"
                                                             "lonely.test\n");
    // Each name looked up, with the error and address list the resolver must return for it.
    const struct
    {
        const char* name;
        int error;
        std::vector<winsock::u_long> addresses;
    } cases[] = {
        {"imap.gmail.com", 0, {ipv4("127.0.0.138")}},
        {"IMAP.gmail.com", 0, {ipv4("127.0.0.138")}},
        {"pop.gmail.com", 0, {ipv4("127.0.0.139")}},
        {"two.test", 0, {ipv4("127.0.0.1"), ipv4("127.0.0.2")}},
        {"bad.test", winsock::WSAHOST_NOT_FOUND, {}},
        {"three.test", winsock::WSAHOST_NOT_FOUND, {}},
        {"lonely.test", winsock::WSAHOST_NOT_FOUND, {}},
        {"localhost", winsock::WSAHOST_NOT_FOUND, {}},
        {"outlook.office365.com", winsock::WSAHOST_NOT_FOUND, {}},
    };
    // Names match without regard to case, and a repeated name gathers its addresses in line order.
    // A line with a bad address, or without exactly two fields, is skipped. Any name not in the
    // text, localhost included, gets WSAHOST_NOT_FOUND with no addresses.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const winsock::ResolveResult got = resolve(c.name);
        EXPECT_EQ(got.error, c.error);
        EXPECT_EQ(got.addresses, c.addresses);
    }
}
