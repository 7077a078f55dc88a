// High quality: aliasing, latency and the dry path, bypass, switching while audio runs, and the
// sound where Standard does not alias.
#include "AllocationCounter.h"
#include "TestHelpers.h"

#include <cstring>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace orvane::test;

namespace
{
using Quality = OrvaneAudioProcessor::ProcessingQuality;

// An FFT of order 16 takes 65536 samples, so at 48 kHz a bin is 48000 / 65536, about 0.73 Hz, fine
// enough to keep a tone's harmonics apart from anything between them.
constexpr int analysisOrder = 16;
constexpr int analysisLength = 1 << analysisOrder;

/** A processor in a temporary home with the given settings and quality, prepared at the rate. */
struct Instance
{
    // Members are built in the order declared, so the home exists before the processor is
    // constructed and outlives it when the instance is destroyed.
    TemporaryHome home;
    OrvaneAudioProcessor processor;

    // The steps run in a fixed order: the preset if any, then each setting, then the quality, then
    // prepareToPlay with blocks of 512, the size renderSine uses.
    Instance (double sampleRate, Quality quality, const std::vector<std::pair<const char*, float>>& settings,
              const char* preset = nullptr)
    {
        if (preset != nullptr)
            processor.applyFactoryPreset (preset);
        for (auto& [id, value] : settings)
            processor.setParamValue (id, value);
        processor.setProcessingQuality (quality);
        processor.prepareToPlay (sampleRate, 512);
    }
};

/** Renders a stereo sine through the processor in blocks of 512; returns the left channel. */
std::vector<float> renderSine (OrvaneAudioProcessor& processor, double sampleRate, double frequency, double amplitude,
                               int numSamples)
{
    // Both channels carry the same sine. The buffer is processed in place and its left channel,
    // now the output, is copied out.
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        // The phase comes from the sample index in double precision, so the sine stays exact over
        // renders tens of thousands of samples long.
        const auto v = (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate));
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, v);
    }
    processInBlocks (processor, buffer, 512);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + numSamples };
}

/** Energy other than the harmonics from 20 Hz to half the sample rate, relative to the
    fundamental, in dB: a steady stretch after the first half second, Blackman window; the bins
    within 20 Hz of every harmonic below half the rate are the harmonics'. */
double nonHarmonicDecibels (const std::vector<float>& signal, double sampleRate, double frequency)
{
    // Half a second is skipped so the processor has settled before the analysed stretch: 24000
    // samples at 48 kHz, 22050 at 44.1 kHz.
    const auto start = (size_t) (sampleRate / 2);
    // JUCE's frequency-only transform needs an array twice the FFT size; the upper half stays zero
    // before the call.
    std::vector<float> data (2 * analysisLength, 0.0f);
    for (int i = 0; i < analysisLength; ++i)
    {
        // Blackman window with coefficients 0.42, 0.5 and 0.08 over N - 1, so both ends are zero
        // and leakage from the strong harmonics falls far below the limits checked.
        const auto phase = 2.0 * juce::MathConstants<double>::pi * i / (analysisLength - 1);
        const auto window = 0.42 - 0.5 * std::cos (phase) + 0.08 * std::cos (2.0 * phase);
        data[(size_t) i] = (float) (signal[start + (size_t) i] * window);
    }

    juce::dsp::FFT fft (analysisOrder);
    // Passing true computes only the non-negative frequencies; the magnitudes land in the first
    // analysisLength / 2 entries.
    fft.performFrequencyOnlyForwardTransform (data.data(), true);

    const auto binWidth = sampleRate / analysisLength;
    double fundamental = 0.0, other = 0.0;
    // Bin 0 (DC) is skipped and the loop stops below half the sample rate, the highest frequency a
    // sampled signal can hold.
    for (int bin = 1; bin < analysisLength / 2; ++bin)
    {
        const auto f = bin * binWidth;
        const auto energy = (double) data[(size_t) bin] * data[(size_t) bin];
        // Each bin is paired with the nearest multiple of the tone. With a tone at 1001 Hz, a bin
        // at 3002.5 Hz rounds to harmonic 3, lies 0.5 Hz from 3003 Hz and so counts as harmonic. A
        // bin at 5 Hz rounds to 0, is no harmonic and is also below 20 Hz, so it is counted
        // nowhere.
        const auto harmonic = std::round (f / frequency);
        const auto nearHarmonic = harmonic >= 1 && std::abs (f - harmonic * frequency) <= 20.0;

        // Only bins near harmonic 1 make up the reference. Bins near higher harmonics go into
        // neither sum, so the figure measures only what lies between the harmonics.
        if (nearHarmonic && harmonic == 1)
            fundamental += energy;
        else if (! nearHarmonic && f >= 20.0)
            other += energy;
    }
    // Energies, so 10 log10. If nothing at all lies between the harmonics, the ratio is 0 and the
    // result is minus infinity, which meets any limit.
    return 10.0 * std::log10 (other / fundamental);
}

