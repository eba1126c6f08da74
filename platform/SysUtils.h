// The UI framework's general runtime helpers: the exception class, Format with the framework's
// format language, and the small text and number helpers every unit uses.
#pragma once
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

// The general exception class: a std::exception carrying a UTF-8 message.
class Exception : public std::exception {
public:
    Exception() = default;
    explicit Exception(std::string msg) : Message(std::move(msg)) {}
    const char* what() const noexcept override { return Message.c_str(); }
    std::string Message;
};

// Conversion errors (StrToInt, StrToFloat, StrToDate ...).
class EConvertError : public Exception { using Exception::Exception; };
// Stream and file errors.
class EStreamError : public Exception { using Exception::Exception; };
class EReadError : public EStreamError { using EStreamError::EStreamError; };
class EWriteError : public EStreamError { using EStreamError::EStreamError; };
class EFOpenError : public EStreamError { using EStreamError::EStreamError; };
class EFCreateError : public EStreamError { using EStreamError::EStreamError; };
class EOutOfMemory : public Exception { using Exception::Exception; };

// One argument of Format: an integer, a floating-point number or a text.
struct FormatArg {
    std::variant<int64_t, double, std::string> v;
    FormatArg(int x) : v(int64_t(x)) {}
    FormatArg(unsigned x) : v(int64_t(x)) {}
    FormatArg(long x) : v(int64_t(x)) {}
    FormatArg(unsigned long x) : v(int64_t(x)) {}
    FormatArg(long long x) : v(int64_t(x)) {}
    FormatArg(unsigned long long x) : v(int64_t(x)) {}
    FormatArg(double x) : v(x) {}
    FormatArg(const char* s) : v(std::string(s ? s : "")) {}
    FormatArg(std::string s) : v(std::move(s)) {}
    FormatArg(std::string_view s) : v(std::string(s)) {}
};

// Format(fmt, args): the framework's format language. A specifier is
// "%" [index ":"] ["-"] [width] ["." precision] type, type one of d u x X e f g n m s p (upper or
// lower case), "%%" a percent sign; width and precision may be "*". An argument of the wrong kind
// or a missing argument raises EConvertError. (Defined in Format.cpp, above the regional
// settings whose separators the number types use.)
std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args);
std::string Format(std::string_view fmt, const std::vector<FormatArg>& args);

// Texts (ASCII folding unless named otherwise).
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
int CompareText(std::string_view a, std::string_view b);  // ASCII, case-insensitive
bool SameText(std::string_view a, std::string_view b);
int CompareStr(std::string_view a, std::string_view b);
bool StartsText(std::string_view prefix, std::string_view s);
bool EndsText(std::string_view suffix, std::string_view s);
// Position of Sub in S, 1-based as in the framework; 0 when absent.
size_t Pos(std::string_view sub, std::string_view s);
std::string StringReplaceAll(std::string s, std::string_view from, std::string_view to,
                             bool ignoreCase = false);

// Numbers.
std::string IntToStr(int64_t v);
std::string IntToHex(uint64_t v, int digits);
// StrToInt: optional sign, decimal or hexadecimal with "$" or "0x"; anything else raises.
int32_t StrToInt(std::string_view s);
int64_t StrToInt64(std::string_view s);
int32_t StrToIntDef(std::string_view s, int32_t def);
int64_t StrToInt64Def(std::string_view s, int64_t def);
bool TryStrToInt64(std::string_view s, int64_t& out);

// File names in Windows form: the delimiters are "\" and, for the drive, ":".
std::string ExtractFilePath(std::string_view name);   // with the trailing "\"
std::string ExtractFileDir(std::string_view name);    // without it
std::string ExtractFileName(std::string_view name);
std::string ExtractFileExt(std::string_view name);    // with the ".", empty when none
std::string ChangeFileExt(std::string_view name, std::string_view ext);
std::string ExtractFileDrive(std::string_view name);  // "C:" or "\\server\share"
std::string IncludeTrailingBackslash(std::string_view s);
std::string ExcludeTrailingBackslash(std::string_view s);

// Days since 1970-01-01 of a civil date and back (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t days, int& y, int& m, int& d);

// Splits a text at CR LF, LF or CR.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace platform
