// Our LV2 build next to open-source peers, each loaded through lilv as a DAW loads it, fed the same
// stereo signal in the same block size at the same sample rate. The plug-ins take turns within one
// run (A B C A B C ...), so a change in the machine's load touches all of them alike, and the table
// gives for each:
//   ns/frame   median CPU time per stereo frame over all turns (thread CPU time, so time spent
//              preempted by other processes does not count), with the 10th-90th percentile range
//   wall       the same median measured on the wall clock
//   x realtime seconds of audio processed per second of CPU time (the real-time factor)
//   x ours     the plug-in's cost per frame divided by ours
//
//   orvane-bench-peers [--rounds N] [--turn-blocks N] [--block N] [--rate HZ] [--bundle PATH]
//
// Controls stay at their defaults: classic control ports are connected to floats holding the port's
// default value, and our plug-in's patch parameters are left alone (its control atom input gets an
// empty sequence every block). Ours runs twice, in Standard and in High quality; the second instance
// gets its quality the way a host reloading a session gives it, through the LV2 state interface.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include "../tests/hosts/HostTestSupport.h" // the plug-in's state block and its LV2 text form

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#ifndef ORVANE_LV2_BUNDLE
 #define ORVANE_LV2_BUNDLE ""
#endif

namespace
{
struct Subject
{
    const char* name;
    const char* uri;
    const char* package; // where a missing peer comes from; empty for our own build
};

constexpr Subject ours { "Orvane Harmonic Enhancer (LV2)", "https://morlundaudio.com/plugins/orvane-harmonic-enhancer", "" };
constexpr Subject oursHigh { "Orvane, High quality (LV2)", "https://morlundaudio.com/plugins/orvane-harmonic-enhancer", "" };

constexpr Subject peers[] = {
    { "Calf Exciter", "http://calf.sourceforge.net/plugins/Exciter", "calf-plugins" },
    { "Calf Multiband Enhancer", "http://calf.sourceforge.net/plugins/MultibandEnhancer", "calf-plugins" },
};

struct Settings
{
    double sampleRate = 48000.0;
    uint32_t blockSize = 512;
    int rounds = 300;
    int turnBlocks = 20;          // blocks each plug-in processes per turn
    double warmUpSeconds = 1.0;   // of audio, per plug-in, before the first timed round
    double sourceSeconds = 5.0;   // length of the test signal, which the turns walk through in a loop
    std::string bundle = ORVANE_LV2_BUNDLE;
};

//==============================================================================
/** URI <-> URID mapping for the urid:map and urid:unmap features. */
class UridMap
{
public:
    UridMap()
    {
        mapData = { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
        unmapData = { this, [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*> (h)->unmap (id); } };
    }

    LV2_URID map (const char* uri)
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (const auto found = ids.find (uri); found != ids.end())
            return found->second;
        uris.emplace_back (uri);
        const auto id = (LV2_URID) uris.size();
        ids.emplace (uri, id);
        return id;
    }

    const char* unmap (LV2_URID id)
    {
        const std::lock_guard<std::mutex> guard (lock);
        return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
    }

    LV2_URID_Map mapData;
    LV2_URID_Unmap unmapData;

private:
    std::mutex lock;
    std::unordered_map<std::string, LV2_URID> ids;
    std::deque<std::string> uris; // index id - 1; a deque keeps the strings where they are
};

/** The features every plug-in gets: URID mapping, the block lengths and sample rate as options, and
    the promise that blocks never exceed the maximum. That is what JUCE's LV2 wrapper requires; the
    peers need less and ignore the rest. */
class HostFeatures
{
public:
    HostFeatures (const Settings& settings)
        : maxBlock ((int32_t) settings.blockSize), nominalBlock ((int32_t) settings.blockSize),
          sampleRate ((float) settings.sampleRate)
    {
        const auto intType = urids.map (LV2_ATOM__Int);
        options = {
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlock },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType, &nominalBlock },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (float), urids.map (LV2_ATOM__Float), &sampleRate },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };

        map = { LV2_URID__map, &urids.mapData };
        unmap = { LV2_URID__unmap, &urids.unmapData };
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        boundedBlock = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        list = { &map, &unmap, &optionsFeature, &boundedBlock, nullptr };
    }

    HostFeatures (const HostFeatures&) = delete;
    HostFeatures& operator= (const HostFeatures&) = delete;

    bool provides (const char* uri) const
    {
        return std::any_of (list.begin(), list.end() - 1, [uri] (const LV2_Feature* f) { return std::strcmp (f->URI, uri) == 0; });
    }

    UridMap urids;
    std::vector<const LV2_Feature*> list;

