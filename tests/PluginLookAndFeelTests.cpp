/*
 * Renders PluginLookAndFeel's buttons, linear slider, progress bar and button text into images and
 * checks sampled pixels against expected colours; the brand gradient's geometry and colour stops
 * are checked directly. Each drawing test sets up a JUCE component, draws it with the look and
 * feel (through the support header's render, or by calling a drawing method on an image's
 * Graphics) and compares chosen pixels within a tolerance. The button test also lays every case
 * side by side in one image and saves it, as the progress-bar test does with its two bars, so the
 * styles can be inspected by eye.
 */
#include "tests/UiTestSupport.h"
#include "ui/PluginLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
using namespace hrl::test::ui;

// The colour that an unfilled slider or progress track is expected to show at every sampled pixel.
const juce::Colour trackColour { 15, 35, 57 };

// One row of the button table: the button's colour, toggle, enabled and mouse state, and the three
// colours expected across its width.
struct ButtonCase
{
    const char* name;
    juce::Colour buttonColour;
    bool toggled;
    bool enabled;
    juce::Button::ButtonState state;
    juce::Colour left, centre, right; // at x = 4, 80 and 155 of a 160 x 40 button, mid-height
};

// The brand gradient sampled at those three points of the button's area.
const juce::Colour brandLeft { 20, 119, 255 }, brandCentre { 172, 43, 218 }, brandRight { 254, 131, 41 };
const juce::Colour violet { 157, 77, 255 }, magenta { 255, 61, 174 };
// The flat fill expected for a button that gets no gradient. A transparent button colour is
// expected to land on it too.
const juce::Colour plainBase { 16, 33, 59 };
const juce::Colour disabledWithOverlay { 15, 22, 37 }; // (24,33,48) under (5,10,25) at alpha 122

// Violet, magenta and any toggled enabled button expect the brand gradient, and pressing keeps a
// gradient but darker. Plain buttons expect one flat colour, which highlighting brightens and
// pressing then darkens. Disabled buttons, toggled or not, expect the same overlaid flat colour.
const ButtonCase buttonCases[] = {
    { "violet", violet, false, true, juce::Button::buttonNormal, brandLeft, brandCentre, brandRight },
    { "magenta", magenta, false, true, juce::Button::buttonNormal, brandLeft, brandCentre, brandRight },
    { "toggled plain", plainBase, true, true, juce::Button::buttonNormal, brandLeft, brandCentre, brandRight },
    { "violet pressed", violet, false, true, juce::Button::buttonDown, { 66, 36, 128 }, { 121, 54, 87 }, { 175, 71, 46 } },
    { "plain", plainBase, false, true, juce::Button::buttonNormal, plainBase, plainBase, plainBase },
    { "plain transparent", juce::Colours::transparentBlack, false, true, juce::Button::buttonNormal, plainBase, plainBase, plainBase },
    { "plain raised", PluginLookAndFeel::surfaceRaised(), false, true, juce::Button::buttonNormal, { 18, 35, 63 }, { 18, 35, 63 }, { 18, 35, 63 } },
    { "plain highlighted", plainBase, false, true, juce::Button::buttonOver, { 23, 43, 75 }, { 23, 43, 75 }, { 23, 43, 75 } },
    // Pressed is also highlighted: (23,43,75) darkened by 0.22.
    { "plain pressed", plainBase, false, true, juce::Button::buttonDown, { 18, 35, 61 }, { 18, 35, 61 }, { 18, 35, 61 } },
    { "violet disabled", violet, false, false, juce::Button::buttonNormal, disabledWithOverlay, disabledWithOverlay, disabledWithOverlay },
    { "toggled disabled", plainBase, true, false, juce::Button::buttonNormal, disabledWithOverlay, disabledWithOverlay, disabledWithOverlay },
};

// Applies one case to a button sized 160 x 40, which is the size the sampling positions assume.
// The look and feel is attached by pointer, so ButtonStyles detaches it before the button is
// destroyed.
void setUp (juce::TextButton& button, const ButtonCase& c, PluginLookAndFeel& lookAndFeel)
{
    button.setLookAndFeel (&lookAndFeel);
    button.setSize (160, 40);
    button.setVisible (true);
    button.setColour (juce::TextButton::buttonColourId, c.buttonColour);
    button.setToggleState (c.toggled, juce::dontSendNotification);
    button.setEnabled (c.enabled);
    button.setState (c.state);
}
} // namespace

