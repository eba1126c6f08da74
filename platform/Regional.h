// The machine's regional settings (separators, date and time formats, month and day names) and
// every conversion they govern: FormatDateTime and its relatives, FloatToStr, FormatFloat,
// StrToFloat, StrToDate, StrToTime, StrToDateTime; and the date arithmetic of TDateTime.
//
// The settings are the string values under HKEY_CURRENT_USER\Control Panel\International:
//   sDecimal, sThousand            decimal and thousands separator          "," "."
//   sDate, sTime                   date and time separator                  "." ":"
//   sShortDate, sLongDate          short and long date format               "dd.MM.yyyy", "dddd, d. MMMM yyyy"
//   sTimeFormat, sShortTime        long and short time format               "HH:mm:ss", "HH:mm"
//   s1159, s2359                   AM and PM designators                    "" ""
//   sMonthName1..12, sAbbrevMonthName1..12   January first                  Januar.., Jan..
//   sDayName1..7, sAbbrevDayName1..7         Sunday first                   Sonntag.., So..
// A missing value is written with the German default above (SeedRegionalSettings, which the
// prefix set-up runs, and lazily on the first read). An empty separator counts as missing for
// reading. The formats are the Windows patterns; they are read in the framework's pattern
// language, which takes them as they stand (letters are case-insensitive, "m" after "h" means
// minutes, "tt" becomes the AM/PM designator).
//
// The settings are read once per process and kept; ReloadRegionalSettings() reads them again.
//
// FormatDateTime patterns: d dd ddd dddd ddddd (short date) dddddd (long date), m mm mmm mmmm,
// yy yyyy, h hh, n nn, s ss, z zzz, t (short time), tt (long time), c (short date and, unless
// midnight, long time), am/pm a/p ampm, "/" date separator, ":" time separator, text in double or
// single quotes literally; any other character stands for itself.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/SysUtils.h"

namespace platform {

#ifndef QEL_TDATETIME_DEFINED
#define QEL_TDATETIME_DEFINED
// Days since 1899-12-30; the fraction is the time of day.
using TDateTime = double;
#endif

struct TFormatSettings {
    std::string DecimalSeparator = ",";
    std::string ThousandSeparator = ".";
    std::string DateSeparator = ".";
    std::string TimeSeparator = ":";
    std::string ShortDateFormat = "dd.MM.yyyy";
    std::string LongDateFormat = "dddd, d. MMMM yyyy";
    std::string ShortTimeFormat = "HH:mm";
    std::string LongTimeFormat = "HH:mm:ss";
    std::string TimeAMString, TimePMString;
    std::string ShortMonthNames[12] = {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun",
                                       "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
    std::string LongMonthNames[12] = {"Januar", "Februar", "März",     "April",   "Mai",      "Juni",
                                      "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
    std::string ShortDayNames[7] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};  // Sunday first
    std::string LongDayNames[7] = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                                   "Donnerstag", "Freitag", "Samstag"};
    // Two-digit years are placed within this many years around the current year.
    int TwoDigitYearCenturyWindow = 50;
};

// The settings in force (read from the registry on first use).
std::shared_ptr<const TFormatSettings> RegionalSettings();
// Reads the settings from the registry again (after a change of the values).
void ReloadRegionalSettings();
// Writes every missing value of the settings with its German default.
void SeedRegionalSettings();

// ---- date arithmetic ---------------------------------------------------------------------------
// EncodeDate/EncodeTime raise EConvertError for an impossible date or time (years 1..9999).
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& out);
// The time of day of a negative value is its fraction's absolute value, as in the framework.
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime dt);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
// The local date and time now; the date alone; the time alone.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// ---- formatting --------------------------------------------------------------------------------
std::string FormatDateTime(std::string_view format, TDateTime dt);
std::string FormatDateTime(std::string_view format, TDateTime dt, const TFormatSettings& fs);
std::string DateToStr(TDateTime dt);
std::string TimeToStr(TDateTime dt);
std::string DateTimeToStr(TDateTime dt);
// Up to 15 significant digits; exponent form ("1,5E20", "1E-5") below 1E-4 and from 1E15.
std::string FloatToStr(double v);
std::string FloatToStr(double v, const TFormatSettings& fs);
// Sections "positive;negative;zero" of "0" (digit), "#" (digit if significant), "." (decimal
// separator: the first one), "," (thousands grouping), "E+00"/"E-00"/"e+0" exponent, quoted text.
std::string FormatFloat(std::string_view format, double v);
std::string FormatFloat(std::string_view format, double v, const TFormatSettings& fs);

// ---- parsing (EConvertError for anything else) --------------------------------------------------
// Blanks around; a sign; digits with thousands separators between groups of three; one decimal
// separator; an optional exponent "E" [sign] digits.
double StrToFloat(std::string_view s);
double StrToFloat(std::string_view s, const TFormatSettings& fs);
bool TryStrToFloat(std::string_view s, double& out);
double StrToFloatDef(std::string_view s, double def);
// Day, month and year in the order of the short date format, separated by the date separator; the
// year may be left out (this year) or given with two digits (see TwoDigitYearCenturyWindow).
TDateTime StrToDate(std::string_view s);
TDateTime StrToDate(std::string_view s, const TFormatSettings& fs);
bool TryStrToDate(std::string_view s, TDateTime& out);
// Hours, minutes, optional seconds (and optional milliseconds after the decimal separator),
// separated by the time separator; an AM/PM designator may follow.
TDateTime StrToTime(std::string_view s);
TDateTime StrToTime(std::string_view s, const TFormatSettings& fs);
bool TryStrToTime(std::string_view s, TDateTime& out);
// A date, optionally followed by blanks and a time; or a time alone.
TDateTime StrToDateTime(std::string_view s);
TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs);
bool TryStrToDateTime(std::string_view s, TDateTime& out);

}  // namespace platform
