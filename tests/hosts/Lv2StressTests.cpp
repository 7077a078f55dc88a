// What a validator tries, on the LV2 build through the lilv host.

#include "Lv2Host.h"
#include "StressCases.h"

using namespace orvane::hosttest;

namespace
{
// Static functions that the shared stress cases take as their template parameter to create LV2
// instances, swap rates and move state between them.
struct Lv2Adapter
{
    using Instance = orvane::lv2host::Instance;

    static std::unique_ptr<Instance> create (double sampleRate, uint32_t maxBlockLength)
    {
        auto instance = std::make_unique<Instance> (sampleRate, maxBlockLength);
        // An instance that fails isValid() comes back as nullptr, so callers test one pointer
        // instead of a half-made object.
        return instance->isValid() ? std::move (instance) : nullptr;
    }

    /** An LV2 instance is made for one sample rate. A host that changes rate makes a new instance
        and hands it the old one's state. */
    static void changeSampleRate (std::unique_ptr<Instance>& instance, double sampleRate,
                                  uint32_t maxBlockLength)
    {
        // The state is read first because the assignment below destroys the old instance.
        const auto state = instance->stateBlock();
        instance = create (sampleRate, maxBlockLength);
        // If the new instance could not be made, the pointer stays null and the saved state is
        // dropped, leaving the failure for the caller to see.
        if (instance != nullptr)
            instance->restoreStateBlock (state);
    }

    static std::vector<uint8_t> saveState (Instance& instance) { return instance.stateBlock(); }

    static void restoreState (Instance& instance, const std::vector<uint8_t>& bytes)
    {
        instance.restoreStateBlock (bytes);
    }

    // Returns the same bytes as saveState for LV2.
    static std::vector<uint8_t> pluginStateBlock (Instance& instance) { return instance.stateBlock(); }
};
} // namespace

TEST (Lv2Stress, ThirtyTwoInstancesProcessingAtOnceEachSoundLikeOneAlone)
{
    // Each test runs the shared stress case with the LV2 adapter.
    stress::manyInstancesProcessingAtOnce<Lv2Adapter>();
}

TEST (Lv2Stress, BlockSizesFromOneTo4096DoNotChangeTheSound)
{
    stress::blockSizesDoNotChangeTheSound<Lv2Adapter>();
}

TEST (Lv2Stress, ABurstFadingIntoSilenceLeavesNoDenormals)
{
    stress::burstThenSilenceLeavesNoDenormals<Lv2Adapter>();
}

TEST (Lv2Stress, AutomationFromAnotherThreadKeepsTheOutputFiniteAndLandsExactly)
{
    stress::automationFromAnotherThreadWhileProcessing<Lv2Adapter>();
}

TEST (Lv2Stress, StateRestoredIntoAnotherInstanceGivesIdenticalBytes)
{
    stress::stateRestoredIntoAnotherInstanceGivesIdenticalBytes<Lv2Adapter>();
}

TEST (Lv2Stress, ANewInstanceAtAnotherRateWithTheOldStateSoundsLikeAFreshOne)
{
    stress::sampleRateChangeWithReprepare<Lv2Adapter>();
}
