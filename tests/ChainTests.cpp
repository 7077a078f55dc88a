// What the enhancement chain does to sound: identities that must hold exactly, the filters, the
// ramps, recovery from non-finite input and the audio thread's no-allocation rule.
#include "AllocationCounter.h"
#include "TestHelpers.h"

#include <cstdlib>
#include <cstring>
#include <functional>

using namespace orvane::test;

namespace
{
constexpr double sampleRates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };

/** Transposed direct form II, the filter structure of the chain, for reference outputs. */
struct ReferenceBiquad
{
    std::array<float, 5> c {};
    float s0 = 0.0f, s1 = 0.0f;

    float process (float x)
    {
        const auto y = c[0] * x + s0;
        s0 = c[1] * x - c[3] * y + s1;
        s1 = c[2] * x - c[4] * y;
        return y;
    }
};

bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

/** How far a power fade is after `position` of its `length` frames: an S curve (smoothstep). */
float powerFade (int position, int length)
{
    const auto t = (float) position / (float) length;
    return t * t * (3.0f - 2.0f * t);
}

struct ChainFixture : public ProcessorFixture
{
    void prepare (double sampleRate = 48000.0, int blockSize = 512)
    {
        processor->prepareToPlay (sampleRate, blockSize);
    }

    void setAll (std::initializer_list<std::pair<const char*, float>> values)
    {
        for (auto& [id, v] : values)
            processor->setParamValue (id, v);
    }
};
} // namespace

//==============================================================================
TEST (Coefficients, MatchTheBilinearButterworthSectionsAtEveryRate)
{
    // The textbook form with K = tan(pi f / fs), in double precision, as an independent reference.
    const auto reference = [] (double fs, double f, bool highPass) {
        const auto K = std::tan (juce::MathConstants<double>::pi * f / fs);
        const auto norm = 1.0 / (1.0 + std::sqrt (2.0) * K + K * K);
        const auto a1 = 2.0 * (K * K - 1.0) * norm;
        const auto a2 = (1.0 - std::sqrt (2.0) * K + K * K) * norm;
        if (highPass)
            return std::array<double, 5> { norm, -2.0 * norm, norm, a1, a2 };
        return std::array<double, 5> { K * K * norm, 2.0 * K * K * norm, K * K * norm, a1, a2 };
    };

    struct Stage
    {
        float frequency;
        bool highPass;
    };
    const Stage stages[] = { { 260.0f, false }, { 900.0f, true },  { 3000.0f, false }, { 2300.0f, true },
                             { 6500.0f, false }, { 7000.0f, true }, { 18.0f, true } };

    for (auto fs : sampleRates)
    {
        EnhancerChain chain;
        chain.prepare (fs, true, false);
        const juce::dsp::IIR::Filter<float>* installed[] = {
            &chain.warmthLowPass[1], &chain.presenceHighPass[1], &chain.presenceLowPass[1], &chain.edgeHighPass[1],
            &chain.edgeLowPass[1],   &chain.airHighPass[1],      &chain.dcBlocker[1],
        };

        for (size_t s = 0; s < std::size (stages); ++s)
        {
            SCOPED_TRACE (juce::String (fs) + " Hz, stage at " + juce::String (stages[s].frequency) + " Hz");
            const auto expected = reference (fs, stages[s].frequency, stages[s].highPass);
            const auto computed = stages[s].highPass ? EnhancerChain::highPassCoefficients (fs, stages[s].frequency)
                                                     : EnhancerChain::lowPassCoefficients (fs, stages[s].frequency);
            const auto* raw = installed[s]->coefficients->getRawCoefficients();

            for (size_t i = 0; i < 5; ++i)
            {
                EXPECT_NEAR (computed[i], expected[i], 2.0e-6 * std::max (1.0, std::abs (expected[i]))) << "c" << i;
                EXPECT_EQ (raw[i], computed[i]) << "installed c" << i;
            }

            // A Butterworth section is 3 dB down at its corner (within what single-precision
            // coefficients allow for an 18 Hz corner at 192 kHz).
            EXPECT_NEAR (installed[s]->coefficients->getMagnitudeForFrequency (stages[s].frequency, fs),
                         std::sqrt (0.5), 5.0e-3);
        }
    }
}

//==============================================================================
using ChainIdentities = ChainFixture;