// For x 10, y 20, width 200 and height 40, the gradient runs horizontally at mid-height. It goes
// from (10, 40) to (210, 40), that is from x to x + width at y + height / 2.
TEST (PluginLookAndFeel, BrandGradientStops)
{
    const auto gradient = PluginLookAndFeel::makeBrandGradient (10.0f, 20.0f, 200.0f, 40.0f);

    EXPECT_FALSE (gradient.isRadial);
    EXPECT_EQ (gradient.point1, juce::Point<float> (10.0f, 40.0f));
    EXPECT_EQ (gradient.point2, juce::Point<float> (210.0f, 40.0f));

    // The four stops run from blue through violet and magenta to orange, each at a fixed
    // proportion of the width.
    const std::pair<double, juce::Colour> stops[] = {
        { 0.0, { 13, 124, 255 } },
        { 0.38, { 125, 44, 255 } },
        { 0.68, { 240, 42, 166 } },
        { 1.0, { 255, 138, 31 } },
    };
    ASSERT_EQ (gradient.getNumColours(), 4);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR (gradient.getColourPosition (i), stops[i].first, 1e-9) << i;
        EXPECT_EQ (gradient.getColour (i), stops[i].second) << i;
    }

    // The rectangle overload must give a gradient identical to the one built from four floats.
    const auto fromRectangle = PluginLookAndFeel::makeBrandGradient ({ 10.0f, 20.0f, 200.0f, 40.0f });
    EXPECT_TRUE (fromRectangle == gradient);
}

TEST (PluginLookAndFeel, ButtonStyles)
{
    PluginLookAndFeel lookAndFeel;
    // Each case gets a 170 px column. Every 160 x 40 button is drawn 5 px in from its column's
    // left edge and 5 px from the top, which leaves a margin all round inside the 50 px row.
    auto row = makeImage (170 * (int) std::size (buttonCases), 50);
    juce::Graphics rowGraphics (row);
    rowGraphics.fillAll (juce::Colour (7, 14, 26));

    int column = 0;
    for (const auto& c : buttonCases)
    {
        {
            // Scoped inside each iteration, so the button is destroyed right after its look and
            // feel is cleared.
            juce::TextButton button;
            setUp (button, c, lookAndFeel);
            const auto image = render (button);

            // Samples at mid-height (y 20) must match the left, centre and right colours recorded
            // in the case.
            for (const auto& [x, expected] : { std::pair { 4, c.left }, { 80, c.centre }, { 155, c.right } })
            {
                const auto pixel = image.getPixelAt (x, 20);
                EXPECT_TRUE (coloursNear (pixel, expected, 6)) << c.name << " at x " << x << ": " << pixel.toDisplayString (false) << " expected " << expected.toDisplayString (false);
            }

            // The same button with a caption, for the row of styles.
            button.setButtonText (c.name);
            // column++ moves the next capture one 170 px column to the right.
            rowGraphics.drawImageAt (render (button), 5 + 170 * column++, 5);
            button.setLookAndFeel (nullptr);
        }
    }

    saveArtefact (row, "button_styles.png");
}

TEST (PluginLookAndFeel, ButtonTextHeights)
{
    PluginLookAndFeel lookAndFeel;
    // Each pair is a button height and the font height expected for it; the 20 px button still
    // expects 12.
    for (const auto& [height, fontHeight] : { std::pair { 28, 12.0f }, { 34, 13.0f }, { 40, 16.0f }, { 20, 12.0f } })
    {
        juce::TextButton button ("Export");
        button.setSize (120, height);
        EXPECT_FLOAT_EQ (lookAndFeel.getButtonTextFont (button).getHeight(), fontHeight) << height;
    }
}

TEST (PluginLookAndFeel, ButtonTextColours)
{
    PluginLookAndFeel lookAndFeel;
    juce::TextButton button;
    button.setLookAndFeel (&lookAndFeel);
    button.setSize (40, 34);
    button.setVisible (true);
    // textColourOffId is the colour expected while the text is a single block character.
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (255, 0, 0));

    // A block character fills its glyph box, so the brightest pixel shows
    // the text colour.
    const auto brightest = [&] (const juce::String& text)
    {
        button.setButtonText (text);
        auto image = makeImage (40, 34);
        juce::Graphics g (image);
        lookAndFeel.drawButtonText (g, button, false, false);
        // Keeps the most opaque pixel. A default Colour is fully transparent, so any drawn pixel
        // replaces it.
        juce::Colour best;
        for (int y = 0; y < 34; ++y)
            for (int x = 0; x < 40; ++x)
                if (image.getPixelAt (x, y).getAlpha() > best.getAlpha())
                    best = image.getPixelAt (x, y);
        return best;
    };

    EXPECT_TRUE (coloursNear (brightest (juce::String::charToString (0x2588)), juce::Colour (255, 0, 0), 2));
    // With a second character appended, the expected colour becomes textPrimary rather than the
    // button's own text colour.
    EXPECT_TRUE (coloursNear (brightest (juce::String::charToString (0x2588) + juce::String::charToString (0x266B)), PluginLookAndFeel::textPrimary(), 2));

    // Disabled text expects textSecondary, at a reduced alpha near 158.
    button.setEnabled (false);
    const auto disabled = brightest (juce::String::charToString (0x2588));
    EXPECT_TRUE (coloursNear (disabled, PluginLookAndFeel::textSecondary(), 2)) << disabled.toDisplayString (true);
    EXPECT_NEAR (disabled.getAlpha(), 158, 2);
    button.setLookAndFeel (nullptr);
}

