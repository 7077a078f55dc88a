// Value texts as they may stand in a "PARAM" element's "value" attribute of a host state block or a
// preset file, with what the plug-in must make of each. Shared by the state and preset tests so
// both ways in are held to the same rule.
#pragma once

#include <optional>

namespace orvane::test
{
struct ValueTextCase
{
    const char* text;
    /** The number the parameter is set to, or nothing when the text is refused and the parameter
        takes its default. The parameter used is "output" (-18 to 18 dB, default 0). */
    std::optional<float> number;
};

inline const ValueTextCase valueTextCases[] = {
    // What the plug-in and its earlier versions write, and what a careful reader accepts.
    { "6.0", 6.0f },
    { "-1.2000000476837158", -1.2000000476837158f },
    { "0", 0.0f },
    { "1", 1.0f },
    { "+5", 5.0f },
    { " 7.5 ", 7.5f },
    { "1.5e1", 15.0f },
    { "-2.5E+0", -2.5f },
    { ".5", 0.5f },
    { "3.", 3.0f },
    { "25E-1", 2.5f },
    { "40", 40.0f }, // out of range: clamped by the parameter, as before

    // The long exponent that overflowed an int inside JUCE's number parser.
    { "1e99999999999", std::nullopt },
    { "-4e-99999999999", std::nullopt },
    { "1e00001", std::nullopt },
    // Not finite, or not a float.
    { "nan", std::nullopt },
    { "-NaN", std::nullopt },
    { "inf", std::nullopt },
    { "-Infinity", std::nullopt },
    { "1e400", std::nullopt },
    { "1e39", std::nullopt },
    // Other spellings and damage.
    { "0x1A", std::nullopt },
    { "0x1p3", std::nullopt },
    { "12abc", std::nullopt },
    { "1,5", std::nullopt },
    { "1.2.3", std::nullopt },
    { "5 6", std::nullopt },
    { "--5", std::nullopt },
    { "+-5", std::nullopt },
    { "", std::nullopt },
    { " ", std::nullopt },
    { "-", std::nullopt },
    { ".", std::nullopt },
    { "e5", std::nullopt },
    { "1e", std::nullopt },
    { "1e+", std::nullopt },
    { "\xd9\xa3", std::nullopt },              // an Arabic-Indic digit three
    { "3\xc2\xa0", std::nullopt },             // a no-break space after the number
    { "0000000000000000000000000000000000000000000000000000000000000000001", std::nullopt }, // 67 chars
};
} // namespace orvane::test
