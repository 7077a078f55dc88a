#pragma once

// What one scenario of the audio-thread check recorded, and the table of the whole run.

#include "RealtimeProbe.h"

#include <string>
#include <vector>

namespace orvane::realtime
{
/** A recorded site with its stack made readable; inPluginFrame marks the frames of the plug-in. */
struct NamedSite
{
    Site site;
    std::string placeName;
    std::vector<std::string> frames;
    std::vector<bool> inPluginFrame;
};

struct ScenarioResult
{
    std::string format, scenario;
    uint64_t blocks = 0, firstBlocks = 0, parameterChanges = 0;
    uint64_t forbiddenInPlugin = 0, sitesDropped = 0;
    std::vector<NamedSite> sites;
};

/** Names the snapshot's places and stacks. Call before the watched library changes. */
ScenarioResult describe (const std::string& format, const std::string& scenario, const Snapshot& snapshot,
                         uint64_t parameterChanges);

/** The forbidden events of the plug-in after a thread's first block, one line each with the top
    frames in the plug-in: what a failing scenario prints. */
std::string forbiddenSummary (const ScenarioResult& result);

/** The table of the run: per scenario and kind the counts, per block and per parameter change,
    the longest wait; the first stack of each kind and function; the plug-in's locks. */
std::string formatReport (const std::vector<ScenarioResult>& results);
} // namespace orvane::realtime
