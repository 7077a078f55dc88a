#include "StrictNumber.h"

#include <charconv>
#include <cmath>
#include <locale>
#include <sstream>
#include <string>
#include <system_error>

namespace orvane
{
namespace
{
bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }
bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed (std::string_view text) noexcept
{
    while (! text.empty() && isSpace (text.front()))
        text.remove_prefix (1);
    while (! text.empty() && isSpace (text.back()))
        text.remove_suffix (1);
    return text;
}

/** Skips the digits from position i and returns how many there were. */
std::size_t skipDigits (std::string_view text, std::size_t& i) noexcept
{
    const auto start = i;
    while (i < text.size() && isDigit (text[i]))
        ++i;
    return i - start;
}

/** True when the whole text is sign, mantissa and optional exponent as the header describes. */
bool hasNumberShape (std::string_view text) noexcept
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;

    auto mantissaDigits = skipDigits (text, i);
    if (i < text.size() && text[i] == '.')
    {
        ++i;
        mantissaDigits += skipDigits (text, i);
    }
    if (mantissaDigits == 0)
        return false;

    if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
    {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        const auto exponentDigits = skipDigits (text, i);
        if (exponentDigits == 0 || exponentDigits > (std::size_t) maxExponentDigits)
            return false;
    }

    return i == text.size();
}

std::optional<double> finiteOnly (double value) noexcept
{
    if (! std::isfinite (value))
        return std::nullopt;
    return value;
}
} // namespace

namespace detail
{
std::optional<double> convertWithStream (std::string_view checkedText)
{
    // The classic locale reads '.' as the decimal point whatever locale the host has set.
    std::istringstream stream { std::string (checkedText) };
    stream.imbue (std::locale::classic());

    double value = 0;
    stream >> value;
    if (stream.fail() || stream.peek() != std::char_traits<char>::eof())
        return std::nullopt;
    return finiteOnly (value);
}

#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
bool hasFromChars() noexcept { return true; }

std::optional<double> convertWithFromChars (std::string_view checkedText) noexcept
{
    // from_chars takes no leading '+'; the check has already allowed one.
    if (! checkedText.empty() && checkedText.front() == '+')
        checkedText.remove_prefix (1);

    double value = 0;
    const auto* end = checkedText.data() + checkedText.size();
    const auto [stop, error] = std::from_chars (checkedText.data(), end, value, std::chars_format::general);
    // Out of range (too large, or so small it underflows) is refused rather than rounded.
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return finiteOnly (value);
}
#else
bool hasFromChars() noexcept { return false; }

std::optional<double> convertWithFromChars (std::string_view) noexcept { return std::nullopt; }
#endif
} // namespace detail

std::optional<long long> readStrictInteger (std::string_view text) noexcept
{
    if (text.size() > maxNumberTextLength)
        return std::nullopt;
    text = trimmed (text);

    // from_chars takes a '-' but no '+'; one sign at most either way.
    if (! text.empty() && text.front() == '+')
    {
        text.remove_prefix (1);
        if (! text.empty() && (text.front() == '+' || text.front() == '-'))
            return std::nullopt;
    }

    long long value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars (text.data(), end, value, 10);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

std::optional<double> readStrictNumber (std::string_view text) noexcept
{
    if (text.size() > maxNumberTextLength)
        return std::nullopt;
    text = trimmed (text);

    if (! hasNumberShape (text))
        return std::nullopt;

    if (detail::hasFromChars())
        return detail::convertWithFromChars (text);

    try
    {
        return detail::convertWithStream (text);
    }
    catch (...) // a stream may throw when it cannot allocate its buffer
    {
        return std::nullopt;
    }
}
} // namespace orvane
