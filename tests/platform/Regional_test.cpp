// Tests of the regional settings: German defaults seeded into the registry, registry changes taking
// effect, date/time and number formatting and parsing with their round trips and errors.
#include "platform/Regional.h"

#include <cmath>

#include "platform/Prefix.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"

using namespace platform;

namespace {

// Each test starts on a seeded prefix. The base SetUp runs first, InitPrefix writes the German
// defaults into the registry, and ReloadRegionalSettings refreshes the cached settings. The cache
// stays as it is until the next reload, so a test that edits the registry must reload before
// results change.
class RegionalTest : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        InitPrefix();  // seeds the settings
        ReloadRegionalSettings();
    }
    // Writes one string value under HKEY_CURRENT_USER's International key and creates the key when
    // it is absent; a failed assertion returns from this helper only.
    static void SetIntl(const std::string& name, const std::string& value) {
        HKEY k;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Control Panel\\International", &k), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(k, name, REG_SZ, RegStringData(value)), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    // Returns a marker text instead of failing when the key or the value is absent, so an
    // EXPECT_EQ against it shows which of the two was missing.
    static std::string GetIntl(const std::string& name) {
        HKEY k;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, "Control Panel\\International", &k) != ERROR_SUCCESS) return "<no key>";
        std::string data;
        long rc = RegQueryValueEx(k, name, nullptr, &data);
        RegCloseKey(k);
        return rc == ERROR_SUCCESS ? RegDataToString(data) : "<missing>";
    }
};

TEST_F(RegionalTest, GermanDefaultsAreSeededOnlyWhereMissing) {
    EXPECT_EQ(GetIntl("sDecimal"), ",");
    EXPECT_EQ(GetIntl("sThousand"), ".");
    EXPECT_EQ(GetIntl("sShortDate"), "dd.MM.yyyy");
    EXPECT_EQ(GetIntl("sTimeFormat"), "HH:mm:ss");
    EXPECT_EQ(GetIntl("sMonthName3"), "März");
    EXPECT_EQ(GetIntl("sAbbrevMonthName12"), "Dez");
    EXPECT_EQ(GetIntl("sDayName1"), "Sonntag");
    EXPECT_EQ(GetIntl("sAbbrevDayName7"), "Sa");
    // SeedRegionalSettings fills in only absent values, so the changed separator must survive a
    // second seeding.
    SetIntl("sDecimal", ".");
    SeedRegionalSettings();
    EXPECT_EQ(GetIntl("sDecimal"), ".");
}

// A plain test without the fixture: QEL_ROOT points at a directory that never exists, and
// formatting must still give German results without creating a registry there. The old variable is
// saved first and put back at the end.
TEST(RegionalNoPrefix, FormattingDoesNotCreateAPrefix) {
    std::string root = qeltest::MakeTempDir() + "/prefix";
    std::string old = getenv("QEL_ROOT") ? getenv("QEL_ROOT") : "";
    setenv("QEL_ROOT", root.c_str(), 1);
    EXPECT_EQ(FloatToStr(2.5), "2,5");
    EXPECT_EQ(DateToStr(EncodeDate(2024, 1, 2)), "02.01.2024");
    EXPECT_FALSE(qeltest::Exists(root));
    if (old.empty()) unsetenv("QEL_ROOT");
    else setenv("QEL_ROOT", old.c_str(), 1);
}