// A fresh prepared instance for each figure, so nothing from an earlier measurement reaches it.
double aliasing (double sampleRate, Quality quality, const std::vector<std::pair<const char*, float>>& settings,
                 const char* preset, double frequency, double amplitude = 0.5)
{
    Instance instance (sampleRate, quality, settings, preset);
    // Just enough samples for the skipped half second plus one analysis stretch: 22050 + 65536 =
    // 87586 at 44.1 kHz.
    const auto length = (int) (sampleRate / 2) + analysisLength;
    return nonHarmonicDecibels (renderSine (instance.processor, sampleRate, frequency, amplitude, length), sampleRate,
                                frequency);
}

/** The amplitude of one frequency in a stretch of signal (Hann window, single bin), relative to a
    full-scale sine. */
double amplitudeAt (const float* signal, int numSamples, double sampleRate, double frequency)
{
    // A single-bin DFT: the windowed signal is correlated with a cosine and a sine at the
    // frequency, so the tone's phase does not matter.
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (numSamples - 1));
        const auto phase = 2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate;
        re += w * signal[i] * std::cos (phase);
        im += w * signal[i] * std::sin (phase);
        windowSum += w;
    }
    // Dividing by the window's sum undoes the window's gain, and the factor 2 the half that
    // correlation keeps. A full-scale sine at exactly the frequency gives |X| of about windowSum /
    // 2 and so returns about 1.0.
    return 2.0 * std::sqrt (re * re + im * im) / windowSum;
}

// The mode must stay first: the sound test makes the Smooth variant by setting element 0 to 0.
const std::vector<std::pair<const char*, float>> everyControlAt100Focus {
    { "mode", 1 },     { "amount", 100 }, { "warmth", 100 }, { "presence", 100 },
    { "edge", 100 },   { "air", 100 },    { "mix", 100 },
};
} // namespace


//==============================================================================
TEST (HighQualityAliasing, FactoryPresetsAndDefaultsStayBelowMinus90dBc)
{
    // getFactoryPresetNames gives a list of strings. An empty string put first stands for the
    // defaults and is passed on as a null preset, so no preset is applied.
    auto presets = OrvaneAudioProcessor::getFactoryPresetNames();
    presets.insert (0, {}); // the defaults

    // Every preset and the defaults at each rate and tone, at the default amplitude of 0.5. Every
    // case must stay at or below -90 dB relative to the fundamental.
    for (const auto sampleRate : { 44100.0, 48000.0 })
    {
        for (const auto& preset : presets)
        {
            for (const auto frequency : { 1001.0, 3001.0, 5003.0, 7919.0, 11987.0 })
            {
                const auto figure = aliasing (sampleRate, Quality::high, {},
                                              preset.isEmpty() ? nullptr : preset.toRawUTF8(), frequency);
                EXPECT_LE (figure, -90.0) << (preset.isEmpty() ? "defaults" : preset) << " at " << frequency
                                          << " Hz, " << sampleRate << " Hz";
            }
        }
    }
}

