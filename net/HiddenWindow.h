#pragma once

#include "platform/core/Windows.h"

// A hidden message window of the given class (registered on first use), whose user data points at
// `owner` so that the class's procedure can find the object it serves. Returns 0 when it cannot be made.
HWND createHiddenWindow(const char* className, WNDPROC procedure, void* owner);
