#include "PluginProcessor.h"
#include "StateNames.h"

#include "PluginEditor.h"
#include "StrictNumber.h"
#include "WellFormedXml.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
namespace stateNames = orvane::stateNames;

const juce::String noPresetName { "Presets" };

// Written only in High quality, so a Standard instance saves exactly the bytes it always did; a
// document without it, or with any other value, restores as Standard.
const juce::Identifier processingQualityAttribute { "processingQuality" };
const juce::String highQualityValue { "high" };

// Written only while Match level is on, so an instance without it saves the bytes it always did; a
// document without it restores with Match level off.
const juce::Identifier matchLevelAttribute { "matchLevel" };

// Written only for a mode other than Stereo, so a Stereo instance saves the bytes it always did; a
// document without it, or with a value that names no mode, restores as Stereo.
const juce::Identifier channelsAttribute { "channels" };
// Written only while the header display shows the harmonics, so an instance showing the titles
// saves the bytes it always did; a document without it, or with any other value, restores as Title.
const juce::Identifier headerDisplayAttribute { "display" };
const juce::String harmonicsDisplayValue { "harmonics" };

constexpr float defaultAmount = 55.0f;
constexpr float defaultWarmth = 28.0f;
constexpr float defaultPresence = 34.0f;
constexpr float defaultEdge = 22.0f;
constexpr float defaultAir = 26.0f;
constexpr float defaultMix = 42.0f;
constexpr float defaultOutput = 0.0f;

// How long a change of processing quality fades out the old quality, and then in the new one.
constexpr double qualitySwitchFadeSeconds = 0.01;

// How long switching power or the host's bypass crossfades between the processed signal and the input.
constexpr double powerFadeSeconds = 0.02;

/** Choice parameters are read by the nearest integer, halves away from zero. */
bool isFocus (float modeValue) noexcept
{
    return std::lround (modeValue) == 1;
}

bool isOn (float powerValue) noexcept
{
    return powerValue >= 0.5f;
}

/** Suspends audio processing for the lifetime of the object, so that a whole parameter document is
    applied as one step for the audio. */
class ScopedProcessingSuspend
{
public:
    explicit ScopedProcessingSuspend (juce::AudioProcessor& p) : processor (p)
    {
        processor.suspendProcessing (true);
    }

    ~ScopedProcessingSuspend() { processor.suspendProcessing (false); }

private:
    juce::AudioProcessor& processor;
    JUCE_DECLARE_NON_COPYABLE (ScopedProcessingSuspend)
};

struct FactoryPreset
{
    const char* name;
    float mode, amount, warmth, presence, edge, air, mix, output;
};

// Every factory preset also switches power on.
const FactoryPreset factoryPresets[] = {
    { "Vocal Lift", 1, 66, 12, 46, 22, 30, 40, -1.0f },
    { "Airy Vocal", 0, 60, 6, 30, 10, 48, 38, -1.2f },
    { "Mix Polish", 0, 42, 10, 18, 7, 18, 24, -0.4f },
    { "Guitar Presence", 1, 64, 16, 40, 28, 16, 36, -1.0f },
    { "Bass Focus", 1, 56, 40, 22, 10, 4, 34, -1.2f },
    { "Acoustic Shine", 0, 56, 8, 28, 12, 36, 34, -0.8f },
    { "Snare Crack", 1, 74, 4, 48, 38, 12, 34, -1.8f },
    { "Modern Gloss", 0, 62, 12, 32, 12, 42, 38, -1.0f },
    { "Classic Exciter", 1, 78, 24, 34, 28, 20, 42, -2.0f },
    { "Master Sparkle", 0, 34, 4, 12, 5, 18, 18, -0.2f },
};

// What an unknown name applies.
const FactoryPreset fallbackPreset { "", 0, 55, 12, 24, 12, 22, 32, -0.8f };

/** Parses a whole XML document, or returns nothing when the text is not well formed (see
    WellFormedXml.h for what JUCE's own parser would let through). */
std::unique_ptr<juce::XmlElement> parseCompleteDocument (const juce::String& text)
{
    if (! orvane::isWellFormedXmlDocument (text))
        return nullptr;

    return juce::parseXML (text);
}

/** Reads bytes meant as UTF-8 text (a UTF-8 byte-order mark allowed). Returns false for bytes that
    are not valid UTF-8: JUCE's string and XML code step over a multi-byte sequence by its lead
    byte alone, so a sequence cut short at the end of a damaged block would have the parser read
    past the end of its text. */