TEST (PluginLookAndFeel, LinearSliderAtItsMinimumDrawsOnlyTrackAndThumb)
{
    PluginLookAndFeel lookAndFeel;
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);

    // Draws into a 200 x 30 image. The slider's range maps to x 10..190, inside a track area that
    // starts at x 10 and is 180 wide.
    const auto draw = [&] (float sliderPos)
    {
        auto image = makeImage (200, 30);
        juce::Graphics g (image);
        lookAndFeel.drawLinearSlider (g, 10, 0, 180, 30, sliderPos, 10.0f, 190.0f, juce::Slider::LinearHorizontal, slider);
        return image;
    };

    // At the minimum position, the thumb colour shows at x 10. Every 15 px sample from x 20 to x
    // 170 must be bare track, so no fill may be drawn.
    const auto atMinimum = draw (10.0f);
    EXPECT_TRUE (coloursNear (atMinimum.getPixelAt (10, 15), juce::Colour (25, 200, 255), 2));
    for (int x = 20; x < 185; x += 15)
        EXPECT_TRUE (coloursNear (atMinimum.getPixelAt (x, 15), trackColour, 1)) << x;

    // Halfway (x 100), the fill covers x 60 with a reddish colour, while x 150 past the thumb is
    // still bare track.
    const auto halfway = draw (100.0f);
    EXPECT_FALSE (coloursNear (halfway.getPixelAt (60, 15), trackColour, 20));
    EXPECT_GT (halfway.getPixelAt (60, 15).getRed(), 150);
    EXPECT_TRUE (coloursNear (halfway.getPixelAt (150, 15), trackColour, 1));
}

TEST (PluginLookAndFeel, ProgressBarFillsAtMostTheWidthAndNothingWhenIndeterminate)
{
    PluginLookAndFeel lookAndFeel;
    double progress = 0.0;
    juce::ProgressBar bar (progress);

    // Draws a 200 x 20 bar with a caption. The value goes straight to drawProgressBar, so
    // out-of-range values reach it unclamped.
    const auto draw = [&] (double value)
    {
        auto image = makeImage (200, 20);
        juce::Graphics g (image);
        lookAndFeel.drawProgressBar (g, bar, 200, 20, value, "Separating");
        return image;
    };

    // A progress of 1.5 must still fill only the bar's width: the gradient's first stop colour
    // appears at x 3 and its last at x 197.
    const auto over = draw (1.5);
    EXPECT_TRUE (coloursNear (over.getPixelAt (197, 10), juce::Colour (255, 138, 31), 8)) << over.getPixelAt (197, 10).toDisplayString (false);
    EXPECT_TRUE (coloursNear (over.getPixelAt (3, 10), juce::Colour (13, 124, 255), 8)) << over.getPixelAt (3, 10).toDisplayString (false);

    // A negative progress is indeterminate, so the samples on both sides of the caption must stay
    // bare track.
    const auto indeterminate = draw (-1.0);
    for (int x = 3; x < 60; x += 7)
        EXPECT_TRUE (coloursNear (indeterminate.getPixelAt (x, 10), trackColour, 1)) << x;
    for (int x = 140; x < 198; x += 7)
        EXPECT_TRUE (coloursNear (indeterminate.getPixelAt (x, 10), trackColour, 1)) << x;

    // The middle span x 60..139 must hold the caption, counted as pixels near textPrimary.
    int textPixels = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 60; x < 140; ++x)
            textPixels += coloursNear (indeterminate.getPixelAt (x, y), PluginLookAndFeel::textPrimary(), 40) ? 1 : 0;
    EXPECT_GT (textPixels, 10);

    saveArtefact (over, "progress_over_full.png");
    saveArtefact (indeterminate, "progress_indeterminate.png");
}
