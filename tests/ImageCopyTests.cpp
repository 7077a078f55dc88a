// Copying an opaque picture onto a window's picture, as the editor draws its still background on
// every repaint: JUCE's software renderer as the build patches it copies such pictures a word per
// pixel and clips them to the area being painted as rectangles. Every pixel must come out as a
// pixel-by-pixel copy would make it: the source's colour at full alpha inside the clip, the
// destination untouched outside it.
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <functional>

namespace
{
struct CopyCase
{
    const char* name;
    juce::Point<int> offset;                         // where the picture's corner lands
    std::function<void (juce::Graphics&)> clip;       // reduces the clip before the copy
    std::function<bool (int x, int y)> insideClip;    // whether a destination pixel lies in it
};

juce::Image makeSource (int width, int height)
{
    juce::Image source (juce::Image::RGB, width, height, false);
    juce::Random random (7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            source.setPixelAt (x, y, juce::Colour ((juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256),
                                                   (juce::uint8) random.nextInt (256)));
    return source;
}

juce::Image makeDestination (int width, int height)
{
    // Half-transparent colours, so that a pixel left alone and a pixel copied differ in alpha too.
    juce::Image destination (juce::Image::ARGB, width, height, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            destination.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 5), (juce::uint8) (y * 3), 0x40, (juce::uint8) 0x80));
    return destination;
}
} // namespace

TEST (ImageCopy, AnOpaquePictureCopiedOntoAnArgbOneGivesItsPixelsInsideTheClipOnly)
{
    constexpr int width = 61, height = 23; // odd widths: rows end on every alignment
    const auto inRect = [] (juce::Rectangle<int> r) { return [r] (int x, int y) { return r.contains (x, y); }; };

    const CopyCase cases[] = {
        { "no clip, at the corner", {}, [] (juce::Graphics&) {}, [] (int, int) { return true; } },
        { "no clip, offset past the right and bottom edges", { 40, 9 }, [] (juce::Graphics&) {},
          [] (int, int) { return true; } },
        { "no clip, offset past the left and top edges", { -13, -5 }, [] (juce::Graphics&) {},
          [] (int, int) { return true; } },
        { "one rectangle", { 3, 2 }, [] (juce::Graphics& g) { g.reduceClipRegion ({ 10, 4, 17, 9 }); },
          inRect ({ 10, 4, 17, 9 }) },
        { "a rectangle one pixel wide, in the last column", {},
          [] (juce::Graphics& g) { g.reduceClipRegion ({ width - 1, 0, 1, height }); }, inRect ({ width - 1, 0, 1, height }) },
        { "several rectangles", { 1, 1 },
          [] (juce::Graphics& g) {
              juce::RectangleList<int> area;
              area.add ({ 0, 0, 5, 5 });
              area.add ({ 20, 3, 30, 2 });
              area.add ({ 7, 10, 1, 13 });
              area.add ({ 50, 15, 11, 8 });
              g.reduceClipRegion (area);
          },
          [] (int x, int y) {
              return juce::Rectangle<int> (0, 0, 5, 5).contains (x, y) || juce::Rectangle<int> (20, 3, 30, 2).contains (x, y)
                     || juce::Rectangle<int> (7, 10, 1, 13).contains (x, y)
                     || juce::Rectangle<int> (50, 15, 11, 8).contains (x, y);
          } },
        { "an excluded rectangle", {},
          [] (juce::Graphics& g) { g.excludeClipRegion ({ 11, 6, 30, 10 }); },
          [] (int x, int y) { return ! juce::Rectangle<int> (11, 6, 30, 10).contains (x, y); } },
    };

    const auto source = makeSource (width, height);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto destination = makeDestination (width, height);
        const auto before = destination.createCopy();
        {
            juce::Graphics g (destination);
            c.clip (g);
            g.drawImageAt (source, c.offset.x, c.offset.y);
        }

        int copied = 0, wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto sx = x - c.offset.x, sy = y - c.offset.y;
                const auto fromSource = c.insideClip (x, y) && sx >= 0 && sy >= 0 && sx < width && sy < height;
                const auto expected = fromSource ? source.getPixelAt (sx, sy).withAlpha ((juce::uint8) 0xff)
                                                 : before.getPixelAt (x, y);
                copied += fromSource ? 1 : 0;
                if (destination.getPixelAt (x, y).getARGB() != expected.getARGB() && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << destination.getPixelAt (x, y).toString()
                                  << " instead of " << expected.toString();
            }
        EXPECT_EQ (wrong, 0);
        EXPECT_GT (copied, 0);
    }
}

TEST (ImageCopy, APictureOfOnePixelIsCopiedWithFullAlpha)
{
    // Its only pixel is the last of its row, which is copied on its own.
    juce::Image source (juce::Image::RGB, 1, 1, false);
    source.setPixelAt (0, 0, juce::Colour (0xff123456));
    juce::Image destination (juce::Image::ARGB, 3, 1, true);
    {
        juce::Graphics g (destination);
        g.drawImageAt (source, 1, 0);
    }
    EXPECT_EQ (destination.getPixelAt (1, 0).getARGB(), 0xff123456u);
    EXPECT_EQ (destination.getPixelAt (0, 0).getARGB(), 0u);
    EXPECT_EQ (destination.getPixelAt (2, 0).getARGB(), 0u);
}
