#pragma once

// What a message's From and Subject say, made readable for the list: decoding is for display only,
// the summary keeps the raw header bytes. RFC 5322 (unfolding), RFC 2047 (encoded words), RFC 2231
// (language suffix of an encoded word's charset), RFC 6532 (raw UTF-8 in a header).

#include <string>
#include <string_view>
#include <vector>

// The value of the last field of the header block whose first line begins with name (case-sensitive,
// "Subject:", say), unfolded: its continuation lines (those beginning with a blank or a tab) are
// joined to it without their line breaks. headerLines are the block's lines without line ends, as
// TSummary::Header holds them; the block ends at its first empty line. Empty when there is no such
// field. The bytes are returned as sent, the blank after the colon included.
std::string unfoldedField(const std::vector<std::string>& headerLines, std::string_view name);

// The text of a header value as UTF-8, for display:
// - RFC 2047 encoded words (B and Q, any charset that iconv knows, names in any letter case, an RFC
//   2231 language suffix allowed) are decoded; the white space between two adjacent encoded words is
//   dropped. A word that does not decode (bad encoding, unknown charset, bytes the charset does not
//   hold) stays exactly as it was sent.
// - Other bytes: a run that is valid UTF-8 shows as UTF-8, any other byte as Windows-1252.
// - Every control character (C0, DEL, C1, and the Unicode line and paragraph separators) becomes one
//   blank, so the text always stays on one line.
// - Characters that reorder or hide text without being seen are removed: the bidi embeddings,
//   overrides and isolates (U+202A to U+202E, U+2066 to U+2069), the marks U+200E, U+200F and U+061C,
//   the zero-width space U+200B and U+FEFF. The zero-width joiner U+200D stays.
// - The blanks around the value (the space and Unicode's other space separators, and what the steps
//   above made blank) are removed, the one after the field's colon among them.
// Never fails; the result is always valid UTF-8.
std::string decodeHeaderText(std::string_view raw);
