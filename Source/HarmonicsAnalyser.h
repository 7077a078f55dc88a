#pragma once

#include "DisplayFeed.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>
#include <vector>

/** What the harmonics display shows, worked out from the display feed's packets on the message
    thread: the spectra of the input and of what the enhancer adds, the input and output meters and
    the bands' envelopes. It draws nothing and needs no window, so it can be tested on signals with
    known answers.

    Spectra: the last fftFrames frames (about 85 ms) through a Hann window and one complex FFT that
    carries both signals (the input as its real part, the added signal as its imaginary part), then
    smoothed on a grid of points spaced evenly in log frequency from 20 Hz to 20 kHz: each point
    sums the bins around it with a raised-cosine weight whose equivalent bandwidth is a sixth of an
    octave (and at least two bins wide, where the octave fraction is narrower than that). Levels are
    in decibels relative to a full-scale sine, so a sine of amplitude A reads 20 log10 A at its
    frequency. They rise at once and fall at fallDecibelsPerSecond; floorDecibels and below is
    nothing.

    Meters: the peak of the blocks (falling at the same rate), a hold of the highest peak for
    peakHoldSeconds, and the RMS level integrated with a time constant of rmsSeconds.

    When no audio arrives for silenceAfterSeconds (transport stopped, a host that stops calling the
    plug-in), everything falls as it would in silence, until the display is empty and stops
    changing. */
class HarmonicsAnalyser
{
public:
    static constexpr float lowestFrequency = 20.0f;
    static constexpr float highestFrequency = 20000.0f;
    static constexpr float floorDecibels = -90.0f;

    /** The meters show gain staging, from full scale down to this level; the envelopes light the
        band LEDs from this level up. */
    static constexpr float meterFloorDecibels = -60.0f;
    static constexpr float envelopeFloorDecibels = -48.0f;
    static constexpr float fallDecibelsPerSecond = 20.0f;
    static constexpr double peakHoldSeconds = 1.0;
    static constexpr double rmsSeconds = 0.3;
    static constexpr double silenceAfterSeconds = 0.2;

    /** The equivalent bandwidth of the smoothing, in octaves. */
    static constexpr double smoothingOctaves = 1.0 / 6.0;

    HarmonicsAnalyser();
    ~HarmonicsAnalyser();

    /** How many grid points the spectra have (at least 2). The display asks for about one per
        pixel of its width. Keeps what is shown where it can, starts empty otherwise. */
    void setNumPoints (int numPoints);
    int getNumPoints() const noexcept { return (int) pointFrequencies.size(); }
    float getPointFrequency (int point) const noexcept { return pointFrequencies[(size_t) point]; }

    /** Where a frequency lies on the grid's scale: 0 at lowestFrequency, 1 at highestFrequency. */
    static float positionOfFrequency (float frequency) noexcept;

    /** Takes one packet of the feed. A packet at another sample rate than the ones before starts the
        analysis afresh. */
    void addPacket (const DisplayFeed::Packet&);

    /** Moves the display on by `seconds`: analyses what arrived since the last call and lets what
        is shown fall towards it. Returns whether anything shown changed. */
    bool advance (double seconds);

    /** Forgets everything: the display is empty. */
    void reset();

    /** The sample rate of the packets analysed; 0 before the first packet. */
    double getSampleRate() const noexcept { return sampleRate; }

    /** The width of one FFT bin in Hz at the current rate. */
    double getBinWidth() const noexcept;

    /** Levels shown at the grid points, in decibels; floorDecibels where nothing is shown. */
    const std::vector<float>& getInputLevels() const noexcept { return inputShown; }
    const std::vector<float>& getAddedLevels() const noexcept { return addedShown; }

    struct Meter
    {
        float peak = meterFloorDecibels; // dB
        float hold = meterFloorDecibels; // dB
        float rms = meterFloorDecibels;  // dB
        double holdAge = 0.0;       // seconds since the hold was last raised
        double meanSquare = 0.0;    // what the RMS level integrates
    };

    const Meter& getInputMeter() const noexcept { return meters[0]; }
    const Meter& getOutputMeter() const noexcept { return meters[1]; }

    /** The envelope of band 0 to 3 (warmth, presence, edge, air) as shown, in decibels; at most
        envelopeFloorDecibels down. */
    float getBandEnvelopeDecibels (int band) const noexcept { return bandShown[(size_t) band]; }

    /** Whether nothing at all is shown: spectra, meters and envelopes at their floors. */
    bool isEmpty() const noexcept;

    static constexpr int fftFramesAt48k = 4096;

private:
    void prepareForRate (double newSampleRate);
    void designWeights();
    void analyse();
    void clearHistory();

    double sampleRate = 0.0;
    int fftOrder = 0;
    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> window;
    std::vector<juce::dsp::Complex<float>> fftIn, fftOut;
    std::vector<float> inputPower, addedPower; // per bin, half the spectrum

    // The last fftFrames frames of both signals, as a circle.
    std::vector<float> inputHistory, addedHistory;
    int historyWrite = 0;
    int historyFrames = 0; // how many frames the circle holds since it was last cleared
    int silentFrames = 0;  // how many of the last frames are zero in both signals
    int framesSinceAnalysis = 0;
    double secondsWithoutAudio = 0.0;

    // Each grid point's weights: bins firstBin[i] ... firstBin[i] + count[i] - 1, the weights one
    // after another in `weights`.
    std::vector<float> pointFrequencies;
    std::vector<int> firstBin, binCount, weightStart;
    std::vector<float> weights;

    std::vector<float> inputTarget, addedTarget; // the last analysis
    std::vector<float> inputShown, addedShown;

    // Gathered from the packets since the last advance: [0] input, [1] output.
    struct Gathered
    {
        float peak = 0.0f;
        double squares = 0.0;
        int frames = 0;
    };
    std::array<Gathered, 2> gathered {};
    std::array<float, 4> gatheredEnvelopes {};
    bool anyBlockGathered = false;

    std::array<Meter, 2> meters {};
    std::array<float, 4> bandShown {};

    JUCE_DECLARE_NON_COPYABLE (HarmonicsAnalyser)
};