// The most driven settings get a looser limit of -70 dB, checked at up to 12.5 kHz and at
// amplitude 0.6 as well as 0.5.
TEST (HighQualityAliasing, EveryControlAt100InFocusStaysBelowMinus70dBcUpTo12k5AndAmplitude06)
{
    for (const auto sampleRate : { 44100.0, 48000.0 })
    {
        for (const auto frequency : { 1001.0, 3001.0, 5003.0, 7919.0, 11987.0, 12500.0 })
        {
            for (const auto amplitude : { 0.5, 0.6 })
            {
                const auto figure = aliasing (sampleRate, Quality::high, everyControlAt100Focus, nullptr, frequency,
                                              amplitude);
                EXPECT_LE (figure, -70.0) << frequency << " Hz, amplitude " << amplitude << ", " << sampleRate << " Hz";
            }
        }
    }

    // The measurement sees aliasing where there is some: Standard at the same settings.
    EXPECT_GT (aliasing (48000.0, Quality::standard, everyControlAt100Focus, nullptr, 7919.0), -40.0);
}

//==============================================================================
TEST (HighQualityLatency, IsReportedForTheRateAndFollowsTheChoice)
{
    TemporaryHome home;
    OrvaneAudioProcessor processor;

    processor.prepareToPlay (48000.0, 512);
    // Prepared without a quality set, the processor reports no latency, the same figure Standard
    // gives at the end of the test.
    EXPECT_EQ (processor.getLatencySamples(), 0);

    // Changing the quality after prepareToPlay updates the reported latency without a new prepare.
    processor.setProcessingQuality (Quality::high);
    const auto at48k = processor.getLatencySamples();
    EXPECT_GT (at48k, 0);
    EXPECT_LE (at48k, 64);

    // Preparing again with High still set gives the latency for the new rate.
    processor.prepareToPlay (44100.0, 512);
    EXPECT_GT (processor.getLatencySamples(), at48k); // steeper filters below 20 kHz's margin

    processor.prepareToPlay (96000.0, 512);
    EXPECT_LT (processor.getLatencySamples(), at48k);

    processor.setProcessingQuality (Quality::standard);
    EXPECT_EQ (processor.getLatencySamples(), 0);
}

/** Renders material through a processor prepared at 48 kHz in High quality, in the given blocks. */
struct DelayCase
{
    // Printed with any failing sample to name the case.
    const char* what;
    // Controls set on top of the defaults. No preset is involved.
    std::vector<std::pair<const char*, float>> settings;
};

TEST (HighQualityLatency, DryPathAndPowerOffAreTheInputDelayedBitForBit)
{
    // Two cases with mix at 0 and two with power off, with and without a driven chain behind them.
    // In each, the output must be the input delayed exactly, bit for bit.
    const DelayCase cases[] = {
        { "mix 0", { { "mix", 0 } } },
        { "mix 0, Focus, every band at 100", { { "mix", 0 }, { "mode", 1 }, { "amount", 100 }, { "air", 100 } } },
        { "power off", { { "power", 0 } } },
        { "power off, mix 100", { { "power", 0 }, { "mix", 100 } } },
    };

    const auto signal = makeTestSignal (6000, 48000.0, 7);

    for (const auto& testCase : cases)
    {
        // Block sizes from 1 to 4096 check that the delay does not depend on how the host splits
        // the audio.
        for (const auto blockSize : { 1, 7, 64, 512, 4096 })
        {
            Instance instance (48000.0, Quality::high, testCase.settings);
            const auto latency = instance.processor.getLatencySamples();
            ASSERT_GT (latency, 0);

            // The buffer is processed in place, so an untouched copy of the input is kept for
            // reference.
            auto buffer = makeBuffer (2, signal);
            const auto input = makeBuffer (2, signal);
            processInBlocks (instance.processor, buffer, blockSize);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                {
                    // The first `latency` output samples must be zero, after which the input
                    // follows shifted by the latency. With a latency of 40, output sample 40 must
                    // equal input sample 0.
                    const auto expected = i < latency ? 0.0f : input.getSample (c, i - latency);
                    ASSERT_EQ (buffer.getSample (c, i), expected)
                        << testCase.what << ", block " << blockSize << ", channel " << c << ", sample " << i;
                }
        }
    }
}

