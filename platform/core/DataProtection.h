#pragma once

#include <optional>
#include <string>

// Per-user protection of secrets at rest: an authenticated secret box under a key that lives in
// the user's config folder (created on first use, mode 0600; see KeyFile.h for how it is made and
// what becomes of a damaged one). The protected form is printable text that holds neither ";" nor
// "#", and begins with a marker that tells it from clear text.
//
// keyRemade, when given, is set (never cleared) when the key file met was damaged and a new key has
// taken its place: whatever the old key sealed can no longer be opened, and the user must be told.
namespace dataprotection
{
// The protected text, or nullopt when no key can be had; error (when given) then gets the errno
// of the step that failed.
std::optional<std::string> protect(const std::string& secret, int* error = nullptr,
                                   bool* keyRemade = nullptr);
// The secret, or nullopt when the text is not in protected form or cannot be opened (wrong or
// lost key, damaged text).
std::optional<std::string> unprotect(const std::string& text, bool* keyRemade = nullptr);
bool isProtected(const std::string& text);
// Where the key lives: $XDG_CONFIG_HOME/brevkig/key, or ~/.config/brevkig/key.
std::string keyPath();
} // namespace dataprotection
