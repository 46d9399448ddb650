// The "Server" cell: every form an account may take, and the cells that must fail before any traffic.
#include <gtest/gtest.h>
#include <string>

#include "net/ServerCell.h"

namespace
{
// One row of the table: the cell text, whether it must parse, and for accepted rows the scheme,
// host and port expected. Refused rows leave the defaults unused, because the test returns before
// comparing them.
struct CellCase
{
    const char* name;
    std::string cell;
    bool valid;
    ServerScheme scheme = ServerScheme::None;
    std::string host = {};
    std::uint16_t port = 0;
};

// When a parameter is printed in a failure report, only its description is written. The raw cell,
// which may hold control or NUL bytes, is left out.
std::ostream& operator<<(std::ostream& out, const CellCase& c)
{
    return out << c.name;
}

// Empty fixture: it only ties CellCase to TEST_P and INSTANTIATE_TEST_SUITE_P as the parameter
// type.
class ServerCells : public ::testing::TestWithParam<CellCase>
{
};
} // namespace

TEST_P(ServerCells, ParseOrRefuse)
{
    const CellCase& c = GetParam();
    // `host` starts as a marker so the refused branch below can show that `parseServerCell` wrote
    // nothing into the result; a parser that set the host before failing would leave it changed.
    ServerCell parsed;
    parsed.host = "untouched";
    // ASSERT ends the case on a wrong verdict, so no fields are compared for a cell that was
    // wrongly accepted or wrongly refused; the cell text is streamed to show which input it was.
    ASSERT_EQ(parseServerCell(c.cell, parsed), c.valid) << c.cell;
    if (!c.valid) {
        EXPECT_EQ(parsed.host, "untouched") << "a refused cell leaves the result alone";
        return;
    }
    // All three fields are checked for accepted rows, including the None scheme and port 0 where
    // the cell named neither.
    EXPECT_EQ(parsed.scheme, c.scheme);
    EXPECT_EQ(parsed.host, c.host);
    EXPECT_EQ(parsed.port, c.port);
}

// Ports run from 1 to 65535 with at most five digits, so "h:00110" gives 110 while "h:000110" is
// refused. Schemes are pop3, pop3s, imap and imaps in any case, always followed by "//". A numeric
// host must be four decimal parts from 0 to 255 without leading zeros. A name whose labels merely
// start with digits or look like hex, such as "1.2.3.example.dk", still counts as a name.
INSTANTIATE_TEST_SUITE_P(
    Cells, ServerCells,
    ::testing::Values(
        CellCase{"bare host as account files always had it", "mail.example.dk", true, ServerScheme::None,
                 "mail.example.dk"},
        CellCase{"bare dotted address", "127.0.0.1", true, ServerScheme::None, "127.0.0.1"},
        CellCase{"bare host with the TLS port", "mail.example.dk:995", true, ServerScheme::None,
                 "mail.example.dk", 995},
        CellCase{"pop3s without a port", "pop3s://mail.example.dk", true, ServerScheme::Pop3s,
                 "mail.example.dk"},
        CellCase{"pop3 without a port", "pop3://mail.example.dk", true, ServerScheme::Pop3,
                 "mail.example.dk"},
        CellCase{"scheme in capitals", "POP3S://Mail.Example.dk:1995", true, ServerScheme::Pop3s,
                 "Mail.Example.dk", 1995},
        CellCase{"lowest and highest port", "h:1", true, ServerScheme::None, "h", 1},
        CellCase{"highest port", "pop3://h:65535", true, ServerScheme::Pop3, "h", 65535},
        CellCase{"leading zeros in a five-digit port", "h:00110", true, ServerScheme::None, "h", 110},
        CellCase{"empty cell", "", false}, CellCase{"scheme without a host", "pop3s://", false},
        CellCase{"port without a host", ":110", false}, CellCase{"port 0", "h:0", false},
        CellCase{"port 65536", "h:65536", false}, CellCase{"port of six digits", "h:000110", false},
        CellCase{"empty port", "h:", false}, CellCase{"signed port", "h:+110", false},
        CellCase{"port with letters", "h:11x", false}, CellCase{"two ports", "h:110:995", false},
        CellCase{"imaps without a port", "imaps://mail.example.dk", true, ServerScheme::Imaps,
                 "mail.example.dk"},
        CellCase{"imap with a port", "imap://mail.example.dk:1143", true, ServerScheme::Imap,
                 "mail.example.dk", 1143},
        CellCase{"imap scheme in capitals", "IMAPS://127.0.0.1:993", true, ServerScheme::Imaps, "127.0.0.1",
                 993},
        CellCase{"unknown scheme", "smtps://mail.example.dk", false},
        CellCase{"imap scheme without slashes", "imaps:mail.example.dk", false},
        CellCase{"imap user part", "imaps://ann@mail.example.dk", false},
        CellCase{"imap path", "imap://mail.example.dk/INBOX", false},
        CellCase{"imap port 65536", "imaps://h:65536", false},
        CellCase{"imap octal address", "imap://0177.0.0.1", false},
        CellCase{"imap short address", "imaps://127.1:993", false},
        CellCase{"scheme without slashes", "pop3s:mail.example.dk", false},
        CellCase{"user part", "pop3s://ann@mail.example.dk", false},
        CellCase{"path", "pop3s://mail.example.dk/inbox", false},
        CellCase{"trailing slash", "mail.example.dk/", false}, CellCase{"query", "mail.example.dk?x", false},
        CellCase{"bracketed address", "[::1]:995", false},
        CellCase{"blank in the host", "mail example.dk", false},
        CellCase{"trailing blank", "mail.example.dk ", false},
        CellCase{"control byte", std::string("mail\x01.dk"), false},
        CellCase{"NUL byte", std::string("mail\0.dk", 8), false},
        // An address is four decimal parts: any other form that the resolver reads as a number names
        // another server than the one a reader (and the certificate check) sees.
        CellCase{"lowest and highest parts of an address", "pop3s://0.0.255.255:995", true,
                 ServerScheme::Pop3s, "0.0.255.255", 995},
        CellCase{"a name that begins with digits", "1.2.3.example.dk", true, ServerScheme::None,
                 "1.2.3.example.dk"},
        CellCase{"a name with a hex-looking label", "0x7f.example.dk", true, ServerScheme::None,
                 "0x7f.example.dk"},
        CellCase{"leading zero in a part (octal)", "127.0.0.012", false},
        CellCase{"octal first part", "pop3s://0177.0.0.1", false},
        CellCase{"a lone zero padded", "127.00.0.1", false}, CellCase{"hex part", "127.0.0.0x1", false},
        CellCase{"hex first part", "0x7f.0.0.1:995", false}, CellCase{"three parts", "127.0.1", false},
        CellCase{"two parts", "127.1", false}, CellCase{"one number", "2130706433", false},
        CellCase{"one hex number", "0x7f000001", false}, CellCase{"five parts", "1.2.3.4.5", false},
        CellCase{"part above 255", "127.0.0.256", false}, CellCase{"trailing dot", "127.0.0.1.", false},
        CellCase{"empty part", "127..0.1", false}));