// An impulse at sample 1000, with amount 0 so nothing is added. At mix 42 the dry and wet paths
// both reach the output, so the loudest sample only lands at 1000 + latency if both paths carry
// the same delay.
TEST (HighQualityLatency, AClickComesOutWhereTheReportedLatencySays)
{
    for (const auto sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto mix : { 100.0f, 42.0f })
        {
            Instance instance (sampleRate, Quality::high, { { "amount", 0 }, { "mix", mix } });
            const auto latency = instance.processor.getLatencySamples();

            juce::AudioBuffer<float> buffer (2, 4096);
            buffer.clear();
            buffer.setSample (0, 1000, 0.25f);
            buffer.setSample (1, 1000, 0.25f);
            processInBlocks (instance.processor, buffer, 256);

            const auto* out = buffer.getReadPointer (0);
            // Compared by magnitude, so a negative peak counts. If several samples tie,
            // max_element returns the first.
            const auto peak = std::max_element (out, out + 4096, [] (float a, float b) { return std::abs (a) < std::abs (b); });
            EXPECT_EQ (peak - out, 1000 + latency) << sampleRate << " Hz, mix " << mix;
        }
    }
}

// The sweep starts at 1003 Hz and takes 500 Hz steps while at most 12.5 kHz: 23 tones, the last at
// 12003 Hz. Each is checked against both limits at amplitude 0.6.
TEST (HighQualityAliasing, HoldsItsLimitsAcrossASweepFrom1To12k5AtAmplitude06)
{
    // Between the test tones above: every 500 Hz, at the largest amplitude the limits are given
    // for. The worst cases lie between the tones (with every control at 100, near 10 to 11 kHz).
    auto presets = OrvaneAudioProcessor::getFactoryPresetNames();
    presets.insert (0, {}); // the defaults

    for (const auto sampleRate : { 44100.0, 48000.0 })
    {
        for (double frequency = 1003.0; frequency <= 12500.0; frequency += 500.0)
        {
            EXPECT_LE (aliasing (sampleRate, Quality::high, everyControlAt100Focus, nullptr, frequency, 0.6), -70.0)
                << "every control at 100, " << frequency << " Hz, " << sampleRate << " Hz";

            for (const auto& preset : presets)
            {
                const auto figure = aliasing (sampleRate, Quality::high, {},
                                              preset.isEmpty() ? nullptr : preset.toRawUTF8(), frequency, 0.6);
                EXPECT_LE (figure, -90.0) << (preset.isEmpty() ? "defaults" : preset) << " at " << frequency
                                          << " Hz, " << sampleRate << " Hz";
            }
        }
    }
}

