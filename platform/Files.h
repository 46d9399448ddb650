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

// Writes the whole of data to name by way of a temporary file beside it and a rename, so that a
// failure part way never leaves a damaged file: on failure the old file stays as it was. The new
// file gets the given permission bits. Returns false on failure; raises nothing.
bool replaceFileAtomically(const std::string& name, const std::string& data, unsigned mode);
