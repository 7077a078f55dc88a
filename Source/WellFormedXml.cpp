/*
 * Checks in one forward pass, by recursive descent, that a UTF-8 text is one well-formed XML
 * document. A single Reader holds the position that every helper moves forward.
 * isWellFormedXmlDocument skips an optional declaration and any comments, then reads the root with
 * readElement. readElement and readContent call each other, adding one to the depth at each nested
 * element. Every helper returns false at the first fault, and each caller then stops at once.
 */
#include "WellFormedXml.h"

#include <cctype>
#include <set>
#include <string>
#include <string_view>

namespace
{
/** A forward-only reader over the document's UTF-8 bytes. Every step moves forward or fails, so the
    check ends after at most one pass over the text. */
class Reader
{
public:
    explicit Reader (std::string_view textToRead) : text (textToRead) {}

    bool atEnd() const noexcept { return position >= text.size(); }
    char peek (size_t offset = 0) const noexcept
    {
        // Past the end this gives '\0', which matches none of the characters callers test for, so
        // they can compare without calling atEnd first.
        return position + offset < text.size() ? text[position + offset] : '\0';
    }
    bool startsWith (std::string_view prefix) const noexcept
    {
        // substr stops at the end of the text, so a prefix that runs past the end compares unequal
        // instead of failing.
        return text.substr (position, prefix.size()) == prefix;
    }
    // The position is clamped to the text's size, so advance (4) near the end cannot move past it.
    void advance (size_t count = 1) noexcept { position = std::min (text.size(), position + count); }

    /** Moves just past the next occurrence of the terminator, or fails. */
    bool skipPast (std::string_view terminator) noexcept
    {
        const auto found = text.find (terminator, position);
        if (found == std::string_view::npos)
            return false;
        position = found + terminator.size();
        return true;
    }

    bool skipWhiteSpace() noexcept
    {
        const auto start = position;
        while (! atEnd() && isWhiteSpace (peek()))
            ++position;
        return position != start;
    }

    /** A name: letters, digits and . - _ : after a first letter, _ or :, non-ASCII letters allowed. */
    bool readName (std::string_view& name) noexcept
    {
        const auto start = position;
        if (atEnd() || ! isNameStart (peek()))
            return false;
        while (! atEnd() && isNameChar (peek()))
            ++position;
        name = text.substr (start, position - start);
        return true;
    }

    /** An entity or character reference, the reader standing on its '&'. */
    bool readReference() noexcept
    {
        advance();
        if (peek() == '#')
        {
            advance();
            // Only a lowercase 'x' starts a hexadecimal reference, so "&#X41;" is refused.
            const auto hex = peek() == 'x';
            if (hex)
                advance();
            const auto start = position;
            while (! atEnd() && (hex ? std::isxdigit ((unsigned char) peek()) : std::isdigit ((unsigned char) peek())))
                ++position;
            // A character reference needs one to eight digits: "&#;" and "&#123456789;" both fail
            // here.
            if (position == start || position - start > 8)
                return false;
        }
        else
        {
            std::string_view name;
            if (! readName (name))
                return false;
            // Only these five names are accepted, since no DTD is read; "&nbsp;" fails.
            if (name != "amp" && name != "lt" && name != "gt" && name != "quot" && name != "apos")
                return false;
        }
        if (peek() != ';')
            return false;
        advance();
        return true;
    }

private:
    static bool isWhiteSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isNameStart (char c) noexcept
    {
        // Every byte of 0x80 or above counts as a letter, so a multi-byte UTF-8 name passes
        // without being decoded.
        return std::isalpha ((unsigned char) c) || c == '_' || c == ':' || (unsigned char) c >= 0x80;
    }
    static bool isNameChar (char c) noexcept
    {
        return isNameStart (c) || std::isdigit ((unsigned char) c) || c == '.' || c == '-';
    }