private:
    int32_t minBlock = 1, maxBlock, nominalBlock;
    float sampleRate;
    std::vector<LV2_Options_Option> options;
    LV2_Feature map, unmap, optionsFeature, boundedBlock;
};

struct NodeDeleter
{
    void operator() (LilvNode* node) const { lilv_node_free (node); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

std::string nodeText (const LilvNode* node)
{
    return node != nullptr ? lilv_node_as_string (node) : "?";
}

//==============================================================================
/** One instantiated, activated plug-in with every port connected: two audio inputs fed per block
    from the caller's signal, two audio outputs into buffers of its own, control inputs holding their
    defaults, control outputs into floats nobody reads, atom inputs carrying an empty sequence and
    atom outputs with room for what the plug-in writes. */
class PluginRunner
{
public:
    PluginRunner (LilvWorld* world, const LilvPlugin* plugin, HostFeatures& features, const Settings& settings)
    {
        LilvNodes* required = lilv_plugin_get_required_features (plugin);
        LILV_FOREACH (nodes, i, required)
        {
            const auto* uri = lilv_node_as_uri (lilv_nodes_get (required, i));
            if (! features.provides (uri))
                problem += std::string (problem.empty() ? "" : "; ") + "requires the feature " + uri + ", which this host lacks";
        }
        lilv_nodes_free (required);
        if (! problem.empty())
            return;

        const Node audioClass (lilv_new_uri (world, LV2_CORE__AudioPort));
        const Node controlClass (lilv_new_uri (world, LV2_CORE__ControlPort));
        const Node cvClass (lilv_new_uri (world, LV2_CORE__CVPort));
        const Node atomClass (lilv_new_uri (world, LV2_ATOM__AtomPort));
        const Node inputClass (lilv_new_uri (world, LV2_CORE__InputPort));
        const Node optional (lilv_new_uri (world, LV2_CORE__connectionOptional));
        const Node minimumSize (lilv_new_uri (world, LV2_RESIZE_PORT__minimumSize));

        sequenceType = features.urids.map (LV2_ATOM__Sequence);
        chunkType = features.urids.map (LV2_ATOM__Chunk);

        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        std::vector<float> minimum (numPorts), maximum (numPorts), defaults (numPorts);
        lilv_plugin_get_port_ranges_float (plugin, minimum.data(), maximum.data(), defaults.data());

        // Every buffer is sized before anything is connected, so no pointer handed out moves later.
        controls.resize (numPorts, 0.0f);
        std::vector<uint32_t> unconnectedCv;

        struct Connection
        {
            uint32_t index;
            void* buffer;
        };
        std::vector<Connection> connections;

        for (uint32_t index = 0; index < numPorts; ++index)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, index);
            const bool isInput = lilv_port_is_a (plugin, port, inputClass.get());
            const auto symbol = nodeText (lilv_port_get_symbol (plugin, port));

            if (lilv_port_is_a (plugin, port, audioClass.get()))
            {
                (isInput ? audioInputs : audioOutputs).push_back (index);
            }
            else if (lilv_port_is_a (plugin, port, controlClass.get()))
            {
                float value = defaults[index];
                if (! std::isfinite (value))
                    value = std::isfinite (minimum[index]) ? minimum[index] : 0.0f;
                controls[index] = value;
                connections.push_back ({ index, &controls[index] });
            }
            else if (lilv_port_is_a (plugin, port, cvClass.get()))
            {
                unconnectedCv.push_back (index);
            }
            else if (lilv_port_is_a (plugin, port, atomClass.get()))
            {
                size_t bytes = 32768;
                if (const Node size (lilv_port_get (plugin, port, minimumSize.get())); size != nullptr && lilv_node_is_int (size.get()))
                    bytes = std::max (bytes, (size_t) lilv_node_as_int (size.get()));
                auto& buffer = atomBuffers.emplace_back ((bytes + sizeof (uint64_t) - 1) / sizeof (uint64_t), 0); // 64-bit words keep atoms aligned
                (isInput ? atomInputs : atomOutputs).push_back (&buffer);
                connections.push_back ({ index, buffer.data() });
            }
            else if (! lilv_port_has_property (plugin, port, optional.get()))
            {
                problem = "has port " + symbol + " of a kind this host cannot connect";
                return;
            }
        }

        if (audioInputs.size() != 2 || audioOutputs.size() != 2)
        {
            problem = "is not a stereo effect (" + std::to_string (audioInputs.size()) + " audio inputs, "
                      + std::to_string (audioOutputs.size()) + " audio outputs)";
            return;
        }

        // Control-voltage ports get a steady zero.
        cvBuffers.assign (unconnectedCv.size(), std::vector<float> (settings.blockSize, 0.0f));
        for (size_t i = 0; i < unconnectedCv.size(); ++i)
            connections.push_back ({ unconnectedCv[i], cvBuffers[i].data() });

        outputs.assign (2, std::vector<float> (settings.blockSize, 0.0f));

        instance = lilv_plugin_instantiate (plugin, settings.sampleRate, features.list.data());
        if (instance == nullptr)
        {
            problem = "failed to instantiate";
            return;
        }

        for (const auto& c : connections)
            lilv_instance_connect_port (instance, c.index, c.buffer);
        for (size_t c = 0; c < 2; ++c)
            lilv_instance_connect_port (instance, audioOutputs[c], outputs[c].data());

        prepareAtomPorts();
        lilv_instance_activate (instance);
    }

