/*
 * Turns a probe snapshot into readable scenario results and prints them as text. describe copies
 * the snapshot's counters, names each site's place and up to 48 stack frames, marks the frames in
 * the watched library, and sorts the sites into a fixed order. forbiddenSummary and formatReport
 * then work only from those stored names and flags, so naming must happen in describe while the
 * library is still loaded as recorded. formatReport writes three sections: a verdict with merged
 * rows per scenario, the plug-in's locks site by site, and the first stack of each kind and
 * function.
 */
#include "AudioThreadReport.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

namespace orvane::realtime
{
namespace
{
// Each first stack prints at most this many frames; the rest are only counted in a "... N more"
// line.
constexpr size_t framesShown = 16;

std::string fixed (double value, int decimals)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.*f", decimals, value);
    return text;
}

std::string padded (const std::string& text, size_t width)
{
    // Text at or over the width still gets one trailing space so columns never run together;
    // "format" padded to 7 gets one space, and a 30-character scenario name gets one.
    return text.size() >= width ? text + " " : text + std::string (width - text.size(), ' ');
}

std::string rightAligned (const std::string& text, size_t width)
{
    // Same rule on the left: an over-wide value keeps one leading space as a column separator.
    return text.size() >= width ? " " + text : std::string (width - text.size(), ' ') + text;
}

const char* ownerName (const Site& s)
{
    return s.inPlugin ? "plug-in" : "host";
}

const char* phaseName (const Site& s)
{
    return s.inFirstBlock ? "first block" : "later";
}

/** The first frames of the plug-in in a stack, innermost first. */
std::vector<std::string> pluginFrames (const NamedSite& named, size_t limit)
{
    std::vector<std::string> frames;
    // Stops as soon as limit plug-in frames are found; frames and inPluginFrame have equal length
    // because describe pushes one entry to each per frame.
    for (size_t i = 0; i < named.frames.size() && frames.size() < limit; ++i)
        if (named.inPluginFrame[i])
            frames.push_back (named.frames[i]);
    return frames;
}
} // namespace

ScenarioResult describe (const std::string& format, const std::string& scenario, const Snapshot& snapshot,
                         uint64_t parameterChanges)
{
    ScenarioResult result;
    result.format = format;
    result.scenario = scenario;
    result.blocks = snapshot.sections;
    result.firstBlocks = snapshot.firstSections;
    result.parameterChanges = parameterChanges;
    result.forbiddenInPlugin = snapshot.forbiddenInPlugin;
    result.sitesDropped = snapshot.sitesDropped;

    for (const auto& site : snapshot.sites)
    {
        NamedSite named{site, describeFrame (site.place), {}, {}};
        // Only the innermost 48 frames of a recorded stack are named; deeper frames are dropped.
        for (size_t i = 0; i < site.stack.size() && i < 48; ++i)
        {
            named.frames.push_back (describeFrame (site.stack[i]));
            named.inPluginFrame.push_back (isInWatchedLibrary (site.stack[i]));
        }
        result.sites.push_back (std::move (named));
    }

    // The same order every run: plug-in first, later blocks first, then by kind, function and count.
    std::sort (result.sites.begin(), result.sites.end(),
               [] (const NamedSite& a, const NamedSite& b)
               {
                   // !inPlugin and inFirstBlock sort false first, giving plug-in before host and
                   // later blocks before first blocks; ~count turns a larger count into a smaller
                   // key, so busier sites come first within one function, and placeName breaks
                   // remaining ties.
                   return std::make_tuple (!a.site.inPlugin, a.site.inFirstBlock, (int)a.site.kind, a.site.function,
                                           ~a.site.count, a.placeName)
                          < std::make_tuple (!b.site.inPlugin, b.site.inFirstBlock, (int)b.site.kind, b.site.function,
                                             ~b.site.count, b.placeName);
               });
    return result;
}

std::string forbiddenSummary (const ScenarioResult& result)
{
    std::ostringstream out;
    for (const auto& named : result.sites)
    {
        const auto& s = named.site;
        // Only plug-in events of a forbidden kind after the thread's first block are listed;
        // first-block and host events are skipped.
        if (!s.inPlugin || s.inFirstBlock || !isForbidden (s.kind))
            continue;

        out << "  " << kindName (s.kind) << " " << s.function << " x" << s.count << " at " << named.placeName << "\n";
        for (const auto& frame : pluginFrames (named, 3))
            out << "      in " << frame << "\n";
    }
    return out.str();
}

