/*
 * Gives the editor its dark palette and draws buttons, horizontal sliders, rotary knobs and
 * progress bars with the brand gradient. The constructor writes colourTable into the colour ids
 * once. After that, the drawing methods mostly use fixed colours and makeBrandGradient; they read
 * the table only through the colour a button passes to drawButtonBackground and through
 * drawButtonText's findColour. Enabled buttons that are toggled on or carry a brand colour get the
 * gradient. Every other button gets a flat fill whose shade depends on its hover, pressed and
 * disabled state.
 */
#include "ui/PluginLookAndFeel.h"

#include <algorithm>

namespace
{
// One colour id and the colour the constructor assigns to it.
struct ColourSetting
{
    int id;
    juce::Colour colour;
};

// The violet buttonOnColourId is the first entry of brandButtonColours, so a toggled-on button
// asking for it draws as a primary action.
const ColourSetting colourTable[] = {
    { juce::Label::textColourId, { 247, 250, 255 } },
    { juce::TextButton::textColourOffId, juce::Colours::white },
    { juce::TextButton::textColourOnId, juce::Colours::white },
    { juce::TextButton::buttonColourId, { 16, 33, 59 } },
    { juce::TextButton::buttonOnColourId, { 157, 77, 255 } },
    { juce::Slider::textBoxTextColourId, { 247, 250, 255 } },
    { juce::Slider::textBoxBackgroundColourId, { 11, 23, 43 } },
    { juce::Slider::textBoxOutlineColourId, { 52, 84, 127 } },
    { juce::Slider::trackColourId, { 25, 200, 255 } },
    { juce::Slider::thumbColourId, { 157, 77, 255 } },
    { juce::ComboBox::backgroundColourId, { 16, 33, 59 } },
    { juce::ComboBox::textColourId, { 247, 250, 255 } },
    { juce::ComboBox::outlineColourId, { 54, 90, 136 } },
    { juce::TextEditor::backgroundColourId, { 11, 23, 43 } },
    { juce::TextEditor::textColourId, { 247, 250, 255 } },
    { juce::TextEditor::outlineColourId, { 52, 84, 127 } },
    { juce::TextEditor::focusedOutlineColourId, { 157, 77, 255 } },
    { juce::ProgressBar::backgroundColourId, { 15, 35, 57 } },
    { juce::ProgressBar::foregroundColourId, { 157, 77, 255 } },
};

// Corner radii in pixels for buttons, slider tracks and progress bars.
constexpr float buttonCorner = 11.0f;
constexpr float sliderCorner = 3.0f;
constexpr float progressCorner = 8.0f;

// Buttons in these colours are primary actions and wear the brand gradient.
const juce::Colour brandButtonColours[] = { { 157, 77, 255 }, { 255, 61, 174 } };

// This is the same colour as the ProgressBar background entry, but drawLinearSlider and
// drawProgressBar paint with this constant, so editing the table alone leaves their tracks
// unchanged.
const juce::Colour trackColour { 15, 35, 57 };
const juce::Colour noteTextColour { 247, 250, 255 };
const juce::uint32 beamedEighthNotes = 0x266B;
} // namespace

PluginLookAndFeel::PluginLookAndFeel()
{
    // Only these ids are replaced; all others keep the LookAndFeel_V4 defaults.
    for (const auto& setting : colourTable)
        setColour (setting.id, setting.colour);
}

PluginLookAndFeel::~PluginLookAndFeel() = default;

juce::ColourGradient PluginLookAndFeel::makeBrandGradient (float x, float y, float w, float h)
{
    // Both end points lie on the vertical middle, so the colour varies only along x. Example: area
    // (10, 20, 100, 40) runs from (10, 40) to (110, 40), with violet at x 48 and magenta at x 78.
    const auto midY = y + h * 0.5f;
    juce::ColourGradient gradient (juce::Colour (13, 124, 255), x, midY, juce::Colour (255, 138, 31), x + w, midY, false);
    gradient.addColour (0.38, juce::Colour (125, 44, 255));
    gradient.addColour (0.68, juce::Colour (240, 42, 166));
    return gradient;
}

