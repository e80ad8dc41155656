#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's dark navy look with the blue–violet–magenta–orange brand
        gradient on primary buttons, slider tracks, the rotary knob and
        progress bars.

        The editor owns one instance and installs it on itself, so every child
        inherits it. Beside the drawing overrides it offers the named palette
        colours and the brand gradient for the editor's own painting.

        Message thread only, like all drawing; the static palette accessors
        and makeBrandGradient are pure and may be called from any thread.
    */
class PluginLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Message thread. Fills the colour table over the default dark scheme. */
    PluginLookAndFeel();
    ~PluginLookAndFeel() override;

    // Named palette colours. Any thread.
    static juce::Colour surfaceRaised() noexcept { return { 18, 35, 63 }; }
    static juce::Colour textPrimary() noexcept { return { 247, 250, 255 }; }
    static juce::Colour textSecondary() noexcept { return { 167, 179, 200 }; }
    static juce::Colour accentViolet() noexcept { return { 157, 77, 255 }; }
    static juce::Colour accentOrange() noexcept { return { 255, 138, 31 }; }
    static juce::Colour successGreen() noexcept { return { 57, 230, 122 }; }

    /** The brand gradient: horizontal through the vertical middle of the
            area, blue at the left edge over violet and magenta to orange at
            the right edge. Any thread. */
    static juce::ColourGradient makeBrandGradient (float x, float y, float w, float h);
    static juce::ColourGradient makeBrandGradient (juce::Rectangle<float> area);

    /** The font drawButtonText uses for `button` at its current height:
            the inherited text-button font, limited to 12 pixels for buttons
            up to 30 pixels high and to 13 up to 36. Message thread. */
    juce::Font getButtonTextFont (juce::TextButton& button);

    // juce::Button::LookAndFeelMethods. Message thread.
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;

    // juce::Slider::LookAndFeelMethods. Message thread.
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    // juce::ProgressBar::LookAndFeelMethods. Message thread.
    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height, double progress, const juce::String& textToShow) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginLookAndFeel)
};
