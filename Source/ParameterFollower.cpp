/*
 * Keeps one slider or button in step with one host parameter, in both directions. Host changes
 * arrive by polling: pull compares the parameter's value with lastSeen and, when it differs, show
 * passes it to the control's showValue in the parameter's own units. User changes go the other way
 * through setAsPartOfGesture or setAsCompleteGesture, which write the parameter and then show what
 * it holds. While showValue runs, ignoreCallbacks is set, so the control's own change callback
 * does not write the value back.
 */
#include "ParameterFollower.h"

ParameterFollower::ParameterFollower (juce::RangedAudioParameter& p) : parameter (p), lastSeen (p.getValue())
{
}

bool ParameterFollower::pull()
{
    // The parameter's value is an atomic that the host's thread writes; reading it is all that
    // happens here while the host automates.
    const auto value = parameter.getValue();
    // Exact comparison of normalised values; false tells the caller nothing changed.
    if (value == lastSeen)
        return false;

    show (value);
    return true;
}

void ParameterFollower::show (float normalisedValue)
{
    // Records what the parameter now holds, so the next pull sees no change from this update.
    lastSeen = parameter.getValue();
    showValue (parameter.convertFrom0to1 (normalisedValue));
}

void ParameterFollower::setAsPartOfGesture (float valueInOwnUnits)
{
    const auto normalised = parameter.convertTo0to1 (valueInOwnUnits);
    // No host notification or gesture is sent for a value the parameter already has.
    if (parameter.getValue() == normalised)
        return;

    parameter.setValueNotifyingHost (normalised);
    // The control shows what the parameter took, as it would if the parameter had called back.
    show (normalised);
}

void ParameterFollower::setAsCompleteGesture (float valueInOwnUnits)
{
    const auto normalised = parameter.convertTo0to1 (valueInOwnUnits);
    if (parameter.getValue() == normalised)
        return;

    // The single write is bracketed so the host records it as one complete gesture.
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalised);
    parameter.endChangeGesture();
    show (normalised);
}

//==============================================================================
SliderParameterFollower::SliderParameterFollower (juce::RangedAudioParameter& p, juce::Slider& s)
    : ParameterFollower (p), slider (s)
{
    slider.valueFromTextFunction = [&p] (const juce::String& text)
    { return (double) p.convertFrom0to1 (p.getValueForText (text)); };
    slider.textFromValueFunction = [&p] (double value) { return p.getText (p.convertTo0to1 ((float) value), 0); };
    slider.setDoubleClickReturnValue (true, p.convertFrom0to1 (p.getDefaultValue()));

    // The slider works in the parameter's own units with the parameter's mapping and snapping, its
    // ends taken from the slider's range as it is at the time.
    const auto range = p.getNormalisableRange();
    // Copies the parameter's range with new ends, so its own mapping and snapping apply over
    // whatever range the slider has.
    const auto withEnds = [range] (double start, double end)
    {
        auto r = range;
        r.start = (float) start;
        r.end = (float) end;
        return r;
    };

    juce::NormalisableRange<double> sliderRange {
        (double) range.start,
        (double) range.end,
        [withEnds] (double start, double end, double normalised)
        { return (double) withEnds (start, end).convertFrom0to1 ((float) normalised); },
        [withEnds] (double start, double end, double value)
        { return (double) withEnds (start, end).convertTo0to1 ((float) value); },
        [withEnds] (double start, double end, double value)
        { return (double) withEnds (start, end).snapToLegalValue ((float) value); }
    };
    // The function-based constructor does not take these, so they are copied to match the
    // parameter.
    sliderRange.interval = range.interval;
    sliderRange.skew = range.skew;
    sliderRange.symmetricSkew = range.symmetricSkew;
    slider.setNormalisableRange (sliderRange);

    show (p.getValue());
    slider.valueChanged();
    // Listening starts only after the initial value is shown, so setup never writes to the
    // parameter.
    slider.addListener (this);
}

SliderParameterFollower::~SliderParameterFollower()
{
    slider.removeListener (this);
}

void SliderParameterFollower::showValue (float valueInOwnUnits)
{
    // setValue notifies synchronously, so sliderValueChanged runs while the flag is still set and
    // does nothing.
    const juce::ScopedValueSetter<bool> showing (ignoreCallbacks, true);
    slider.setValue (valueInOwnUnits, juce::sendNotificationSync);
}

void SliderParameterFollower::sliderValueChanged (juce::Slider*)
{
    // During a drag these writes fall between the begin and end gestures of the two handlers
    // below.
    if (! ignoreCallbacks)
        setAsPartOfGesture ((float) slider.getValue());
}

void SliderParameterFollower::sliderDragStarted (juce::Slider*)
{
    parameter.beginChangeGesture();
}

void SliderParameterFollower::sliderDragEnded (juce::Slider*)
{
    parameter.endChangeGesture();
}

//==============================================================================
ButtonParameterFollower::ButtonParameterFollower (juce::RangedAudioParameter& p, juce::Button& b)
    : ParameterFollower (p), button (b)
{
    show (p.getValue());
    button.addListener (this);
}

ButtonParameterFollower::~ButtonParameterFollower()
{
    button.removeListener (this);
}

void ButtonParameterFollower::showValue (float valueInOwnUnits)
{
    const juce::ScopedValueSetter<bool> showing (ignoreCallbacks, true);
    // Values of 0.5 and above show as on; for example 1 is on and 0 is off.
    button.setToggleState (valueInOwnUnits >= 0.5f, juce::sendNotificationSync);
}

void ButtonParameterFollower::buttonClicked (juce::Button*)
{
    // Only user clicks reach the parameter, as 1 or 0, each click its own gesture.
    if (! ignoreCallbacks)
        setAsCompleteGesture (button.getToggleState() ? 1.0f : 0.0f);
}
