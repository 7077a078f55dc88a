#pragma once

#include "EnhancerChain.h"
#include "core/FastChainKernel.h"

#include <memory>

/** The enhancement chain as the plug-in runs it: the same arithmetic as EnhancerChain, in the same
    order and precision, but with the work spread over vector registers and with tanh evaluated by a
    vector approximation a few ulp from std::tanh.

    It is an EnhancerChain, so the chain's named members stay where they are: the smoothers and the
    envelope arrays are this chain's live state, and the filter objects carry the coefficients that
    prepare installs. The filters' sample state lives in the kernel's lanes instead (the filter
    objects' own state stays as prepare left it). Call this class's process, not the base's: the
    two must not be mixed on one object.

    At run time it picks the widest instruction set the processor has (AVX-512, AVX2 with FMA, or the
    SSE2 baseline of every x86-64 processor); tests and benchmarks can choose any supported one.
    Other processors (ARM64) run the baseline kernel built as plain vector code, named "baseline".
*/
class FastEnhancerChain : public EnhancerChain
{
public:
    /** Sees each chunk of a block as soon as the chain has written it: the output, in place, and
        the dry signal the chain mixed it with, which in High quality is the input delayed by the
        latency and so lines up with the output. Called on the audio thread, for chunks of at most
        256 frames; it must not allocate or block. */
    class ChunkObserver
    {
    public:
        virtual ~ChunkObserver() = default;
        virtual void chunkProcessed (float* const* output, const float* const* dry, int numChannels,
                                     int numFrames) noexcept = 0;

        /** Before a chunk of Standard whose channels all go through the kernel: where the kernel
            is to copy the chunk as it processes it (see orvane::fastchain::ChunkTap), or nullptr
            for no copy. chunkProcessed follows all the same. */
        virtual orvane::fastchain::ChunkTap* tapChunk (int numChannels, int numFrames) noexcept
        {
            juce::ignoreUnused (numChannels, numFrames);
            return nullptr;
        }
    };

    enum class InstructionSet
    {
        sse2,
        avx2,
        avx512
    };

    static bool isSupported (InstructionSet) noexcept;
    static InstructionSet widestSupported() noexcept;
    static const char* getName (InstructionSet) noexcept;

    /** tanh as the given instruction set's kernel computes it, for count values. */
    static void tanh (InstructionSet, const float* input, float* output, int count) noexcept;

    FastEnhancerChain() noexcept;

    /** Chooses the kernel; returns false, keeping the current one, if the processor lacks it. */
    bool setInstructionSet (InstructionSet) noexcept;
    InstructionSet getInstructionSet() const noexcept { return instructionSet; }

    /** When the mode rests at Smooth, the Focus character cannot be heard and is not computed
        (the output keeps the same bits). On by default; off computes both characters always, for
        tests and measurements. */
    void setSkipsUnheardCharacter (bool shouldSkip) noexcept { skipsUnheardCharacter = shouldSkip; }

    /** Gliding controls: when "amount", a band control, "mix" or "output" changes, the chain moves
        from where it is to the new value over glideSeconds, frame by frame, whatever the block
        size, along an S-shaped curve (smoothstep: no corner at either end); a new value during
        a glide starts a new glide from where this one is. What moves are the settings the kernel
        takes (the characters' drives and weights, the mix, the gain), from those of the old
        values to those of the new ones. With no glide under way the output keeps
        its bits. Off by default, as in the reference chain; the plug-in turns it on. The first
        block after prepare starts at its own values. */
    void setGlidesControls (bool shouldGlide) noexcept { glidesControls = shouldGlide; }

    static constexpr double glideSeconds = 0.03;

    /** The observer that sees every chunk processed from now on (in both qualities), or nullptr for
        none. The chain does not own it. */
    void setChunkObserver (ChunkObserver* newObserver) noexcept { observer = newObserver; }

    /** Inside ChunkObserver::chunkProcessed: whether any band worked on the chunk. False when every
        band's weight is zero all through it ("amount" at 0, or every band control at 0, with no
        glide under way): the chain then adds no harmonics, and what still sets its output apart
        from the dry signal is only the final soft clip and DC blocker. */
    bool chunkHadBandsAtWork() const noexcept { return bandsAtWork; }

    /** How many of a block's channels go through the chain, counted from the first; the others are
        carried past it: delayed as the dry signal is in High quality and scaled by the output gain
        (gliding with it), and the observer sees them with their dry signal like the rest. All of
        them (2) by default. The channel stage sets it for the mid or the side alone; the chain's
        state of a channel it does not run stays as it was. */
    void setProcessedChannels (int count) noexcept { processedChannels = juce::jlimit (0, maxChannels, count); }
    int getProcessedChannels() const noexcept { return processedChannels; }

