#pragma once

#include <juce_core/juce_core.h>

/** A strict, linear check that a text is one well-formed XML document of the kind the plug-in reads
    (host state and preset files): an optional declaration, comments, one root element with quoted
    attributes whose names are unique per element, nested elements, text, entity and character
    references, comments and CDATA sections, nothing but white space and comments after the root.

    JUCE's XML parser is lenient and has no limits: it accepts a document whose root end tag is cut
    short, lets a later duplicate attribute override an earlier one on the way into a value tree,
    and some damaged texts send it into an endless loop or recursion without bound. Texts from
    outside (old projects, other people's presets) pass this check before JUCE parses them.
*/
namespace orvane
{
/** Elements nested deeper than this are refused; the plug-in's documents use two levels. */
constexpr int maxXmlNestingDepth = 32;

bool isWellFormedXmlDocument (const juce::String& text);
} // namespace orvane
