// What a validator tries, on the VST3 build through JUCE's VST3 hosting.

#include "StressCases.h"
#include "Vst3Host.h"

using namespace orvane::hosttest;

namespace
{
// Lets the shared stress cases create, re-prepare, save and restore the VST3 build, each case
// taking it as its template argument.
struct Vst3Adapter
{
    using Instance = orvane::vst3host::Instance;

    static std::unique_ptr<Instance> create (double sampleRate, uint32_t maxBlockLength)
    {
        auto instance = std::make_unique<Instance> (sampleRate, maxBlockLength);
        // A bundle that fails to load gives the stress case null in place of an instance that
        // cannot process.
        return instance->isValid() ? std::move (instance) : nullptr;
    }

    static void changeSampleRate (std::unique_ptr<Instance>& instance, double sampleRate,
                                  uint32_t maxBlockLength)
    {
        // Re-prepares the same instance in place, so the pointer passed in is left unchanged.
        instance->prepare (sampleRate, maxBlockLength);
    }

    // The whole host state, with the plug-in's block wrapped in it; pluginStateBlock below gives
    // the block alone.
    static std::vector<uint8_t> saveState (Instance& instance) { return instance.hostState(); }

    static void restoreState (Instance& instance, const std::vector<uint8_t>& bytes)
    {
        instance.restoreHostState (bytes);
    }

    static std::vector<uint8_t> pluginStateBlock (Instance& instance) { return instance.pluginStateBlock(); }
};
} // namespace

TEST (Vst3Stress, ThirtyTwoInstancesProcessingAtOnceEachSoundLikeOneAlone)
{
    stress::manyInstancesProcessingAtOnce<Vst3Adapter>();
}

TEST (Vst3Stress, BlockSizesFromOneTo4096DoNotChangeTheSound)
{
    stress::blockSizesDoNotChangeTheSound<Vst3Adapter>();
}

TEST (Vst3Stress, ABurstFadingIntoSilenceLeavesNoDenormals)
{
    stress::burstThenSilenceLeavesNoDenormals<Vst3Adapter>();
}

TEST (Vst3Stress, AutomationFromAnotherThreadKeepsTheOutputFiniteAndLandsExactly)
{
    stress::automationFromAnotherThreadWhileProcessing<Vst3Adapter>();
}

TEST (Vst3Stress, StateRestoredIntoAnotherInstanceGivesIdenticalBytes)
{
    stress::stateRestoredIntoAnotherInstanceGivesIdenticalBytes<Vst3Adapter>();
}

TEST (Vst3Stress, PreparedAgainAtAnotherRateSoundsLikeAFreshInstance)
{
    stress::sampleRateChangeWithReprepare<Vst3Adapter>();
}
