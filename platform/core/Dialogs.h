#pragma once

#include <functional>
#include <string>
#include <vector>

// Message box flags and answers, with the Windows values.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
// The second button (Cancel, labelled "Annuller") is the default and answers Escape.
inline constexpr unsigned MB_DEFBUTTON2 = 0x100;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

enum class DialogKind
{
    ErrorBox,    // the application's error box for an unhandled failure
    MessageBox,  // the application's message box
    ShowMessage, // the plain message dialog
};

struct DialogRecord
{
    DialogKind kind;
    std::string caption;
    std::string text;
    unsigned flags;
};

// Shows a modal box. When a test has installed an answerer, no window is shown: the answerer is
// asked instead (every box is still recorded for the test to read). Otherwise the presenter that the
// window library installed shows it; a program without one (no windows at all) writes the box to
// standard error and answers as nobody can (dialogs::unanswered). Once the application has been told to
// terminate, nothing is shown or recorded, and the answer is the same.
int showDialog(DialogKind kind, const std::string& caption, const std::string& text, unsigned flags);

// The plain message dialog: the text, an OK button, the application title as caption.
void ShowMessage(const std::string& text);

namespace dialogs
{
// The answer of a box that nobody can see: Cancel ("Annuller") for a question, so that nothing is
// trusted or done on nobody's word, and OK for a box that has OK alone.
int unanswered(unsigned flags);
using Answerer = std::function<int(const DialogRecord&)>;
// Installs (or with an empty function removes) the answerer; returns the previous one.
Answerer setAnswerer(Answerer answerer);
// What puts a box on the screen and returns the button pressed. The core has no windows, so the
// window library installs it (platform/WidgetApplication.h). Returns the previous one.
using Presenter = std::function<int(const DialogRecord&)>;
Presenter setPresenter(Presenter presenter);
// Boxes shown since the last clear.
const std::vector<DialogRecord>& shown();
void clearShown();
} // namespace dialogs
