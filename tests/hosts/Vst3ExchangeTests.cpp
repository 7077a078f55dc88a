// Sessions moved between computers: what the VST3 built for one system saves, the VST3 built for the
// other reopens, and saving it again there gives the same bytes. The same program is built for Linux
// and for Windows; scripts/test's Windows stage runs these tests three times: the Linux program writes
// its sessions (ORVANE_EXCHANGE_WRITE names the folder), the Windows program under wine reads those
// (ORVANE_EXCHANGE_READ) and writes its own, and the Linux program reads the Windows ones. Without
// the variables there is nothing to exchange and the tests are left out of the main suite.

#include "ProcessingCases.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

using namespace orvane::hosttest;
using namespace orvane::vst3host;

namespace
{
struct ExchangeCase
{
    std::string name;
    std::vector<Setting> settings;
    bool highQuality;
};

const std::vector<ExchangeCase>& exchangeCases()
{
    static const std::vector<ExchangeCase> cases{
        {"defaults", {}, false},
        {"session", fixture::sessionSettings(), false},
        {"every-control-at-the-top", everyControlAtItsExtreme (100.0f, 18.0f), false},
        {"every-control-at-the-bottom",
         {{"power", 0.0f}, {"mode", 0.0f}, {"amount", 0.0f}, {"warmth", 0.0f}, {"presence", 0.0f},
          {"edge", 0.0f}, {"air", 0.0f}, {"mix", 0.0f}, {"output", -18.0f}},
         false},
        {"session-in-high-quality", fixture::sessionSettings(), true},
    };
    return cases;
}

constexpr double exchangeRate = 48000.0;

std::filesystem::path folderFromEnvironment (const char* variable)
{
    const char* value = std::getenv (variable);
    return value != nullptr ? std::filesystem::path (value) : std::filesystem::path();
}

std::filesystem::path stateFile (const std::filesystem::path& folder, const ExchangeCase& c)
{
    return folder / (c.name + ".vst3state");
}

/** What a host shows and stores of each parameter, one line each: the number its automation is
    stored under, the name, the texts at both ends of the range, the steps and the default. */
std::string parameterTable (juce::AudioPluginInstance& plugin)
{
    std::string table;
    for (int i = 0; i < (int)expectedParameters().size(); ++i)
    {
        auto* parameter = plugin.getHostedParameter (i);
        char defaultValue[32];
        std::snprintf (defaultValue, sizeof (defaultValue), "%.9g", (double)parameter->getDefaultValue());
        table += (parameter->getParameterID() + " | " + parameter->getName (64) + " | " +
                  parameter->getText (0.0f, 32) + " | " + parameter->getText (1.0f, 32) + " | " +
                  juce::String (parameter->getNumSteps()) + " | " + juce::String (defaultValue) + "\n")
                     .toStdString();
    }
    return table;
}

void writeFile (const std::filesystem::path& file, const void* data, size_t size)
{
    std::ofstream out (file, std::ios::binary | std::ios::trunc);
    out.write (static_cast<const char*> (data), (std::streamsize)size);
    ASSERT_TRUE (out.good()) << "could not write " << file.string();
}
} // namespace

TEST (Vst3Exchange, SavesSessionsForTheOtherSystem)
{
    const auto folder = folderFromEnvironment ("ORVANE_EXCHANGE_WRITE");
    if (folder.empty())
        GTEST_SKIP() << "ORVANE_EXCHANGE_WRITE names no folder";
    std::filesystem::create_directories (folder);

    for (const auto& c : exchangeCases())
    {
        SCOPED_TRACE (c.name);
        Instance plugin (exchangeRate, 512);
        ASSERT_TRUE (plugin.isValid());

        applySettings (plugin, c.settings);
        if (c.highQuality)
            plugin.restoreHostState (hostStateFor (withHighQuality (plugin.pluginStateBlock())));
        settle (plugin, exchangeRate, 512);

        const auto state = plugin.hostState();
        const auto document = stateBlockText (pluginStateBlockOf (state));
        ASSERT_FALSE (document.empty()) << "the host state carries no state block of the plug-in";
        for (const auto& s : c.settings)
            EXPECT_NEAR (documentValue (document, s.id), s.value, 1.0e-4f) << s.id;
        EXPECT_EQ (rootElement (document).find ("processingQuality=\"high\"") != std::string::npos, c.highQuality);

        writeFile (stateFile (folder, c), state.data(), state.size());
    }

    auto plugin = loadPlugin (exchangeRate, 512);
    ASSERT_NE (plugin, nullptr);
    const auto table = parameterTable (*plugin);
    writeFile (folder / "parameters.txt", table.data(), table.size());
}

TEST (Vst3Exchange, ReopensTheOtherSystemsSessionsAndSavesTheSameBytes)
{
    const auto folder = folderFromEnvironment ("ORVANE_EXCHANGE_READ");
    if (folder.empty())
        GTEST_SKIP() << "ORVANE_EXCHANGE_READ names no folder";

    for (const auto& c : exchangeCases())
    {
        SCOPED_TRACE (c.name);
        const auto saved = readBytes (stateFile (folder, c));
        const auto document = stateBlockText (pluginStateBlockOf (saved));
        ASSERT_FALSE (document.empty()) << stateFile (folder, c).string() << " missing or holds no state block";

        Instance plugin (exchangeRate, 512);
        ASSERT_TRUE (plugin.isValid());
        plugin.restoreHostState (saved);

        // The wrapper tells the host of a new latency from the message loop.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_EQ (plugin.get().getLatencySamples() > 0, c.highQuality);

        for (size_t i = 0; i < expectedParameters().size(); ++i)
        {
            const auto& p = expectedParameters()[i];
            EXPECT_NEAR (toOwnUnits (p, plugin.get().getParameters()[(int)i]->getValue()),
                         documentValue (document, p.id), 1.0e-3f)
                << p.id;
        }

        const auto again = plugin.hostState();
        EXPECT_EQ (again, saved) << "saved again: " << stateBlockText (pluginStateBlockOf (again))
                                 << "\nas opened: " << document;
    }

    // Automation and the host's display of the parameters carry over too.
    const auto otherTable = readBytes (folder / "parameters.txt");
    auto plugin = loadPlugin (exchangeRate, 512);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (std::string (otherTable.begin(), otherTable.end()), parameterTable (*plugin));
}