bool readUtf8Text (const char* data, size_t size, juce::String& text)
{
    if (size >= 3 && (juce::uint8) data[0] == 0xef && (juce::uint8) data[1] == 0xbb && (juce::uint8) data[2] == 0xbf)
    {
        data += 3;
        size -= 3;
    }

    if (size > (size_t) std::numeric_limits<int>::max() - 1
        || ! juce::CharPointer_UTF8::isValidString (data, (int) size))
        return false;

    // JUCE's check lets overlong forms through (C0 80 decodes to a zero that would end the text
    // early for some readers and not for others): the text must encode back to the same bytes.
    text = juce::String::fromUTF8 (data, (int) size);
    return text.getNumBytesAsUTF8() == size && std::memcmp (text.toRawUTF8(), data, size) == 0;
}

/** The text of a preset file: UTF-16 with a byte-order mark, or UTF-8. Empty for a file that cannot
    be read or does not hold valid text. */
juce::String readPresetText (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return {};

    const auto* data = static_cast<const char*> (bytes.getData());
    const auto size = bytes.getSize();
    if (size == 0)
        return {};

    if (size >= 2 && (((juce::uint8) data[0] == 0xff && (juce::uint8) data[1] == 0xfe)
                      || ((juce::uint8) data[0] == 0xfe && (juce::uint8) data[1] == 0xff)))
        return juce::String::createStringFromData (data, (int) size);

    // Text ends at the first zero byte, as it would for a C string.
    const auto* end = static_cast<const char*> (std::memchr (data, 0, size));
    juce::String text;
    return readUtf8Text (data, end != nullptr ? (size_t) (end - data) : size, text) ? text : juce::String();
}

/** Unwraps the text of a state block: magic number, stored length, UTF-8 text cut at its first
    zero byte. Returns an empty string for a block that does not qualify. */
juce::String unwrapStateText (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356;

    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != magic)
        return {};

    const auto storedLength = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (storedLength <= 0)
        return {};

    const auto available = std::min ((size_t) storedLength, (size_t) sizeInBytes - 8);
    const auto* text = bytes + 8;
    const auto* end = static_cast<const char*> (std::memchr (text, 0, available));
    const auto length = end != nullptr ? (size_t) (end - text) : available;

    juce::String result;
    return readUtf8Text (text, length, result) ? result : juce::String();
}
} // namespace

//==============================================================================
const juce::StringArray& OrvaneAudioProcessor::getParameterIDs()
{
    static const juce::StringArray ids { "power", "mode",  "amount", "warmth", "presence",
                                         "edge",  "air",   "mix",    "output" };
    return ids;
}

juce::AudioProcessorValueTreeState::ParameterLayout OrvaneAudioProcessor::createParameterLayout()
{
    using Range = juce::NormalisableRange<float>;
    auto percent = [] (const char* id, const char* name, float defaultValue) {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                            Range (0.0f, 100.0f, 0.01f, 1.0f), defaultValue);
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "power", 1 }, "Power", true));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "mode", 1 }, "Mode",
                                                              juce::StringArray { "Smooth", "Focus" }, 0));
    layout.add (percent ("amount", "Amount", defaultAmount));
    layout.add (percent ("warmth", "Warmth", defaultWarmth));
    layout.add (percent ("presence", "Presence", defaultPresence));
    layout.add (percent ("edge", "Edge", defaultEdge));
    layout.add (percent ("air", "Air", defaultAir));
    layout.add (percent ("mix", "Mix", defaultMix));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "output", 1 }, "Output",
                                                             Range (-18.0f, 18.0f, 0.01f, 1.0f), defaultOutput));
    return layout;
}

OrvaneAudioProcessor::OrvaneAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    // Every continuous control glides over a fixed time instead of stepping at a block's start.
    chain.setGlidesControls (true);

    powerValue = apvts.getRawParameterValue ("power");
    modeValue = apvts.getRawParameterValue ("mode");
    amountValue = apvts.getRawParameterValue ("amount");
    warmthValue = apvts.getRawParameterValue ("warmth");
    presenceValue = apvts.getRawParameterValue ("presence");
    edgeValue = apvts.getRawParameterValue ("edge");
    airValue = apvts.getRawParameterValue ("air");
    mixValue = apvts.getRawParameterValue ("mix");
    outputValue = apvts.getRawParameterValue ("output");

    for (auto& id : getParameterIDs())
        apvts.addParameterListener (id, this);

    compareSlots.reset (getActiveCompareSetting());
}

