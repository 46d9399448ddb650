#pragma once

#include <cstddef>
#include <functional>
#include <string>

// The per-user key on disk. A new key is written whole to a file of its own beside the key's place
// and then linked there, so the key's name never stands for a file that is empty or half written, a
// crash included; of two programs that make the key at once, the first to link wins and the other
// uses its key. A key file that is empty or short (as a crash of a program that wrote the key in
// place leaves it) is damaged: it is set aside as "<key>.damaged" and a new key is made.
namespace keyfile
{
struct Load
{
    bool loaded = false; // the key is in the buffer
    bool remade = false; // the key file was damaged: it now lies aside and the key is a new one
    int error = 0;       // when not loaded: the errno of the step that failed
};

// Reads the key of `size` bytes at path into key. A missing key is made when create is set (otherwise
// the load fails with ENOENT); a damaged one is always replaced, as what it sealed is lost either way.
// The key's folder must exist. Raises nothing.
Load load(const std::string& path, unsigned char* key, std::size_t size, bool create);

// Where a damaged key at path is set aside.
std::string damagedPath(const std::string& path);

// Runs when a new key has been written beside its place, just before it is linked there; returns the
// one set before. For tests: another program that makes the key in that very moment.
std::function<void()> setBeforeLink(std::function<void()> hook);
} // namespace keyfile