TEST_F (ChainIdentities, PowerOffLeavesEveryChannelBitForBitAndFreezesTheState)
{
    setAll ({ { "power", 0 }, { "amount", 100 }, { "mix", 100 } });
    prepare();

    // Three channels: the extra one is neither cleared nor touched.
    auto buffer = makeBuffer (3, makeTestSignal (1000, 48000.0));
    const auto original = buffer;
    processInBlocks (*processor, buffer, 256);
    EXPECT_TRUE (bitIdentical (buffer, original));
    EXPECT_EQ (processor->chain.warmthEnvelope[0], 0.0f) << "state must stay frozen while off";

    // Switched on again, it fades in from the input to exactly what an instance that never saw the
    // silent blocks gives, and then carries on as that instance.
    OrvaneAudioProcessor twin;
    twin.setParamValue ("amount", 100);
    twin.setParamValue ("mix", 100);
    twin.prepareToPlay (48000.0, 512);
    processor->setParamValue ("power", 1);

    const auto fadeFrames = (int) std::floor (0.02 * 48000.0);
    auto a = makeBuffer (2, makeTestSignal (2 * fadeFrames + 100, 48000.0, 7));
    const auto input = a;
    auto b = a;
    processInBlocks (*processor, a, 128);
    processInBlocks (twin, b, 128);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const auto x = input.getSample (c, i);
            const auto expected = i + 1 >= fadeFrames ? b.getSample (c, i)
                                                      : x + (b.getSample (c, i) - x) * powerFade (i + 1, fadeFrames);
            ASSERT_EQ (a.getSample (c, i), expected) << c << ":" << i;
        }
}

TEST_F (ChainIdentities, MixZeroGivesTheInputTimesTheOutputGain)
{
    struct Case
    {
        float mode, amount, outputDb;
    };
    const Case cases[] = { { 0, 100, -18 }, { 1, 100, 0 }, { 0, 0, 18 }, { 1, 37.5f, 6.5f } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.mode) + " / " + juce::String (c.amount) + " / " + juce::String (c.outputDb));
        setAll ({ { "mode", c.mode }, { "amount", c.amount }, { "mix", 0 }, { "output", c.outputDb },
                  { "warmth", 100 }, { "edge", 100 } });
        prepare();

        auto buffer = makeBuffer (2, makeTestSignal (2048, 48000.0));
        const auto input = buffer;
        processInBlocks (*processor, buffer, 333);

        const auto gain = juce::Decibels::decibelsToGain (value ("output"));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_EQ (buffer.getSample (ch, i), input.getSample (ch, i) * gain) << ch << ":" << i;
    }
}

TEST_F (ChainIdentities, OutputGainAppliesToDryAndWetAlike)
{
    const auto signal = makeTestSignal (4096, 48000.0);
    const auto render = [&] (float db) {
        setAll ({ { "output", db }, { "mix", 100 } });
        prepare();
        auto buffer = makeBuffer (2, signal);
        processInBlocks (*processor, buffer, 512);
        return buffer;
    };

    const auto unity = render (0.0f);
    const std::pair<float, double> gains[] = { { -18.0f, std::pow (10.0, -0.9) }, { 18.0f, std::pow (10.0, 0.9) } };

    for (auto [db, expectedGain] : gains)
    {
        SCOPED_TRACE (db);
        EXPECT_NEAR (juce::Decibels::decibelsToGain (db), expectedGain, expectedGain * 1.0e-6);
        const auto scaled = render (db);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < scaled.getNumSamples(); ++i)
                ASSERT_NEAR (scaled.getSample (c, i), unity.getSample (c, i) * expectedGain, 1.0e-5) << i;
    }
}

TEST_F (ChainIdentities, AmountZeroIsTheSoftClipHighPassedAt18Hz)
{
    for (auto focus : { false, true })
    {
        for (auto fs : { 44100.0, 96000.0 })
        {
            SCOPED_TRACE (juce::String (focus ? "Focus " : "Smooth ") + juce::String (fs));
            setAll ({ { "mode", focus ? 1.0f : 0.0f }, { "amount", 0 }, { "mix", 60 }, { "output", 0 } });
            prepare (fs);

            const auto signal = makeTestSignal (3000, fs, 3);
            auto buffer = makeBuffer (1, signal);
            processInBlocks (*processor, buffer, 512);

            // The plug-in's chain evaluates tanh with a vector approximation a few ulp from
            // std::tanh; the 18 Hz high-pass would magnify that difference over time, so the closed
            // form uses the same tanh.
            const auto instructionSet = processor->chain.getInstructionSet();
            const auto chainTanh = [instructionSet] (float v) {
                float result = 0.0f;
                FastEnhancerChain::tanh (instructionSet, &v, &result, 1);
                return result;
            };

            ReferenceBiquad dc { EnhancerChain::highPassCoefficients (fs, 18.0f) };
            const auto mix = 0.6f;
            for (size_t i = 0; i < signal.size(); ++i)
            {
                const auto x = signal[i];
                const auto clipped = focus ? 0.985f * chainTanh (1.06f * x) : 0.992f * chainTanh (1.03f * x);
                const auto wet = x + (dc.process (clipped) - x) * mix;
                ASSERT_NEAR (buffer.getSample (0, (int) i), wet, 1.0e-6f) << i;
            }
        }
    }
}

