#include "config/SettingsFile.h"
#include "platform/core/Conversions.h"

// The 4-byte format of post.ini, apart from the file calls.

std::string formatSettings(bool checkEnabled, bool openOnNewMail, int intervalIndex)
{
    std::string bytes;
    bytes += checkEnabled ? 'T' : 'F';
    bytes += openOnNewMail ? 'T' : 'F';
    // The index as decimal text, its first two bytes: the digit and the text's terminating zero for
    // 0 to 9, "-1" for none.
    const std::string index = IntToStr(intervalIndex);
    bytes += index[0];
    bytes += index.size() > 1 ? index[1] : '\0';
    return bytes;
}

void applySettings(const std::string& bytes, SettingsControls& controls)
{
    for (size_t i = 0; i < bytes.size() && i < 3; ++i) {
        const char b = bytes[i];
        if (i == 0) {
            controls.SetCheckEnabled(b == 'T');
        } else if (i == 1) {
            controls.SetOpenOnNewMail(b == 'T');
        } else if (b != '-') {
            // "-" is the start of "-1": no choice was saved.
            controls.SetIntervalIndex(StrToInt(std::string(1, b)));
        }
    }
}