//==============================================================================
TEST (HighQualitySound, HarmonicsOf200HzAndTheResponseAtAmountZeroMatchStandard)
{
    // One second of audio per render. It is 48000 samples at either rate, since the length comes
    // from this constant while the loop below runs at 44.1 kHz too.
    constexpr double sampleRate = 48000.0;
    const auto length = (int) sampleRate;
    // Only the last 32768 samples are measured, so the first 15232 samples of start-up are left
    // out.
    const auto tail = 32768;

    // The defaults, every factory preset, and every control at 100 in each character.
    struct Setting
    {
        juce::String preset;
        std::vector<std::pair<const char*, float>> controls;
    };
    // The first entry has neither preset nor controls: the defaults.
    std::vector<Setting> settings { { {}, {} } };
    for (const auto& name : OrvaneAudioProcessor::getFactoryPresetNames())
        settings.push_back ({ name, {} });
    settings.push_back ({ {}, everyControlAt100Focus });
    auto everyControlAt100Smooth = everyControlAt100Focus;
    // Element 0 is the mode. Setting it to 0 turns the Focus list into the same controls in
    // Smooth.
    everyControlAt100Smooth[0].second = 0; // the mode
    settings.push_back ({ {}, everyControlAt100Smooth });

    for (const auto rate : { 44100.0, 48000.0 })
    {
        for (const auto& setting : settings)
        {
            const char* preset = setting.preset.isEmpty() ? nullptr : setting.preset.toRawUTF8();
            // The label names the case in failures: the preset, the defaults, or the mode of the
            // every-control case.
            const auto label = preset != nullptr ? setting.preset
                                                 : (setting.controls.empty() ? juce::String ("defaults")
                                                                             : "every control at 100, mode "
                                                                                   + juce::String (setting.controls[0].second));
            // Both qualities get identical settings and input, so any difference in the measured
            // harmonics comes from the quality alone.
            Instance standard (rate, Quality::standard, setting.controls, preset);
            Instance high (rate, Quality::high, setting.controls, preset);
            const auto a = renderSine (standard.processor, rate, 200.0, 0.5, length);
            const auto b = renderSine (high.processor, rate, 200.0, 0.5, length);
            // The fundamental is measured in Standard and used as the scale for deciding which
            // harmonics are real.
            const auto fundamental = amplitudeAt (a.data() + length - tail, tail, rate, 200.0);

            for (int k = 1; k <= 10; ++k)
            {
                const auto inStandard = amplitudeAt (a.data() + length - tail, tail, rate, 200.0 * k);
                const auto inHigh = amplitudeAt (b.data() + length - tail, tail, rate, 200.0 * k);

                // Harmonics a character does not make (the even ones of Smooth) lie at the floor
                // of the measurement in both; the rest must agree.
                if (inStandard < fundamental * 1.0e-5)
                    continue;
                // High must match Standard within 0.5 dB for each harmonic that is present. A
                // ratio of 1.03 is 0.26 dB and passes.
                EXPECT_NEAR (20.0 * std::log10 (inHigh / inStandard), 0.0, 0.5)
                    << label << ", harmonic " << k << ", " << rate << " Hz";
            }
        }
    }

    // With amount 0 at 48 kHz, a quiet sine of 0.1 measures the response from 20 Hz to 20 kHz.
    // Both qualities must agree within 0.1 dB.
    for (const auto frequency : { 20.0, 40.0, 100.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0, 20000.0 })
    {
        const std::vector<std::pair<const char*, float>> flat { { "amount", 0 }, { "mix", 100 } };
        Instance standard (sampleRate, Quality::standard, flat);
        Instance high (sampleRate, Quality::high, flat);
        const auto a = renderSine (standard.processor, sampleRate, frequency, 0.1, length);
        const auto b = renderSine (high.processor, sampleRate, frequency, 0.1, length);

        const auto inStandard = amplitudeAt (a.data() + length - tail, tail, sampleRate, frequency);
        const auto inHigh = amplitudeAt (b.data() + length - tail, tail, sampleRate, frequency);
        EXPECT_NEAR (20.0 * std::log10 (inHigh / inStandard), 0.0, 0.1) << frequency << " Hz";
    }
}

//==============================================================================
/** The largest sample-to-sample step and the largest level of the left output of a 1 kHz sine run
    through a processor in Focus at mix 100, in changing block sizes, switching quality at the
    given blocks. Checks that no block allocates. */
struct SwitchRun
{
    // Measured over the left channel from block 4 on.
    double largestStep = 0.0, largestLevel = 0.0;
    // How many switches the predicate actually triggered, so the test can check that enough
    // happened.
    int switches = 0;

    // The predicate is asked once for each block index, before that block is filled.
    SwitchRun (Quality initial, const std::function<bool (int)>& switchesAtBlock)
    {
        constexpr double sampleRate = 48000.0;
        TemporaryHome home;
        OrvaneAudioProcessor processor;
        processor.setParamValue ("mode", 1);
        processor.setParamValue ("mix", 100);
        processor.setProcessingQuality (initial);
        processor.prepareToPlay (sampleRate, 512);

        juce::AudioBuffer<float> block (2, 1024);
        juce::MidiBuffer midi;
        float previous = 0.0f;
        long position = 0;

        for (int n = 0; n < 400; ++n)
        {
            // The block size walks through 1 + (n × 193) mod 1024: 1, 194, 387, 580 and on. Since
            // 193 and 1024 share no factor, the 400 blocks all have different sizes.
            const auto size = 1 + (n * 193) % 1024;
            // Each switch flips the current quality, so two switches in a row turn the first one
            // back.
            if (switchesAtBlock (n))
            {
                processor.setProcessingQuality (processor.getProcessingQuality() == Quality::high ? Quality::standard
                                                                                                  : Quality::high);
                ++switches;
            }

            for (int i = 0; i < size; ++i)
            {
                // The time comes from the running position, so the sine runs on without a break
                // across blocks of any size.
                const auto t = (double) (position + i) / sampleRate;
                const auto v = (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * t));
                block.setSample (0, i, v);
                block.setSample (1, i, v);
            }
            position += size;

            // A view of the first `size` samples of the block. It is built before the count is
            // taken, so only processBlock is measured.
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, size);
            const auto before = allocationCount();
            processor.processBlock (view, midi);
            EXPECT_EQ (allocationCount(), before) << "block " << n;