TEST_F (ChainIdentities, MonoProcessesChannelZeroAndLeavesChannelOneStateAlone)
{
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (processor->setBusesLayout (mono));
    prepare();

    auto buffer = makeBuffer (1, makeTestSignal (4096, 48000.0));
    const auto input = buffer;
    processInBlocks (*processor, buffer, 512);

    EXPECT_FALSE (bitIdentical (buffer, input)) << "channel 0 is processed";
    auto& chain = processor->chain;
    EXPECT_GT (chain.warmthEnvelope[0], 0.0f);
    for (auto e : { chain.warmthEnvelope[1], chain.presenceEnvelope[1], chain.edgeEnvelope[1], chain.airEnvelope[1] })
        EXPECT_EQ (e, 0.0f);

    // Channel 1's filters are still at rest: silence through them now gives exact silence, which any
    // left-over state (a band filter ringing, the DC blocker's memory) would break.
    juce::AudioBuffer<float> stereo (2, 2048);
    stereo.clear();
    stereo.copyFrom (0, 0, input, 0, 0, 2048);
    juce::MidiBuffer midi;
    processor->processBlock (stereo, midi);
    EXPECT_EQ (stereo.getMagnitude (1, 0, stereo.getNumSamples()), 0.0f);
}

TEST_F (ChainIdentities, DcIsRemovedFromTheWetPartOnly)
{
    for (auto mix : { 0.0f, 42.0f, 100.0f })
    {
        SCOPED_TRACE (mix);
        setAll ({ { "mix", mix }, { "amount", 80 } });
        prepare (48000.0);

        juce::AudioBuffer<float> buffer (2, 96000);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.25f, buffer.getNumSamples());
        processInBlocks (*processor, buffer, 480);

        // The 18 Hz high-pass in single precision does not settle to exactly zero on a steady input: it
        // keeps a residue of around 1e-4 here whose value hangs on the last bits of what it is fed
        // (it moves between instruction-set variants). Without DC removal the wet part would stay
        // near 0.25.
        EXPECT_NEAR (buffer.getSample (0, buffer.getNumSamples() - 1), 0.25f * (1.0f - mix / 100.0f), 5.0e-4f);
    }
}

//==============================================================================
using Ramps = ChainFixture;

TEST_F (Ramps, ModeSwitchCrossfadesWithoutAStep)
{
    setAll ({ { "amount", 100 }, { "presence", 100 }, { "edge", 100 }, { "air", 100 }, { "mix", 100 } });
    const double fs = 48000.0;
    prepare (fs);

    // A 440 Hz tone at a level where the two characters differ clearly.
    const int total = 48000;
    const int switchAt = 19200; // a block boundary for blocks of 480
    juce::AudioBuffer<float> buffer (1, total);
    for (int i = 0; i < total; ++i)
        buffer.setSample (0, i, 0.6f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / fs));

    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += 480)
    {
        if (start == switchAt)
            processor->setParamValue ("mode", 1);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 1, start, 480);
        processor->processBlock (block, midi);
    }

    const auto maxStep = [&] (int from, int to) {
        float m = 0.0f;
        for (int i = from + 1; i < to; ++i)
            m = std::max (m, std::abs (buffer.getSample (0, i) - buffer.getSample (0, i - 1)));
        return m;
    };

    const auto rampFrames = (int) std::floor (0.15 * fs);
    const auto steadyStep = std::max (maxStep (switchAt - 4800, switchAt), maxStep (total - 4800, total));
    EXPECT_LE (maxStep (switchAt - 1, switchAt + rampFrames + 10), steadyStep * 1.02f);

    // The ramp lasts its set time: the smoother arrives exactly after floor(0.15 s * rate) frames.
    EXPECT_FALSE (processor->chain.modeSmoother.isRamping());
    EXPECT_EQ (processor->chain.modeSmoother.stepsPerRamp, rampFrames);
}

