// The header display's two views: "Title", which must keep the pixels the panel had before the live
// view existed, and "Harmonics", which shows what plays and nothing once it stops, changes nothing
// outside the header display and repaints only itself.
#include "PanelFixture.h"
#include "RepaintingWindow.h"

namespace orvane::test
{
namespace
{
using HeaderDisplay = OrvaneAudioProcessor::HeaderDisplay;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 528;       // three blocks are one refresh period at 48 kHz
constexpr double refreshSeconds = 0.033;

juce::Image readFixture (const juce::String& name)
{
    juce::FileInputStream stream (juce::File (ORVANE_FIXTURES_DIR).getChildFile (name));
    return stream.openedOk() ? juce::PNGImageFormat().decodeImage (stream) : juce::Image();
}

/** A host playing a signal through the processor, and a display taking it up once per refresh
    period, with the clock run by the test. */
struct Player
{
    explicit Player (OrvaneAudioProcessor& p) : processor (p)
    {
        processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    void play (HarmonicsDisplay* display, double seconds, double frequency, float amplitude)
    {
        for (double t = 0.0; t < seconds - 1.0e-9; t += refreshSeconds)
        {
            for (int b = 0; b < 3; ++b)
            {
                for (int i = 0; i < blockSize; ++i, ++frame)
                    for (int c = 0; c < 2; ++c)
                        block.setSample (c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency
                                                                             * (double) frame / sampleRate));
                processor.processBlock (block, midi);
            }
            if (display != nullptr)
                display->refresh (refreshSeconds);
        }
    }

    OrvaneAudioProcessor& processor;
    juce::AudioBuffer<float> block { 2, blockSize };
    juce::MidiBuffer midi;
    juce::int64 frame = 0;
};

/** A processor and its panel at the default size, with a home of their own: each scale of a test
    starts from a fresh instance. */
struct FreshPanel
{
    FreshPanel() { panel.setSize (765, 541); }