            // The first blocks hold the chain's own start.
            for (int i = 0; i < size; ++i)
            {
                const auto v = view.getSample (0, i);
                // Blocks 0 to 3 (1162 samples) are left out. `previous` is still updated, so the
                // first step measured, at block 4, is against the last sample of block 3.
                if (n >= 4)
                {
                    largestStep = std::max (largestStep, (double) std::abs (v - previous));
                    largestLevel = std::max (largestLevel, (double) std::abs (v));
                }
                previous = v;
            }
        }
    }
};

// The programme is measured in each quality without any switch; the switching run may not step or
// peak more than 1% beyond the larger of the two.
TEST (HighQualitySwitch, WhileAudioRunsMakesNoClickLouderThanTheProgrammeAndAllocatesNothing)
{
    // The programme in each quality, without a switch.
    const SwitchRun standard (Quality::standard, [] (int) { return false; });
    const SwitchRun high (Quality::high, [] (int) { return false; });
    const auto programmeStep = std::max (standard.largestStep, high.largestStep);
    const auto programmeLevel = std::max (standard.largestLevel, high.largestLevel);

    // A change of quality every so often, now and then while the fade of the last is under way.
    const SwitchRun switching (Quality::standard, [] (int n) { return n % 37 == 5 || n % 37 == 6; });

    EXPECT_GT (switching.switches, 10);
    EXPECT_LE (switching.largestStep, programmeStep * 1.01);
    EXPECT_LE (switching.largestLevel, programmeLevel * 1.01);
}

// Two runs per character on the same test signal: one in blocks of 512, one cycling through the
// sizes listed. The outputs must match bit for bit.
TEST (HighQualitySwitch, TheHostsBlockSizeChangesNoBitOfTheOutput)
{
    // The same material in blocks of 512 and in blocks of every other size gives the same bits in
    // each character: a host's block size does not change the sound.
    for (const auto mode : { 0.0f, 1.0f })
    {
        std::vector<juce::AudioBuffer<float>> outputs;
        for (const auto& sizes : { std::vector<int> { 512 }, std::vector<int> { 1, 37, 700, 5, 256, 33, 4096, 129 } })
        {
            TemporaryHome home;
            OrvaneAudioProcessor processor;
            processor.setParamValue ("mode", mode);
            processor.setParamValue ("amount", 80);
            processor.setParamValue ("mix", 100);
            processor.setProcessingQuality (Quality::high);
            // Prepared for blocks of up to 4096, the largest size in the list.
            processor.prepareToPlay (44100.0, 4096);

            auto buffer = makeBuffer (2, makeTestSignal (3 * 44100, 44100.0));
            juce::MidiBuffer midi;
            size_t next = 0;
            for (int start = 0; start < buffer.getNumSamples();)
            {
                // The list is cycled, and the last block is cut to what remains of the 3-second
                // signal.
                const auto n = std::min (sizes[next++ % sizes.size()], buffer.getNumSamples() - start);
                // A view starting at `start` in the full buffer, so processing writes the output
                // straight back into it.
                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, n);
                processor.processBlock (block, midi);
                start += n;
            }
            outputs.push_back (std::move (buffer));
        }

        // memcmp compares the raw bits, so even differences too small for a float comparison
        // within a tolerance would fail.
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (std::memcmp (outputs[0].getReadPointer (c), outputs[1].getReadPointer (c),
                                    sizeof (float) * (size_t) outputs[0].getNumSamples()),
                       0)
                << "mode " << mode << ", channel " << c;
    }
}

