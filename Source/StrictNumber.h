#pragma once

#include <optional>
#include <string_view>

/** The plug-in's own reader for numbers that come from outside: parameter values and flags in host
    state blocks and preset files, and values given on the tools' command lines.

    JUCE's text-to-number conversion is lenient and has no limits: it reads "12abc" as 12, skips
    what it does not understand, and accumulates an exponent's digits in an int, so a value such as
    "1e99999999999" overflows a signed integer inside the framework. Texts from outside are judged
    here first, and only the number read here is handed on.

    Accepted: optional white space around the number, an optional sign, decimal digits with at most
    one decimal point and at least one digit, and an optional exponent of at most
    maxExponentDigits digits with its own optional sign. That covers everything the plug-in and its
    earlier versions write ("26.0", "-1.2000000476837158", "0", "1"). Refused: longer texts than
    maxNumberTextLength, longer exponents, "nan", "inf", hexadecimal, thousands separators, trailing
    text, and any number whose magnitude does not fit a finite double. The conversion itself is the
    standard library's and does not depend on the process's locale.
*/
namespace orvane
{
/** Longer texts are refused outright; the longest value the plug-in writes has 20 characters. */
constexpr std::size_t maxNumberTextLength = 64;

/** Enough for every finite double (their decimal exponents lie within -324 to 308). */
constexpr int maxExponentDigits = 4;

/** The number the text holds, or nothing when the text is not one by the rules above. */
std::optional<double> readStrictNumber (std::string_view text) noexcept;

/** The whole number the text holds (optional white space around it, an optional sign, decimal
    digits only), or nothing when the text is anything else or does not fit 64 bits. */
std::optional<long long> readStrictInteger (std::string_view text) noexcept;

namespace detail
{
    /** The two conversions readStrictNumber may use after its own check: the standard library's
        from_chars where it handles floating point, a stream in the classic "C" locale otherwise.
        Both are compiled wherever they can be, so tests run the same table through each. Each takes
        a text that has passed the check and is never longer than maxNumberTextLength. */
    std::optional<double> convertWithStream (std::string_view checkedText);
    bool hasFromChars() noexcept;
    std::optional<double> convertWithFromChars (std::string_view checkedText) noexcept;
} // namespace detail
} // namespace orvane
