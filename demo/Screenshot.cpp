// The README's picture of the main window: the demo's mailbox on a private Dovecot on loopback, the
// real windows on Qt's offscreen platform, "Check post" clicked as a user clicks it, and the window
// grabbed by Qt once the check has listed the mail. Usage: brevkig_screenshot OUT.png
#include <iostream>
#include <string>

#include <QPixmap>

#include "demo/DemoMailbox.h"
#include "gui/Unit1.h"
#include "tests/support/main/HeadlessApp.h"
#include "tests/support/windows/RunningWindows.h"

namespace
{
constexpr char kAddress[] = "127.0.0.61";
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "Usage: brevkig_screenshot OUT.png\n";
        return 2;
    }
    const std::string out = argv[1];
    DovecotFixture dovecot(kAddress, 110);
    if (!demomailbox::start(dovecot, "The screenshot"))
        return 1;

    // A box (there should be none) is answered as a user who presses OK.
    HeadlessApp headless(argc, argv);
    RunningWindows windows;
    windows.account(1, "Hjem", kAddress, demomailbox::kUser, demomailbox::kPassword);
    windows.form1->Show();
    windows.checkPost();

    // A picture of anything but the listed mail would be a wrong picture: say so instead.
    const std::vector<std::string> lines = windows.lines();
    std::vector<std::string> boxes;
    for (const DialogKind kind : {DialogKind::ErrorBox, DialogKind::MessageBox, DialogKind::ShowMessage})
        for (const std::string& text : windows.texts(kind))
            boxes.push_back(text);
    if (lines.size() != static_cast<std::size_t>(demomailbox::kMessages) || !boxes.empty()) {
        std::cerr << "The check listed " << lines.size() << " lines, not " << demomailbox::kMessages << "\n";
        for (const std::string& text : boxes)
            std::cerr << "  box: " << text << "\n";
        return 1;
    }
    if (!windows.form1->grab().save(QString::fromStdString(out), "PNG")) {
        std::cerr << "Could not write " << out << "\n";
        return 1;
    }
    std::cout << out << ": " << windows.panel(1) << "\n";
    dovecot.stop();
    return 0;
}
