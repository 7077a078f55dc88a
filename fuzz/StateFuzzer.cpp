// Feeds arbitrary bytes to setStateInformation, as a damaged or foreign project would.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace orvane::fuzz;
    auto& processor = sharedProcessor();

    processor.setStateInformation (data, (int) std::min<size_t> (size, (size_t) std::numeric_limits<int>::max()));
    checkProcessorInvariants (processor);

    // Whatever was accepted saves as a block that restores to the same parameters.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto values = parameterValues (processor);
    const auto activeSlot = processor.getActiveCompareSlot();
    const auto inactiveSetting = processor.getInactiveCompareSetting();
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    const auto restored = parameterValues (processor);
    if (restored != values)
        printDifferences (values, restored);
    require (restored == values, "a saved state restores to the same parameters");
    require (processor.getActiveCompareSlot() == activeSlot, "a saved state restores the same active A/B slot");
    require (processor.getInactiveCompareSetting() == inactiveSetting, "a saved state restores the same inactive slot");
    return 0;
}
