#pragma once

#include <functional>

// Processes events until the condition holds or the bound has passed; whether it holds. Tests wait on
// conditions with this, never for a fixed time.
bool eventually(const std::function<bool()>& condition, int boundMs = 5000);
