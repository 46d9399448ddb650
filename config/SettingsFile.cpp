#include "config/SettingsFile.h"

#include "config/FileBytes.h"
#include "platform/core/Application.h"
#include "platform/core/Dialogs.h"
#include "platform/core/Files.h"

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
    // Written at close, when there is no one left to tell: a save that fails stays silent.
    replaceFileAtomically(
        kSettingsFileName,
        formatSettings(controls.CheckEnabled(), controls.OpenOnNewMail(), controls.IntervalIndex()), 0644);
}