OrvaneAudioProcessor::~OrvaneAudioProcessor()
{
    for (auto& id : getParameterIDs())
        apvts.removeParameterListener (id, this);
}

//==============================================================================
const juce::String OrvaneAudioProcessor::getName() const
{
    return "Orvane Harmonic Enhancer";
}

double OrvaneAudioProcessor::getTailLengthSeconds() const { return 0.1; }
bool OrvaneAudioProcessor::acceptsMidi() const { return false; }
bool OrvaneAudioProcessor::producesMidi() const { return false; }
bool OrvaneAudioProcessor::isMidiEffect() const { return false; }
bool OrvaneAudioProcessor::hasEditor() const { return true; }

juce::AudioProcessorEditor* OrvaneAudioProcessor::createEditor()
{
    return new OrvaneAudioProcessorEditor (*this);
}

// The factory presets are never offered to the host as programs: there is one unnamed program.
int OrvaneAudioProcessor::getNumPrograms() { return 1; }
int OrvaneAudioProcessor::getCurrentProgram() { return 0; }
void OrvaneAudioProcessor::setCurrentProgram (int) {}
const juce::String OrvaneAudioProcessor::getProgramName (int) { return {}; }
void OrvaneAudioProcessor::changeProgramName (int, const juce::String&) {}

bool OrvaneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
void OrvaneAudioProcessor::prepareToPlay (double sampleRate, int)
{
    // The chain runs with power on whenever it runs: power and the host's bypass fade here.
    chain.prepare (sampleRate, true, isFocus (modeValue->load()));
    powerFadeFrames = std::max (1, (int) std::floor (powerFadeSeconds * sampleRate));
    powerFadePosition = isOn (powerValue->load()) ? powerFadeFrames : 0;

    // A new start: the chosen quality runs at once, without a fade.
    highQualityLatency.store (chain.getHighQualityLatency());
    runningQuality = getProcessingQuality();
    switchFade = SwitchFade::none;
    switchGain = 1.0f;
    switchStep = (float) (1.0 / std::max (1.0, qualitySwitchFadeSeconds * sampleRate));
    setLatencySamples (runningQuality == ProcessingQuality::high ? chain.getHighQualityLatency() : 0);

    listening.prepare (sampleRate, isDeltaOn(), isMatchLevelOn());
    channelStage.prepare (sampleRate, getChannelMode());
    displayFeed.prepare (sampleRate);
    displayFeed.readBandsOf (&chain);
}

void OrvaneAudioProcessor::releaseResources()
{
    // Filters and smoothers keep their state.
}

ChainParameters OrvaneAudioProcessor::readChainParameters() const noexcept
{
    ChainParameters p;
    p.amountPercent = amountValue->load();
    p.warmthPercent = warmthValue->load();
    p.presencePercent = presenceValue->load();
    p.edgePercent = edgeValue->load();
    p.airPercent = airValue->load();
    p.mixPercent = mixValue->load();
    p.outputDecibels = outputValue->load();
    p.powerOn = isOn (powerValue->load());
    p.focusMode = isFocus (modeValue->load());
    return p;
}

void OrvaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // A quality change starts with a fade out of the running quality; the chain changes over
    // once the output is silent, and fades in again.
    if (switchFade == SwitchFade::none && getProcessingQuality() != runningQuality)
        switchFade = SwitchFade::out;

    // The listening aids see each chunk of the chain's output with the dry signal it was mixed
    // with; while both are off and at rest the chain runs without them, as it always did.
    const auto listeningActive = listening.beginBlock (isDeltaOn(), isMatchLevelOn());

    // A change of channel mode switches what the chain's channels carry between two stretches of
    // the block; without one the block is a single stretch.
    const auto numChannels = juce::jmin (buffer.getNumChannels(), getTotalNumInputChannels(), 2);
    const auto numSamples = buffer.getNumSamples();
    channelStage.beginBlock (getChannelMode(), numChannels,
                             runningQuality == ProcessingQuality::high ? chain.getHighQualityLatency() : 0);

    // While a live display reads the feed, it takes each chunk as the chain made it, with the dry
    // signal (before the listening aids, to which it passes it on), and the output at the end.
    // Where the chain's channels carry mid and side, it measures the input as left and right now.
    // While none reads, this costs one flag.
    const auto displayListening = displayFeed.isListening();
    const auto carriesLeftAndRight = ! channelStage.encodes() && ! channelStage.isChanging();
    if (displayListening)
    {
        displayFeed.beginBlock (numSamples, carriesLeftAndRight ? nullptr : buffer.getArrayOfReadPointers(),
                                numChannels);
        displayFeed.passChunksOnTo (listeningActive ? &listening : nullptr);
        chain.setChunkObserver (&displayFeed);
    }
    else
    {
        chain.setChunkObserver (listeningActive ? &listening : nullptr);
    }

    // Where the chain's channels carry mid and side, the frame where a fade of power out ends
    // starts a stretch of its own: from there on the input comes out as it went in, bit for bit.
    const auto fadingOut = ! (isOn (powerValue->load()) && ! hostBypassing) && powerFadePosition > 0;
    const auto powerFadeBefore = powerFadePosition;

    for (int start = 0;;)
    {
        auto frames = channelStage.nextStretch (numSamples - start);
        if (fadingOut && powerFadePosition > 0 && channelStage.encodes())
            frames = std::min (frames, powerFadePosition);
        if (frames == numSamples)
        {
            processWithQuality (buffer, runningQuality, listeningActive);
        }
        else
        {
            juce::AudioBuffer<float> stretch (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, frames);
            processWithQuality (stretch, runningQuality, listeningActive);
        }

        start += frames;
        if (start >= numSamples)
            break;
    }

    const auto switching = switchFade != SwitchFade::none;
    if (switching)
        applySwitchFade (buffer);

    // Without a listening aid, a fade or mid and side, the output leaves as the chain (or the
    // bypass) left it, and the feed has measured it already.
    if (displayListening)
    {
        const auto powerSettled = powerFadePosition == powerFadeBefore
                                  && (powerFadePosition == powerFadeFrames || powerFadePosition == 0);
        displayFeed.endBlock (buffer.getArrayOfReadPointers(), numChannels, numSamples, chain,
                              carriesLeftAndRight && ! listeningActive && ! switching && powerSettled);
    }
}

void OrvaneAudioProcessor::processWithQuality (juce::AudioBuffer<float>& buffer, ProcessingQuality quality,
                                               bool listeningActive)
{
    const auto numChannels = juce::jmin (buffer.getNumChannels(), getTotalNumInputChannels(), 2);
    const auto active = isOn (powerValue->load()) && ! hostBypassing;

    // Power off (or bypassed), once the fade out is over, leaves the buffer exactly as the host
    // passed it, and the chain's state frozen; in High quality the input comes out bit for bit,
    // late by the latency the host compensates.
    if (! active && powerFadePosition == 0)
    {
        channelStage.bypass (chain);
        if (quality == ProcessingQuality::high)
            chain.delayHighQuality (buffer.getArrayOfWritePointers(), numChannels, buffer.getNumSamples());
        displayFeed.bypassedBlock (buffer.getArrayOfReadPointers(), numChannels, buffer.getNumSamples());
        if (listeningActive)
            listening.processBypassed (buffer.getArrayOfWritePointers(), numChannels, buffer.getNumSamples());
        return;
    }

    // The chain flushes denormals itself for the duration of its work.
    for (auto i = getTotalNumInputChannels(); i < getTotalNumOutputChannels(); ++i)
        if (i < buffer.getNumChannels())
            buffer.clear (i, 0, buffer.getNumSamples());

    auto* const* channels = buffer.getArrayOfWritePointers();
    channelStage.encode (chain, channels, numChannels, buffer.getNumSamples());
    displayFeed.takeChunksAs (! channelStage.encodes() ? DisplayFeed::Channels::leftAndRight
                              : channelStage.getRunningMode() == ChannelStage::Mode::sideOnly ? DisplayFeed::Channels::sideAndMid
                                                                                             : DisplayFeed::Channels::midAndSide);

    if (! active || powerFadePosition < powerFadeFrames)
    {
        // Back from a finished fade out, High quality's filters still hold the last frames before
        // it, late by the latency: the fade in waits until they and the filters' whole span
        // have passed.
        if (active && powerFadePosition == 0 && quality == ProcessingQuality::high)
            powerFadePosition = -2 * chain.getHighQualityLatency();

        processPowerFade (buffer, quality, active, listeningActive);
    }
    else if (quality == ProcessingQuality::high)
    {
        chain.processHighQuality (buffer, readChainParameters());
    }
    else
    {
        chain.process (buffer, readChainParameters());
    }

    channelStage.decode (chain, channels, numChannels, buffer.getNumSamples());
}