    /** How much of what the chain does is heard, frame by frame, over the frames it processes from
        now on (the pointer moves on with every frame, across calls) until this is called again;
        nullptr, the default, hears all of it. Each frame's output becomes the dry signal times the
        output gain plus that share of the difference, as the kernel's power value makes it. The
        channel stage fades a change of mode with it. */
    void setWetShare (const float* shareOfEachFrame) noexcept { wetShare = shareOfEachFrame; }

    /** As EnhancerChain::prepare; also loads the coefficients into the kernel's lanes and designs
        the High quality filters for the rate. */
    void prepare (double sampleRate, bool powerOn, bool focusMode);

    /** As EnhancerChain::process, with the same results within tanh's few ulp. Allocates nothing. */
    void process (juce::AudioBuffer<float>& buffer, const ChainParameters& parameters) noexcept;
    void process (float* const* channels, int numChannels, int numSamples, const ChainParameters& parameters) noexcept;

    //==============================================================================
    /** High quality: the saturation runs at eight times the sample rate, so that the harmonics it
        makes above half the sample rate are filtered out instead of folding back; the band
        filters, the DC blocker and the mix stay at the base rate. The output is late by
        getHighQualityLatency() frames, the dry signal with it. Allocates nothing. */
    void processHighQuality (juce::AudioBuffer<float>& buffer, const ChainParameters& parameters) noexcept;
    void processHighQuality (float* const* channels, int numChannels, int numSamples,
                             const ChainParameters& parameters) noexcept;

    /** What High quality does with power off: the input, delayed by the latency, bit for bit. */
    void delayHighQuality (float* const* channels, int numChannels, int numSamples) noexcept;

    /** What delayHighQuality would give for these frames, into output, without moving the delay on. */
    void peekHighQualityDelay (const float* const* input, float* const* output, int numChannels,
                               int numSamples) const noexcept;

    /** The frames of a channel that High quality's dry delay still owes (getHighQualityLatency() of
        them, oldest first), for a caller that changes what the channels carry and writes them as
        the new channels would hold them. */
    float* getHighQualityPendingDry (int channel) noexcept;

    /** Silences the High quality filters, envelopes and dry delay, as after prepare. */
    void resetHighQuality() noexcept;

    /** High quality's latency in frames at the prepared rate. */
    int getHighQualityLatency() const noexcept;

private:
    void clearChannel (int channel) noexcept;
    /** Fills the chunk's mode and power values; returns the mode's value when it rests there for the
        whole chunk (0 Smooth, 1 Focus), -1 while it ramps. */
    float fillSmootherValues (int numFrames) noexcept;
    void designOversampling (double sampleRate);
    void run (float* const* channels, int numChannels, int numSamples, const ChainParameters& parameters,
              bool highQuality) noexcept;

    InstructionSet instructionSet = InstructionSet::sse2;
    bool skipsUnheardCharacter = true;
    /** What glides: the characters' settings (in characterSettingFields order), then the mix and
        the gain, as the kernel takes them. Each moves from `from` to `target` while framesLeft
        counts down, and lands exactly on its target. */
    struct Glides
    {
        static constexpr int count = orvane::fastchain::numCharacterSettings + 2;
        static constexpr int mix = count - 2, gain = count - 1;
        float current[count] {}, from[count] {}, target[count] {};
        bool charactersMove = false;
        int framesLeft = 0;
        int framesPerGlide = 1;
    };

    /** Sets the glides' targets from the block's settings; returns true while a glide is under way. */
    bool startGlides (const orvane::fastchain::KernelSettings&) noexcept;
    /** Fills the scratch with the next numFrames frames' gliding values and marks the job. */
    void fillGlides (int numFrames, orvane::fastchain::ChunkJob& job) noexcept;

    /** Carries the channels from processedChannels on past the chain for one chunk. */
    void carryChannels (float* const* channels, int numChannels, int start, bool highQuality,
                        const orvane::fastchain::KernelSettings&, const orvane::fastchain::ChunkJob&) noexcept;

    bool glidesControls = false;
    int processedChannels = maxChannels;
    const float* wetShare = nullptr;
    ChunkObserver* observer = nullptr;
    bool bandsAtWork = true;
    bool hasPreviousBlock = false;
    Glides glides;
    orvane::fastchain::ChunkFunction processChunk = nullptr;
    orvane::fastchain::OversampledChunkFunction processChunkOversampled = nullptr;
    void (*delayDry) (orvane::fastchain::OversamplingState&, float* const*, int, int) = nullptr;
    std::unique_ptr<orvane::fastchain::OversamplingState> oversampling;
    orvane::fastchain::KernelState kernel;
    orvane::fastchain::ChunkScratch scratch;
};
