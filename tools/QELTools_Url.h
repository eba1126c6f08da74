// QELTools: URL helpers. Split a URL into its eight parts, build one from parts, and resolve a link
// found in a downloaded page against the page's URL. Plain text search, no decoding, never fails.
#pragma once
#include <string>
#include <string_view>

namespace qel {

// The parts, always in this order: Server, Dir, FileName, User, Password, Port, Protocol, Query.
// Form: [Protocol "://"] [User ":" Password "@"] Server [":" Port] ["/" Dir] ["/" FileName]
// ["?" Query]. Dir has neither a leading nor a trailing "/".
std::string CreateURL(std::string_view Server, std::string_view Dir, std::string_view FileName,
                      std::string_view User = {}, std::string_view Password = {},
                      std::string_view Port = {}, std::string_view Protocol = {},
                      std::string_view Query = {});

// Splits URL into the eight parts; every out part is emptied first.
void ExtractURL(std::string_view URL, std::string& Server, std::string& Dir, std::string& FileName,
                std::string& User, std::string& Password, std::string& Port, std::string& Protocol,
                std::string& Query);
// Shorter forms: the leading parts of the full form, the others are dropped.
void ExtractURL(std::string_view URL, std::string& Server, std::string& Dir, std::string& FileName);
void ExtractURL(std::string_view URL, std::string& Server, std::string& Dir, std::string& FileName,
                std::string& User);
void ExtractURL(std::string_view URL, std::string& Server, std::string& Dir, std::string& FileName,
                std::string& User, std::string& Password);
void ExtractURL(std::string_view URL, std::string& Server, std::string& Dir, std::string& FileName,
                std::string& User, std::string& Password, std::string& Port);
void ExtractURL(std::string_view URL, std::string& Server, std::string& Dir, std::string& FileName,
                std::string& User, std::string& Password, std::string& Port,
                std::string& Protocol);

// The Server part of ExtractURL.
std::string ExtractServerName(std::string_view URL);

// Resolves Link (absolute, server-relative "/..." or relative with "./" and "../") against the
// page address BaseURL. The base's file name and query never reach the result.
std::string RelativeToAbsoluteURL(std::string_view BaseURL, std::string_view Link);

// The text after the last "/" or ":" (all of it if there is none).
std::string ExtractFileNameUnix(std::string_view Path);
// The text up to and including the last "/" or ":" (empty if there is none).
std::string ExtractFilePathUnix(std::string_view Path);

}  // namespace qel