TEST_F(RegionalTest, DateArithmetic) {
    // Dates count days from 1899-12-30. For 2000-01-01, the years 1900 to 1999 hold 36524 days (24
    // leap years, since 1900 is none); adding 1899-12-30 and 31 gives 36526.
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
    EXPECT_EQ(EncodeDate(1, 1, 1), -693593.0);
    EXPECT_EQ(EncodeDate(9999, 12, 31), 2958465.0);
    // 2023 and 1900 are not leap years, while 2024 is; the accepted years start at 1, so year 0
    // raises.
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_NO_THROW(EncodeDate(2024, 2, 29));
    EXPECT_THROW(EncodeDate(1900, 2, 29), EConvertError);
    EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
    // Hours run from 0 to 23, and half a day is 0.5.
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    int y, m, d, h, n, s, ms;
    DecodeDateTime(EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 58, 999), y, m, d, h, n, s, ms);
    EXPECT_EQ(std::vector<int>({y, m, d, h, n, s, ms}), std::vector<int>({2024, 2, 29, 23, 59, 58, 999}));
    // A time that rounds up to midnight belongs to the next day.
    DecodeDateTime(EncodeDate(2024, 12, 31) + 0.9999999999, y, m, d, h, n, s, ms);
    // The fraction 0.9999999999 is about 86399.99999 seconds. That rounds to 86400000
    // milliseconds, a whole day, so the date moves on to 2025-01-01.
    EXPECT_EQ(std::vector<int>({y, m, d, h, n, s}), std::vector<int>({2025, 1, 1, 0, 0, 0}));
    // Before 1899-12-30: the fraction's absolute value is the time of day.
    DecodeDateTime(-1.25, y, m, d, h, n, s, ms);
    // -1.25 splits into day -1, which is 1899-12-29, and the fraction 0.25 taken as positive,
    // which is 6 hours.
    EXPECT_EQ(std::vector<int>({y, m, d, h}), std::vector<int>({1899, 12, 29, 6}));
    // Weekdays run from 1 for Sunday to 7 for Saturday, so day 0 gives 7.
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 6, 2)), 1);  // a Sunday
    EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);
    // A NaN date cannot be split into fields and raises.
    EXPECT_THROW(DecodeDate(NAN, y, m, d), EConvertError);
    TDateTime now = Now();
    EXPECT_GE(now, EncodeDate(2020, 1, 1));
    // Date() must equal Now() cut down to whole days.
    EXPECT_EQ(Date(), std::trunc(now));
}

TEST_F(RegionalTest, FormatDateTimePatterns) {
    TDateTime dt = EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 45);
    EXPECT_EQ(FormatDateTime("d.m.yy h:n:s", dt), "5.3.24 7:8:9");
    // "/" prints the date separator, which is "." under the German defaults, and "zzz" pads 45
    // milliseconds to three digits.
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn:ss.zzz", dt), "05.03.2024 07:08:09.045");
    EXPECT_EQ(FormatDateTime("ddd dddd mmm mmmm", dt), "Di Dienstag Mär März");
    // "m" right after an hour means minutes, also across separators; not after a date letter.
    EXPECT_EQ(FormatDateTime("hh:mm", dt), "07:08");
    EXPECT_EQ(FormatDateTime("hh' Uhr 'mm", dt), "07 Uhr 08");
    EXPECT_EQ(FormatDateTime("dd.mm", dt), "05.03");
    EXPECT_EQ(DateToStr(dt), "05.03.2024");
    EXPECT_EQ(TimeToStr(dt), "07:08:09");
    EXPECT_EQ(DateTimeToStr(dt), "05.03.2024 07:08:09");
    EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5)), "05.03.2024");
    // "ddddd" prints the short date pattern and "dddddd" the long one, with names taken from the
    // seeded settings.
    EXPECT_EQ(FormatDateTime("ddddd", dt), "05.03.2024");
    EXPECT_EQ(FormatDateTime("dddddd", dt), "Dienstag, 5. März 2024");
    // With an am/pm marker, hours are shown in 12-hour form: 13 becomes 1 and 0 becomes 12. The
    // marker's form and case follow the pattern.
    EXPECT_EQ(FormatDateTime("h:nn am/pm", EncodeTime(13, 5, 0, 0)), "1:05 pm");
    EXPECT_EQ(FormatDateTime("hh A/P", EncodeTime(0, 5, 0, 0)), "12 A");
    // The message log's pattern.
    EXPECT_EQ(FormatDateTime("dddd, \"den\" d. mmmm yyyy \"um\" hh\":\"nn (s\"s\")", dt),
              "Dienstag, den 5. März 2024 um 07:08 (9s)");
    // An unterminated quote runs to the end; unknown letters stand for themselves.
    EXPECT_EQ(FormatDateTime("yyyy 'rest", dt), "2024 rest");
    EXPECT_EQ(FormatDateTime("xq", dt), "xq");
}