TEST_F (Ramps, PowerFadesInAndOutEveryTimeItIsSwitched)
{
    const double fs = 48000.0;
    setAll ({ { "power", 0 }, { "mix", 100 }, { "amount", 100 } });
    prepare (fs);
    processor->setParamValue ("power", 1);

    OrvaneAudioProcessor alwaysOn;
    alwaysOn.setParamValue ("mix", 100);
    alwaysOn.setParamValue ("amount", 100);
    alwaysOn.prepareToPlay (fs, 512);

    const auto fadeFrames = (int) std::floor (0.02 * fs);
    const auto signal = makeTestSignal (fadeFrames * 2, fs);
    auto fading = makeBuffer (2, signal);
    auto full = fading;
    const auto dry = fading;
    processInBlocks (*processor, fading, 100);
    processInBlocks (alwaysOn, full, 100);

    // First frame: one step of the fade away from the dry signal. Last frames: exactly the full effect.
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto x = dry.getSample (ch, 0);
        const auto expectedFirst = x + (full.getSample (ch, 0) - x) * powerFade (1, fadeFrames);
        EXPECT_EQ (fading.getSample (ch, 0), expectedFirst);
        for (int i = fadeFrames; i < fading.getNumSamples(); ++i)
            ASSERT_EQ (fading.getSample (ch, i), full.getSample (ch, i)) << ch << ":" << i;
        EXPECT_NE (fading.getSample (ch, fadeFrames / 2), full.getSample (ch, fadeFrames / 2));
    }

    // Off: from the full effect down to the input over the same time, then the input bit for bit
    // with the chain's state frozen.
    processor->setParamValue ("power", 0);
    auto off = makeBuffer (2, makeTestSignal (fadeFrames * 3, fs, 9));
    const auto offInput = off;
    auto offFull = off;
    processInBlocks (*processor, off, 256);
    processInBlocks (alwaysOn, offFull, 256);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < off.getNumSamples(); ++i)
        {
            const auto x = offInput.getSample (ch, i);
            const auto u = powerFade (fadeFrames - 1 - i, fadeFrames);
            const auto expected = i + 1 >= fadeFrames ? x : x + (offFull.getSample (ch, i) - x) * u;
            ASSERT_EQ (off.getSample (ch, i), expected) << ch << ":" << i;
        }
    const auto frozen = processor->chain.warmthEnvelope[0];
    auto more = makeBuffer (2, makeTestSignal (500, fs, 10));
    processInBlocks (*processor, more, 100);
    EXPECT_EQ (processor->chain.warmthEnvelope[0], frozen);

    // On again: a second fade in, not an instant switch.
    processor->setParamValue ("power", 1);
    auto again = makeBuffer (2, makeTestSignal (fadeFrames * 2, fs, 11));
    const auto againInput = again;
    processInBlocks (*processor, again, 256);
    const auto largestEffect = [&] (int from, int to) {
        float largest = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = from; i < to; ++i)
                largest = std::max (largest, std::abs (again.getSample (ch, i) - againInput.getSample (ch, i)));
        return largest;
    };
    EXPECT_GT (largestEffect (fadeFrames, 2 * fadeFrames), 1.0e-2f);
    EXPECT_LT (largestEffect (0, 10), largestEffect (fadeFrames, 2 * fadeFrames) * 0.02f);
}

//==============================================================================
using Recovery = ChainFixture;

TEST_F (Recovery, ANonFiniteSampleDoesNotPoisonTheFollowingBlocks)
{
    const float badValues[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity() };

    for (auto bad : badValues)
    {
        SCOPED_TRACE (bad);
        for (auto mode : { 0.0f, 1.0f })
        {
            setAll ({ { "mode", mode }, { "mix", 100 }, { "amount", 70 } });
            prepare();

            auto poisoned = makeBuffer (2, makeTestSignal (512, 48000.0));
            poisoned.setSample (0, 100, bad);
            processInBlocks (*processor, poisoned, 512);

            // The next block is clean and, for the poisoned channel, equals a freshly prepared chain.
            OrvaneAudioProcessor fresh;
            fresh.setParamValue ("mode", mode);
            fresh.setParamValue ("mix", 100);
            fresh.setParamValue ("amount", 70);
            fresh.prepareToPlay (48000.0, 512);

            auto next = makeBuffer (2, makeTestSignal (512, 48000.0, 5));
            auto expected = next;
            processInBlocks (*processor, next, 512);
            processInBlocks (fresh, expected, 512);

            for (int i = 0; i < 512; ++i)
            {
                ASSERT_TRUE (std::isfinite (next.getSample (0, i))) << i;
                ASSERT_TRUE (std::isfinite (next.getSample (1, i))) << i;
                ASSERT_EQ (next.getSample (0, i), expected.getSample (0, i)) << i;
            }
        }
    }
}

