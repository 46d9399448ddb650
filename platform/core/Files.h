#pragma once

#include <cstdint>
#include <string>

// The platform's file calls: each reports failure by its result (-1), none raises.
inline constexpr int fmOpenRead = 0x0000;
inline constexpr int fmOpenWrite = 0x0001;
inline constexpr int fmOpenReadWrite = 0x0002;
inline constexpr int fmShareExclusive = 0x0010;

inline constexpr int SEEK_FROM_BEGINNING = 0;
inline constexpr int SEEK_FROM_END = 2;

int FileOpen(const std::string& name, int mode);
int FileCreate(const std::string& name);
std::int64_t FileSeek(int handle, std::int64_t offset, int origin);
int FileRead(int handle, void* buffer, int count);
int FileWrite(int handle, const void* buffer, int count);
void FileClose(int handle);

// How a save by replaceFileAtomically went.
struct FileSave
{
    enum Outcome
    {
        Written,
        ReadOnly,         // the file's owner write bit is off: it was left as it was
        Failed,           // a step failed: error holds its errno; the old file stays as it was
        SharedFolderLink, // a link on the way lies in a shared folder and is not followed: nothing written
    };
    Outcome outcome = Written;
    int error = 0;
    explicit operator bool() const { return outcome == Written; }
};

// Writes the whole of data to name by way of a temporary file and a rename, so that a failure part
// way never leaves a damaged file: on failure the old file stays as it was, and no temporary file is
// left. When name is a symbolic link, the file it leads to is replaced (the temporary file lies in
// that file's folder) and the link stays; a link to nothing gets its target made. A link is followed
// only where the kernel's fs.protected_symlinks rule would follow it: in a folder that is sticky and
// world-writable, only a link that this user or the folder's owner owns. A file whose owner write
// bit is off is read-only, whoever runs the program, and is left untouched. An existing file keeps
// its permission bits, less those outside modeLimit; a new file gets newMode. Raises nothing.
FileSave replaceFileAtomically(const std::string& name, const std::string& data, unsigned newMode,
                               unsigned modeLimit = 0777);
