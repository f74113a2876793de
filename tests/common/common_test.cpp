// Date-time values, regional formats, the integer and hexadecimal readers,
// the replaceable clock and the channel colours.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/ChannelColors.h"
#include "common/QxClock.h"
#include "common/QxDateTime.h"
#include "common/QxFormat.h"
#include "common/QxNumber.h"

// Dates count days from 1899-12-30 as day zero, and the fraction is the time of day. So 1970-01-01
// is day 25569 and noon adds 0.5. The last part encodes a full date and time and checks that
// decoding gives back every field, down to the millisecond.
TEST(DateTime, EpochAndKnownDates) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1970, 1, 1), 25569.0);
  EXPECT_EQ(EncodeDate(2000, 2, 29), 36585.0);
  EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  const auto p = DecodeDateTime(EncodeDateTime(2026, 12, 8, 14, 3, 7, 123));
  EXPECT_EQ(p.Year, 2026);
  EXPECT_EQ(p.Month, 12);
  EXPECT_EQ(p.Day, 8);
  EXPECT_EQ(p.Hour, 14);
  EXPECT_EQ(p.Minute, 3);
  EXPECT_EQ(p.Second, 7);
  EXPECT_EQ(p.MSec, 123);
}

TEST(DateTime, RoundsToMillisecondAcrossMidnight) {
  // This value is 0.4 ms before the next midnight. Decoding rounds to the nearest millisecond
  // before splitting the value into fields, so it becomes exactly 2027-01-01 00:00:00.000, and the
  // carry runs through the day, the month and the year.
  const double almost = EncodeDate(2026, 12, 31) + (MSecsPerDay - 0.4) / MSecsPerDay;
  const auto p = DecodeDateTime(almost);
  EXPECT_EQ(p.Year, 2027);
  EXPECT_EQ(p.Month, 1);
  EXPECT_EQ(p.Day, 1);
  EXPECT_EQ(p.Hour, 0);
  EXPECT_EQ(p.MSec, 0);
}

TEST(DateTime, NonFiniteGivesBaseDate) {
  // NaN, both infinities and the out-of-range 1e300 all decode as day zero, 1899-12-30. Only Year
  // and Day are checked.
  for (double v : {double(NAN), double(INFINITY), -double(INFINITY), 1e300}) {
    const auto p = DecodeDateTime(v);
    EXPECT_EQ(p.Year, 1899);
    EXPECT_EQ(p.Day, 30);
  }
}

TEST(DateTime, SystemNowIsPlausible) {
  // SystemNow reads the real clock, so the bounds are wide enough not to depend on the day the
  // test runs.
  const double now = SystemNow();
  EXPECT_GT(now, EncodeDate(2020, 1, 1));
  EXPECT_LT(now, EncodeDate(2200, 1, 1));
}

TEST(Clock, VirtualClockAdvancesOnSleep) {
  // While the scope lives, Clock() returns the virtual clock. Its Sleep does not wait; it counts
  // the call and moves the time forward. Two sleeps of 50 and 2 ms give 52 ms in TickMs and
  // 52/MSecsPerDay days in Now, checked in milliseconds with a small tolerance for the
  // floating-point fraction.
  TVirtualClock vc(EncodeDate(2026, 1, 1));
  TScopedClock scope(&vc);
  const double t0 = Clock().Now();
  Clock().Sleep(50);
  Clock().Sleep(2);
  EXPECT_EQ(vc.SleepCalls(), 2);
  EXPECT_EQ(vc.SleptMs(), 52);
  EXPECT_EQ(Clock().TickMs(), 52);
  EXPECT_NEAR((Clock().Now() - t0) * MSecsPerDay, 52.0, 1e-3);
}

TEST(FormatDateTime, SpecifiersAndMinuteAfterHour) {
  // MM is read as minutes here because an hour comes before it with only a separator between.
  const auto g = TFormatSettings::GermanLike();
  const double dt = EncodeDateTime(2026, 12, 8, 10, 44, 7, 0);
  EXPECT_EQ(FormatDateTime("dd.mm.yy hh.MM.ss", dt, g), "08.12.26 10.44.07");
  EXPECT_EQ(FormatDateTime("dd.mm.yyyy", dt, g), "08.12.2026");
  EXPECT_EQ(FormatDateTime("hh:nn:ss", dt, g), "10:44:07");
  // m right after a month stays month; after an hour with only non-letters between it is minutes.
  EXPECT_EQ(FormatDateTime("h:m", dt, g), "10:44");
  // With no hour before it, m is the month, and single letters print without zero padding. Each
  // '/' prints the settings' date separator, which is '.' here.
  EXPECT_EQ(FormatDateTime("m/d/yyyy", dt, g), "12.8.2026");  // '/' is the date separator
  // The quoted h is copied as text and does not break the hour-minute link, so mm still prints 44.
  EXPECT_EQ(FormatDateTime("hh \"h\" mm", dt, g), "10 h 44");
  // zzz pads milliseconds to three digits, so 7 prints as 007.
  EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", EncodeDateTime(2026, 1, 2, 3, 4, 5, 7), g),
            "03:04:05.007");
}