void OrvaneAudioProcessor::processPowerFade (juce::AudioBuffer<float>& buffer, ProcessingQuality quality,
                                             bool active, bool listeningActive) noexcept
{
    const auto numChannels = juce::jmin (buffer.getNumChannels(), getTotalNumInputChannels(), 2);
    const auto numSamples = buffer.getNumSamples();
    auto parameters = readChainParameters();
    parameters.powerOn = true;

    for (int start = 0; start < numSamples; start += powerFadeSliceFrames)
    {
        const auto n = juce::jmin (powerFadeSliceFrames, numSamples - start);
        float* slice[2] = { nullptr, nullptr };
        float* dry[2] = { powerFadeDry[0], powerFadeDry[1] };
        for (int c = 0; c < numChannels; ++c)
            slice[c] = buffer.getWritePointer (c) + start;

        // With the listening aids at work, the input side of the fade is what they make of the
        // input with power off (silence under Delta); the chain's side has them applied already.
        // The scales are read before the chain's pass moves the aids' glides over these frames.
        if (listeningActive)
            listening.bypassedScales (powerFadeDryScale, n);

        // The input as power off gives it, then the processed signal in its place.
        if (quality == ProcessingQuality::high)
        {
            chain.peekHighQualityDelay (slice, dry, numChannels, n);
            chain.processHighQuality (slice, numChannels, n, parameters);
        }
        else
        {
            for (int c = 0; c < numChannels; ++c)
                std::copy (slice[c], slice[c] + n, dry[c]);
            chain.process (slice, numChannels, n, parameters);
        }

        if (listeningActive)
            for (int c = 0; c < numChannels; ++c)
                juce::FloatVectorOperations::multiply (dry[c], powerFadeDryScale, n);

        for (int i = 0; i < n; ++i)
        {
            powerFadePosition = active ? std::min (powerFadeFrames, powerFadePosition + 1)
                                       : std::max (0, powerFadePosition - 1);
            if (powerFadePosition == powerFadeFrames)
                continue;

            // An S curve (smoothstep), flat at both ends, so neither end of the fade has a corner.
            const auto t = (float) powerFadePosition / (float) powerFadeFrames;
            const auto u = t * t * (3.0f - 2.0f * t);
            for (int c = 0; c < numChannels; ++c)
                slice[c][i] = powerFadePosition <= 0 ? dry[c][i] : dry[c][i] + (slice[c][i] - dry[c][i]) * u;
        }
    }
}

void OrvaneAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedValueSetter<bool> bypassing (hostBypassing, true);
    processBlock (buffer, midi);
}

void OrvaneAudioProcessor::applySwitchFade (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    for (int i = 0; i < numSamples; ++i)
    {
        if (switchFade == SwitchFade::out)
            switchGain = std::max (0.0f, switchGain - switchStep);
        else if (switchFade == SwitchFade::in)
            switchGain = std::min (1.0f, switchGain + switchStep);

        for (int c = 0; c < numChannels; ++c)
            buffer.getWritePointer (c)[i] *= switchGain;
    }

    if (switchFade == SwitchFade::out && switchGain == 0.0f)
    {
        // Silent now: the new quality starts from clean filters at the next block.
        runningQuality = getProcessingQuality();
        if (runningQuality == ProcessingQuality::high)
        {
            chain.resetHighQuality();
            channelStage.chainDelayWasReset();
        }
        switchFade = SwitchFade::in;
    }
    else if (switchFade == SwitchFade::in && switchGain == 1.0f)
    {
        switchFade = SwitchFade::none;
    }
}

//==============================================================================
void OrvaneAudioProcessor::parameterChanged (const juce::String&, float)
{
    if (! suppressModifiedFlag.load())
        currentPresetModified.store (true);
}

