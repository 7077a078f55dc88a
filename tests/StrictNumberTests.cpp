// The reader for numbers that come from outside: what it accepts, what it refuses, and that both of
// its conversions agree.
#include "StrictNumber.h"

#include <gtest/gtest.h>

#include <locale>
#include <sstream>
#include <cmath>
#include <string>

namespace
{
// Each row pairs a text with the double that readStrictNumber must return for it, or nullopt when
// the text must be refused.
struct ReaderCase
{
    const char* text;
    std::optional<double> expected;
};

// Accepted rows include surrounding whitespace, a leading plus, a bare leading or trailing point
// and an exponent. Refused rows include non-finite words, hex, a comma, repeated signs, signs or
// points with no digits, and values past the double range such as 1e400.
const ReaderCase readerCases[] = {
    { "26.0", 26.0 },
    { "-1.2000000476837158", -1.2000000476837158 },
    { "0", 0.0 },
    { "-0", -0.0 },
    { "1", 1.0 },
    { "+5", 5.0 },
    { "\t 7.5 \r\n", 7.5 },
    { "1.5e1", 15.0 },
    { "-2.5E+0", -2.5 },
    { ".5", 0.5 },
    { "3.", 3.0 },
    { "1e-0005", 1.0e-5 },
    { "1e39", 1.0e39 },  // a finite double; whether a parameter can hold it is the caller's matter
    { "1.7976931348623157e308", 1.7976931348623157e308 },
    { "0.1000000000000000055511151231257827021181583404541015625", 0.1 }, // the exact decimal of 0.1
    { "0.100000000000000005551115123125782702118158340454101562500000000", std::nullopt }, // 65 characters
    { "1e99999999999", std::nullopt },
    { "1e00001", std::nullopt },
    { "1e400", std::nullopt },
    { "-1e400", std::nullopt },
    { "nan", std::nullopt },
    { "inf", std::nullopt },
    { "infinity", std::nullopt },
    { "0x10", std::nullopt },
    { "12abc", std::nullopt },
    { "1,5", std::nullopt },
    { "1.2.3", std::nullopt },
    { "--5", std::nullopt },
    { "+-5", std::nullopt },
    { "", std::nullopt },
    { "   ", std::nullopt },
    { "+", std::nullopt },
    { ".", std::nullopt },
    { "-.e1", std::nullopt },
    { "e5", std::nullopt },
    { "1e", std::nullopt },
    { "1e-", std::nullopt },
    { "5 6", std::nullopt },
    { "3\xc2\xa0", std::nullopt },
};

// Presence is compared first, so *actual is never read when the reader refused the text.
void expectSameNumber (std::optional<double> actual, std::optional<double> expected, const char* text)
{
    // ASSERT_EQ returns only from this helper, so the calling loop goes on to the next row.
    ASSERT_EQ (actual.has_value(), expected.has_value()) << '"' << text << '"';
    if (expected)
    {
        EXPECT_EQ (*actual, *expected) << '"' << text << '"';
        // EXPECT_EQ treats 0.0 and -0.0 as equal, so this sign check is what tells "-0" apart from
        // "0".
        EXPECT_EQ (std::signbit (*actual), std::signbit (*expected)) << '"' << text << '"';
    }
}
} // namespace

TEST (StrictNumber, AcceptsPlainDecimalsAndRefusesEverythingElse)
{
    for (const auto& row : readerCases)
        expectSameNumber (orvane::readStrictNumber (row.text), row.expected, row.text);
}

TEST (StrictNumber, WholeNumbersAreReadWholeOrNotAtAll)
{
    // The limits of long long sit at both ends: 9223372036854775807 is accepted, and one past it
    // on either side is refused. A point or an exponent is refused even when the value is whole,
    // as in "1.0" and "1e3".
    const std::pair<const char*, std::optional<long long>> cases[] = {
        { "0", 0 },
        { " 1 ", 1 },
        { "+3", 3 },
        { "-2147483648", -2147483648LL },
        { "9223372036854775807", 9223372036854775807LL },
        { "9223372036854775808", std::nullopt },
        { "-9223372036854775809", std::nullopt },
        { "12abc", std::nullopt },
        { "1.0", std::nullopt },
        { "1e3", std::nullopt },
        { "0x1", std::nullopt },
        { "++1", std::nullopt },
        { "+-1", std::nullopt },
        { "-", std::nullopt },
        { "", std::nullopt },
        { "00000000000000000000000000000000000000000000000000000000000000001", std::nullopt }, // 65 chars
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (orvane::readStrictInteger (text), expected) << '"' << text << '"';
}

TEST (StrictNumber, BothConversionsReadEveryAcceptedTextTheSameWay)
{
    // Whichever conversion a platform's standard library offers, the plug-in reads the same value.
    for (const auto& row : readerCases)
    {
        // Refused texts are skipped, since only an accepted text has a value to compare the
        // low-level conversions against.
        const auto read = orvane::readStrictNumber (row.text);
        if (! read)
            continue;

        // The same four whitespace characters are cut from both ends so the conversions see only
        // the number; "\t 7.5 \r\n" becomes "7.5".
        std::string checked (row.text);
        checked.erase (0, checked.find_first_not_of (" \t\r\n"));
        checked.erase (checked.find_last_not_of (" \t\r\n") + 1);

        expectSameNumber (orvane::detail::convertWithStream (checked), read, row.text);
        // The from_chars path is checked only where hasFromChars reports it is present; the stream
        // path is always checked.
        if (orvane::detail::hasFromChars())
            expectSameNumber (orvane::detail::convertWithFromChars (checked), read, row.text);
    }
}

TEST (StrictNumber, AProgramWideLocaleDoesNotChangeTheDecimalPoint)
{
    // A host may make a locale whose decimal point is a comma the program's default; stored
    // documents still write 1.5.
    struct CommaDecimalPoint : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
    };

    // std::locale::global returns the locale it replaces, kept here for restoring at the end; the
    // new locale owns the facet allocated with new.
    const auto previous = std::locale::global (std::locale (std::locale::classic(), new CommaDecimalPoint));
    {
        // This shows the comma locale reaches new streams, so the checks below would catch a
        // reader that relied on default stream settings.
        std::istringstream check ("1,25");
        double commaRead = 0;
        check >> commaRead;
        EXPECT_EQ (commaRead, 1.25) << "the comma locale is in force for ordinary streams";
    }

    expectSameNumber (orvane::readStrictNumber ("-1.25"), -1.25, "-1.25");
    expectSameNumber (orvane::detail::convertWithStream ("-1.25"), -1.25, "-1.25");
    // With the comma locale in force, the reader must still refuse a comma as the decimal point.
    expectSameNumber (orvane::readStrictNumber ("1,25"), std::nullopt, "1,25");

    // The previous locale is restored so later tests in the same program do not run under the
    // comma locale.
    std::locale::global (previous);
}
