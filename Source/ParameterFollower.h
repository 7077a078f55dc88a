#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Ties a slider or a button to a parameter without the parameter ever calling back.

    The framework's attachments listen to the parameter, so a host that automates a parameter on
    its audio thread makes that thread post a message (a lock, an allocation and a write to the
    message queue) for every change while the editor is open. A follower is never called by the
    parameter: the editor calls pull() on its timer, which reads the parameter's atomic value and
    moves the control when it changed.

    In the other direction it acts as the attachments do: a drag sets the parameter with begin and
    end gestures, a click or a typed value as one complete gesture, and the control then shows the
    value the parameter took, at once. All of it runs on the message thread. */
class ParameterFollower
{
public:
    explicit ParameterFollower (juce::RangedAudioParameter&);
    virtual ~ParameterFollower() = default;

    /** Shows the parameter's value if it moved since the last look; true when it did. Call on the
        message thread. */
    bool pull();

protected:
    /** Shows a value in the parameter's own units, without the change coming back as the user's. */
    void show (float normalisedValue);

    void setAsPartOfGesture (float valueInOwnUnits);
    void setAsCompleteGesture (float valueInOwnUnits);

    juce::RangedAudioParameter& parameter;
    bool ignoreCallbacks = false;

private:
    virtual void showValue (float valueInOwnUnits) = 0;

    float lastSeen = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (ParameterFollower)
};

//==============================================================================
/** A rotary knob: its range, text conversions and double-click value come from the parameter. */
class SliderParameterFollower final : public ParameterFollower, private juce::Slider::Listener
{
public:
    SliderParameterFollower (juce::RangedAudioParameter&, juce::Slider&);
    ~SliderParameterFollower() override;

private:
    void showValue (float valueInOwnUnits) override;

    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;

    juce::Slider& slider;
};

//==============================================================================
/** A toggle: its toggle state shows whether the parameter is at or above half its range. As with
    the framework's attachment, showing a new state sends the button's click notification. */
class ButtonParameterFollower final : public ParameterFollower, private juce::Button::Listener
{
public:
    ButtonParameterFollower (juce::RangedAudioParameter&, juce::Button&);
    ~ButtonParameterFollower() override;

private:
    void showValue (float valueInOwnUnits) override;

    void buttonClicked (juce::Button*) override;

    juce::Button& button;
};