    ~PluginRunner()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    PluginRunner (const PluginRunner&) = delete;
    PluginRunner& operator= (const PluginRunner&) = delete;

    bool isReady() const { return instance != nullptr && problem.empty(); }

    /** Switches our plug-in to High quality: its state block, saved through the state interface,
        comes back with the quality set. Returns false if the plug-in does not take it. */
    bool switchToHighQuality (HostFeatures& features, const std::string& pluginUri)
    {
        const auto* iface = static_cast<const LV2_State_Interface*> (
            lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        if (iface == nullptr)
            return false;

        struct Property
        {
            LV2_URID key, stringType;
            std::string text;
        } property { features.urids.map ((pluginUri + ":StateString").c_str()), features.urids.map (LV2_ATOM__String), {} };

        const auto store = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type,
                               uint32_t) -> LV2_State_Status {
            auto* p = static_cast<Property*> (handle);
            if (key == p->key && type == p->stringType)
                p->text.assign (static_cast<const char*> (value), size > 0 ? size - 1 : 0);
            return LV2_STATE_SUCCESS;
        };
        iface->save (lilv_instance_get_handle (instance), store, &property, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                     features.list.data());

        const auto block = orvane::hosttest::withHighQuality (orvane::hosttest::decodeStateText (property.text));
        if (block.empty())
            return false;
        property.text = orvane::hosttest::encodeStateText (block);

        const auto retrieve = [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                                  uint32_t* flags) -> const void* {
            auto* p = static_cast<Property*> (handle);
            if (key != p->key)
                return nullptr;
            *size = p->text.size() + 1;
            *type = p->stringType;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return p->text.c_str();
        };
        return iface->restore (lilv_instance_get_handle (instance), retrieve, &property, 0, features.list.data())
               == LV2_STATE_SUCCESS;
    }
    const std::string& getProblem() const { return problem; }

    /** Runs one block, reading the two input channels where they lie. */
    void run (const float* left, const float* right, uint32_t numFrames)
    {
        lilv_instance_connect_port (instance, audioInputs[0], const_cast<float*> (left));
        lilv_instance_connect_port (instance, audioInputs[1], const_cast<float*> (right));
        prepareAtomPorts();
        lilv_instance_run (instance, numFrames);
    }

    const std::vector<float>& output (size_t channel) const { return outputs[channel]; }

private:
    /** An empty sequence on each atom input, and each atom output's atom announcing the space the
        plug-in may fill, as a host sets them up before every run. */
    void prepareAtomPorts()
    {
        for (auto* buffer : atomInputs)
        {
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (buffer->data());
            sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
            sequence->atom.type = sequenceType;
            sequence->body.unit = 0;
            sequence->body.pad = 0;
        }
        for (auto* buffer : atomOutputs)
        {
            auto* atom = reinterpret_cast<LV2_Atom*> (buffer->data());
            atom->size = (uint32_t) (buffer->size() * sizeof (uint64_t) - sizeof (LV2_Atom));
            atom->type = chunkType;
        }
    }

    LilvInstance* instance = nullptr;
    std::string problem;

    std::vector<uint32_t> audioInputs, audioOutputs;
    std::vector<std::vector<float>> outputs, cvBuffers;
    std::vector<float> controls;
    std::deque<std::vector<uint64_t>> atomBuffers; // a deque: adding one never moves the others
    std::vector<std::vector<uint64_t>*> atomInputs, atomOutputs;
    LV2_URID sequenceType = 0, chunkType = 0;
};