//==============================================================================
using AnySampleRate = ChainFixture;

TEST_F (AnySampleRate, OutputStaysFiniteAndBoundedFrom8kHzTo768kHz)
{
    // Telephone and old sampler rates put the band cut-offs (up to 7 kHz) at or above half the
    // rate; the rates around 2 x 6500 and 2 x 7000 Hz are where a section's cut-off meets it.
    const double rates[] = { 8000,  11025, 12000, 12999, 13000, 13001, 13999, 14000, 14001, 16000,
                             22050, 32000, 44100, 96000, 192000, 384000, 705600, 768000 };

    std::vector<std::function<void()>> settings;
    for (auto& name : OrvaneAudioProcessor::getFactoryPresetNames())
        settings.push_back ([this, name] { processor->applyFactoryPreset (name); });
    settings.push_back ([this] {
        for (auto& id : OrvaneAudioProcessor::getParameterIDs())
            processor->setParamValue (id, id == "output" ? 18.0f : 100.0f);
    });

    for (auto rate : rates)
    {
        // Loud material with every band's frequencies in it, a little over a quarter of a second.
        auto signal = makeTestSignal ((int) (rate * 0.3), rate, 3);
        for (auto& x : signal)
            x *= 1.3f;

        for (size_t s = 0; s < settings.size(); ++s)
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, setting " + juce::String ((int) s));
            settings[s]();
            prepare (rate, 512);
            const auto gain = juce::Decibels::decibelsToGain (value ("output"));

            auto buffer = makeBuffer (2, signal);
            processInBlocks (*processor, buffer, 512);

            float peak = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                {
                    const auto y = buffer.getSample (c, i);
                    ASSERT_TRUE (std::isfinite (y)) << "channel " << c << ", sample " << i;
                    peak = std::max (peak, std::abs (y));
                }
            // Soft-clipped wet (below 1) plus the dry input (below 1), high-passed and scaled.
            EXPECT_LT (peak, 4.0f * gain);
        }
    }
}

TEST_F (AnySampleRate, ABandAtOrAboveHalfTheRateContributesNothing)
{
    // Air starts at 7 kHz: its band is empty at every rate up to 14 kHz.
    for (auto rate : { 8000.0, 11025.0, 13000.0, 14000.0 })
    {
        SCOPED_TRACE (juce::String (rate) + " Hz");
        const auto signal = makeTestSignal ((int) (rate * 0.2), rate, 4);

        const auto render = [&] (const char* control, float controlValue, float mode) {
            processor->applyFactoryPreset ("Classic Exciter");
            setAll ({ { "mode", mode }, { "mix", 100 }, { "amount", 100 }, { control, controlValue } });
            prepare (rate, 256);
            auto buffer = makeBuffer (2, signal);
            processInBlocks (*processor, buffer, 256);
            return buffer;
        };

        for (auto mode : { 0.0f, 1.0f })
        {
            SCOPED_TRACE (mode == 0.0f ? "Smooth" : "Focus");
            EXPECT_TRUE (bitIdentical (render ("air", 0.0f, mode), render ("air", 100.0f, mode)));
            // A band below half the rate is still heard.
            EXPECT_FALSE (bitIdentical (render ("presence", 0.0f, mode), render ("presence", 100.0f, mode)));
        }
    }

    // Just above 14 kHz the air band has a sliver of the spectrum again and is heard.
    const auto justAbove = 14001.0;
    const auto signal = makeTestSignal ((int) (justAbove * 0.2), justAbove, 4);
    auto renderAir = [&] (float air) {
        setAll ({ { "mix", 100 }, { "amount", 100 }, { "air", air } });
        prepare (justAbove, 256);
        auto buffer = makeBuffer (2, signal);
        processInBlocks (*processor, buffer, 256);
        return buffer;
    };
    EXPECT_FALSE (bitIdentical (renderAir (0.0f), renderAir (100.0f)));
}

