#pragma once

// A stand-in service run as a program of its own (the Python stand-ins for logind and NetworkManager):
// the test sends it commands on its standard input and reads its reports, one a line, from its standard
// output. Every wait is bounded; the program is killed when the object goes.

#include <memory>
#include <string>
#include <vector>

#include <QProcess>
#include <QStringList>

class StandInProcess
{
public:
    // Runs the system's python3 with the script (from tests/support) and its arguments, and waits for
    // its "ready"; started() tells whether it came.
    StandInProcess(const std::string& script, const QStringList& arguments = {});
    ~StandInProcess();
    StandInProcess(const StandInProcess&) = delete;
    StandInProcess& operator=(const StandInProcess&) = delete;

    bool started() const { return m_started; }
    // Sends one command line.
    void send(const std::string& command);
    // Waits (processing events, at most boundMs) until the stand-in has reported this line `count`
    // times in all; whether it has.
    bool waitFor(const std::string& line, int count = 1, int boundMs = 10000);
    // How many times it has reported this line so far.
    int count(const std::string& line);
    // Every line it has reported so far.
    std::vector<std::string> lines();

private:
    void read();

    std::unique_ptr<QProcess> m_process;
    std::vector<std::string> m_lines;
    std::string m_partial;
    bool m_started = false;
};