//==============================================================================
/** The test signal, one channel: pink noise plus three steady sines, the whole at an RMS level of
    -12 dBFS and peaks below full scale. Each channel gets noise of its own and differently phased sines, so the two differ. */
std::vector<float> makeTestSignal (size_t numFrames, double sampleRate, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> white (-1.0f, 1.0f);

    // Three one-pole lowpasses spread over the audio band sum to a -3 dB per octave slope within
    // about half a decibel (coefficients from Paul Kellet's economy pink-noise filter).
    std::vector<double> noise (numFrames);
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, noisePower = 0.0;
    for (auto& sample : noise)
    {
        const double w = white (generator);
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        sample = b0 + b1 + b2 + w * 0.1848;
        noisePower += sample * sample;
    }
    // The noise's rare peaks beyond three times its RMS are cut there, which keeps the mix below
    // full scale without touching its spectrum audibly.
    const double noiseScale = 1.0 / std::sqrt (noisePower / (double) numFrames);
    constexpr double noiseLimit = 3.0;

    struct Tone
    {
        double frequency, amplitude;
    };
    constexpr Tone tones[] = { { 110.0, 0.8 }, { 1250.0, 0.5 }, { 6100.0, 0.3 } }; // relative to the noise's RMS of 1
    const double phase = 1.3 * seed;
    constexpr double twoPi = 6.283185307179586;

    std::vector<double> mix (numFrames);
    double power = 0.0;
    for (size_t i = 0; i < numFrames; ++i)
    {
        double value = std::clamp (noise[i] * noiseScale, -noiseLimit, noiseLimit);
        for (size_t t = 0; t < std::size (tones); ++t)
            value += tones[t].amplitude * std::sin (twoPi * tones[t].frequency * (double) i / sampleRate + phase * (double) (t + 1));
        mix[i] = value;
        power += value * value;
    }

    const double targetRms = std::pow (10.0, -12.0 / 20.0);
    const double scale = targetRms / std::sqrt (power / (double) numFrames);
    std::vector<float> signal (numFrames);
    for (size_t i = 0; i < numFrames; ++i)
        signal[i] = (float) (mix[i] * scale);
    return signal;
}

double decibels (double gain)
{
    return gain > 0.0 ? 20.0 * std::log10 (gain) : -INFINITY;
}

double threadCpuNanoseconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec * 1.0e9 + (double) now.tv_nsec;
}

double wallNanoseconds()
{
    return (double) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string loadAverages()
{
    std::ifstream file ("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return file ? one + " " + five + " " + fifteen : "unknown";
}

double percentile (std::vector<double> values, double fraction)
{
    std::sort (values.begin(), values.end());
    const double position = fraction * (double) (values.size() - 1);
    const auto below = (size_t) std::floor (position);
    const auto above = std::min (below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (position - (double) below);
}

/** A folder that stands in for the home folder while the benchmark runs: the plug-ins write their
    settings there and not into the user's, and lilv does not pick up plug-ins installed in ~/.lv2
    (an installed copy of our own would hide the build under test). */
class TemporaryHome
{
public:
    TemporaryHome()
    {
        auto pattern = (std::filesystem::temp_directory_path() / "orvane-bench-peers-XXXXXX").string();
        if (::mkdtemp (pattern.data()) != nullptr)
        {
            folder = pattern;
            ::setenv ("HOME", folder.c_str(), 1);
        }
    }

    ~TemporaryHome()
    {
        std::error_code ignored;
        if (! folder.empty())
            std::filesystem::remove_all (folder, ignored);
    }

private:
    std::string folder;
};

bool parseArguments (int argc, char** argv, Settings& settings)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h" || i + 1 >= argc)
            return false;

        const std::string value = argv[++i];
        if (option == "--rounds")
            settings.rounds = std::atoi (value.c_str());
        else if (option == "--turn-blocks")
            settings.turnBlocks = std::atoi (value.c_str());
        else if (option == "--block")
            settings.blockSize = (uint32_t) std::max (0, std::atoi (value.c_str()));
        else if (option == "--rate")
            settings.sampleRate = std::atof (value.c_str());
        else if (option == "--bundle")
            settings.bundle = value;
        else
            return false;
    }
    return settings.rounds > 0 && settings.turnBlocks > 0 && settings.blockSize > 0 && settings.blockSize <= 65536
           && settings.sampleRate >= 8000.0 && settings.sampleRate <= 768000.0;
}

struct Contender
{
    Subject subject;
    std::unique_ptr<PluginRunner> runner;
    std::vector<double> cpuPerFrame, wallPerFrame;
    double outputPower = 0.0;
    size_t outputSamples = 0;
    bool outputFinite = true;
};
} // namespace

