#pragma once

#include <string>

// A sender or a subject is shown with at most this many characters: a line of a megabyte costs the
// window seconds of text layout, and shows nothing a reader could use.
inline constexpr int kMostShownCharacters = 200;

// The text (UTF-8) as it is when it has at most `most` characters (code points); otherwise its first
// characters up to a whole character, as a reader sees one (a letter with its accents, an emoji with its
// joiners), followed by "…", at most `most` characters in all. `most` is at least 1.
std::string shortenedText(const std::string& utf8, int most = kMostShownCharacters);
// The same cut for a text in the program's code page (cp1252), where each byte is one character and no
// character joins the next: its first most - 1 bytes and "…" (0x85) when it has more than `most`. `most` is
// at least 1.
std::string shortenedAnsiText(const std::string& ansi, int most = kMostShownCharacters);