//==============================================================================
TEST (AudioThread, ProcessBlockAllocatesNothingForAnyBlockSize)
{
    // The counter itself must see an allocation, or the check below could never fail.
    {
        const auto before = allocationCount();
        void* (*volatile allocate) (std::size_t) = std::malloc; // not optimised away
        void* probe = allocate (64);
        ASSERT_GT (allocationCount(), before);
        std::free (probe);
    }

    TemporaryHome home;
    OrvaneAudioProcessor processor;
    processor.setParamValue ("mix", 100);
    processor.prepareToPlay (48000.0, 4096);

    juce::AudioBuffer<float> buffer (2, 4096);
    const auto signal = makeTestSignal (4096, 48000.0);
    juce::MidiBuffer midi;

    for (int size = 1; size <= 4096; ++size)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, signal.data(), size);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, size);

        // Flip the mode now and then so that ramps run too.
        if (size % 97 == 0)
            processor.setParamValue ("mode", (size / 97) % 2 == 0 ? 0.0f : 1.0f);

        const auto before = allocationCount();
        processor.processBlock (block, midi);
        ASSERT_EQ (allocationCount(), before) << "block size " << size;
    }
}

//==============================================================================
// "output" and "mix" glide over a fixed time from the block in which they change.
namespace
{
using Quality = OrvaneAudioProcessor::ProcessingQuality;

/** Runs a 1 kHz sine of amplitude 0.5 at 48 kHz in blocks of 512 through a fresh processor,
    calling change before block changeBlock; returns the left channel. */
std::vector<float> renderWithChange (Quality quality, bool glides, int changeBlock,
                                     const std::function<void (OrvaneAudioProcessor&)>& before,
                                     const std::function<void (OrvaneAudioProcessor&)>& change, int numBlocks = 40)
{
    TemporaryHome home;
    OrvaneAudioProcessor processor;
    before (processor);
    processor.setProcessingQuality (quality);
    processor.chain.setGlidesControls (glides);
    processor.prepareToPlay (48000.0, 512);

    std::vector<float> out;
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < numBlocks; ++b)
    {
        if (b == changeBlock)
            change (processor);
        for (int i = 0; i < 512; ++i)
        {
            // The change falls on a peak of the sine where it leaves the processor (High quality's
            // output is late by its latency): the worst place for a step.
            const auto t = (double) (b * 512 + i - changeBlock * 512 + processor.getLatencySamples());
            const auto v = (float) (0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * 1000.0 * t / 48000.0));
            block.setSample (0, i, v);
            block.setSample (1, i, v);
        }
        processor.processBlock (block, midi);
        out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
    }
    return out;
}

double largestJump (const std::vector<float>& signal, size_t from, size_t to)
{
    double jump = 0.0;
    for (auto i = from + 1; i < to; ++i)
        jump = std::max (jump, (double) std::abs (signal[i] - signal[i - 1]));
    return jump;
}
} // namespace

