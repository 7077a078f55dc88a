// Copying an opaque picture onto a window's picture, as the editor draws its still background on
// every repaint: JUCE's software renderer as the build patches it copies such pictures a word per
// pixel and clips them to the area being painted as rectangles. Every pixel must come out as a
// pixel-by-pixel copy would make it: the source's colour at full alpha inside the clip, the
// destination untouched outside it.
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <initializer_list>

namespace
{
struct CopyCase
{
    const char* name;
    juce::Point<int> offset;         // where the picture's corner lands
    juce::RectangleList<int> area;   // the clip's rectangles; none: no clip
    bool areaExcluded = false;       // the clip is everything but the area

    void clip (juce::Graphics& g) const
    {
        if (area.isEmpty())
            return;
        if (areaExcluded)
            for (const auto& r : area)
                g.excludeClipRegion (r);
        else
            g.reduceClipRegion (area);
    }

    bool insideClip (int x, int y) const
    {
        return area.isEmpty() || area.containsPoint ({ x, y }) != areaExcluded;
    }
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
    const auto rectangles = [] (std::initializer_list<juce::Rectangle<int>> list) {
        juce::RectangleList<int> area;
        for (const auto& r : list)
            area.addWithoutMerging (r);
        return area;
    };

    const CopyCase cases[] = {
        { "no clip, at the corner", {}, {} },
        { "no clip, offset past the right and bottom edges", { 40, 9 }, {} },
        { "no clip, offset past the left and top edges", { -13, -5 }, {} },
        { "one rectangle", { 3, 2 }, rectangles ({ { 10, 4, 17, 9 } }) },
        { "a rectangle one pixel wide, in the last column", {}, rectangles ({ { width - 1, 0, 1, height } }) },
        { "several rectangles", { 1, 1 },
          rectangles ({ { 0, 0, 5, 5 }, { 20, 3, 30, 2 }, { 7, 10, 1, 13 }, { 50, 15, 11, 8 } }) },
        { "an excluded rectangle", {}, rectangles ({ { 11, 6, 30, 10 } }), true },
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
