#pragma once

#include <string>

#include "check/Listings.h"
#include "check/ListingsFormat.h"
#include "check/LoginPace.h"

// Each account's last complete listing, and the pace of log-ins its server asked for, kept between runs so
// that the first check after a start need not fetch every header again and can tell what came while the
// program was not running. One file per data folder, $XDG_CACHE_HOME/brevkig/listings-<hash of the data
// folder> (an XDG_CACHE_HOME that is not an absolute path is ignored; ~/.cache otherwise), named as the
// one-copy socket is; the bytes are those of ListingsFormat.h. It holds senders and subjects, so only the
// user may read it: mode 0600, in a folder made with mode 0700, which is used only while it is fit
// (ListingsFolder.h). It is only ever a cache: a file that is missing or cannot be trusted is read as no
// listings at all, and one that cannot be written is left as it is; neither is reported. No link is followed
// to the file, and only a regular file is read.
class ListingsFile
{
public:
    // The file of this data folder; none (every read empty, every write refused) when neither
    // XDG_CACHE_HOME nor HOME gives a cache folder.
    explicit ListingsFile(const std::string& dataFolder);

    static std::string pathFor(const std::string& dataFolder);
    const std::string& path() const { return m_path; }

    // The stored listings (ListingRecord::stored holds for each) and pace; empty for a file that is
    // missing, no regular file, unreadable, larger than kMostListingsBytes or not an undamaged file of
    // this version. refused, when given, gets why the folder is not used where it is refused.
    StoredChecks readAll(std::string* refused = nullptr) const;
    // The stored listings alone.
    ListingRecord read(std::string* refused = nullptr) const;
    // Replaces the file with the record's listings and the pace at once (a temporary file, fsync,
    // rename), making its folder where it is missing; a link or other file in the file's place is
    // replaced, never followed. Whether the file now holds them; when not, the old file is as it was,
    // or gone where the listings would be too large to be read back. refused as for read.
    bool write(const ListingRecord& record, const LoginPace& pace = {}, std::string* refused = nullptr) const;

private:
    std::string m_path;
};
