#pragma once

#include <juce_graphics/juce_graphics.h>

/** The few calls that differ between JUCE 7 and JUCE 8, so the same sources build against both. */
namespace orvane
{
/** A font of the default typeface at a height in pixels, with juce::Font style flags. */
inline juce::Font makeFont (float height, int styleFlags = juce::Font::plain)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, styleFlags));
#else
    return juce::Font (height, styleFlags);
#endif
}
} // namespace orvane
