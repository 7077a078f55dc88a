// Types arbitrary text into the panel's value labels, as a user editing a knob's value does.
#include "FuzzSupport.h"
#include "GUI.h"

#include <cstring>

namespace
{
struct Column
{
    juce::Label OrvaneGUI::*label;
    juce::Slider OrvaneGUI::*slider;
    const char* parameterID;
};

const Column columns[] = {
    { &OrvaneGUI::warmthValueLabel, &OrvaneGUI::warmthSlider, "warmth" },
    { &OrvaneGUI::presenceValueLabel, &OrvaneGUI::presenceSlider, "presence" },
    { &OrvaneGUI::edgeValueLabel, &OrvaneGUI::edgeSlider, "edge" },
    { &OrvaneGUI::airValueLabel, &OrvaneGUI::airSlider, "air" },
    { &OrvaneGUI::amountValueLabel, &OrvaneGUI::amountSlider, "amount" },
    { &OrvaneGUI::mixValueLabel, &OrvaneGUI::mixSlider, "mix" },
    { &OrvaneGUI::outputValueLabel, &OrvaneGUI::outputSlider, "output" },
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace orvane::fuzz;
    auto& processor = sharedProcessor();
    // The panel is never put on screen, so no display is needed.
    static auto& panel = *new OrvaneGUI (processor); // lives as long as the shared processor

    if (size == 0)
        return 0;

    const auto& column = columns[data[0] % std::size (columns)];

    // A label's text comes from its text editor and is always valid Unicode; other bytes are not
    // something a user can type.
    // (JUCE's validity check lets overlong forms such as C0 80 through, so the text must also
    // encode back to the same bytes.)
    const auto* bytes = reinterpret_cast<const char*> (data + 1);
    const auto length = size - 1;
    if (! juce::CharPointer_UTF8::isValidString (bytes, (int) length))
        return 0;
    const auto text = juce::String::fromUTF8 (bytes, (int) length);
    if (text.getNumBytesAsUTF8() != length || std::memcmp (text.toRawUTF8(), bytes, length) != 0)
        return 0;

    auto& label = panel.*(column.label);
    auto& slider = panel.*(column.slider);

    // A committed edit: the label's text changes with a synchronous notification.
    label.setText ({}, juce::dontSendNotification);
    label.setText (text, juce::sendNotificationSync);

    checkProcessorInvariants (processor);
    require (std::isfinite (slider.getValue()), "the knob's value is finite");
    require (slider.getValue() >= slider.getMinimum() && slider.getValue() <= slider.getMaximum(),
             "the knob's value is inside its range");
    if (text.isNotEmpty())
        require (label.getText() == panel.formatSliderValue (slider), "the label shows the knob's value");
    return 0;
}
