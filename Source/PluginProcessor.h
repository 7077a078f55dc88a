#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ChannelStage.h"
#include "CompareSlots.h"
#include "DisplayFeed.h"
#include "FastEnhancerChain.h"
#include "ListeningStage.h"
#include "PresetManager.h"

#include <atomic>
#include <optional>

/** The plug-in instance a host creates: parameters, buses, the signal chain, host state and the
    current-preset information shared with the editor. */
class OrvaneAudioProcessor : public juce::AudioProcessor,
                             public juce::AudioProcessorValueTreeState::Listener
{
public:
    /** Parameter IDs in host index order. */
    static const juce::StringArray& getParameterIDs();

    OrvaneAudioProcessor();
    ~OrvaneAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    /** The host's bypass (VST3's bypass parameter, LV2's enabled port, AU's bypass property): it
        acts as "power" does, with the same crossfade, and keeps High quality's latency. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    //==============================================================================
    /** Sets a parameter from a value in its own units, notifying the host. Unknown IDs are ignored. */
    void setParamValue (const juce::String& parameterID, float value);

    /** The one way the current-preset information is set; an empty name becomes "Presets". */
    void setCurrentPresetInfo (const juce::String& name, bool isUser, bool modified);

    /** Copies of the current-preset name and user flag, each taken under the lock. */
    juce::String getCurrentPresetName() const;
    bool isCurrentPresetUser() const;

    //==============================================================================
    static juce::StringArray getFactoryPresetNames();
    void applyFactoryPreset (const juce::String& name);

    juce::StringArray getUserPresetNames() const;
    bool saveUserPreset (const juce::String& name);
    bool loadUserPreset (const juce::String& name);
    bool renameUserPreset (const juce::String& oldName, const juce::String& newName);
    bool deleteUserPreset (const juce::String& name);

    /** Reads a "PARAM" element's "value" attribute from a host state block or a preset file: the
        number its text holds, or nothing when the text is not a plain finite decimal number that a
        float can hold. */
    static std::optional<double> readParameterValue (const juce::var& attributeValue);

    /** Reads a flag attribute as the host state and preset files write it: a whole number that is
        not zero, or "true" or "yes" in any letter case, is true; anything else is false. */
    static bool readFlag (const juce::var& attributeValue);

    //==============================================================================
    /** How the chain runs: Standard, at the host's rate with no latency, or High quality, with the
        saturation oversampled so that its harmonics above half the sample rate do not fold back,
        at the cost of a latency the host is told about. Kept per instance in the host state; preset
        files do not carry it. */
    enum class ProcessingQuality
    {
        standard,
        high
    };

    /** Message thread. Safe while audio runs: the audio thread takes up the new quality at the
        start of a block. */
    void setProcessingQuality (ProcessingQuality);

    /** Any thread. */
    ProcessingQuality getProcessingQuality() const;

    //==============================================================================
    /** Where the harmonics go: "Stereo" (left and right, the default), "Mid and side", "Mid only"
        or "Side only" (see ChannelStage). Kept per instance in the host state like the processing
        quality; preset files do not carry it. */
    using ChannelMode = ChannelStage::Mode;

    /** Any thread: the audio glides to the new mode within about 30 ms. */
    void setChannelMode (ChannelMode);
    ChannelMode getChannelMode() const;

    /** The mode's name in the host state ("mid-side", "mid", "side"; "stereo" for Stereo, which
        the state leaves out) and on the renderer's command line. */
    static const char* getChannelModeKey (ChannelMode);

    /** The mode a key names, or nothing for any other text. */
    static std::optional<ChannelMode> channelModeForKey (const juce::String& key);

    //==============================================================================
    /** Delta: the output becomes what the plug-in changes, the normal output minus the input (the
        input delayed by the latency in High quality, so that the two line up); with power off it
        is silence. A listening aid, not a setting: never saved, and off in every new or restored
        instance. Any thread; the audio glides to the new state within 10 ms. */
    void setDeltaOn (bool shouldBeOn);
    bool isDeltaOn() const;

    /** Match level: the output is kept as loud as the input, measured as loudness meters measure
        it, so that switching power compares the character and not the loudness. Kept per instance
        in the host state like the processing quality (not in preset files); a state without it
        means off. Any thread; the audio glides to the new state. */
    void setMatchLevelOn (bool shouldBeOn);
    bool isMatchLevelOn() const;

    //==============================================================================
    /** What the header display of the editor shows: the titles and the band LEDs, or a live view
        of the harmonics with level meters. Kept per instance in the host state like the processing
        quality (not in preset files); a state without it, or with an unknown value, means Title. */
    enum class HeaderDisplay
    {
        title,
        harmonics
    };

    /** Any thread; an open editor follows at its next refresh. */
    void setHeaderDisplay (HeaderDisplay);
    HeaderDisplay getHeaderDisplay() const;

    /** What the audio thread hands to a live display while one is reading it. */
    DisplayFeed& getDisplayFeed() noexcept { return displayFeed; }
    /** A/B compare: two complete settings, the active one being the parameters and the current
        preset (see CompareSlots.h). Switching keeps the active setting in its slot, then sets the
        other slot's nine values through the parameter tree, each in a change gesture of its own so
        that hosts and their automation see it, without marking the preset modified, and makes the
        slot's preset current. The controls glide to the new values as for any change. Switching
        and copying run on the message thread; getActiveCompareSlot on any thread. */
    void selectCompareSlot (CompareSlots::Slot);
    void copyToInactiveCompareSlot();
    CompareSlots::Slot getActiveCompareSlot() const noexcept;

    /** What the active slot holds: the parameters and the current preset as they are now. */
    CompareSlots::Setting getActiveCompareSetting() const;
    CompareSlots::Setting getInactiveCompareSetting() const;

    //==============================================================================
    juce::AudioProcessorValueTreeState apvts;

    /** The signal chain; the processor owns it by value and drives it from processBlock. It runs
        the vectorised kernel for the widest instruction set this processor has. */
    FastEnhancerChain chain;

    PresetManager presetManager;

    juce::CriticalSection presetInfoLock;
    juce::String currentPresetName { "Presets" };
    bool currentPresetIsUser = false;
    std::atomic<bool> currentPresetModified { false };
    std::atomic<bool> suppressModifiedFlag { false };

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Applies a parameter document to the tree without marking the preset modified. */
    void replaceParameterState (const juce::ValueTree& newState);

    ChainParameters readChainParameters() const noexcept;

    void applyCompareSetting (const CompareSlots::Setting&);

    // Cached atomic handles of the nine parameters, looked up once after construction.
    std::atomic<float>* powerValue = nullptr;
    std::atomic<float>* modeValue = nullptr;
    std::atomic<float>* amountValue = nullptr;
    std::atomic<float>* warmthValue = nullptr;
    std::atomic<float>* presenceValue = nullptr;
    std::atomic<float>* edgeValue = nullptr;
    std::atomic<float>* airValue = nullptr;
    std::atomic<float>* mixValue = nullptr;
    std::atomic<float>* outputValue = nullptr;

    std::atomic<ProcessingQuality> processingQuality { ProcessingQuality::standard };

    // The audio thread's side of a quality change: the quality the chain runs in, and a short fade
    // out of the old one and into the new one, so that the jump by the latency makes no click.
    void processWithQuality (juce::AudioBuffer<float>&, ProcessingQuality, bool listeningActive);
    void applySwitchFade (juce::AudioBuffer<float>&) noexcept;

    ProcessingQuality runningQuality = ProcessingQuality::standard;
    enum class SwitchFade { none, out, in };
    SwitchFade switchFade = SwitchFade::none;
    float switchGain = 1.0f;
    float switchStep = 1.0f;
    std::atomic<int> highQualityLatency { -1 }; // at the prepared rate; -1 before the first prepare

    // Power and the host's bypass: switching either crossfades between the processed signal and
    // the input (in High quality the input late by the latency, as the dry path is). The chain
    // itself always runs with power on; it is not run at all once a fade out is over.
    void processPowerFade (juce::AudioBuffer<float>&, ProcessingQuality, bool active, bool listeningActive) noexcept;

    static constexpr int powerFadeSliceFrames = 1024;
    bool hostBypassing = false;  // true while processBlockBypassed runs
    int powerFadeFrames = 1;     // the length of a fade
    int powerFadePosition = 0;   // 0 or less = the input alone, powerFadeFrames = the processed signal alone
    float powerFadeDry[2][powerFadeSliceFrames] {};
    float powerFadeDryScale[powerFadeSliceFrames] {}; // the listening aids' bypassed scale, per frame

    std::atomic<ChannelMode> channelMode { ChannelMode::stereo };

    // Mid and side around the chain; owned by the audio thread.
    ChannelStage channelStage;

    std::atomic<bool> deltaOn { false };
    std::atomic<bool> matchLevelOn { false };

    // Delta and Match level, after the chain; owned by the audio thread.
    ListeningStage listening;

    std::atomic<HeaderDisplay> headerDisplay { HeaderDisplay::title };
    DisplayFeed displayFeed;
    CompareSlots compareSlots { getParameterIDs() };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvaneAudioProcessor)
};
