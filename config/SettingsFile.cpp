#include "config/SettingsFile.h"

#include "config/FileBytes.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/Files.h"

void LoadSettings(SettingsControls& controls)
{
    try {
        applySettings(readWholeFile(kSettingsFileName), controls);
    } catch (...) {
        if (Application)
            Application->MessageBox(kFileErrorText, kFileErrorCaption, MB_OKCANCEL);
    }
}

void SaveSettings(const SettingsControls& controls)
{
    replaceFileAtomically(
        kSettingsFileName,
        formatSettings(controls.CheckEnabled(), controls.OpenOnNewMail(), controls.IntervalIndex()), 0644);
}
