#pragma once

#include <string>

// A waiting message as a mail server holds it: realistic header lines of about 300 bytes, a blank
// line and a short body. Messages differ in sender, subject and identity.
std::string benchMessage(int n);
