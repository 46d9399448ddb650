#pragma once

#include <chrono>
#include <map>
#include <string>

#include <QString>

// What a program does to the files of a folder, as inotify reports it: when it has read a file, and
// how often it has put a file in place.
class FolderEvents
{
public:
    explicit FolderEvents(const QString& folder);
    ~FolderEvents();
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    bool valid() const { return m_fd >= 0; }

    // Waits (at most `bound`) until the file has been opened and closed without writing.
    bool waitRead(const std::string& name, std::chrono::milliseconds bound = std::chrono::seconds(30));

    // How often a file has been written under the name, or moved there, since the last forget().
    int written(const std::string& name);

    // From here on, counts start again at nothing (the test's own files are written).
    void forget();

private:
    void take(int timeoutMs);

    int m_fd;
    std::map<std::string, int> m_reads;
    std::map<std::string, int> m_writes;
};