TEST (HighQualitySwitch, ProcessBlockAllocatesNothingForAnyBlockSize)
{
    TemporaryHome home;
    OrvaneAudioProcessor processor;
    processor.setProcessingQuality (Quality::high);
    processor.setParamValue ("mix", 100);
    processor.prepareToPlay (44100.0, 4096);

    juce::AudioBuffer<float> buffer (2, 4096);
    const auto signal = makeTestSignal (4096, 44100.0);
    juce::MidiBuffer midi;

    // Every size from 1 to 300, then steps of 37 (300, 337, …) up to 4096.
    for (int size = 1; size <= 4096; size += (size < 300 ? 1 : 37))
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, signal.data(), size);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, size);

        // The mode and power change at some sizes, so allocation is also checked across those
        // changes. Among the first 300 sizes, the mode goes to 1 at 97, to 0 at 194 and to 1 at
        // 291, and the power goes off at 211.
        if (size % 97 == 0)
            processor.setParamValue ("mode", (size / 97) % 2 == 0 ? 0.0f : 1.0f);
        if (size % 211 == 0)
            processor.setParamValue ("power", (size / 211) % 2 == 0 ? 1.0f : 0.0f);

        // Only the processBlock call sits between the two counts.
        const auto before = allocationCount();
        processor.processBlock (block, midi);
        ASSERT_EQ (allocationCount(), before) << "block size " << size;
    }
}

TEST (HighQualitySwitch, MonoRunsTheFirstChannelAlone)
{
    TemporaryHome home;
    OrvaneAudioProcessor processor;
    processor.setProcessingQuality (Quality::high);
    processor.setParamValue ("mix", 100);
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    // The processor must accept a layout of one input and one output channel before it is
    // prepared.
    ASSERT_TRUE (processor.setBusesLayout (mono));
    processor.prepareToPlay (48000.0, 512);

    // A stereo processor with the same quality and mix serves as the reference.
    OrvaneAudioProcessor stereo;
    stereo.setProcessingQuality (Quality::high);
    stereo.setParamValue ("mix", 100);
    stereo.prepareToPlay (48000.0, 512);

    const auto signal = makeTestSignal (8000, 48000.0, 3);
    auto one = makeBuffer (1, signal);
    auto two = makeBuffer (2, signal);
    processInBlocks (processor, one, 300);
    processInBlocks (stereo, two, 300);

    // Channel 0 is processed as in stereo, sample for sample.
    for (int i = 0; i < one.getNumSamples(); ++i)
        ASSERT_EQ (one.getSample (0, i), two.getSample (0, i)) << i;
}

TEST (HighQualitySwitch, FromAnotherThreadWhileAudioRunsKeepsTheOutputSound)
{
    TemporaryHome home;
    OrvaneAudioProcessor processor;
    processor.setParamValue ("mix", 100);
    processor.prepareToPlay (48000.0, 256);

    // The audio thread reads the stop flag and the message thread writes it, so both it and the
    // block count are atomic.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    // Written only by the audio thread and read after join, which orders the reads after the
    // writes.
    float largest = 0.0f;
    bool finite = true;

    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        const auto signal = makeTestSignal (256, 48000.0, 5);
        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, signal.data(), 256);
            processor.processBlock (block, midi);
            for (int i = 0; i < 256; ++i)
            {
                // Once any sample is not finite, the flag stays false.
                finite = finite && std::isfinite (block.getSample (0, i));
                largest = std::max (largest, std::abs (block.getSample (0, i)));
            }
            ++blocks;
        }
    });

    // The message thread's side: the choice, and the host told of the latency, over and over.
    for (int n = 0; n < 200; ++n)
    {
        // The loop alternates 200 times, about 0.1 s with the sleeps, and ends at n = 199 on
        // Standard, which is why the latency read at the end is 0.
        processor.setProcessingQuality (n % 2 == 0 ? Quality::high : Quality::standard);
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
    stop.store (true);
    audio.join();

    EXPECT_GT (blocks.load(), 0);
    EXPECT_TRUE (finite);
    // The test signal stays below full scale throughout the switching, so no switch may make the
    // output reach 1.0.
    EXPECT_LT (largest, 1.0f);
    EXPECT_EQ (processor.getLatencySamples(), 0);
}
