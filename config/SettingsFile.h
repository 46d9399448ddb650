#pragma once

#include <string>

// The three settings that post.ini keeps, as the main window's controls hold them. The main window
// implements this; the file code reads into it and writes from it.
class SettingsControls
{
public:
    virtual ~SettingsControls() = default;
    // "Aktiver check hver": setting a new state has the effect of the user's click (timer on/off).
    virtual bool CheckEnabled() const = 0;
    virtual void SetCheckEnabled(bool on) = 0;
    // "Åben ved ny post".
    virtual bool OpenOnNewMail() const = 0;
    virtual void SetOpenOnNewMail(bool on) = 0;
    // The interval combo box: the selected item index, -1 for none. Selecting 0 to 6 puts the item's
    // interval in force on the timer without switching it on or off; any other index selects none
    // and leaves the interval alone. Fires no change handler.
    virtual int IntervalIndex() const = 0;
    virtual void SetIntervalIndex(int index) = 0;
};

inline constexpr const char* kSettingsFileName = "post.ini";
inline constexpr const char* kFileErrorText =
    "Can't perform one of the following file operations: Open, Seek, Read, Close.";
inline constexpr const char* kFileErrorCaption = "File Error";

// Reads post.ini from the current folder into the controls. Never raises: a failure shows the
// File Error box (OK and Cancel; the answer is not used).
void LoadSettings(SettingsControls& controls);
// Writes the 4 bytes by replaceFileAtomically (a link's target, a read-only file left alone, an
// existing file's mode kept); a failure to write shows nothing and leaves an existing file whole.
void SaveSettings(const SettingsControls& controls);

// The bytes a save writes.
std::string formatSettings(bool checkEnabled, bool openOnNewMail, int intervalIndex);
// Applies the bytes to the controls as a load does; raises EConvertError when byte 2 is neither a
// digit nor "-" (bytes 0 and 1 are applied by then).
void applySettings(const std::string& bytes, SettingsControls& controls);
