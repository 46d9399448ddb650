#pragma once

#include <functional>

// The entry function's work, on the application object that main has made: the start order, the
// message loop until the main window is closed, and the stop order. Returns 0 in every case, also
// when the start failed and the error box was shown.
//
// onRunning, when given, is called once when start-up is over, just before the message loop runs;
// tests act as the user from there.
int RunBrevkig(const std::function<void()>& onRunning = {});
