// Text encodings and case: the Windows-1252 <-> UTF-8 pair used at the boundary of every 8-bit
// file format, and case-insensitive comparison (ASCII or locale-aware with the Latin-1 letters).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Every byte of Windows-1252 has a character; the five unassigned bytes (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) map to the C1 control characters of the same number, so the conversion is lossless.
std::string Cp1252ToUtf8(std::string_view cp1252);

// Converts UTF-8 to Windows-1252. Returns false when the text holds a character that
// Windows-1252 lacks or is not valid UTF-8; badIndex then receives the character index (0-based)
// of the first offending character. `out` is only written on success.
bool TryUtf8ToCp1252(std::string_view utf8, std::string& out, size_t* badIndex = nullptr);
// The same, raising Exception with `what` naming the text in the message on failure.
std::string Utf8ToCp1252(std::string_view utf8, std::string_view what = {});
// True when every character of the UTF-8 text exists in Windows-1252.
bool FitsCp1252(std::string_view utf8);

// UTF-16LE <-> UTF-8 (version resources, .reg files, shell links).
std::string Utf16LeToUtf8(std::string_view bytes);
std::string Utf8ToUtf16Le(std::string_view utf8);
bool IsValidUtf8(std::string_view s);

// Characters of a UTF-8 text (code points); a cut never splits one.
size_t Utf8Length(std::string_view s);
// The first `count` characters.
std::string Utf8Left(std::string_view s, size_t count);
// `count` characters starting at character `start` (0-based).
std::string Utf8Mid(std::string_view s, size_t start, size_t count = std::string::npos);

// Locale-aware folding: ASCII and the Latin-1 letters (Ä/ä, Ö/ö, Ü/ü, À-Þ / à-þ).
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
int AnsiCompareText(std::string_view a, std::string_view b);
bool AnsiSameText(std::string_view a, std::string_view b);

}  // namespace platform