    std::string_view text;
    size_t position = 0;
};

bool skipComment (Reader& r)
{
    // Callers only get here after startsWith ("<!--") has held.
    r.advance (4); // "<!--"
    return r.skipPast ("-->");
}

bool readAttributeValue (Reader& r)
{
    const auto quote = r.peek();
    if (quote != '"' && quote != '\'')
        return false;
    r.advance();

    while (! r.atEnd())
    {
        const auto c = r.peek();
        if (c == quote)
        {
            r.advance();
            return true;
        }
        // A raw '<' is refused inside an attribute value.
        if (c == '<')
            return false;
        if (c == '&')
        {
            if (! r.readReference())
                return false;
        }
        else
        {
            r.advance();
        }
    }
    // The text ended before the closing quote.
    return false;
}

bool readElement (Reader& r, int depth);

/** The content after a start tag, up to and including the matching end tag. */
bool readContent (Reader& r, std::string_view name, int depth)
{
    while (! r.atEnd())
    {
        if (r.startsWith ("</"))
        {
            r.advance (2);
            std::string_view endName;
            // The end name must equal the start name byte for byte; "</a >" passes, but "</ a>"
            // fails.
            if (! r.readName (endName) || endName != name)
                return false;
            r.skipWhiteSpace();
            if (r.peek() != '>')
                return false;
            r.advance();
            return true;
        }
        if (r.startsWith ("<!--"))
        {
            if (! skipComment (r))
                return false;
        }
        else if (r.startsWith ("<![CDATA["))
        {
            // A CDATA section's content is skipped unread, so '<' and '&' inside it are allowed.
            r.advance (9);
            if (! r.skipPast ("]]>"))
                return false;
        }
        else if (r.peek() == '<')
        {
            if (! readElement (r, depth + 1))
                return false;
        }
        else if (r.peek() == '&')
        {
            if (! r.readReference())
                return false;
        }
        else
        {
            // Any other character, '>' included, is plain text.
            r.advance();
        }
    }
    return false; // the end tag never came
}

bool readElement (Reader& r, int depth)
{
    // The root has depth 1 and each child adds one, so with a limit of 32 an element at depth 33
    // is refused.
    if (depth > orvane::maxXmlNestingDepth || r.peek() != '<')
        return false;
    r.advance();

    std::string_view name;
    if (! r.readName (name))
        return false;

    // The names are views into the caller's utf8 string, which lives for the whole check.
    std::set<std::string_view> attributeNames;
    for (;;)
    {
        // An attribute must follow white space, so `<a b="1"c="2">` is refused through hadSpace.
        const auto hadSpace = r.skipWhiteSpace();

        if (r.startsWith ("/>"))
        {
            r.advance (2);
            return true;
        }
        if (r.peek() == '>')
        {
            r.advance();
            return readContent (r, name, depth);
        }

        std::string_view attribute;
        // insert returns false in .second for a name already seen, which refuses duplicates such
        // as `<a x="1" x="2">`.
        if (! hadSpace || ! r.readName (attribute) || ! attributeNames.insert (attribute).second)
            return false;
        r.skipWhiteSpace();
        if (r.peek() != '=')
            return false;
        r.advance();
        r.skipWhiteSpace();
        if (! readAttributeValue (r))
            return false;
    }
}

/** White space and comments, as allowed before and after the root element. */
bool skipMisc (Reader& r)
{
    for (;;)
    {
        r.skipWhiteSpace();
        if (! r.startsWith ("<!--"))
            return true;
        if (! skipComment (r))
            return false;
    }
}
} // namespace

bool orvane::isWellFormedXmlDocument (const juce::String& text)
{
    // The Reader keeps only a view, so this copy owns the bytes and must outlive r.
    const std::string utf8 = text.toStdString();
    Reader r (utf8);

    r.skipWhiteSpace();
    // The declaration's content is skipped unchecked, up to the first "?>".
    if (r.startsWith ("<?xml") && ! r.skipPast ("?>"))
        return false;

    if (! skipMisc (r) || ! readElement (r, 1) || ! skipMisc (r))
        return false;

    // Anything left after the trailing white space and comments fails, a second root element
    // included.
    return r.atEnd();
}