TEST_F(RegionalTest, RegistryChangesTakeEffectAfterReload) {
    // Changes every setting the later checks depend on, then reads through the cache once before
    // and once after ReloadRegionalSettings.
    SetIntl("sShortDate", "yyyy-MM-dd");
    SetIntl("sDate", "-");
    SetIntl("sTimeFormat", "h:mm:ss tt");
    SetIntl("s1159", "AM");
    SetIntl("s2359", "PM");
    SetIntl("sDecimal", ".");
    SetIntl("sThousand", " ");
    SetIntl("sMonthName5", "May");
    TDateTime dt = EncodeDate(2024, 5, 17) + EncodeTime(15, 4, 0, 0);
    EXPECT_EQ(DateToStr(dt), "17.05.2024");  // cached until reloaded
    ReloadRegionalSettings();
    EXPECT_EQ(DateToStr(dt), "2024-05-17");
    // "tt" prints the s1159/s2359 texts, and 15 hours in 12-hour form is 3.
    EXPECT_EQ(TimeToStr(dt), "3:04:00 PM");
    EXPECT_EQ(FormatDateTime("mmmm", dt), "May");
    // "/" now prints the changed date separator "-".
    EXPECT_EQ(FormatDateTime("yyyy/mm/dd", dt), "2024-05-17");
    EXPECT_EQ(FloatToStr(1234.5), "1234.5");
    // "%.1n" groups digits with the new thousand separator, a space: 12345.26 rounds to 12345.3
    // and prints as 12 345.3.
    EXPECT_EQ(Format("%.2f|%.1n", {1.5, 12345.26}), "1.50|12 345.3");
    EXPECT_EQ(FormatFloat("#,##0.00", 1234567.891), "1 234 567.89");
    EXPECT_DOUBLE_EQ(StrToFloat("1 234.5"), 1234.5);
    // With "." as the decimal separator, a comma is no longer accepted and the German date no
    // longer parses.
    EXPECT_THROW(StrToFloat("1,5"), EConvertError);
    EXPECT_EQ(StrToDate("2024-05-17"), EncodeDate(2024, 5, 17));
    EXPECT_THROW(StrToDate("17.05.2024"), EConvertError);
    EXPECT_DOUBLE_EQ(StrToTime("3:04:00 PM"), EncodeTime(15, 4, 0, 0));
    EXPECT_DOUBLE_EQ(StrToDateTime(DateTimeToStr(dt)), dt);
}

