#pragma once

#include <string>

// The folder that holds the listings files ($XDG_CACHE_HOME/brevkig), open as a descriptor once it has
// been found fit: no symbolic link, this user's own, and writable by nobody else. Another user who
// made it first, in a cache folder that users share, could otherwise aim the program's writes at any
// file of the user's through a link put in it. The files in it are opened, made and renamed through
// the descriptor, so that nothing put in the folder's place later is used. Links above the folder (a
// ~/.cache that is a link) are the user's own. Raises nothing.
class ListingsFolder
{
public:
    enum class State
    {
        Open,
        Missing,  // not there, and not to be made
        Refused,  // there but not fit: refusal() says why
        Unusable, // cannot be made or opened (a file in its place, no right to it)
    };

    // make: where the folder is missing, makes it (and the cache folder above it) with mode 0700.
    ListingsFolder(const std::string& path, bool make);
    ~ListingsFolder();
    ListingsFolder(const ListingsFolder&) = delete;
    ListingsFolder& operator=(const ListingsFolder&) = delete;

    State state() const { return m_state; }
    // The folder's descriptor while Open, else -1.
    int fd() const { return m_fd; }
    // Why the folder is refused, for the user: "<path> is owned by another user", say.
    const std::string& refusal() const { return m_refusal; }

private:
    void refuse(const std::string& why);

    State m_state = State::Unusable;
    int m_fd = -1;
    std::string m_path;
    std::string m_refusal;
};