TEST(FormatDateTime, MillisecondRoundingCarriesIntoSeconds) {
  const auto g = TFormatSettings::GermanLike();
  // 999.6 ms rounds up to a full second, so the seconds show 08 rather than 07.
  const double dt = EncodeDateTime(2026, 12, 8, 10, 44, 7, 0) + 999.6 / MSecsPerDay;
  EXPECT_EQ(FormatDateTime("hh.MM.ss", dt, g), "10.44.08");
}

TEST(FormatDateTime, TwelveHourClock) {
  // The US long time format is a 12-hour clock. Hour 14 prints as 02 PM, and hour 0 prints as 12
  // AM.
  const auto us = TFormatSettings::EnglishUSLike();
  EXPECT_EQ(FormatDateTime(us.LongTimeFormat, EncodeTime(14, 3, 7, 0), us), "02:03:07 PM");
  EXPECT_EQ(FormatDateTime(us.LongTimeFormat, EncodeTime(0, 3, 7, 0), us), "12:03:07 AM");
}

TEST(FormatSettings, StrftimeTranslation) {
  EXPECT_EQ(TFormatSettings::FromStrftime("%d.%m.%Y", false), "dd.mm.yyyy");
  EXPECT_EQ(TFormatSettings::FromStrftime("%m/%d/%y", false), "mm/dd/yy");
  EXPECT_EQ(TFormatSettings::FromStrftime("%H:%M:%S", true), "hh:nn:ss");
  EXPECT_EQ(TFormatSettings::FromStrftime("%I:%M:%S %p", true), "hh:nn:ss ampm");
  EXPECT_EQ(TFormatSettings::FromStrftime("%T", true), "hh:nn:ss");
}

TEST(StrToFloat, LocaleSeparatorOnly) {
  const auto g = TFormatSettings::GermanLike();
  const auto us = TFormatSettings::EnglishUSLike();
  double v = 0;
  // Only the settings' own decimal separator is accepted: ',' for German-like settings and '.' for
  // US-like ones. Surrounding blanks and an exponent are allowed. Overflow such as 1e999, nan, a
  // lone separator and empty text all fail.
  EXPECT_TRUE(TryStrToFloat("2,5", v, g));
  EXPECT_EQ(v, 2.5);
  EXPECT_FALSE(TryStrToFloat("2.5", v, g));
  EXPECT_TRUE(TryStrToFloat("2.5", v, us));
  EXPECT_FALSE(TryStrToFloat("0,0", v, us));
  EXPECT_TRUE(TryStrToFloat(" -12,75 ", v, g));
  EXPECT_EQ(v, -12.75);
  EXPECT_TRUE(TryStrToFloat("1e3", v, us));
  EXPECT_EQ(v, 1000.0);
  for (const char* bad : {"", " ", "abc", "1.2.3", "1e", "--1", "1 2", ",", "1e999", "nan"})
    EXPECT_FALSE(TryStrToFloat(bad, v, us)) << bad;
}

TEST(StrToInt, DecimalHexAndOverflow) {
  int v = 0;
  EXPECT_TRUE(TryStrToInt("-505", v));
  EXPECT_EQ(v, -505);
  EXPECT_TRUE(TryStrToInt("$FF", v));
  EXPECT_EQ(v, 255);
  // INT_MAX + 1 fails the range check, and the 23-digit value fails rather than wrapping.
  EXPECT_FALSE(TryStrToInt("2147483648", v));
  EXPECT_FALSE(TryStrToInt("12a", v));
  EXPECT_FALSE(TryStrToInt("", v));
  EXPECT_FALSE(TryStrToInt("99999999999999999999999", v));
  // Hexadecimal names a 32-bit pattern, with or without a sign before it.
  EXPECT_TRUE(TryStrToInt(" \t0xFFFFFFFF\t", v));
  // The hex pattern 0xFFFFFFFF is taken as the 32-bit value -1. A minus sign then negates the
  // pattern, so -$FFFFFFFF gives 1. Thirty-three bits fail.
  EXPECT_EQ(v, -1);
  EXPECT_TRUE(TryStrToInt("-$FFFFFFFF", v));
  EXPECT_EQ(v, 1);
  EXPECT_FALSE(TryStrToInt("$100000000", v));
  // INT_MIN is accepted even though its magnitude is one more than INT_MAX.
  EXPECT_TRUE(TryStrToInt("-2147483648", v));
  EXPECT_EQ(v, INT_MIN);
  // A sign or prefix with no digits, a blank after the sign, and a sign after the prefix are all
  // rejected.
  for (const char* bad : {"+", "-", "$", "0x", "+ 5", "1 2", "--1", "0x-1"})
    EXPECT_FALSE(TryStrToInt(bad, v)) << bad;
}

