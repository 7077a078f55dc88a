#pragma once

// Plain C++ shared by the host test programs. The LV2 host links no JUCE at all, so nothing in here
// may depend on it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace orvane::hosttest
{
//==============================================================================
/** What a host must see of each parameter, in host index order. */
struct ExpectedParameter
{
    const char* id;
    const char* label;
    float minimum, maximum, defaultValue;
    int numChoices; // 2 for the switch and the choice, 0 for continuous controls
};

inline const std::vector<ExpectedParameter>& expectedParameters()
{
    static const std::vector<ExpectedParameter> table{
        {"power", "Power", 0.0f, 1.0f, 1.0f, 2},          {"mode", "Mode", 0.0f, 1.0f, 0.0f, 2},
        {"amount", "Amount", 0.0f, 100.0f, 55.0f, 0},     {"warmth", "Warmth", 0.0f, 100.0f, 28.0f, 0},
        {"presence", "Presence", 0.0f, 100.0f, 34.0f, 0}, {"edge", "Edge", 0.0f, 100.0f, 22.0f, 0},
        {"air", "Air", 0.0f, 100.0f, 26.0f, 0},           {"mix", "Mix", 0.0f, 100.0f, 42.0f, 0},
        {"output", "Output", -18.0f, 18.0f, 0.0f, 0},
    };
    return table;
}

/** A parameter value in its own units, as a host or a state document gives it. */
struct Setting
{
    const char* id;
    float value;
};

//==============================================================================
/** The settings under which the committed fixtures in tests/fixtures were written by version 1.0.0.
    The user preset file holds presetSettings; the host state block was saved after that preset was
    saved and "output" was then moved to sessionOutput, so it carries the preset's name, the user
    flag and the modification marker. */
namespace fixture
{
inline constexpr const char* presetName = "Fixture Bright Keys";
inline constexpr const char* presetFileName = "user-preset-1.0.0.xml";
inline constexpr const char* stateFileName = "host-state-1.0.0.bin";
inline constexpr float sessionOutput = -4.25f;

inline const std::vector<Setting>& presetSettings()
{
    static const std::vector<Setting> settings{
        {"power", 1.0f}, {"mode", 1.0f}, {"amount", 71.25f}, {"warmth", 12.5f}, {"presence", 63.0f},
        {"edge", 8.75f}, {"air", 47.5f}, {"mix", 66.5f},     {"output", 2.5f},
    };
    return settings;
}

inline std::vector<Setting> sessionSettings()
{
    auto settings = presetSettings();
    for (auto& s : settings)
        if (std::string (s.id) == "output")
            s.value = sessionOutput;
    return settings;
}
} // namespace fixture

//==============================================================================
#ifndef _WIN32
/** Points HOME at a fresh temporary folder for the life of the object: the plug-in creates its
    storage folders on construction, and a test must never write into a real user's home. */
class ScopedTemporaryHome
{
public:
    ScopedTemporaryHome()
    {
        if (const char* old = std::getenv ("HOME"))
            previous = old;

        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-host-home-XXXXXX").string();
        if (::mkdtemp (pattern.data()) != nullptr)
            folder = pattern;

        ::setenv ("HOME", folder.c_str(), 1);
    }

    ~ScopedTemporaryHome()
    {
        ::setenv ("HOME", previous.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }

    const std::filesystem::path& path() const { return folder; }

private:
    std::string previous;
    std::filesystem::path folder;
};
#endif // On Windows the plug-in's folders are under the user profile, which tests run in a wine
       // prefix of their own, and HOME plays no part.

//==============================================================================
/** Deterministic programme material: a bass note, a mid tone, a high tone and some noise, with
    the right channel a scaled, inverted copy so the channels differ. */
inline std::vector<std::vector<float>> makeStereoSignal (size_t numSamples, double sampleRate,
                                                         unsigned seed = 7, float level = 1.0f)
{
    std::vector<std::vector<float>> channels (2, std::vector<float> (numSamples));
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    constexpr double twoPi = 6.283185307179586;

    for (size_t i = 0; i < numSamples; ++i)
    {
        const auto t = (double)i / sampleRate;
        const auto x = (float)(0.35 * std::sin (twoPi * 110.0 * t) + 0.2 * std::sin (twoPi * 1870.0 * t) +
                               0.1 * std::sin (twoPi * 7400.0 * t)) +
                       0.08f * noise (random);
        channels[0][i] = level * x;
        channels[1][i] = -0.7f * level * x;
    }
    return channels;
}

/** Every sample is either exactly zero or a normal float: no denormal, no infinity, no NaN. */
inline bool isZeroOrNormal (float x)
{
    return x == 0.0f || std::isnormal (x);
}

using StereoAudio = std::vector<std::vector<float>>;

inline StereoAudio silence (size_t numSamples)
{
    return StereoAudio (2, std::vector<float> (numSamples, 0.0f));
}

inline float maxDifference (const StereoAudio& a, const StereoAudio& b)
{
    float worst = 0.0f;
    for (size_t c = 0; c < a.size() && c < b.size(); ++c)
        for (size_t i = 0; i < a[c].size() && i < b[c].size(); ++i)
            worst = std::max (worst, std::abs (a[c][i] - b[c][i]));
    return worst;
}

inline bool bitIdentical (const StereoAudio& a, const StereoAudio& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t c = 0; c < a.size(); ++c)
        if (a[c].size() != b[c].size() ||
            std::memcmp (a[c].data(), b[c].data(), a[c].size() * sizeof (float)) != 0)
            return false;
    return true;
}

inline bool allFinite (const StereoAudio& audio)
{
    for (auto& channel : audio)
        for (auto x : channel)
            if (!std::isfinite (x))
                return false;
    return true;
}

/** Functions a test host calls right before and right after each call into the plug-in's own
    processing, on the thread that makes the call; none unless a test sets them. A test that watches
    what the audio thread does inside the plug-in uses them to mark the call. */
struct ProcessCallBrackets
{
    void (*before)() noexcept = nullptr;
    void (*after)() noexcept = nullptr;
};

/** Sets parameters on any of the test hosts' instances, in their own units. */
template <typename HostInstance>
void applySettings (HostInstance& instance, const std::vector<Setting>& settings)
{
    for (const auto& s : settings)
        instance.setParameter (s.id, s.value);
}

/** Runs silence through any of the test hosts' instances until the character crossfade and the
    power ramp have finished; filters stay at rest. */
template <typename HostInstance>
void settle (HostInstance& instance, double sampleRate, uint32_t blockSize)
{
    auto audio = silence ((size_t)(sampleRate * 0.4));
    instance.process (audio, std::vector<uint32_t>{blockSize});
}

/** The sample rates the host tests run the plug-in at. */
inline const std::vector<double> hostSampleRates{44100.0, 48000.0, 96000.0, 192000.0};

//==============================================================================
inline std::vector<uint8_t> readBytes (const std::filesystem::path& file)
{
    std::ifstream in (file, std::ios::binary);
    return std::vector<uint8_t> (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

//==============================================================================
/** The plug-in's LV2 state property holds its state block in JUCE's own text form: the byte count,
    a dot, then six bits per character taken from the bytes least significant bit first, written with
    the alphabet below. It is not RFC 4648 base64. */
inline constexpr const char* stateTextAlphabet =
    ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

inline std::string encodeStateText (const std::vector<uint8_t>& bytes)
{
    std::string text = std::to_string (bytes.size()) + ".";
    const auto numBits = bytes.size() * 8;

    for (size_t bit = 0; bit < numBits; bit += 6)
    {
        unsigned value = 0;
        for (unsigned k = 0; k < 6 && bit + k < numBits; ++k)
            value |= (unsigned)((bytes[(bit + k) / 8] >> ((bit + k) % 8)) & 1) << k;
        text += stateTextAlphabet[value];
    }
    return text;
}

/** Reads the form above back; an empty result for text that lacks the count. */
inline std::vector<uint8_t> decodeStateText (const std::string& text)
{
    const auto dot = text.find ('.');
    if (dot == std::string::npos || dot == 0)
        return {};

    std::vector<uint8_t> bytes (std::strtoul (text.substr (0, dot).c_str(), nullptr, 10), 0);
    const std::string alphabet (stateTextAlphabet);
    size_t bit = 0;

    for (size_t i = dot + 1; i < text.size(); ++i)
    {
        const auto value = alphabet.find (text[i]);
        if (value == std::string::npos)
            continue;

        for (unsigned k = 0; k < 6; ++k, ++bit)
            if (bit / 8 < bytes.size() && ((value >> k) & 1) != 0)
                bytes[bit / 8] |= (uint8_t)(1u << (bit % 8));
    }
    return bytes;
}

//==============================================================================
/** The XML text inside a state block ("VC2!", length, text, zero byte), or an empty string when the
    block does not have that shape. */
inline std::string stateBlockText (const std::vector<uint8_t>& block)
{
    if (block.size() < 9 || block[0] != 'V' || block[1] != 'C' || block[2] != '2' || block[3] != '!')
        return {};

    const uint32_t length =
        (uint32_t)block[4] | (uint32_t)block[5] << 8 | (uint32_t)block[6] << 16 | (uint32_t)block[7] << 24;
    if ((size_t)length + 9 != block.size() || block.back() != 0)
        return {};

    return std::string (block.begin() + 8, block.begin() + 8 + length);
}

/** The value of attribute `name` on the first element whose text starts at `from`. */
inline std::string attributeOf (const std::string& elementText, const std::string& name)
{
    const auto key = " " + name + "=\"";
    const auto start = elementText.find (key);
    if (start == std::string::npos)
        return {};
    const auto valueStart = start + key.size();
    const auto end = elementText.find ('"', valueStart);
    return end == std::string::npos ? std::string() : elementText.substr (valueStart, end - valueStart);
}

/** The element text (up to its closing bracket) of the PARAM child with the given id. */
inline std::string paramElement (const std::string& document, const std::string& id)
{
    const auto start = document.find ("<PARAM id=\"" + id + "\"");
    if (start == std::string::npos)
        return {};
    return document.substr (start, document.find ('>', start) - start + 1);
}

/** A parameter's value as a state document stores it, or NaN when the document lacks it. */
inline float documentValue (const std::string& document, const std::string& id)
{
    const auto text = attributeOf (paramElement (document, id), "value");
    return text.empty() ? std::nanf ("") : std::strtof (text.c_str(), nullptr);
}

/** The root element's start tag. */
inline std::string rootElement (const std::string& document)
{
    const auto start = document.find ("<PARAMETERS");
    if (start == std::string::npos)
        return {};
    return document.substr (start, document.find ('>', start) - start + 1);
}
/** Wraps document text as a state block: "VC2!", the text's length, the text, a zero byte. */
inline std::vector<uint8_t> makeStateBlock (const std::string& text)
{
    std::vector<uint8_t> block {'V', 'C', '2', '!'};
    const auto length = (uint32_t)text.size();
    for (int shift = 0; shift < 32; shift += 8)
        block.push_back ((uint8_t)(length >> shift));
    block.insert (block.end(), text.begin(), text.end());
    block.push_back (0);
    return block;
}

/** The same state document without its A/B slots' marks: no "compareSlot" attribute and no
    "COMPARE" element, as a session saved before the slots existed looks. */
inline std::string withoutCompareSlot (const std::string& document)
{
    auto text = document;
    const std::string slotAttribute = " compareSlot=\"B\"";
    if (const auto at = text.find (slotAttribute); at != std::string::npos)
        text.erase (at, slotAttribute.size());

    const std::string endTag = "</COMPARE>";
    const auto start = text.find ("<COMPARE");
    const auto end = text.find (endTag);
    if (start != std::string::npos && end != std::string::npos && end > start)
        text.erase (start, end + endTag.size() - start);
    return text;
}

/** The "PARAM" children of a state document's root, as they stand in its text. */
inline std::string paramChildren (const std::string& document)
{
    const auto text = withoutCompareSlot (document);
    const auto start = text.find ("<PARAM ");
    const auto end = text.rfind ("</PARAMETERS>");
    if (start == std::string::npos || end == std::string::npos || end < start)
        return {};
    return text.substr (start, end - start);
}

/** A state document with A/B slots, as the plug-in writes one: `active`'s document (its own slots
    taken out) with the root attribute compareSlot="B" when B is active, and a "COMPARE" element after
    its parameters that holds `compareContent` (the inactive slot's "PARAM" children, or anything
    else a test puts there) and the inactive slot's preset, neither a user preset nor modified. */
inline std::string withCompareSlot (const std::string& active, bool bActive, const std::string& compareContent,
                                    const std::string& inactivePresetName)
{
    auto text = withoutCompareSlot (active);
    if (bActive)
        text.insert (text.find ('>', text.find ("<PARAMETERS")), " compareSlot=\"B\"");

    if (!compareContent.empty())
        text.insert (text.rfind ("</PARAMETERS>"), "<COMPARE uiCurrentPresetName=\"" + inactivePresetName
                                                        + "\" uiCurrentPresetIsUser=\"0\" uiCurrentPresetModified=\"0\">"
                                                        + compareContent + "</COMPARE>");
    return text;
}

/** The same state block with attributes (as XML text, such as `name="value"`) added to its root
    element, as a session saved with those settings holds them; empty if the block has no root. */
inline std::vector<uint8_t> withRootAttributes (const std::vector<uint8_t>& block, const std::string& attributes)
{
    auto text = stateBlockText (block);
    const auto root = text.find ("<PARAMETERS");
    if (root == std::string::npos)
        return {};
    text.insert (root + std::string ("<PARAMETERS").size(), " " + attributes);
    return makeStateBlock (text);
}

/** The same state block with the instance's processing quality set to High quality, as a session
    saved in High quality holds it. */
inline std::vector<uint8_t> withHighQuality (const std::vector<uint8_t>& block)
{
    return withRootAttributes (block, "processingQuality=\"high\"");
}

/** The same state block with the editor's header display showing the harmonics, as a session saved
    with it holds it. */
inline std::vector<uint8_t> withHarmonicsShown (const std::vector<uint8_t>& block)
{
    return withRootAttributes (block, "display=\"harmonics\"");
}
} // namespace orvane::hosttest
