#pragma once

// The program's desktop entry id (its menu entry, dist/dk.brevkig.Brevkig.desktop, without ".desktop"):
// what the desktop knows the program by, for its notifications and its windows.
inline constexpr char kDesktopId[] = "dk.brevkig.Brevkig";