void OrvaneAudioProcessor::setParamValue (const juce::String& parameterID, float value)
{
    if (auto* parameter = apvts.getParameter (parameterID))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void OrvaneAudioProcessor::setCurrentPresetInfo (const juce::String& name, bool isUser, bool modified)
{
    {
        const juce::ScopedLock lock (presetInfoLock);
        currentPresetName = name.isEmpty() ? noPresetName : name;
        currentPresetIsUser = isUser;
    }
    currentPresetModified.store (modified);
}

juce::String OrvaneAudioProcessor::getCurrentPresetName() const
{
    const juce::ScopedLock lock (presetInfoLock);
    return currentPresetName;
}

bool OrvaneAudioProcessor::isCurrentPresetUser() const
{
    const juce::ScopedLock lock (presetInfoLock);
    return currentPresetIsUser;
}

//==============================================================================
std::optional<double> OrvaneAudioProcessor::readParameterValue (const juce::var& attributeValue)
{
    // Values from a document arrive as text. JUCE's own conversion of that text is lenient and
    // overflows on long exponents, so the text is read here and only the number goes on to the
    // parameter tree. A value the tree could not hold as a finite float is refused too.
    if (! attributeValue.isString())
        return std::nullopt;

    const auto text = attributeValue.toString();
    const auto number = orvane::readStrictNumber ({ text.toRawUTF8(), text.getNumBytesAsUTF8() });
    if (! number.has_value() || std::abs (*number) > (double) std::numeric_limits<float>::max())
        return std::nullopt;

    return number;
}

bool OrvaneAudioProcessor::readFlag (const juce::var& attributeValue)
{
    // A flag read from a document is text. JUCE's own text-to-integer conversion negates a signed
    // int it has let overflow (for "-2147483648"), so the text is read here: "true" or "yes" in any
    // letter case, or a whole number that is not zero. Anything else, trailing text included, is false.
    if (! attributeValue.isString())
        return (bool) attributeValue;

    const auto text = attributeValue.toString().trim();
    if (text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes"))
        return true;

    const auto number = orvane::readStrictInteger ({ text.toRawUTF8(), text.getNumBytesAsUTF8() });
    return number.has_value() && *number != 0;
}

void OrvaneAudioProcessor::replaceParameterState (const juce::ValueTree& newState)
{
    // A document may lack a parameter or carry a value that is no number. Such a parameter takes
    // its default, as it would in a fresh instance, rather than keeping whatever it had before.
    auto state = newState.createCopy();

    // The processing quality belongs to the instance, not to the parameters: it never enters the
    // tree, so a preset saved from it does not carry it either.
    state.removeProperty (processingQualityAttribute, nullptr);
    state.removeProperty (matchLevelAttribute, nullptr);
    CompareSlots::removeFromState (state);
    state.removeProperty (channelsAttribute, nullptr);
    state.removeProperty (headerDisplayAttribute, nullptr);

    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        const auto defaultValue = ranged->convertFrom0to1 (ranged->getDefaultValue());
        bool found = false;

        // Every child that names the parameter is checked: a damaged document may name it twice,
        // and the parameter tree may take its value from any of them.
        for (auto child : state)
        {
            if (child.getProperty ("id").toString() != ranged->paramID)
                continue;

            found = true;
            child.setProperty ("value", readParameterValue (child.getProperty ("value")).value_or (defaultValue), nullptr);
        }

        if (! found)
        {
            juce::ValueTree child ("PARAM");
            child.setProperty ("id", ranged->paramID, nullptr);
            child.setProperty ("value", defaultValue, nullptr);
            state.appendChild (child, nullptr);
        }
    }

    suppressModifiedFlag.store (true);
    apvts.replaceState (state);
    suppressModifiedFlag.store (false);
}

void OrvaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();

    {
        const juce::ScopedLock lock (presetInfoLock);
        state.setProperty (stateNames::presetName, currentPresetName, nullptr);
        state.setProperty (stateNames::presetIsUser, currentPresetIsUser, nullptr);
    }
    state.setProperty (stateNames::presetModified, currentPresetModified.load(), nullptr);

    if (getProcessingQuality() == ProcessingQuality::high)
        state.setProperty (processingQualityAttribute, highQualityValue, nullptr);

    if (isMatchLevelOn())
        state.setProperty (matchLevelAttribute, true, nullptr);

    compareSlots.writeToState (state, getActiveCompareSetting());
    if (getChannelMode() != ChannelMode::stereo)
        state.setProperty (channelsAttribute, getChannelModeKey (getChannelMode()), nullptr);
    if (getHeaderDisplay() == HeaderDisplay::harmonics)
        state.setProperty (headerDisplayAttribute, harmonicsDisplayValue, nullptr);

    destData.reset();
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void OrvaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = parseCompleteDocument (unwrapStateText (data, sizeInBytes));
    if (xml == nullptr)
        return;

    const auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    const auto name = tree.getProperty (stateNames::presetName, noPresetName).toString();
    const auto isUser = readFlag (tree.getProperty (stateNames::presetIsUser, false));
    const auto modified = readFlag (tree.getProperty (stateNames::presetModified, false));
    const auto quality = tree.getProperty (processingQualityAttribute).toString() == highQualityValue
                             ? ProcessingQuality::high
                             : ProcessingQuality::standard;
    const auto matchLevel = readFlag (tree.getProperty (matchLevelAttribute, false));
    const auto channels = tree.getProperty (channelsAttribute);
    const auto mode = channels.isString() ? channelModeForKey (channels.toString()) : std::nullopt;
    const auto display = tree.getProperty (headerDisplayAttribute).toString() == harmonicsDisplayValue
                             ? HeaderDisplay::harmonics
                             : HeaderDisplay::title;

    replaceParameterState (tree);
    setCurrentPresetInfo (name, isUser, modified);
    compareSlots.readFromState (tree, getActiveCompareSetting(), { &readParameterValue, &readFlag });
    setProcessingQuality (quality);
    setMatchLevelOn (matchLevel);
    setChannelMode (mode.value_or (ChannelMode::stereo));
    setHeaderDisplay (display);

    // Delta is a listening aid: a restored instance never starts with it on.
    setDeltaOn (false);
}