TEST_F(RegionalTest, FloatToStrAndFormatFloat) {
    // FloatToStr keeps 15 significant digits. 1e14 has exactly 15 digits and stays fixed; 1.5e15
    // needs 16 and switches to exponent form; 1/3 shows fifteen 3s. Small values switch too:
    // 0.0001 stays fixed, 0.00001 does not.
    EXPECT_EQ(FloatToStr(0), "0");
    EXPECT_EQ(FloatToStr(1.5), "1,5");
    EXPECT_EQ(FloatToStr(-0.25), "-0,25");
    EXPECT_EQ(FloatToStr(0.0001), "0,0001");
    EXPECT_EQ(FloatToStr(0.00001), "1E-5");
    EXPECT_EQ(FloatToStr(1e14), "100000000000000");
    EXPECT_EQ(FloatToStr(1.5e15), "1,5E15");
    EXPECT_EQ(FloatToStr(1.0 / 3), "0,333333333333333");
    EXPECT_EQ(FloatToStr(NAN), "NAN");

    EXPECT_EQ(FormatFloat("0.00", 3.14159), "3,14");
    EXPECT_EQ(FormatFloat("#,##0.00", 1234567.891), "1.234.567,89");
    EXPECT_EQ(FormatFloat("#,##0.00", -1234.5), "-1.234,50");
    // "#" prints no digit where it would be a leading zero, so 0.5 loses its 0; "0.###" drops the
    // trailing zeros that the "#" places would show.
    EXPECT_EQ(FormatFloat("#.##", 0.5), ",5");
    EXPECT_EQ(FormatFloat("0.###", 2.5), "2,5");
    EXPECT_EQ(FormatFloat("000", 7), "007");
    // Ties round away from zero, so 2.5 gives 3 and -0.25 gives -0,3; 9.999 carries into a new
    // integer digit.
    EXPECT_EQ(FormatFloat("0", 2.5), "3");  // half away from zero
    EXPECT_EQ(FormatFloat("0.0", -0.25), "-0,3");
    EXPECT_EQ(FormatFloat("0.00", 9.999), "10,00");
    // Decimal places are capped: 500 zero places still print only 30.
    EXPECT_EQ(FormatFloat("0." + std::string(500, '0'), 1), "1," + std::string(30, '0'));
    // 12345 is 1.2345E4, printed with two mantissa decimals and a two-digit exponent. "E-" prints
    // a sign only for negative exponents, so 0.00123 gives 1,2E-3.
    EXPECT_EQ(FormatFloat("0.00E+00", 12345), "1,23E+04");
    EXPECT_EQ(FormatFloat("0.0E-0", 0.00123), "1,2E-3");
    // Sections split by ';' serve positive, negative and zero values; the negative section prints
    // the absolute value inside its own brackets.
    EXPECT_EQ(FormatFloat("0.00;(0.00);'null'", -2), "(2,00)");
    EXPECT_EQ(FormatFloat("0.00;(0.00);'null'", 0), "null");
    EXPECT_EQ(FormatFloat("'Preis: '#,##0.00' €'", 1999.5), "Preis: 1.999,50 €");
    // -0.01 rounds to zero at one decimal and prints without a minus sign.
    EXPECT_EQ(FormatFloat("0.0", -0.01), "0,0");
    // An empty pattern gives the same text as FloatToStr.
    EXPECT_EQ(FormatFloat("", 2.5), "2,5");
}

TEST_F(RegionalTest, StrToFloatAcceptsTheSettingsAndNothingElse) {
    // Parsing takes the German separators, thousands groups, an optional sign, blanks around the
    // number and an exponent.
    EXPECT_DOUBLE_EQ(StrToFloat("1,5"), 1.5);
    EXPECT_DOUBLE_EQ(StrToFloat(" -1.234.567,25 "), -1234567.25);
    EXPECT_DOUBLE_EQ(StrToFloat("+12"), 12);
    EXPECT_DOUBLE_EQ(StrToFloat(",5"), 0.5);
    EXPECT_DOUBLE_EQ(StrToFloat("1,5E3"), 1500);
    // Underflow gives 0, while overflow ("1e400" below) raises.
    EXPECT_DOUBLE_EQ(StrToFloat("2e-400"), 0);
    // Each bad input must raise from StrToFloat and make TryStrToFloat return false with its
    // output left at 99. "1.5", "1.23" and "1.234.56" fail because each '.' must start a group of
    // three digits, and ".123" has no digit before its group.
    for (const char* bad : {"", " ", "-", ",", "1.5", "1.23", "12.3456", ".123", "1,2,3", "1,5E", "abc",
                            "1e400", "1 5", "0x10", "1,5x", "--1", "1.234.56"}) {
        EXPECT_THROW(StrToFloat(bad), EConvertError) << bad;
        double v = 99;
        EXPECT_FALSE(TryStrToFloat(bad, v)) << bad;
        EXPECT_EQ(v, 99);
    }
    // StrToFloatDef returns its default instead of raising.
    EXPECT_EQ(StrToFloatDef("x", 7), 7);
    // The tolerance is relative, 1e-14 of the value, because FloatToStr keeps only 15 significant
    // digits.
    for (double v : {0.1, 123456.789, -1e-3, 3.14159265358979, 9.87654321e20}) {
        EXPECT_NEAR(StrToFloat(FloatToStr(v)), v, std::fabs(v) * 1e-14) << v;
    }
}

