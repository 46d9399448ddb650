// The settings reader: whatever the bytes, it applies at most the first three, raises nothing but
// the conversion failure, and never selects an interval that is not a digit of the file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/SettingsFile.h"
#include "platform/core/Exception.h"

namespace
{
struct Controls : SettingsControls
{
    int calls = 0;
    bool check = false, open = false;
    int index = -1;
    bool CheckEnabled() const override { return check; }
    void SetCheckEnabled(bool on) override { check = on, ++calls; }
    bool OpenOnNewMail() const override { return open; }
    void SetOpenOnNewMail(bool on) override { open = on, ++calls; }
    int IntervalIndex() const override { return index; }
    void SetIntervalIndex(int i) override { index = i, ++calls; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Controls c;
    bool failed = false;
    try {
        applySettings(bytes, c);
    } catch (const EConvertError&) {
        failed = true;
    }
    if (c.calls > 3 || (size > 0 && c.check != (bytes[0] == 'T')) ||
        (size > 1 && c.open != (bytes[1] == 'T')))
        std::abort();
    if (c.index != -1 && (size < 3 || c.index != bytes[2] - '0'))
        std::abort();
    if (failed != (size > 2 && bytes[2] != '-' && (bytes[2] < '0' || bytes[2] > '9')))
        std::abort();
    const std::string saved = formatSettings(c.check, c.open, c.index >= 0 && c.index <= 6 ? c.index : -1);
    if (saved.size() != 4)
        std::abort();
    return 0;
}