//==============================================================================
void OrvaneAudioProcessor::setProcessingQuality (ProcessingQuality quality)
{
    processingQuality.store (quality);

    // The host hears of the new latency at once; the audio follows within the switch fade. The
    // latency is known only for a prepared rate; prepareToPlay reports it otherwise.
    const auto latency = highQualityLatency.load();
    if (latency >= 0)
        setLatencySamples (quality == ProcessingQuality::high ? latency : 0);
}

OrvaneAudioProcessor::ProcessingQuality OrvaneAudioProcessor::getProcessingQuality() const
{
    return processingQuality.load();
}

void OrvaneAudioProcessor::setChannelMode (ChannelMode mode)
{
    channelMode.store (mode);
}

OrvaneAudioProcessor::ChannelMode OrvaneAudioProcessor::getChannelMode() const
{
    return channelMode.load();
}

const char* OrvaneAudioProcessor::getChannelModeKey (ChannelMode mode)
{
    switch (mode)
    {
        case ChannelMode::midSide: return "mid-side";
        case ChannelMode::midOnly: return "mid";
        case ChannelMode::sideOnly: return "side";
        case ChannelMode::stereo: break;
    }
    return "stereo";
}

std::optional<OrvaneAudioProcessor::ChannelMode> OrvaneAudioProcessor::channelModeForKey (const juce::String& key)
{
    for (auto mode : { ChannelMode::stereo, ChannelMode::midSide, ChannelMode::midOnly, ChannelMode::sideOnly })
        if (key == getChannelModeKey (mode))
            return mode;
    return std::nullopt;
}

void OrvaneAudioProcessor::setDeltaOn (bool shouldBeOn)
{
    deltaOn.store (shouldBeOn);
}

bool OrvaneAudioProcessor::isDeltaOn() const
{
    return deltaOn.load();
}

void OrvaneAudioProcessor::setMatchLevelOn (bool shouldBeOn)
{
    matchLevelOn.store (shouldBeOn);
}

bool OrvaneAudioProcessor::isMatchLevelOn() const
{
    return matchLevelOn.load();
}

void OrvaneAudioProcessor::setHeaderDisplay (HeaderDisplay display)
{
    headerDisplay.store (display);
}

OrvaneAudioProcessor::HeaderDisplay OrvaneAudioProcessor::getHeaderDisplay() const
{
    return headerDisplay.load();
}

//==============================================================================
void OrvaneAudioProcessor::selectCompareSlot (CompareSlots::Slot slot)
{
    if (slot != compareSlots.getActiveSlot())
        applyCompareSetting (compareSlots.switchSlots (getActiveCompareSetting()));
}

void OrvaneAudioProcessor::copyToInactiveCompareSlot()
{
    compareSlots.copyActiveToInactive (getActiveCompareSetting());
}

CompareSlots::Slot OrvaneAudioProcessor::getActiveCompareSlot() const noexcept
{
    return compareSlots.getActiveSlot();
}

CompareSlots::Setting OrvaneAudioProcessor::getActiveCompareSetting() const
{
    CompareSlots::Setting setting;
    const auto& ids = getParameterIDs();
    for (int i = 0; i < CompareSlots::numParameters; ++i)
        setting.values[(size_t) i] = apvts.getRawParameterValue (ids[i])->load();

    {
        const juce::ScopedLock lock (presetInfoLock);
        setting.presetName = currentPresetName;
        setting.presetIsUser = currentPresetIsUser;
    }
    setting.presetModified = currentPresetModified.load();
    return setting;
}

