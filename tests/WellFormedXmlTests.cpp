// The strict document check that texts from outside pass before JUCE's parser sees them.
#include "WellFormedXml.h"

#include <gtest/gtest.h>

TEST (WellFormedXml, AcceptsWhatThePlugInWritesAndRefusesDamagedDocuments)
{
    // One-line state block with a declaration, a space before the root and an entity inside an
    // attribute value.
    const juce::String state = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS uiCurrentPresetName=\"A &amp; B\">"
                               "<PARAM id=\"air\" value=\"26.0\"/></PARAMETERS>";
    // A preset text with CRLF line ends, blank lines between the declaration and the root, and
    // indentation.
    const juce::String preset = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PARAMETERS>\r\n"
                                "  <PARAM id=\"air\" value=\"26.0\"/>\r\n</PARAMETERS>\r\n";

    // Accepted cases also cover single quotes, spaces around "=", decimal and hex character
    // references, comments, CDATA, comments around the root and non-ASCII text in an attribute.
    const std::pair<juce::String, bool> cases[] = {
        { state, true },
        { preset, true },
        { "<PARAMETERS/>", true },
        { "<A x='1' y = \"2\"><B>text &lt;&#65;&#x42;</B><!-- note --><![CDATA[<raw>]]></A>", true },
        { "<!-- before --><A/><!-- after -->\n", true },
        { juce::String::fromUTF8 ("<A name=\"Gr\xc3\xbc\xc3\x9f\"/>"), true },
        // Damaged or not a single document.
        { "", false },
        { "just text", false },
        { state.dropLastCharacters (1), false },                            // "</PARAMETERS"
        { state.dropLastCharacters (5), false },                            // "</PARAMET"
        { state.replace ("</PARAMETERS>", "</PARAMETERZ>"), false },       // wrong end tag
        { "<A><B></A></B>", false },                                        // crossed
        { "<A/><B/>", false },                                              // two roots
        { "<A/>trailing", false },
        { "<A id=\"x\" id=\"y\"/>", false },                                // duplicate attribute
        { "<A id=x/>", false },                                             // unquoted
        { "<A id=\"x\"value=\"y\"/>", false },                             // no space between
        { "<A id=\"a<b\"/>", false },
        { "<A>&unknown;</A>", false },
        { "<A>&amp</A>", false },
        { "<A><?pi?></A>", false },                                         // processing instruction in content
        { "<A><!-- unterminated </A>", false },
        { "<A><![CDATA[ unterminated </A>", false },
        { "<?xml version=\"1.0\"", false },
        { "<A/", false },
        { "< A/>", false },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (orvane::isWellFormedXmlDocument (text), expected) << text;
}

TEST (WellFormedXml, NestingHasALimit)
{
    // Builds depth opening tags and then as many closing tags, so a depth of 2 gives
    // "<A><A></A></A>".
    auto nested = [] (int depth) {
        juce::String text;
        for (int i = 0; i < depth; ++i)
            text << "<A>";
        for (int i = 0; i < depth; ++i)
            text << "</A>";
        return text;
    };

    // Nesting exactly at the limit is accepted, and one level more is refused.
    EXPECT_TRUE (orvane::isWellFormedXmlDocument (nested (orvane::maxXmlNestingDepth)));
    EXPECT_FALSE (orvane::isWellFormedXmlDocument (nested (orvane::maxXmlNestingDepth + 1)));
    // A checker that recursed once per element could run out of stack here, so this passes only if
    // the check returns false and the process survives.
    EXPECT_FALSE (orvane::isWellFormedXmlDocument (nested (100000))); // no stack overflow either
}
