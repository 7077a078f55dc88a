// Loads arbitrary file content as a user preset, as a preset file from someone else might be.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace orvane::fuzz;
    auto& processor = sharedProcessor();

    const auto file = processor.presetManager.getPresetFile ("Fuzzed");
    if (! file.getParentDirectory().createDirectory() || ! file.replaceWithData (data, size))
        std::abort();

    // A known starting point, so a failed load can be checked to change nothing.
    processor.applyFactoryPreset ("Vocal Lift");
    processor.setParamValue ("amount", 12.0f);
    const auto before = parameterValues (processor);

    const auto loaded = processor.loadUserPreset ("Fuzzed");
    checkProcessorInvariants (processor);
    require (! processor.isSuspended(), "processing is resumed after loading");

    if (loaded)
        require (processor.getCurrentPresetName() == "Fuzzed" && processor.isCurrentPresetUser(),
                 "a loaded preset becomes the current user preset");
    else
        require (parameterValues (processor) == before && processor.getCurrentPresetName() == "Vocal Lift",
                 "a failed load changes nothing");
    return 0;
}
