#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>

namespace orvane::test
{
/** Paints a component at a display scale into an image of the device's size: the component's
    origin on the corner of a pixel, one unit `scale` pixels wide, as a window on a screen with that
    scale paints it. Only the area given is painted when one is given. */
inline void paintAtScale (juce::Component& component, juce::Image& target, float scale,
                          const juce::RectangleList<int>* area = nullptr)
{
    juce::Graphics g (target);
    g.addTransform (juce::AffineTransform::scale (scale));

    if (area != nullptr)
        g.reduceClipRegion (*area);

    component.paintEntireComponent (g, true);
}

inline juce::Image makeDeviceImage (const juce::Component& component, float scale)
{
    return { juce::Image::ARGB, juce::jmax (1, (int) std::ceil (scale * (float) component.getWidth())),
             juce::jmax (1, (int) std::ceil (scale * (float) component.getHeight())), true };
}

/** A window's view of one component, without a window: it keeps the picture on screen at the
    device's resolution, collects every area that the component or one of its children asks to
    repaint, and on paintPending() repaints exactly those areas, clipped to them, over the picture
    that is already there. This is how a window's backing store behaves, and it shows what a
    component asks for as well as what the user would see. */
class RepaintingWindow
{
public:
    RepaintingWindow (juce::Component& contentToShow, float displayScale)
        : content (contentToShow), scale (displayScale)
    {
        holder.setSize (content.getWidth(), content.getHeight());
        holder.addAndMakeVisible (content);
        content.setTopLeftPosition (0, 0);
        holder.setVisible (true);
        holder.setCachedComponentImage (new RepaintRecorder (*this));
        picture = makeDeviceImage (holder, scale);
        pending.add (holder.getLocalBounds());
    }

    ~RepaintingWindow()
    {
        holder.setCachedComponentImage (nullptr);
        holder.removeChildComponent (&content);
    }

    /** Repaints what was asked for since the last call and returns that area. */
    juce::RectangleList<int> paintPending()
    {
        auto area = takePending();
        if (! area.isEmpty())
            paintAtScale (content, picture, scale, &area);
        return area;
    }

    /** Forgets what was asked for, without painting it. */
    juce::RectangleList<int> takePending()
    {
        juce::RectangleList<int> area;
        area.swapWith (pending);
        area.clipTo (holder.getLocalBounds());
        return area;
    }

    /** Resizes the content as a window resize would, which repaints all of it. */
    void setSize (int width, int height)
    {
        holder.setSize (width, height);
        content.setSize (width, height);
        picture = makeDeviceImage (holder, scale);
        pending.add (holder.getLocalBounds());
    }

    /** What the user sees. */
    const juce::Image& getPicture() const noexcept { return picture; }

    float getScale() const noexcept { return scale; }

private:
    // Asked by the framework for every repaint inside the holder; answering false stops the request
    // there, as there is no window above to pass it to.
    struct RepaintRecorder : public juce::CachedComponentImage
    {
        explicit RepaintRecorder (RepaintingWindow& w) : window (w) {}

        void paint (juce::Graphics&) override {}

        bool invalidateAll() override
        {
            window.pending.add (window.holder.getLocalBounds());
            return false;
        }

        bool invalidate (const juce::Rectangle<int>& area) override
        {
            window.pending.add (area);
            return false;
        }

        void releaseResources() override {}

        RepaintingWindow& window;
    };

    juce::Component& content;
    float scale;
    juce::Component holder;
    juce::Image picture;
    juce::RectangleList<int> pending;
};

/** How two pictures of the same size differ. */
struct PictureDifference
{
    int pixels = 0;  // how many pixels differ
    int largest = 0; // the largest difference of one channel
    juce::Rectangle<int> area;

    bool none() const noexcept { return pixels == 0; }

    juce::String describe() const
    {
        return juce::String (pixels) + " pixels differ, by up to " + juce::String (largest) + ", within "
               + area.toString();
    }
};

inline PictureDifference comparePictures (const juce::Image& a, const juce::Image& b)
{
    PictureDifference difference;

    if (a.getBounds() != b.getBounds())
    {
        difference.pixels = juce::jmax (a.getWidth() * a.getHeight(), b.getWidth() * b.getHeight(), 1);
        difference.largest = 255;
        return difference;
    }

    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < a.getHeight(); ++y)
    {
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = da.getPixelColour (x, y);
            const auto q = db.getPixelColour (x, y);
            const auto d = std::max ({ std::abs ((int) p.getRed() - (int) q.getRed()),
                                       std::abs ((int) p.getGreen() - (int) q.getGreen()),
                                       std::abs ((int) p.getBlue() - (int) q.getBlue()),
                                       std::abs ((int) p.getAlpha() - (int) q.getAlpha()) });
            if (d == 0)
                continue;

            const juce::Rectangle<int> pixel (x, y, 1, 1);
            difference.area = difference.pixels == 0 ? pixel : difference.area.getUnion (pixel);
            difference.largest = std::max (difference.largest, d);
            ++difference.pixels;
        }
    }

    return difference;
}
} // namespace orvane::test
