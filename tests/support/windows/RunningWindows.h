#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <QTimer>

#include "platform/core/Dialogs.h"
#include "tests/support/common/WorkFolder.h"
#include "tests/support/widgets/RecordedSounds.h"
#include "tests/support/widgets/WindowsTest.h"

class TForm1;
class TForm2;

// The two windows as start-up leaves them (start-up over, checks allowed), in an empty work folder
// with stand-ins for the tray and the audio device: for tests that drive the main job, checks and deletions,
// as a user would.
class TForm1;

// Ends, `after` from now, a check or a deletion that nothing else has ended: the deletion's client is
// cancelled and the check's helpers killed, so that a test whose fault keeps the wait going fails
// soon instead of waiting out the socket's two minutes. fired(): it had to.
class WaitSafety
{
public:
    WaitSafety(TForm1& form, std::chrono::milliseconds after);
    bool fired() const { return m_fired; }
    void stop() { m_timer.stop(); }

private:
    QTimer m_timer;
    bool m_fired = false;
};

class RunningWindows
{
public:
    RunningWindows();
    ~RunningWindows();
    RunningWindows(const RunningWindows&) = delete;
    RunningWindows& operator=(const RunningWindows&) = delete;

    // Fills one row of the account table, as typed into the Setup window.
    void account(int row, const std::string& name, const std::string& server, const std::string& user,
                 const std::string& password, const std::string& include = "J");
    // A tick of the check timer, run as the timer runs it, and the wait until no check runs; then what
    // the checks brought is told at once, not a moment later.
    void timedCheck();
    // Clicks "Check post", which returns at the check's end and tells what it brought.
    void checkPost();
    // Tells what the ended checks brought and is not told yet, without waiting for the moment that
    // gathers them.
    void tellNews();
    // Selects the line at index (from 0) and clicks "Slet post".
    void deleteLine(int index);
    // Closes both windows and makes them anew in the same work folder, as a new start of the program
    // there makes them (the account table starts empty: postdata.pdb is not written by account()).
    void restart();
    // As restart, and the listings the windows kept on disk are gone: the next check is a first check.
    void restartForgettingListings();

    std::vector<std::string> lines() const;
    std::string panel(int index) const;
    // The boxes of one kind shown since the windows were made.
    std::vector<DialogRecord> boxes(DialogKind kind) const;
    std::vector<std::string> texts(DialogKind kind) const;
    // The check helpers of this process: its children that run the helper program, those that have
    // ended and are not yet reaped among them. Each account of a running check has one.
    static std::vector<pid_t> checkHelpers();

    WorkFolder folder;
    RecordedSounds sounds;
    std::optional<ScopedTray> tray;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;

private:
    void makeWindows();
    // Closes both windows, runs `meanwhile` (when set) and makes them anew.
    void restartAfter(const std::function<void()>& meanwhile);
};