juce::ColourGradient PluginLookAndFeel::makeBrandGradient (juce::Rectangle<float> area)
{
    return makeBrandGradient (area.getX(), area.getY(), area.getWidth(), area.getHeight());
}

juce::Font PluginLookAndFeel::getButtonTextFont (juce::TextButton& button)
{
    const auto height = button.getHeight();
    auto font = getTextButtonFont (button, height);

    // The inherited font can only shrink. At height 28 it is capped at 12, at 34 it is capped at
    // 13, and at 40 it is left as is.
    if (height <= 30)
        font.setHeight (juce::jmin (font.getHeight(), 12.0f));
    else if (height <= 36)
        font.setHeight (juce::jmin (font.getHeight(), 13.0f));

    return font;
}

void PluginLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour, bool highlighted, bool down)
{
    // The inset keeps the 1-pixel outline, which is stroked on the edge, inside the bounds.
    const auto area = button.getLocalBounds().toFloat().reduced (0.75f);
    const auto enabled = button.isEnabled();
    // This is an exact colour match including alpha, so a slightly different shade gets the flat
    // look.
    const auto brandColour = std::find (std::begin (brandButtonColours), std::end (brandButtonColours), backgroundColour) != std::end (brandButtonColours);

    // A disabled button never gets the gradient, even when toggled on.
    if (enabled && (button.getToggleState() || brandColour))
    {
        if (down)
            g.setGradientFill (juce::ColourGradient (juce::Colour (63, 35, 130), area.getX(), area.getCentreY(), juce::Colour (178, 72, 44), area.getRight(), area.getCentreY(), false));
        else
            g.setGradientFill (makeBrandGradient (area));

        g.fillRoundedRectangle (area, buttonCorner);
        g.setColour (highlighted ? juce::Colour (216, 180, 254) : juce::Colour (231, 68, 230));
        g.drawRoundedRectangle (area, buttonCorner, 1.0f);
        return;
    }

    // A transparent colour falls back to the default navy so the button still shows a body.
    auto base = backgroundColour.isTransparent() ? juce::Colour (16, 33, 59) : backgroundColour;

    if (enabled && highlighted)
        base = juce::Colour (23, 43, 75);

    // Disabled replaces any hover colour; pressed darkens the current base, which can be the hover
    // colour.
    if (! enabled)
        base = juce::Colour (24, 33, 48);
    else if (down)
        base = base.darker (0.22f);

    g.setColour (base);
    g.fillRoundedRectangle (area, buttonCorner);

    g.setColour (! enabled ? juce::Colour (58, 72, 92) : highlighted ? juce::Colour (64, 94, 138)
                                                                     : juce::Colour (44, 71, 112));
    g.drawRoundedRectangle (area, buttonCorner, 1.0f);

    // A translucent layer over both fill and outline dims the disabled button further.
    if (! enabled)
    {
        g.setColour (juce::Colour ((juce::uint8) 5, 10, 25, (juce::uint8) 122));
        g.fillRoundedRectangle (area, buttonCorner);
    }
}

void PluginLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (getButtonTextFont (button));

    auto colour = button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                             : juce::TextButton::textColourOffId);
    // The disabled colour takes precedence over the note colour.
    if (! button.isEnabled())
        colour = textSecondary().withAlpha (0.62f);
    else if (button.getButtonText().containsChar ((juce::juce_wchar) beamedEighthNotes))
        colour = noteTextColour;

    g.setColour (colour);

    // The text is inset 8 pixels at the sides and 2 at top and bottom, clamped to zero on tiny
    // buttons, and wraps to at most two lines.
    const juce::Rectangle<int> textArea (8, 2, juce::jmax (0, button.getWidth() - 16), juce::jmax (0, button.getHeight() - 4));
    g.drawFittedText (button.getButtonText(), textArea, juce::Justification::centred, 2);
}

void PluginLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Only horizontal and bar styles are custom; vertical and other styles use the inherited
    // drawing.
    if (style != juce::Slider::LinearHorizontal && style != juce::Slider::LinearBar)
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const auto cy = y + height / 2;
    // The 6-pixel track is centred vertically. Its filled part runs from x to sliderPos; for
    // example, x 10 and sliderPos 60 give a 50-pixel bar.
    const juce::Rectangle<float> track ((float) x, (float) cy - 3.0f, (float) width, 6.0f);

    g.setColour (trackColour);
    g.fillRoundedRectangle (track, sliderCorner);

    // A sliderPos left of x clamps to zero width, and the fill is then skipped.
    const auto bar = track.withWidth (juce::jmax (sliderPos - (float) x, 0.0f));
    if (bar.getWidth() > 0.0f)
    {
        g.setGradientFill (makeBrandGradient (bar));
        g.fillRoundedRectangle (bar, sliderCorner);
    }

    g.setColour (juce::Colour (25, 200, 255));
    g.fillEllipse (juce::Rectangle<float> (12.0f, 12.0f).withCentre ({ sliderPos, (float) cy }));
}

void PluginLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle, float rotaryEndAngle, juce::Slider&)
{
    // An 8-pixel margin is left on each side. For a 100 by 80 slider the area is 84 by 64, giving
    // a radius of 32.
    const juce::Rectangle<float> area ((float) x + 8.0f, (float) y + 8.0f, (float) juce::jmax (width - 16, 0), (float) juce::jmax (height - 16, 0));
    const auto radius = juce::jmin (area.getWidth(), area.getHeight()) * 0.5f;
    const auto centre = area.getCentre();
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const auto body = juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre);

    g.setColour (juce::Colour (8, 18, 36));
    g.fillEllipse (body);
    g.setColour (juce::Colour (52, 84, 127));
    g.drawEllipse (body, 1.0f);

    // The gradient spans the whole area rather than the arc, so the arc's colour depends on
    // horizontal position.
    const auto gradient = makeBrandGradient (area);

    juce::Path arc;
    arc.addCentredArc (centre.x, centre.y, radius - 3.0f, radius - 3.0f, 0.0f, rotaryStartAngle, angle, true);
    g.setGradientFill (gradient);
    g.strokePath (arc, juce::PathStrokeType (4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    juce::Path pointer;
    // The pointer is built pointing straight up from the centre, then rotated by the angle and
    // moved to the centre. With radius 32 it spans y -23 to about -8.3, and it is filled with the
    // gradient that is still set.
    pointer.addRoundedRectangle (-1.8f, 9.0f - radius, 3.6f, 0.46f * radius, 1.8f);
    pointer.applyTransform (juce::AffineTransform::rotation (angle).translated (centre));
    g.fillPath (pointer);
}

void PluginLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar&, int width, int height, double progress, const juce::String& textToShow)
{
    const juce::Rectangle<float> area (0.0f, 0.0f, (float) width, (float) height);

    g.setColour (trackColour);
    g.fillRoundedRectangle (area, progressCorner);

    // A negative progress is the indeterminate state: no bar at all.
    if (progress >= 0.0)
    {
        // Progress above 1 fills the full width. For example, width 200 and progress 0.25 fill 50
        // pixels.
        const auto filled = area.withWidth ((float) juce::jmin (progress, 1.0) * (float) width);
        if (filled.getWidth() > 0.0f)
        {
            g.setGradientFill (makeBrandGradient (filled));
            g.fillRoundedRectangle (filled, progressCorner);
        }
    }

    // The text is drawn even in the indeterminate state.
    g.setColour (textPrimary());
    g.setFont (juce::Font (11.0f));
    g.drawText (textToShow, area, juce::Justification::centred, true);
}