TEST(ScanInt, SyntaxDecidesWhatIsANumber) {
  TIntText t;
  // TIntText is reused for each scan, and Magnitude holds the unsigned value read. With only Base
  // set, the syntax rejects blanks, signs and prefixes, and also rejects nine hex digits (2^32).
  // Leading zeros and lower-case digits are read, so 00c8 gives 200.
  TIntSyntax bare;  // a device field: digits of one base and nothing else
  bare.Base = 16;
  EXPECT_TRUE(ScanInt("00c8", bare, t));
  EXPECT_EQ(t.Magnitude, 200u);
  EXPECT_TRUE(ScanInt("FFFFFFFF", bare, t));
  EXPECT_EQ(t.Magnitude, 0xFFFFFFFFu);
  for (const char* bad : {"", " 1", "1 ", "-1", "0x1", "$1", "100000000"})
    EXPECT_FALSE(ScanInt(bad, bare, t)) << bad;

  TIntSyntax lead;  // blanks before only
  // LeadingSpaces allows spaces before the digits only: trailing spaces and a leading tab both
  // fail.
  lead.Blanks = TIntBlanks::LeadingSpaces;
  EXPECT_TRUE(ScanInt("  12", lead, t));
  EXPECT_FALSE(ScanInt("12 ", lead, t));
  EXPECT_FALSE(ScanInt("\t12", lead, t));

  TIntSyntax wide;  // a digit limit instead of a value limit
  wide.Base = 16;
  // MaxDigits counts every digit, leading zeros included. So nine F's (36 bits) pass, but the same
  // value written with ten digits fails.
  wide.MaxDigits = 9;
  wide.MaxMagnitude = UINT64_MAX;
  EXPECT_TRUE(ScanInt("FFFFFFFFF", wide, t));
  EXPECT_EQ(t.Magnitude, 0xFFFFFFFFFull);
  EXPECT_FALSE(ScanInt("0FFFFFFFFF", wide, t));
  // A limit just below the value fails instead of wrapping.
  TIntSyntax small;
  small.MaxMagnitude = 99;
  EXPECT_TRUE(ScanInt("99", small, t));
  EXPECT_FALSE(ScanInt("100", small, t));
}

TEST(HexDigits, LowBitsUpperCase) {
  // Hex2 keeps the low 8 bits and Hex4 the low 16, in upper case. A char of -1 widens to all
  // one-bits, so its low byte prints as FF.
  EXPECT_EQ(Hex2(0xAB), "AB");
  EXPECT_EQ(Hex2(0x1FF), "FF");
  EXPECT_EQ(Hex2(static_cast<unsigned>(static_cast<char>(-1))), "FF");
  EXPECT_EQ(Hex4(0x12345), "2345");
  EXPECT_EQ(Hex4(-1), "FFFF");
}