    TemporaryHome home;
    OrvaneAudioProcessor audio;
    OrvaneGUI panel { audio };
};

juce::Image paintPanel (OrvaneGUI& panel, float scale)
{
    auto image = makeDeviceImage (panel, scale);
    paintAtScale (panel, image, scale);
    return image;
}

/** The picture with the pixels inside an area (in units) taken from another picture. */
juce::Image withAreaFrom (const juce::Image& picture, const juce::Image& other, juce::Rectangle<int> area, float scale)
{
    auto result = picture.createCopy();
    const auto device = area.toFloat().transformedBy (juce::AffineTransform::scale (scale)).getSmallestIntegerContainer();
    juce::Graphics g (result);
    g.drawImage (other.getClippedImage (device), device.toFloat());
    return result;
}

/** The topmost row, in units, where a column of two pictures differs inside an area; -1 if none. */
float topmostDifference (const juce::Image& a, const juce::Image& b, float x, juce::Rectangle<float> area, float scale)
{
    const auto column = (int) std::floor (x * scale);
    for (auto y = (int) std::ceil (area.getY() * scale); y < (int) (area.getBottom() * scale); ++y)
        if (colourDistance (a.getPixelAt (column, y), b.getPixelAt (column, y)) > 8)
            return (float) y / scale;
    return -1.0f;
}

float brightness (const juce::Image& image, juce::Point<float> point, float scale)
{
    return image.getPixelAt ((int) std::floor (point.x * scale), (int) std::floor (point.y * scale)).getBrightness();
}
} // namespace

//==============================================================================
TEST_F (ProcessorFixture, TitleKeepsThePanelsPicturesWhileAudioPlays)
{
    // The pictures are those the panel painted before the header display had a second view. While
    // "Title" shows, audio playing gathers nothing and changes no pixel; after a round trip through
    // "Harmonics" the titles come back exactly as well.
    for (const auto scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        const auto expected = readFixture ("panel-title-765x541@" + juce::String ((int) scale) + "x.png");
        ASSERT_TRUE (expected.isValid());

        OrvaneGUI panel (*processor);
        panel.setSize (765, 541);
        Player player (*processor);
        player.play (nullptr, 0.5, 1000.0, 0.25f);
        panel.refresh();
        EXPECT_FALSE (processor->getDisplayFeed().isListening());

        auto difference = comparePictures (paintPanel (panel, scale), expected);
        EXPECT_TRUE (difference.none()) << difference.describe();

        processor->setHeaderDisplay (HeaderDisplay::harmonics);
        panel.refresh();
        paintPanel (panel, scale);
        processor->setHeaderDisplay (HeaderDisplay::title);
        panel.refresh();
        player.play (nullptr, 0.2, 1000.0, 0.25f);
        EXPECT_FALSE (processor->getDisplayFeed().isListening());

        difference = comparePictures (paintPanel (panel, scale), expected);
        EXPECT_TRUE (difference.none()) << "after Harmonics and back: " << difference.describe();
    }
}

TEST_F (ProcessorFixture, HarmonicsShowsAToneInsideTheHeaderDisplayAndNothingOnceItStops)
{
    for (const auto scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        FreshPanel fresh;
        auto& audio = fresh.audio;
        auto& panel = fresh.panel;
        panel.refresh();
        const auto title = paintPanel (panel, scale);

        audio.setHeaderDisplay (HeaderDisplay::harmonics);
        panel.refresh();
        auto& display = panel.harmonicsDisplay;
        ASSERT_TRUE (display.isVisible() && display.isReading());
        const auto empty = paintPanel (panel, scale);

        // Everything outside the header display stays as the titles have it.
        const auto area = display.getBounds();
        auto difference = comparePictures (withAreaFrom (empty, title, area, scale), title);
        EXPECT_TRUE (difference.none()) << "outside the header display: " << difference.describe();

        Player player (audio);
        const auto tone = 1003.0;
        player.play (&display, 1.0, tone, 0.25f);
        const auto playing = paintPanel (panel, scale);

        difference = comparePictures (withAreaFrom (playing, title, area, scale), title);
        EXPECT_TRUE (difference.none()) << "outside the header display: " << difference.describe();

        // The input's spectrum peaks at the tone's place, at its level (-12 dB); what is added peaks
        // at the third harmonic, at the level the analysis gives it.
        const auto origin = area.getPosition().toFloat();
        // Above the floor, along which the spectra's outlines run where they have nothing.
        const auto plot = (display.getPlotArea() + origin).withTrimmedBottom (3.0f);
        const auto peakAt = [&] (double frequency) {
            return topmostDifference (playing, empty, origin.x + display.xOfFrequency ((float) frequency), plot, scale);
        };
        const auto& analysis = display.getAnalyser();
        const auto levelNear = [&] (const std::vector<float>& levels, double frequency) {
            const auto point = (int) std::lround (HarmonicsAnalyser::positionOfFrequency ((float) frequency)
                                                  * (float) (analysis.getNumPoints() - 1));
            return levels[(size_t) point];
        };

        EXPECT_NEAR (peakAt (tone), origin.y + display.yOfDecibels (-12.0f), 2.0f);
        const auto third = levelNear (analysis.getAddedLevels(), 3.0 * tone);
        ASSERT_GT (third, -80.0f);
        EXPECT_NEAR (peakAt (3.0 * tone), origin.y + display.yOfDecibels (third), 2.0f);

        // Away from the tone and its harmonics nothing is drawn over the plot.
        EXPECT_EQ (peakAt (100.0), -1.0f);
        EXPECT_EQ (peakAt (12000.0), -1.0f);

        // The meters: filled up to the RMS level (-15 dB), empty above the peak (-12 dB).
        for (const auto& meter : { display.getInputMeterArea() + origin, display.getOutputMeterArea() + origin })
        {
            const auto lower = juce::Point<float> (meter.getCentreX(), origin.y + display.yOfMeterDecibels (-20.0f));
            const auto upper = juce::Point<float> (meter.getCentreX(), origin.y + display.yOfMeterDecibels (-5.0f));
            EXPECT_GT (brightness (playing, lower, scale), brightness (empty, lower, scale) + 0.3f);
            EXPECT_NEAR (brightness (playing, upper, scale), brightness (empty, upper, scale), 0.02f);
        }

        // The presence LED, whose band holds the tone, glows; the air LED hardly.
        EXPECT_GT (display.getLedIntensity (1), 0.2f);
        EXPECT_LT (display.getLedIntensity (3), 0.05f);
        const auto presenceLed = bandLedCentres (765.0f, 541.0f)[1];
        EXPECT_GT (colourDistance (playing.getPixelAt ((int) (presenceLed.x * scale), (int) (presenceLed.y * scale)),
                                   empty.getPixelAt ((int) (presenceLed.x * scale), (int) (presenceLed.y * scale))),
                   20);

        // Silence: within five seconds the display is as empty as before any audio, pixel for pixel.
        player.play (&display, 5.0, tone, 0.0f);
        EXPECT_TRUE (display.getAnalyser().isEmpty());
        difference = comparePictures (paintPanel (panel, scale), empty);
        EXPECT_TRUE (difference.none()) << "after silence: " << difference.describe();
    }
}

TEST_F (ProcessorFixture, TheLiveDisplayRepaintsOnlyItselfAndStopsOnceEmpty)
{
    // Also at a scale whose device pixels do not line up with the units, where the edges of the
    // repainted areas fall inside pixels.
    for (const auto scale : { 1.0f, 1.5f })
    {
        SCOPED_TRACE (scale);
        FreshPanel fresh;
        auto& audio = fresh.audio;
        auto& panel = fresh.panel;
        RepaintingWindow window (panel, scale);
        Player player (audio);

        const auto settle = [&] {
            for (int i = 0; i < 3; ++i)
            {
                panel.refresh();
                window.paintPending();
            }
        };
        settle();

        // "Title": audio changes nothing on screen.
        for (int tick = 0; tick < 5; ++tick)
        {
            player.play (nullptr, refreshSeconds, 1000.0, 0.25f);
            panel.refresh();
            EXPECT_TRUE (window.takePending().isEmpty()) << "tick " << tick;
        }

        audio.setHeaderDisplay (HeaderDisplay::harmonics);
        settle();
        auto& display = panel.harmonicsDisplay;
        const auto area = display.getBounds();

        const auto expectAWholeRepaint = [&] (const char* when) {
            auto full = makeDeviceImage (panel, scale);
            paintAtScale (panel, full, scale);
            const auto difference = comparePictures (window.getPicture(), full);
            EXPECT_TRUE (difference.none()) << when << ": " << difference.describe();
        };

        // While the tone plays and then falls away, every repaint stays inside the header display, and
        // the picture stays that of a whole repaint. Falling, the display changes at every refresh.
        for (const auto amplitude : { 0.25f, 0.0f })
        {
            int repaints = 0, ticks = 0;
            for (; ticks < 200 && (amplitude > 0.0f ? ticks < 30 : ! display.getAnalyser().isEmpty()); ++ticks)
            {
                player.play (&display, refreshSeconds, 1000.0, amplitude);
                const auto painted = window.paintPending();
                repaints += painted.isEmpty() ? 0 : 1;
                for (const auto& r : painted)
                    ASSERT_TRUE (area.contains (r)) << r.toString() << " outside " << area.toString();
                if (amplitude == 0.0f && ticks == 20)
                    expectAWholeRepaint ("falling");
            }

            if (amplitude > 0.0f)
            {
                EXPECT_GT (repaints, 0);
                expectAWholeRepaint ("playing");
            }
            else
            {
                EXPECT_GE (repaints, ticks - 1);
            }
        }
        EXPECT_TRUE (display.getAnalyser().isEmpty());
        expectAWholeRepaint ("empty");

        // Empty, with silence still playing or nothing arriving: nothing is repainted any more.
        for (int tick = 0; tick < 10; ++tick)
        {
            if (tick % 2 == 0)
                player.play (&display, refreshSeconds, 1000.0, 0.0f);
            else
                display.refresh (refreshSeconds);
            panel.refresh();
            EXPECT_TRUE (window.takePending().isEmpty()) << "tick " << tick;
        }
    }
}
} // namespace orvane::test