TEST (Glide, TheAppliedGainMovesSampleBySampleOverTheGlideTimeWhateverTheBlockSize)
{
    for (const auto quality : { Quality::standard, Quality::high })
    {
        for (const auto& [rate, blockSize] : { std::pair { 48000.0, 16 }, { 48000.0, 300 }, { 48000.0, 4096 },
                                              { 44100.0, 64 }, { 96000.0, 1024 } })
        {
            SCOPED_TRACE (juce::String (quality == Quality::high ? "High quality" : "Standard") + ", "
                          + juce::String (rate) + " Hz, block " + juce::String (blockSize));
            TemporaryHome home;
            OrvaneAudioProcessor processor;
            processor.setParamValue ("mix", 0); // the output is the input times the gain, exactly
            processor.setParamValue ("output", -6.0f);
            processor.setProcessingQuality (quality);
            processor.prepareToPlay (rate, blockSize);

            // A steady 0.25 on both channels, in the given blocks; the change before block 4.
            const auto glideFrames = (int) std::floor (FastEnhancerChain::glideSeconds * rate);
            const auto changeAt = 4 * blockSize;
            juce::AudioBuffer<float> buffer (2, changeAt + glideFrames + 2 * blockSize + 100);
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.25f, buffer.getNumSamples());

            juce::MidiBuffer midi;
            for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
            {
                if (start == changeAt)
                    processor.setParamValue ("output", 0.0f);
                juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, start,
                                               std::min (blockSize, buffer.getNumSamples() - start));
                processor.processBlock (view, midi);
            }

            const auto from = juce::Decibels::decibelsToGain (-6.0f);
            const auto to = juce::Decibels::decibelsToGain (0.0f);
            EXPECT_EQ (buffer.getSample (0, changeAt - 1), 0.25f * from);

            double previousGain = from, largestStep = 0.0;
            for (int i = changeAt; i < changeAt + glideFrames; ++i)
            {
                const auto gain = buffer.getSample (0, i) / 0.25;
                ASSERT_GT (gain, previousGain) << i;
                largestStep = std::max (largestStep, gain - previousGain);
                previousGain = gain;
            }
            EXPECT_LE (largestStep, 1.5 * (to - from) / glideFrames * 1.001); // the S curve's steepest step
            EXPECT_LE (largestStep, 0.002) << "a 6 dB change moves the gain by at most 0.002 a frame";

            // It arrives at the glide's last frame and stays.
            for (int i = changeAt + glideFrames - 1; i < buffer.getNumSamples(); ++i)
                ASSERT_EQ (buffer.getSample (1, i), 0.25f * to) << i;
        }
    }
}

TEST (Glide, OutsideTheGlideOfAChangeTheOutputKeepsItsBits)
{
    for (const auto quality : { Quality::standard, Quality::high })
    {
        const auto settle = [] (OrvaneAudioProcessor& p) { p.setParamValue ("mode", 1); };
        const auto atOld = [] (OrvaneAudioProcessor& p) {
            p.setParamValue ("mode", 1);
            p.setParamValue ("output", -2.0f);
            p.setParamValue ("mix", 30.0f);
        };
        const auto toNew = [] (OrvaneAudioProcessor& p) {
            p.setParamValue ("output", 4.0f);
            p.setParamValue ("mix", 80.0f);
        };
        const auto atNew = [&] (OrvaneAudioProcessor& p) {
            settle (p);
            toNew (p);
        };
        const auto nothing = [] (OrvaneAudioProcessor&) {};

        // Gain and mix act after everything with memory in the chain: once the glide is over, the
        // output is what it would have been with the new values all along, and before it what it
        // was with the old ones, bit for bit, gliding or not.
        const auto changed = renderWithChange (quality, true, 10, atOld, toNew);
        const auto oldAllAlong = renderWithChange (quality, false, 10, atOld, nothing);
        const auto newAllAlong = renderWithChange (quality, false, 10, atNew, nothing);

        const auto glideOver = (size_t) (10 * 512 + FastEnhancerChain::glideSeconds * 48000.0);
        for (size_t i = 0; i < changed.size(); ++i)
        {
            if (i < 10 * 512)
            {
                ASSERT_EQ (changed[i], oldAllAlong[i]) << i;
            }
            else if (i >= glideOver)
            {
                ASSERT_EQ (changed[i], newAllAlong[i]) << i;
            }
        }
    }
}

TEST (Glide, A6dBStepOfOutputOnA1kHzSineNoLongerJumps)
{
    // Figures: the largest sample-to-sample jump from the change past the glide, stepping and gliding.
    const auto quiet = [] (OrvaneAudioProcessor& p) { p.setParamValue ("output", -6.0f); };
    const auto loud = [] (OrvaneAudioProcessor& p) { p.setParamValue ("output", 0.0f); };
    const auto steady = renderWithChange (Quality::standard, true, 10, loud, [] (OrvaneAudioProcessor&) {});

    for (const auto quality : { Quality::standard, Quality::high })
    {
        const auto stepped = renderWithChange (quality, false, 10, quiet, loud);
        const auto glided = renderWithChange (quality, true, 10, quiet, loud);

        const auto window = [] (const std::vector<float>& s) { return largestJump (s, 10 * 512 - 4, 14 * 512); };
        const auto programme = largestJump (steady, 20 * 512, 30 * 512); // the sine's own, at the louder gain
        std::cout << (quality == Quality::high ? "High" : "Standard") << ": largest jump stepping "
                  << window (stepped) << ", gliding " << window (glided) << ", the sine's own " << programme << "\n";

        EXPECT_GT (window (stepped), 3.0 * programme);
        EXPECT_LE (window (glided), programme * 1.01);
    }
}