TEST(FloatFormats, FixedWithPrecisionAndWidth) {
  const auto g = TFormatSettings::GermanLike();
  const auto us = TFormatSettings::EnglishUSLike();
  // The arguments are the value, the significant digits and the digits after the separator, so
  // 23.456 with 6 and 2 gives 23.46. 1e7 has 8 integer digits, more than 6, so it falls back to
  // exponent notation.
  EXPECT_EQ(FloatToStrFixed(23.456, 6, 2, us), "23.46");
  EXPECT_EQ(FloatToStrFixed(-50.5, 6, 2, g), "-50,50");
  EXPECT_EQ(FloatToStrFixed(300, 6, 2, us), "300.00");
  EXPECT_EQ(FloatToStrFixed(0, 6, 2, us), "0.00");
  // A negative value that rounds to nothing shows no minus; one that does not keeps it.
  EXPECT_EQ(FloatToStrFixed(-0.004, 6, 2, g), "0,00");
  EXPECT_EQ(FloatToStrFixed(-0.4, 6, 0, us), "0");
  EXPECT_EQ(FloatToStrFixed(-0.006, 6, 2, us), "-0.01");
  EXPECT_EQ(FloatToStrFixed(-100.001, 6, 2, us), "-100.00");
  EXPECT_EQ(FloatToStrFixed(1e7, 6, 2, us).find('E') != std::string::npos, true);
  // FormatFixedWidth pads on the left to width 7. An 8-character result such as -1000.50 is not
  // cut.
  EXPECT_EQ(FormatFixedWidth(23.45, 7, 2, g), "  23,45");
  EXPECT_EQ(FormatFixedWidth(-1000.5, 7, 2, us), "-1000.50");
  EXPECT_EQ(FormatFixedWidth(899.99, 7, 2, us), " 899.99");
  EXPECT_EQ(FormatFixedWidth(-1.2, 7, 2, us), "  -1.20");
}

// The significant-digit rounding against printf's, the conversion it
// replaced: the same text for ties, carries into a new digit and values of
// every size.
TEST(FloatFormats, SignificantRoundingMatchesPrintf) {
  const auto us = TFormatSettings::EnglishUSLike();
  // The printf reference rounds to `precision` significant digits with %e and turns a comma
  // decimal point into '.'. It then formats that already-rounded value with 18 significant digits,
  // so only the rounding step is compared.
  auto viaPrintf = [&](double v, int precision, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", precision - 1, v);
    std::string t(buf);
    for (char& c : t)
      if (c == ',') c = '.';
    const double rounded = std::strtod(t.c_str(), nullptr);
    // Whole texts compared: the rounded value formatted the same way.
    return FloatToStrFixed(rounded, 18, digits, us);
  };
  // The fixed seed keeps the 20000 random cases the same on every run. They span mantissas of ±10
  // times 10^-8 to 10^8.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> mant(-10.0, 10.0);
  std::uniform_int_distribution<int> exp10(-8, 8), prec(1, 17), dig(0, 4);
  std::vector<std::tuple<double, int, int>> cases = {
      {1234.565, 6, 2},   {0.125, 2, 3},  {2.5, 1, 0},  {999999.5, 6, 2},
      {-0.0049999, 2, 2}, {99.995, 4, 2}, {1e-7, 6, 2}, {-899.99, 6, 2}};
  for (int i = 0; i < 20000; ++i)
    cases.emplace_back(mant(rng) * std::pow(10.0, exp10(rng)), prec(rng), dig(rng));
  // Next to every power of ten, where the exponent notation begins.
  for (int p = 1; p <= 17; ++p)
    for (double v : {std::pow(10.0, p), std::pow(10.0, p - 1)})
      for (double f : {1 - 1e-15, 1 - 0.5 * std::pow(10.0, -p), 1.0, 1 + 1e-15})
        cases.emplace_back(-v * f, p, 2);
  int mismatches = 0;
  for (const auto& [v, p, d] : cases) {
    const std::string got = FloatToStrFixed(v, p, d, us);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", p - 1, v);
    // mag is the value after printf's rounding, and floor(log10)+1 is its count of integer digits.
    // Exponent notation is expected exactly when that count is more than p. For example, 999999.5
    // at 6 digits rounds to 1000000, which has 7 digits.
    const double mag = std::fabs(std::strtod(buf, nullptr));
    EXPECT_EQ(got.find('E') != std::string::npos, mag != 0 && std::floor(std::log10(mag)) + 1 > p)
        << v << " precision " << p << ": " << got;
    if (got.find('E') != std::string::npos) continue;  // exponent notation: other digits
    // Every mismatch is counted, but only the first five are reported.
    if (got != viaPrintf(v, p, d) && ++mismatches <= 5)
      ADD_FAILURE() << v << " precision " << p << " digits " << d << ": " << got << " vs "
                    << viaPrintf(v, p, d);
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(ChannelColors, TableEnds) {
  // These checks pin entries 0, 1, 19 and 31 to fixed values, so a change to any of those entries
  // fails.
  EXPECT_EQ(ChannelColors[0], 0x000000u);
  EXPECT_EQ(ChannelColors[1], 0xFF0000u);
  EXPECT_EQ(ChannelColors[19], 0x000040u);
  EXPECT_EQ(ChannelColors[31], 0xC0C0C0u);
}