TEST_F(RegionalTest, DateAndTimeParsing) {
    EXPECT_EQ(StrToDate("24.12.2024"), EncodeDate(2024, 12, 24));
    // Day and month may have one digit, blanks around the date are trimmed, and two-digit years
    // map to a century: 24 to 2024, 99 to 1999.
    EXPECT_EQ(StrToDate(" 1.2.2024 "), EncodeDate(2024, 2, 1));
    EXPECT_EQ(StrToDate("1.2.24"), EncodeDate(2024, 2, 1));
    EXPECT_EQ(StrToDate("1.2.99"), EncodeDate(1999, 2, 1));
    int y, m, d;
    DecodeDate(Date(), y, m, d);
    // A date without a year takes the current year, as read from Date() just above.
    EXPECT_EQ(StrToDate("3.4"), EncodeDate(y, 4, 3));
    // Rejected inputs include missing parts, impossible days or months, a foreign separator,
    // trailing text and a day number too large to hold.
    for (const char* bad : {"", "24", "24.12.", "31.2.2024", "24/12/2024", "24.12.2024 x", "a.b.c",
                            "24.13.2024", "1234567890.1.2024", "0.1.2024"}) {
        EXPECT_THROW(StrToDate(bad), EConvertError) << bad;
    }
    EXPECT_DOUBLE_EQ(StrToTime("7:08"), EncodeTime(7, 8, 0, 0));
    EXPECT_DOUBLE_EQ(StrToTime("23:59:59"), EncodeTime(23, 59, 59, 0));
    // Seconds may carry a fraction after the decimal separator: ",5" is 500 milliseconds.
    EXPECT_DOUBLE_EQ(StrToTime("10:00:01,5"), EncodeTime(10, 0, 1, 500));
    // Refused: hour 24, minute or second 60, a '.' separator, an empty last field, four fields,
    // and an hour beyond 12 with PM.
    for (const char* bad : {"", "7", "24:00", "12:60", "12:00:60", "12.00", "12:00:", "1:2:3:4", "13:00 PM"})
        EXPECT_THROW(StrToTime(bad), EConvertError) << bad;

    TDateTime dt = EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 0);
    // StrToDateTime takes a date, a time, or both separated by one blank.
    EXPECT_DOUBLE_EQ(StrToDateTime("05.03.2024 07:08:09"), dt);
    EXPECT_EQ(StrToDateTime("05.03.2024"), EncodeDate(2024, 3, 5));
    EXPECT_DOUBLE_EQ(StrToDateTime("07:08"), EncodeTime(7, 8, 0, 0));
    EXPECT_DOUBLE_EQ(StrToDateTime(DateTimeToStr(dt)), dt);
    // This mirrors the decoding rule: 1899-12-29 is day -1, and 6 hours are subtracted as 0.25,
    // giving -1.25.
    EXPECT_DOUBLE_EQ(StrToDateTime("29.12.1899 06:00"), -1.25);
    for (const char* bad : {"05.03.202407:08", "05.03.2024 07", "05.03.2024 x", "x"})
        EXPECT_THROW(StrToDateTime(bad), EConvertError) << bad;

    // Any bytes: an error, never a crash.
    std::string junk;
    // Builds 512 bytes from a fixed formula so that many byte values occur; below it comes a run
    // of 100000 digits.
    for (int i = 0; i < 512; ++i) junk += char(i * 37 + 11);
    EXPECT_THROW(StrToDateTime(junk), EConvertError);
    EXPECT_THROW(StrToFloat(junk), EConvertError);
    EXPECT_THROW(StrToDate(std::string(100000, '9')), EConvertError);
}

}  // namespace
