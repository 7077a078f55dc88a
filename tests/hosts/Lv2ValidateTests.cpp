// The bundle's Turtle files checked by lv2_validate against the schemas that LV2 itself publishes.
//
// JUCE's LV2 wrapper writes the bundle, and a few of the statements it always writes are rejected
// by the schemas. Those, and only those, are accepted below, each with the reason it cannot be
// removed from here; any other finding fails the test.

#include "Lv2Host.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <regex>
#include <sstream>

namespace
{
struct Finding
{
    std::string message;
    std::vector<std::string> statement; // subject, predicate, object as the validator prints them
};

struct KnownWrapperFinding
{
    const char* message;
    const char* subject; // a regular expression; blank nodes get a new name on every run
    const char* predicate;
    const char* object;
    const char* reason;
};

const std::string plugin = orvane::lv2host::pluginUri;

// clang-format off
const KnownWrapperFinding knownWrapperFindings[] {
    { "Subject not in domain <http://usefulinc.com/ns/doap#Project>",
      "https://morlundaudio\\.com/plugins/orvane-harmonic-enhancer", "http://usefulinc.com/ns/doap#maintainer", "b[0-9]+",
      "JUCE describes the maker with doap:maintainer directly on the lv2:Plugin, which the schemas do not make a doap:Project" },
    { "Subject not in domain <http://usefulinc.com/ns/doap#Project>",
      "https://morlundaudio\\.com/plugins/orvane-harmonic-enhancer", "http://usefulinc.com/ns/doap#release", "b[0-9]+",
      "JUCE writes the version as doap:release directly on the lv2:Plugin, likewise" },
    { "Object not in range <http://lv2plug.in/ns/lv2core#ExtensionData>",
      "https://morlundaudio\\.com/plugins/orvane-harmonic-enhancer:UI", "http://lv2plug.in/ns/lv2core#extensionData",
      "http://lv2plug.in/ns/extensions/ui#noUserResize",
      "JUCE always lists ui:noUserResize, a feature, among the editor's extension data" },
    { "Object not in range <http://lv2plug.in/ns/lv2core#Feature>",
      "https://morlundaudio\\.com/plugins/orvane-harmonic-enhancer:UI", "http://lv2plug.in/ns/lv2core#optionalFeature",
      "http://lv2plug.in/ns/ext/options#interface",
      "JUCE always lists opts:interface, an extension data interface, among the editor's optional features" },
    { "Use of undefined property",
      "b[0-9]+", "https://morlundaudio\\.com/plugins/orvane-harmonic-enhancer:Program", "0",
      "JUCE writes one preset per program, keyed by its own undeclared Program property; the plug-in has exactly one "
      "program, and JUCE requires at least one, so the preset cannot be avoided" },
    { "Property <https://morlundaudio.com/plugins/orvane-harmonic-enhancer:Program> has no label",
      "b[0-9]+", "https://morlundaudio\\.com/plugins/orvane-harmonic-enhancer:Program", "0",
      "the same Program property of JUCE's preset" },
    { "Subject not in domain <http://lv2plug.in/ns/lv2core#Port>",
      "https://morlundaudio\\.com/plugins/orvane-harmonic-enhancer:(power|mode)", "http://lv2plug.in/ns/lv2core#portProperty",
      "http://lv2plug.in/ns/lv2core#enumeration",
      "JUCE marks a discrete parameter as lv2:enumeration with a port property, although patch parameters are not "
      "ports; the power switch and the two-way character choice are discrete by design" },
    { "Subject not in domain <http://lv2plug.in/ns/lv2core#Port>",
      "https://morlundaudio\\.com/plugins/orvane-harmonic-enhancer:power", "http://lv2plug.in/ns/lv2core#portProperty",
      "http://lv2plug.in/ns/lv2core#toggled",
      "JUCE marks a switch parameter as lv2:toggled in the same way" },
};
// clang-format on

bool matches (const KnownWrapperFinding& known, const Finding& f)
{
    if (f.message != known.message || f.statement.size() != 3)
        return false;

    return std::regex_match (f.statement[0], std::regex (known.subject)) &&
           std::regex_match (f.statement[1], std::regex (known.predicate)) &&
           std::regex_match (f.statement[2], std::regex (known.object));
}

std::string runCommand (const std::string& command, int& status)
{
    std::string output;
    FILE* pipe = ::popen ((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
    {
        status = -1;
        return output;
    }

    std::array<char, 4096> chunk;
    while (const auto n = std::fread (chunk.data(), 1, chunk.size(), pipe))
        output.append (chunk.data(), n);

    status = ::pclose (pipe);
    return output;
}

/** The validator prints each error as "error: message" followed by the offending statement, one
    term per indented line. */
std::vector<Finding> parseFindings (const std::string& output)
{
    std::vector<Finding> findings;
    std::istringstream lines (output);
    std::string line;
    bool inFinding = false;

    while (std::getline (lines, line))
    {
        if (line.rfind ("error: ", 0) == 0)
        {
            findings.push_back ({line.substr (7), {}});
            inFinding = true;
        }
        else if (inFinding && !line.empty() && (line[0] == ' ' || line[0] == '\t'))
        {
            const auto first = line.find_first_not_of (" \t");
            if (first != std::string::npos)
                findings.back().statement.push_back (line.substr (first));
        }
        else if (!line.empty())
        {
            inFinding = false;
        }
    }
    return findings;
}

std::string describe (const Finding& f)
{
    std::string text = f.message;
    for (auto& term : f.statement)
        text += "\n    " + term;
    return text;
}
} // namespace

TEST (Lv2Validate, TheBundleBreaksNoRuleOfTheSchemasBeyondJucesKnownStatements)
{
    const std::filesystem::path bundle (ORVANE_LV2_BUNDLE);

    // lv2_validate passes its arguments on unquoted, and the bundle's folder name has spaces in it:
    // run it inside the bundle with plain file names, or it skips the files and reports no error.
    std::string command = "cd '" + bundle.string() + "' && lv2_validate";
    int numFiles = 0;

    for (const auto* name : {"manifest.ttl", "dsp.ttl", "ui.ttl"})
    {
        if (std::filesystem::exists (bundle / name))
        {
            command += std::string (" ") + name;
            ++numFiles;
        }
    }
    ASSERT_GE (numFiles, 2) << "the bundle at " << bundle << " lacks its manifest or description";

    int status = 0;
    const auto output = runCommand (command, status);

    // The validator ends with its own count; without it, it did not run (missing sord_validate,
    // for example), and no finding is not the same as no error.
    std::smatch summary;
    ASSERT_TRUE (
        std::regex_search (output, summary, std::regex ("Found ([0-9]+) errors? among ([0-9]+) files")))
        << "lv2_validate did not report a result:\n"
        << output;

    for (const auto* name : {"manifest.ttl", "dsp.ttl", "ui.ttl"})
        EXPECT_EQ (output.find (std::string ("Skipping file ") + name), std::string::npos)
            << "lv2_validate did not read " << name << ":\n"
            << output;

    const auto findings = parseFindings (output);
    EXPECT_EQ (std::stoi (summary[1]), (int)findings.size()) << "unparsed validator output:\n" << output;

    std::vector<bool> knownSeen (std::size (knownWrapperFindings), false);

    for (const auto& f : findings)
    {
        bool known = false;
        for (size_t i = 0; i < std::size (knownWrapperFindings); ++i)
        {
            if (matches (knownWrapperFindings[i], f))
            {
                known = true;
                knownSeen[i] = true;
            }
        }
        EXPECT_TRUE (known) << "lv2_validate rejects:\n" << describe (f);
    }

    // A newer JUCE may stop writing some of these; say so, so the list can shrink.
    for (size_t i = 0; i < knownSeen.size(); ++i)
        if (!knownSeen[i])
            std::cout << "note: no longer reported by lv2_validate: " << knownWrapperFindings[i].message
                      << " (" << knownWrapperFindings[i].predicate << ")\n";

    std::cout << "lv2_validate: " << findings.size() << " findings in " << summary[2] << " files checked\n";
}
