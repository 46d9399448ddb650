#pragma once

#include <string>

#include <QString>

// The system's strings are bytes in the Windows ANSI code page (cp1252); Qt's are Unicode. The
// two meet only at the window boundary.
QString fromAnsi(const std::string& bytes);
// Characters that cp1252 cannot hold become "?".
std::string toAnsi(const QString& text);
// Whether cp1252 holds the character (a half of a surrogate pair it never does).
bool fitsAnsi(QChar ch);