std::string formatReport (const std::vector<ScenarioResult>& results)
{
    std::ostringstream out;
    out << "Real-time check of the audio thread: what the thread that calls the plug-in's process did\n"
           "inside that call. Failing: any alloc, free or syscall with a plug-in frame on the stack after\n"
           "the thread's first block. Listed only: locks, waits, sleeps; host events; first blocks.\n\n";

    // Per scenario: the verdict, then one row per owner, phase, kind and function.
    out << padded ("scenario", 26) << padded ("format", 7) << padded ("owner", 8) << padded ("phase", 12)
        << padded ("kind", 8) << padded ("function", 26) << rightAligned ("count", 8) << rightAligned ("/block", 10)
        << rightAligned ("/change", 10) << rightAligned ("longest us", 12) << "\n";
    out << std::string (127, '-') << "\n";

    for (const auto& r : results)
    {
        // The divisor for later-phase rows; for example 200 blocks with 1 first block gives 199.
        const auto laterBlocks = r.blocks - r.firstBlocks;
        out << padded (r.scenario, 26) << padded (r.format, 7)
            << (r.forbiddenInPlugin == 0 ? "PASS" : "FAIL: " + std::to_string (r.forbiddenInPlugin) + " forbidden")
            << "   blocks " << r.blocks << " (first " << r.firstBlocks << "), parameter changes " << r.parameterChanges
            << (r.sitesDropped > 0 ? ", events not kept: " + std::to_string (r.sitesDropped) : "") << "\n";

        struct Row
        {
            uint64_t count = 0, longest = 0;
        };
        // Sites that share owner, phase, kind and function but differ in place merge into one row:
        // counts are summed and the longest wait is the maximum. The !inPlugin key puts plug-in
        // rows before host rows in map order.
        std::map<std::tuple<bool, bool, int, std::string>, Row> rows;
        for (const auto& named : r.sites)
        {
            const auto& s = named.site;
            auto& row = rows[{!s.inPlugin, s.inFirstBlock, (int)s.kind, s.function}];
            row.count += s.count;
            row.longest = std::max (row.longest, s.longestWaitNs);
        }

        for (const auto& [key, row] : rows)
        {
            const auto& [isHost, inFirstBlock, kind, function] = key;
            // Per-block rates divide by the blocks of the row's own phase, and print "-" when that
            // phase had no blocks.
            const auto blocks = inFirstBlock ? r.firstBlocks : laterBlocks;
            // The per-change rate appears only for later-block rows and only when the scenario
            // made parameter changes; the longest wait is stored in nanoseconds and printed in
            // microseconds with one decimal.
            out << padded ("", 26) << padded (r.format, 7) << padded (isHost ? "host" : "plug-in", 8)
                << padded (inFirstBlock ? "first block" : "later", 12) << padded (kindName ((Kind)kind), 8)
                << padded (function, 26) << rightAligned (std::to_string (row.count), 8)
                << rightAligned (blocks > 0 ? fixed ((double)row.count / (double)blocks, 3) : "-", 10)
                << rightAligned (!inFirstBlock && r.parameterChanges > 0
                                     ? fixed ((double)row.count / (double)r.parameterChanges, 3)
                                     : "-",
                                 10)
                << rightAligned (fixed ((double)row.longest / 1000.0, 1), 12) << "\n";
        }
        if (rows.empty())
            out << padded ("", 26) << padded (r.format, 7) << "no events\n";
    }

    // The plug-in's locks, each place on its own.
    out << "\nLocks taken inside the plug-in (place = innermost plug-in frame)\n";
    out << padded ("scenario", 26) << padded ("format", 7) << padded ("phase", 12) << padded ("function", 24)
        << rightAligned ("count", 8) << rightAligned ("/block", 10) << rightAligned ("longest us", 12) << "  place\n";
    out << std::string (127, '-') << "\n";
    bool anyLock = false;
    for (const auto& r : results)
    {
        for (const auto& named : r.sites)
        {
            const auto& s = named.site;
            // Unlike the first section, lock sites are not merged here, so each place where the
            // plug-in locked gets its own line.
            if (!s.inPlugin || s.kind != Kind::lock)
                continue;
            anyLock = true;
            const auto blocks = s.inFirstBlock ? r.firstBlocks : r.blocks - r.firstBlocks;
            out << padded (r.scenario, 26) << padded (r.format, 7) << padded (phaseName (s), 12)
                << padded (s.function, 24) << rightAligned (std::to_string (s.count), 8)
                << rightAligned (blocks > 0 ? fixed ((double)s.count / (double)blocks, 3) : "-", 10)
                << rightAligned (fixed ((double)s.longestWaitNs / 1000.0, 1), 12) << "  " << named.placeName << "\n";
        }
    }
    if (!anyLock)
        out << "(none)\n";

    // The first stack of each kind and function, per format and owner, from the first scenario
    // that recorded it. Frames of the plug-in are marked with '*'.
    out << "\nFirst stack of each kind and function (innermost first; * = frame in the plug-in)\n";
    std::set<std::tuple<std::string, bool, bool, int, std::string>> shown;
    for (const auto& r : results)
    {
        for (const auto& named : r.sites)
        {
            const auto& s = named.site;
            // insert returns false for a key already printed. Because results and their sites are
            // walked in order, the stack shown comes from the first scenario that recorded the
            // key, and from that scenario's first site in describe's sort order.
            if (!shown.insert ({r.format, s.inPlugin, s.inFirstBlock, (int)s.kind, s.function}).second)
                continue;

            out << "\n[" << r.format << ", " << ownerName (s) << ", " << phaseName (s) << "] " << kindName (s.kind)
                << " " << s.function << ", first in scenario " << r.scenario << "\n";
            for (size_t i = 0; i < named.frames.size() && i < framesShown; ++i)
                out << (named.inPluginFrame[i] ? "  * " : "    ") << named.frames[i] << "\n";
            // For example, a 20-frame stack prints 16 frames followed by "... 4 more".
            if (named.frames.size() > framesShown)
                out << "    ... " << named.frames.size() - framesShown << " more\n";
        }
    }
    return out.str();
}
} // namespace orvane::realtime