CompareSlots::Setting OrvaneAudioProcessor::getInactiveCompareSetting() const
{
    return compareSlots.getInactiveSetting();
}

void OrvaneAudioProcessor::applyCompareSetting (const CompareSlots::Setting& setting)
{
    const auto& ids = getParameterIDs();

    suppressModifiedFlag.store (true);
    for (int i = 0; i < CompareSlots::numParameters; ++i)
    {
        if (auto* parameter = apvts.getParameter (ids[i]))
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (setting.values[(size_t) i]));
            parameter->endChangeGesture();
        }
    }
    suppressModifiedFlag.store (false);

    setCurrentPresetInfo (setting.presetName, setting.presetIsUser, setting.presetModified);
}

//==============================================================================
juce::StringArray OrvaneAudioProcessor::getFactoryPresetNames()
{
    juce::StringArray names;
    for (auto& preset : factoryPresets)
        names.add (preset.name);
    return names;
}

void OrvaneAudioProcessor::applyFactoryPreset (const juce::String& name)
{
    suppressModifiedFlag.store (true);

    const auto* row = &fallbackPreset;
    for (auto& preset : factoryPresets)
    {
        if (name == preset.name)
        {
            row = &preset;
            break;
        }
    }

    setParamValue ("power", 1.0f);
    setParamValue ("mode", row->mode);
    setParamValue ("amount", row->amount);
    setParamValue ("warmth", row->warmth);
    setParamValue ("presence", row->presence);
    setParamValue ("edge", row->edge);
    setParamValue ("air", row->air);
    setParamValue ("mix", row->mix);
    setParamValue ("output", row->output);

    suppressModifiedFlag.store (false);
    setCurrentPresetInfo (name, false, false);
}

//==============================================================================
juce::StringArray OrvaneAudioProcessor::getUserPresetNames() const
{
    juce::StringArray names;
    const auto folder = presetManager.getPresetDirectory();

    if (! folder.isDirectory())
        return names;

    for (auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.xml"))
        names.add (file.getFileNameWithoutExtension());

    names.sort (true);
    return names;
}

bool OrvaneAudioProcessor::saveUserPreset (const juce::String& name)
{
    const auto state = apvts.copyState();

    const auto folder = presetManager.getPresetDirectory();
    if (! folder.exists())
        folder.createDirectory(); // if this fails, so does the write below

    const auto file = presetManager.getPresetFile (name);

    if (! state.isValid())
        return false;

    const auto xml = state.createXml();

    // Written to a temporary file that then replaces the target, so a crash or a full disk never
    // leaves a half-written preset in place of the previous one.
    if (xml == nullptr || ! xml->writeTo (file))
        return false;

    setCurrentPresetInfo (name, true, false);
    return true;
}

bool OrvaneAudioProcessor::loadUserPreset (const juce::String& name)
{
    const auto file = presetManager.getPresetFile (name);
    if (! file.existsAsFile())
        return false;

    // A folder named like a preset or an unreadable file reads as empty text and fails here.
    const auto xml = parseCompleteDocument (readPresetText (file));
    if (xml == nullptr)
        return false;

    const auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return false;

    const ScopedProcessingSuspend suspend (*this);
    replaceParameterState (tree);
    setCurrentPresetInfo (name, true, false);
    return true;
}

bool OrvaneAudioProcessor::renameUserPreset (const juce::String& oldName, const juce::String& newName)
{
    const auto oldFile = presetManager.getPresetFile (oldName);
    const auto newFile = presetManager.getPresetFile (newName);

    // An existing preset is never overwritten here.
    if (! oldFile.existsAsFile() || newName.trim().isEmpty() || newFile.existsAsFile())
        return false;

    if (! oldFile.moveFileTo (newFile))
        return false;

    if (isCurrentPresetUser() && getCurrentPresetName().equalsIgnoreCase (oldName))
        setCurrentPresetInfo (newName, true, false);

    return true;
}

bool OrvaneAudioProcessor::deleteUserPreset (const juce::String& name)
{
    const auto file = presetManager.getPresetFile (name);

    if (! file.existsAsFile() || ! file.deleteFile())
        return false;

    if (isCurrentPresetUser() && getCurrentPresetName().equalsIgnoreCase (name))
        setCurrentPresetInfo (noPresetName, false, false);

    return true;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OrvaneAudioProcessor();
}