int main (int argc, char** argv)
{
    Settings settings;
    if (! parseArguments (argc, argv, settings))
    {
        std::fprintf (stderr, "usage: %s [--rounds N] [--turn-blocks N] [--block N] [--rate HZ] [--bundle PATH]\n", argv[0]);
        return 2;
    }

    std::error_code error;
    const auto bundlePath = std::filesystem::canonical (settings.bundle, error);
    if (settings.bundle.empty() || error || ! std::filesystem::is_directory (bundlePath))
    {
        std::fprintf (stderr, "Our LV2 bundle was not found at '%s'; build the target OrvaneHarmonicEnhancer_LV2 first.\n",
                      settings.bundle.c_str());
        return 1;
    }

    TemporaryHome home;
    HostFeatures features (settings);

    // Declared before everything made from it, so it goes last.
    const std::unique_ptr<LilvWorld, void (*) (LilvWorld*)> worldOwner (lilv_world_new(), lilv_world_free);
    auto* world = worldOwner.get();
    lilv_world_load_all (world); // the system's plug-ins (LV2_PATH, or lilv's default folders)
    const Node bundleUri (lilv_new_file_uri (world, nullptr, (bundlePath.string() + "/").c_str()));
    lilv_world_load_bundle (world, bundleUri.get());
    const auto* allPlugins = lilv_world_get_all_plugins (world);

    std::vector<Contender> contenders;
    std::vector<std::string> missing;
    bool oursReady = false;

    auto consider = [&] (const Subject& subject)
    {
        const Node uri (lilv_new_uri (world, subject.uri));
        const auto* plugin = lilv_plugins_get_by_uri (allPlugins, uri.get());
        if (plugin == nullptr)
        {
            missing.push_back (std::string (subject.name) + " <" + subject.uri + "> is not installed"
                               + (*subject.package != 0 ? std::string (" (Debian package ") + subject.package + ")" : std::string()));
            return;
        }

        if (&subject == &ours || &subject == &oursHigh)
        {
            // Another copy with the same URI (LV2_PATH pointing at an install, say) must not stand in
            // for the build under test.
            const auto* measured = lilv_plugin_get_bundle_uri (plugin);
            if (! lilv_node_equals (measured, bundleUri.get()))
            {
                missing.push_back (std::string (subject.name) + ": lilv chose the copy in " + nodeText (measured)
                                   + " instead of " + nodeText (bundleUri.get()) + "; remove that copy from LV2_PATH");
                return;
            }
        }

        auto runner = std::make_unique<PluginRunner> (world, plugin, features, settings);
        if (! runner->isReady())
        {
            missing.push_back (std::string (subject.name) + " " + runner->getProblem());
            return;
        }
        if (&subject == &oursHigh && ! runner->switchToHighQuality (features, subject.uri))
        {
            missing.push_back (std::string (subject.name) + ": the plug-in did not take the state with High quality");
            return;
        }
        oursReady = oursReady || &subject == &ours;
        auto& contender = contenders.emplace_back();
        contender.subject = subject;
        contender.runner = std::move (runner);
    };

    consider (ours);
    consider (oursHigh);
    for (const auto& peer : peers)
        consider (peer);

    // Seconds of signal, so the turns walk through changing material as in a session instead of
    // replaying one block; the plug-ins read it where it lies.
    const auto block = settings.blockSize;
    const auto sourceBlocks = std::max<size_t> ((size_t) (settings.sourceSeconds * settings.sampleRate / block), (size_t) settings.turnBlocks);
    const auto sourceFrames = sourceBlocks * block;
    const auto left = makeTestSignal (sourceFrames, settings.sampleRate, 1);
    const auto right = makeTestSignal (sourceFrames, settings.sampleRate, 2);
    double peak = 0.0;
    for (size_t i = 0; i < sourceFrames; ++i)
        peak = std::max ({ peak, (double) std::abs (left[i]), (double) std::abs (right[i]) });

    std::printf ("Side-by-side LV2 benchmark: %.0f Hz, blocks of %u frames, stereo\n", settings.sampleRate, block);
    std::printf ("Input: pink noise + sines at 110, 1250 and 6100 Hz, RMS -12.0 dBFS, peak %.1f dBFS\n", decibels (peak));
    std::printf ("Turns: %d rounds, each plug-in processing %d blocks (%.0f ms of audio) per turn, in the order of the table\n",
                 settings.rounds, settings.turnBlocks, 1000.0 * settings.turnBlocks * block / settings.sampleRate);
    std::printf ("Our build: %s\n", bundlePath.c_str());
    std::printf ("Load averages (1, 5, 15 min) before: %s\n", loadAverages().c_str());

    size_t position = 0; // in blocks; all plug-ins of a round process the same stretch of signal
    auto runBlocks = [&] (Contender& contender, size_t start, size_t numBlocks)
    {
        for (size_t b = 0; b < numBlocks; ++b)
        {
            const auto offset = ((start + b) % sourceBlocks) * block;
            contender.runner->run (left.data() + offset, right.data() + offset, block);
        }
    };

    if (oursReady)
    {
        const auto warmUpBlocks = (size_t) std::ceil (settings.warmUpSeconds * settings.sampleRate / block);
        for (auto& contender : contenders)
            runBlocks (contender, 0, warmUpBlocks);

        for (int round = 0; round < settings.rounds; ++round)
        {
            for (auto& contender : contenders)
            {
                const double wallStart = wallNanoseconds();
                const double cpuStart = threadCpuNanoseconds();
                runBlocks (contender, position, (size_t) settings.turnBlocks);
                const double cpuEnd = threadCpuNanoseconds();
                const double wallEnd = wallNanoseconds();

                const double frames = (double) settings.turnBlocks * block;
                contender.cpuPerFrame.push_back ((cpuEnd - cpuStart) / frames);
                contender.wallPerFrame.push_back ((wallEnd - wallStart) / frames);

                // The last block's output shows the plug-in really processed the signal.
                for (size_t c = 0; c < 2; ++c)
                    for (const float sample : contender.runner->output (c))
                    {
                        contender.outputFinite = contender.outputFinite && std::isfinite (sample);
                        contender.outputPower += (double) sample * sample;
                        ++contender.outputSamples;
                    }
            }
            position = (position + (size_t) settings.turnBlocks) % sourceBlocks;
        }
    }

    std::printf ("Load averages (1, 5, 15 min) after:  %s\n\n", loadAverages().c_str());

    int status = 0;
    if (oursReady)
    {
        const double oursMedian = percentile (contenders.front().cpuPerFrame, 0.5);
        std::printf ("%-32s %10s %17s %9s %11s %8s %12s\n", "plug-in", "ns/frame", "p10-p90", "wall", "x realtime", "x ours", "output RMS");
        for (const auto& contender : contenders)
        {
            const double median = percentile (contender.cpuPerFrame, 0.5);
            char spread[40];
            std::snprintf (spread, sizeof (spread), "%.1f-%.1f", percentile (contender.cpuPerFrame, 0.1), percentile (contender.cpuPerFrame, 0.9));
            char level[24];
            if (contender.outputFinite)
                std::snprintf (level, sizeof (level), "%.1f dBFS", decibels (std::sqrt (contender.outputPower / (double) std::max<size_t> (contender.outputSamples, 1))));
            else
                std::snprintf (level, sizeof (level), "NOT FINITE");

            std::printf ("%-32s %10.1f %17s %9.1f %11.0f %8.2f %12s\n", contender.subject.name, median, spread,
                         percentile (contender.wallPerFrame, 0.5), 1.0e9 / (median * settings.sampleRate), median / oursMedian, level);
        }
        std::printf ("\nx ours: the plug-in's median cost per frame divided by ours (above 1: ours is that many times faster).\n");
    }
    else
    {
        status = 1;
    }

    if (! missing.empty())
    {
        std::printf ("\nNot measured:\n");
        for (const auto& line : missing)
            std::printf ("  %s\n", line.c_str());
        if (std::any_of (std::begin (peers), std::end (peers), [&] (const Subject& peer) {
                return std::none_of (contenders.begin(), contenders.end(), [&] (const Contender& c) { return std::strcmp (c.subject.uri, peer.uri) == 0; });
            }))
            std::printf ("  (scripts/bench-peers installs the peers and runs this benchmark)\n");
    }
    std::fflush (stdout);
    if (! oursReady)
        std::fprintf (stderr, "\nOur plug-in could not be measured; nothing to compare against.\n");
    return status;
}
