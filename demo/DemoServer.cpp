// The demo: a private POP3 server (Dovecot on a loopback address, port 110) with a small Danish
// mailbox, a demo folder whose postdata.pdb names it, and the program started in that folder.
// When the program ends, the server stops.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "config/AccountFile.h"
#include "demo/DemoMailbox.h"

namespace
{
// The program's account is pointed at this loopback address, and the fixture listens there on port
// 110.
constexpr char kAddress[] = "127.0.0.60";

// Keeps the account grid in memory so that SaveAccounts can write it without a window.
struct DemoAccounts : AccountCells
{
    // The grid is stored row first, but the interface passes the column first.
    std::array<std::array<std::string, kAccountColumns>, kAccountRows> cells{};
    // Cell(c, r) reads cells[r][c], so the indices are swapped here and in SetCell.
    std::string Cell(int c, int r) const override { return cells[r][c]; }
    void SetCell(int c, int r, const std::string& t) override { cells[r][c] = t; }
};

} // namespace

int main()
{
    DovecotFixture dovecot(kAddress, 110);
    if (!demomailbox::start(dovecot, "The demo"))
        return 1;

    const std::filesystem::path folder = std::filesystem::path(BREVKIG_BUILD_DIR) / "demo-folder";
    // The folder of an earlier run is removed, so the new folder holds only what this run writes.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The working folder is changed before SaveAccounts, so the account file lands in the demo
    // folder. The program started below inherits this folder as its own.
    std::filesystem::current_path(folder);
    DemoAccounts accounts;
    // The demo account goes on row 1 of the grid.
    accounts.SetCell(ColName, 1, "Demo");
    accounts.SetCell(ColServer, 1, kAddress);
    accounts.SetCell(ColUser, 1, demomailbox::kUser);
    accounts.SetCell(ColPassword, 1, demomailbox::kPassword);
    accounts.SetCell(ColInclude, 1, "J");
    SaveAccounts(accounts);

    std::cout << "POP3 server: " << kAddress << ":110 (user ole, password demo), 4 messages.\n"
              << "Demo folder: " << folder.string() << "\n"
              << "Starting Brevkig: double-click its tray icon (or use the window), press \"Check post\";\n"
              << "select a line and press \"Slet post\" to delete that message. \"Afslut\" ends the demo.\n";
    // The child process becomes the program, and the parent waits for it to end.
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(BREVKIG_PROGRAM, BREVKIG_PROGRAM, static_cast<char*>(nullptr));
        // This is reached only when execl fails.
        std::perror("brevkig");
        ::_exit(127);
    }
    // _exit ends the child without running exit handlers, and it does not unwind the stack, so the
    // child never runs the Dovecot fixture's destructor or cleanup, which belong to the parent.
    int status = 0;
    ::waitpid(child, &status, 0);
    // Comparing this count with the four messages filled in shows how many the user deleted.
    std::cout << "Messages left on the server: " << dovecot.messages(demomailbox::kUser).size() << "\n";
    dovecot.stop();
    return 0;
}
