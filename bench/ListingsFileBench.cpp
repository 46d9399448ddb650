// The listings file's cost: the write after a check (encoding, the write, fsync and rename) and the
// read at start-up (reading and decoding into the record), for 10 accounts of 10,000 messages each by
// default, with texts of the lengths a mailbox typically has; both run on the store's own threads, so
// it also times what the window's thread spends: handing over a save, and taking the record at a first
// check that comes the very moment the window is made (it waits for the whole read then; any later
// check finds it read). It prints the medians of wall and processor time and the file's size.
//
//     brevkig_listings_bench [--accounts 10] [--messages 10000] [--runs 15]
//
// The file lies in a temporary XDG_CACHE_HOME in /tmp: the fsync costs what that disk makes it cost.
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <QTemporaryDir>

#include "bench/Median.h"
#include "check/ListingsFile.h"
#include "check/ListingsFormat.h"
#include "check/ListingsStore.h"
#include "tests/support/common/CpuTime.h"
#include "tests/support/common/ScopedVariable.h"

namespace
{
struct Options
{
    int accounts = 10;
    int messages = 10000;
    int runs = 15;
};

Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc)
            throw std::runtime_error("missing value after " + name);
        const int value = std::stoi(argv[++i]);
        if (name == "--accounts")
            o.accounts = value;
        else if (name == "--messages")
            o.messages = value;
        else if (name == "--runs")
            o.runs = value;
        else
            throw std::runtime_error("unknown option " + name);
    }
    if (o.accounts < 1 || o.messages < 0 || o.runs < 1)
        throw std::runtime_error("nothing to run");
    return o;
}

// A Dovecot-like unique id, a Message-ID, and a sender and subject as sent and as shown.
ListingRecord benchRecord(const Options& o)
{
    ListingRecord record;
    for (int a = 0; a < o.accounts; ++a) {
        const AccountKey key{"mail" + std::to_string(a) + ".example.dk", 110, "bruger" + std::to_string(a)};
        AccountListing listing;
        const auto account = std::make_shared<const MailAccount>(MailAccount{key.host, key.user, "hemmelig"});
        for (int n = 1; n <= o.messages; ++n) {
            const std::string s = std::to_string(n);
            ListedMessage m;
            m.identity.account = account;
            m.identity.number = n;
            m.identity.uid = "000000" + s + "5f3a9c21";
            m.identity.messageId = messageIdDigest(" <CAH" + s + "x7Q2mZk9pL@mail.example.com>");
            m.identity.headers =
                headerDigest(" =?utf-8?q?S=C3=B8ren_Hansen?= <soeren.hansen@example.com>",
                             " =?utf-8?q?Re=3A_M=C3=B8de_om_budgettet_for_n=C3=A6ste_=C3=A5r?= " + s);
            m.identity.bytes = 4000 + n;
            m.fromText = " S\xC3\xB8ren Hansen <soeren.hansen@example.com>";
            m.subjectText = " Re: M\xC3\xB8"
                            "de om budgettet for n\xC3\xA6ste \xC3\xA5r " +
                            s;
            listing.add(std::move(m));
        }
        record.keep(key, std::move(listing));
    }
    return record;
}

struct Timing
{
    std::vector<double> wall;
    std::vector<double> cpu;
};

void timeOnce(Timing& t, const std::function<void()>& work)
{
    const double cpuBefore = cpuSeconds(RUSAGE_THREAD);
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    t.wall.push_back(took.count());
    t.cpu.push_back(cpuSeconds(RUSAGE_THREAD) - cpuBefore);
}

void print(const char* name, const Timing& t)
{
    std::printf("  %-44s %10.1f %14.1f\n", name, median(t.wall) * 1000, median(t.cpu) * 1000);
}
} // namespace

int main(int argc, char** argv)
{
    try {
        const Options o = parseOptions(argc, argv);
        QTemporaryDir cache;
        if (!cache.isValid())
            throw std::runtime_error("no temporary folder");
        const ScopedVariable xdg("XDG_CACHE_HOME", cache.path().toStdString());
        QTemporaryDir data;
        const ListingsFile file(data.path().toStdString());
        const ListingRecord record = benchRecord(o);

        Timing write, read, encode, decode, save, startToRecord;
        std::size_t messagesRead = 0;
        for (int i = 0; i < o.runs; ++i) {
            timeOnce(write, [&] {
                if (!file.write(record))
                    throw std::runtime_error("the file could not be written");
            });
            timeOnce(read, [&] {
                const ListingRecord back = file.read();
                messagesRead = 0;
                for (const auto& [key, listing] : back.all())
                    messagesRead += listing->messages().size();
            });
            std::string bytes;
            timeOnce(encode, [&] { bytes = encodeListings(record); });
            timeOnce(decode, [&] {
                if (!decodeListings(bytes))
                    throw std::runtime_error("the bytes do not decode");
            });
            // What the window's thread spends with the store: handing over a save, and, where the
            // first check comes the moment the window is made, waiting for the whole read.
            ListingsStore store(file);
            // Kept past the timing, as the window keeps it: letting it go is not part of the take.
            std::optional<StoredChecks> taken;
            timeOnce(startToRecord, [&] { taken = store.takeStored(); });
            if (!taken || taken->listings.all().size() != static_cast<std::size_t>(o.accounts))
                throw std::runtime_error("no record from the store");
            timeOnce(save, [&] { store.save(record); });
            store.flush();
        }
        if (messagesRead != static_cast<std::size_t>(o.accounts) * static_cast<std::size_t>(o.messages))
            throw std::runtime_error("read back " + std::to_string(messagesRead) + " messages");
        struct stat st
        {
        };
        ::stat(file.path().c_str(), &st);
        std::printf("The listings file, %d accounts x %d messages (%.1f MB), medians of %d runs\n",
                    o.accounts, o.messages, static_cast<double>(st.st_size) / 1e6, o.runs);
        std::printf("  %-44s %10s %14s\n", "", "wall (ms)", "processor (ms)");
        print("write (encode, write, fsync, rename)", write);
        print("read (read, decode into the record)", read);
        print("  of which encoding", encode);
        print("  of which decoding", decode);
        std::printf("On the window's thread, with the store (ListingsStore):\n");
        print("a save handed over", save);
        print("the first check at the moment of start-up", startToRecord);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brevkig_listings_bench: %s\n", e.what());
        return 1;
    }
}
