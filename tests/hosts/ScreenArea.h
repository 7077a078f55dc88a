#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace orvane::hosttest
{
/** The pixels of an area of the X server's screen as it shows them now, row by row, each as the
    server's pixel value (0xRRGGBB on a 24-bit TrueColor screen such as Xvfb's). Empty if there is
    no display or the area does not lie on the screen. Reads what any client drew there, the
    plug-in's own window inside the host's included. */
std::vector<uint32_t> grabScreenArea (juce::Rectangle<int> area);
} // namespace orvane::hosttest
