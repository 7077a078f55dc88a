#include "ScreenArea.h"

// Xlib's headers define macros (None, Bool, Status, ...) that clash with JUCE's names, so they are
// included here only, after everything else.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orvane::hosttest
{
std::vector<uint32_t> grabScreenArea (juce::Rectangle<int> area)
{
    if (area.isEmpty())
        return {};

    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};

    std::vector<uint32_t> pixels;
    const auto root = DefaultRootWindow (display);
    XSync (display, False);
    if (auto* image = XGetImage (display, root, area.getX(), area.getY(), (unsigned) area.getWidth(),
                                 (unsigned) area.getHeight(), AllPlanes, ZPixmap))
    {
        pixels.reserve ((size_t) area.getWidth() * (size_t) area.getHeight());
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                pixels.push_back ((uint32_t) XGetPixel (image, x, y) & 0xffffffu);
        XDestroyImage (image);
    }

    XCloseDisplay (display);
    return pixels;
}
} // namespace orvane::hosttest
