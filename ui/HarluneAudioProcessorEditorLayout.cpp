/*
 * Lays out and paints the plug-in window. `resized` asks `EditorFrameLayout::compute` for the card
 * rectangles of the current bounds, then cuts each card into strips with `take`, `gap` and
 * `takeLeft` and gives every child a fixed-size slot, with the remainder going to the last one.
 * Finally it stores the settings so the new size reaches the session. `paint` keeps the static
 * background in an image keyed by size, physical scale, language, drag state and logo version, and
 * it calls `paintBackground` only when that key changes. `paintOverChildren` adds the upload badge
 * while the drop hint shows. Both passes recompute the same frame, so the painted cards and the
 * placed children line up.
 */
#include "ui/EditorFrameLayout.h"
#include "ui/HarluneAudioProcessorEditor.h"

using hrl::EditorFrameLayout;
using hrl::EditorTexts;

namespace
{
// Every strip is clamped at zero, so a window too small for a card's rows
// gives the later rows what is left, possibly nothing.
juce::Rectangle<int> take (juce::Rectangle<int>& area, int height)
{
    // `removeFromTop` also stops at the area's remaining height, so asking for 38 when 20 are left
    // returns those 20 and leaves an empty area.
    return area.removeFromTop (juce::jmax (0, height));
}

void gap (juce::Rectangle<int>& area, int height)
{
    // The same cut as `take`, with the strip thrown away.
    area.removeFromTop (juce::jmax (0, height));
}

juce::Rectangle<int> takeLeft (juce::Rectangle<int>& row, int width)
{
    return row.removeFromLeft (juce::jmax (0, width));
}

// The four-colour gradient of the title and the tagline.
juce::ColourGradient titleGradient (float x1, float x2, float y)
{
    // A horizontal gradient from `x1` to `x2` along `y`, with two extra stops at about a third and
    // two thirds of the way.
    juce::ColourGradient gradient (juce::Colour (0xFF10D6FF), x1, y, juce::Colour (0xFFFF8F36), x2, y, false);
    gradient.addColour (0.34, juce::Colour (0xFF7672FF));
    gradient.addColour (0.67, juce::Colour (0xFFEF3FC1));
    return gradient;
}

juce::Font boldFont (float height)
{
    return juce::Font (height, juce::Font::bold);
}
} // namespace

void HarluneAudioProcessorEditor::resized()
{
    const auto frame = EditorFrameLayout::compute (getLocalBounds());
    const auto W = getWidth();

    // Header: fixed places, the right-hand ones from the right edge.
    subtitleLabel.setBounds (82, 42, 340, 20);
    // Right-hand header items are offset from `W`. At 1420 wide the scale button spans 1298–1344
    // and the language button 1350–1390, leaving a 6-pixel gap between them. The update button
    // spans 1262–1390, and the status label spans 1055–1250.
    hostLabel.setBounds (W - 430, 10, 300, 21);
    windowScaleButton.setBounds (W - 122, 8, 46, 25);
    languageButton.setBounds (W - 70, 8, 40, 25);
    checkUpdateButton.setBounds (W - 158, 42, 128, 27);
    updateStatusLabel.setBounds (W - 365, 44, 195, 23);

    // Sidebar: below the painted title and pill, five step rows.
    auto side = EditorFrameLayout::reduced (frame.sidebar, 14, 14);
    // Skips the painted sidebar title (22), its gap (6) and the pill (40), which together take 68
    // pixels. That leaves 14 pixels between the pill and the first step row.
    gap (side, 82);
    // Five rows of 38 with four gaps of 4 need 206 pixels below that.
    for (size_t i = 0; i < stepLabels.size(); ++i)
    {
        if (i > 0)
            gap (side, 4);
        stepLabels[i].setBounds (EditorFrameLayout::reduced (take (side, 38), 1, 1));
    }

    // Analysis card: the source buttons at the bottom, the waveform above.
    {
        auto area = EditorFrameLayout::reduced (frame.analysisCard, 18, 14);
        // The button row is cut from the bottom first, so the waveform gets whatever height
        // remains.
        auto row = area.removeFromBottom (38);
        chooseFileButton.setBounds (takeLeft (row, 154));
        takeLeft (row, 6);
        openSourceButton.setBounds (takeLeft (row, 112));
        takeLeft (row, 6);
        clearButton.setBounds (takeLeft (row, 78));
        takeLeft (row, 8);
        // The engine button takes the rest of the row after 154 + 6 + 112 + 6 + 78 + 8 = 364 fixed
        // pixels.
        refreshEngineButton.setBounds (row);

        area.removeFromBottom (9);
        const auto wave = EditorFrameLayout::reduced (area, 2, 2);
        waveform.setBounds (wave);
        // The drop hint sits inside the waveform, inset 58 on each side, 82 at the top and 22 at
        // the bottom. A small waveform leaves the hint an empty rectangle.
        auto hint = wave;
        hint.removeFromLeft (58);
        hint.removeFromRight (58);
        hint.removeFromTop (82);
        hint.removeFromBottom (22);
        dropHintLabel.setBounds (hint);
    }

    // Result card: eight rows that add up to 290 of its 312 pixels.
    {
        auto area = EditorFrameLayout::reduced (frame.resultCard, 16, 11);
        auto row = take (area, 24);
        resultHeadingLabel.setBounds (takeLeft (row, 240));
        // The time label takes up to 130 pixels at the right of whatever the heading's 240 leave.
        previewTimeLabel.setBounds (row.removeFromRight (juce::jmin (130, row.getWidth())));

        resultStatusLabel.setBounds (take (area, 22));

        row = take (area, 32);
        playPauseButton.setBounds (takeLeft (row, 132));
        takeLeft (row, 6);
        stopButton.setBounds (takeLeft (row, 72));
        takeLeft (row, 10);
        positionSlider.setBounds (row);

        // `r` is taken by value, so each call cuts its own copy. The fixed parts are the label 98,
        // the gain up to 225, mute 58, solo 56 and gaps of 5, 5 and 7, which total 454. The drag
        // button gets the rest.
        auto stemRow = [] (juce::Rectangle<int> r, juce::Label& label, juce::Slider& gain, juce::Button& mute, juce::Button& solo, juce::Button& drag)
        {
            label.setBounds (takeLeft (r, 98));
            gain.setBounds (takeLeft (r, juce::jmin (225, r.getWidth())));
            takeLeft (r, 5);
            mute.setBounds (takeLeft (r, 58));
            takeLeft (r, 5);
            solo.setBounds (takeLeft (r, 56));
            takeLeft (r, 7);
            drag.setBounds (r);
        };
        gap (area, 6);
        stemRow (take (area, 38), vocalsLabel, vocalGainSlider, vocalMuteButton, vocalSoloButton, vocalsDragButton);
        gap (area, 3);
        stemRow (take (area, 38), instrumentalLabel, instrumentalGainSlider, instrumentalMuteButton, instrumentalSoloButton, instrumentalDragButton);

        gap (area, 5);
        row = take (area, 40);
        voiceCloneLabel.setBounds (takeLeft (row, 98));
        referenceButton.setBounds (takeLeft (row, 150));
        takeLeft (row, 6);
        voiceCloneActionButton.setBounds (takeLeft (row, 170));
        takeLeft (row, 7);
        voiceCloneDragButton.setBounds (row);

        row = take (area, 30);
        referenceLabel.setBounds (takeLeft (row, 315));
        takeLeft (row, 8);
        voiceCloneStatusLabel.setBounds (row);

        row = take (area, 27);
        registerCaptionLabel.setBounds (takeLeft (row, 92));
        registerBox.setBounds (takeLeft (row, 205));
        takeLeft (row, 8);
        registerHintLabel.setBounds (row);

        consentToggle.setBounds (take (area, 25));
    }

    // Engine card.
    {
        // The top inset of 34 clears the heading that `paintBackground` draws from the card's top
        // + 10 at 24 high.
        auto area = EditorFrameLayout::reduced (frame.engineCard, 12, 34);
        backendLabel.setBounds (take (area, 22));
        gap (area, 2);
        systemLabel.setBounds (take (area, 28));
        gap (area, 4);
        statusLabel.setBounds (area);
    }

    // Processing card.
    {
        auto area = EditorFrameLayout::reduced (frame.processingCard, 14, 38);
        sourceInfoLabel.setBounds (take (area, 38));
        gap (area, 3);
        tempoLabel.setBounds (take (area, 22));
        gap (area, 5);
        progressBar.setBounds (take (area, 18));
    }

    // MIDI card: below the painted hint line, status, progress, the start
    // button and the five file buttons in two pairs and one full row. A card
    // too low for that (a small window) puts the start button beside the
    // progress bar and the five buttons in two rows of three and two, so
    // every file stays reachable.
    {
        auto area = EditorFrameLayout::reduced (frame.midiCard, 12, 36);
        // Space starting at the same top where `paintBackground` draws the MIDI hint line.
        gap (area, 18);

        auto row = [] (juce::Rectangle<int> r, std::initializer_list<juce::Component*> buttons)
        {
            // Splits the row equally with 6-pixel gaps, and the last button takes whatever is
            // left, so rounding lands on it. For example, 301 pixels with three buttons gives (301
            // − 12) / 3 = 96, so the buttons are 96 and 96, and the last gets 301 − 96 − 6 − 96 −
            // 6 = 97.
            const auto count = (int) buttons.size();
            const auto width = juce::jmax (0, (r.getWidth() - 6 * (count - 1)) / count);
            for (auto* button : buttons)
            {
                button->setBounds (takeLeft (r, button == *(buttons.end() - 1) ? r.getWidth() : width));
                takeLeft (r, 6);
            }
        };

        // The sum of the full branch's strips, 188 pixels, measured after the 18-pixel gap above.
        constexpr int fullHeight = 28 + 4 + 18 + 6 + 32 + 8 + 28 + 4 + 28 + 4 + 28;
        if (area.getHeight() >= fullHeight)
        {
            midiStatusLabel.setBounds (take (area, 28));
            gap (area, 4);
            midiProgressBar.setBounds (take (area, 18));
            gap (area, 6);
            midiButton.setBounds (take (area, 32));
            gap (area, 8);
            row (take (area, 28), { &drumsMidiButton, &bassMidiButton });
            gap (area, 4);
            row (take (area, 28), { &melodyMidiButton, &chordsMidiButton });
            gap (area, 4);
            completeMidiButton.setBounds (take (area, 28));
        }
        else
        {
            midiStatusLabel.setBounds (take (area, 24));
            gap (area, 2);
            auto startRow = take (area, 28);
            // The start button gets half the row. The progress bar fills the rest after an 8-pixel
            // gap, centred vertically and at most 18 high.
            midiButton.setBounds (takeLeft (startRow, startRow.getWidth() / 2));
            takeLeft (startRow, 8);
            midiProgressBar.setBounds (startRow.withSizeKeepingCentre (startRow.getWidth(), juce::jmin (18, startRow.getHeight())));
            gap (area, 4);
            // Two rows share what is left after one 4-pixel gap, each capped at 28. With 50 pixels
            // left that is 23 each. With 2 left, (2 − 4) / 2 = −1, which is clamped to 0.
            const auto buttonHeight = juce::jlimit (0, 28, (area.getHeight() - 4) / 2);
            row (take (area, buttonHeight), { &drumsMidiButton, &bassMidiButton, &melodyMidiButton });
            gap (area, 4);
            row (take (area, buttonHeight), { &chordsMidiButton, &completeMidiButton });
        }
    }

    // Every resize, including one the host makes, writes the size and the other window settings
    // into the session. During adoption `storeSettings` returns at once.
    storeSettings();
}

void HarluneAudioProcessorEditor::paintOverChildren (juce::Graphics& g)
{
    // Painted over the children: beneath them the waveform panel would hide
    // it.
    if (! dropHintLabel.isVisible())
        return;
    // The card is recomputed from the current bounds, the same way `resized` and `paintBackground`
    // compute it.
    const auto A = EditorFrameLayout::compute (getLocalBounds()).analysisCard.toFloat();
    const auto cx = A.getX() + A.getWidth() / 2.0f;
    // Above the card's centre, and raised where the window is so low that it
    // would touch the hint's first line.
    const auto hint = dropHintLabel.getBounds().toFloat();
    // The text's top is estimated by assuming the lines are centred in the label at one font
    // height each.
    const auto lines = (float) juce::StringArray::fromLines (dropHintLabel.getText()).size();
    const auto textTop = hint.getCentreY() - lines * dropHintLabel.getFont().getHeight() / 2.0f;
    // The badge centre is the higher of two points: 44 above the card's centre, or 40 above the
    // text (radius 34 plus 6 clearance). For example, with the card centre at 300 and the text top
    // at 280, 256 and 240 are compared, and the badge centres at 240.
    const auto cy = juce::jmin (A.getY() + A.getHeight() / 2.0f - 44.0f, textTop - 34.0f - 6.0f);
    // A 68-pixel circle centred on (`cx`, `cy`).
    const juce::Rectangle<float> badge (cx - 34.0f, cy - 34.0f, 68.0f, 68.0f);
    g.setColour (juce::Colour (0xEB061327));
    g.fillEllipse (badge);
    g.setGradientFill (PluginLookAndFeel::makeBrandGradient (badge));
    g.drawEllipse (badge, 2.0f);
    g.setColour (juce::Colour (0xFFF7FAFF));
    g.setFont (boldFont (28.0f));
    g.drawText (juce::String::charToString ((juce::juce_wchar) 0x266B), badge, juce::Justification::centred, true);
}

bool HarluneAudioProcessorEditor::BackgroundKey::operator== (const BackgroundKey& other) const noexcept
{
    // `scale` is compared exactly, so any change in the physical scale rebuilds the image.
    return width == other.width && height == other.height && scale == other.scale && english == other.english
           && dragOver == other.dragOver && logoVersion == other.logoVersion;
}

void HarluneAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The image holds physical pixels, so a scaled display gets a sharp copy;
    // at 1:1 the copy is exactly what painting directly would give.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const BackgroundKey key { getWidth(), getHeight(), scale, english, fileDragOver, logoVersion };
    // The image size in physical pixels; for example, 1420 × 900 at scale 1.5 gives 2130 × 1350. A
    // window of zero width or height paints nothing and keeps the old image.
    const auto w = juce::roundToInt ((float) getWidth() * scale), h = juce::roundToInt ((float) getHeight() * scale);
    if (w <= 0 || h <= 0)
        return;

    // Only a changed key or a missing image triggers `paintBackground`. Every other repaint just
    // blits the cached copy.
    if (! backgroundImage.isValid() || ! (key == backgroundKey))
    {
        backgroundImage = juce::Image (juce::Image::ARGB, w, h, true);
        juce::Graphics layer (backgroundImage);
        // Maps logical coordinates onto the physical image. Because `w` and `h` are rounded, the
        // ratio is computed from them rather than from `scale`.
        layer.addTransform (juce::AffineTransform::scale ((float) w / (float) getWidth(), (float) h / (float) getHeight()));
        paintBackground (layer);
        backgroundKey = key;
    }
    // The inverse of the layer's transform, so the image fills exactly the logical bounds.
    g.drawImageTransformed (backgroundImage, juce::AffineTransform::scale ((float) getWidth() / (float) w, (float) getHeight() / (float) h));
}

void HarluneAudioProcessorEditor::paintBackground (juce::Graphics& g)
{
    // The same frame `resized` uses, so the cards match the children placed on them.
    const auto frame = EditorFrameLayout::compute (getLocalBounds());
    const auto W = getWidth();
    const auto brand = [] (juce::Rectangle<float> r)
    { return PluginLookAndFeel::makeBrandGradient (r); };
    const auto drawText = [&g] (const juce::String& text, juce::Rectangle<int> r, juce::Justification j)
    { g.drawText (text, r, j, true); };

    g.fillAll (juce::Colour (0xFF030817));

    // Header with its gradient rule.
    g.setColour (juce::Colour (0xFF050A19));
    g.fillRect (frame.header);
    {
        auto rule = frame.header;
        // A rule along the header's bottom edge, 2 pixels high, or the whole header if it is lower
        // than that.
        const auto strip = rule.removeFromBottom (juce::jmin (2, rule.getHeight())).toFloat();
        g.setGradientFill (brand (strip));
        g.fillRect (strip);
    }

    // Window outline.
    {
        // Inset by 1 so the 1.5-pixel stroke is not clipped at the window edge.
        const auto outline = EditorFrameLayout::reduced (getLocalBounds(), 1, 1).toFloat();
        g.setGradientFill (brand (outline));
        g.drawRoundedRectangle (outline, 18.0f, 1.5f);
    }

    // Title, tagline and sub-tagline.
    g.setGradientFill (titleGradient (82.0f, 422.0f, 29.0f));
    g.setFont (boldFont (19.0f));
    drawText (tr (EditorTexts::title), { 82, 17, 340, 24 }, juce::Justification::centredLeft);

    // The tagline starts at x 455 and gets `W` − 910 pixels, but never fewer than 250. At 1420
    // wide that is 510, and at 1240 it is 330.
    const auto taglineWidth = juce::jmax (250, W - 910);
    g.setGradientFill (titleGradient (455.0f, 455.0f + (float) taglineWidth, 29.5f));
    g.setFont (boldFont (17.5f));
    // At narrow widths the tagline is squeezed (down to 70 %) rather than cut.
    g.drawFittedText (tr (EditorTexts::tagline), { 455, 16, taglineWidth, 27 }, juce::Justification::centred, 1, 0.7f);
    g.setColour (juce::Colour (0xFFB3BED0));
    g.setFont (juce::Font (10.5f, juce::Font::plain));
    g.drawFittedText (tr (EditorTexts::subTagline), { 455, 45, taglineWidth, 18 }, juce::Justification::centred, 1, 0.7f);

    // Round logo: the circle is painted even without a valid image.
    {
        const juce::Rectangle<float> circle (16.0f, 14.0f, 54.0f, 54.0f);
        g.setColour (juce::Colour (0xFF0A1326));
        g.fillEllipse (circle);
        g.setGradientFill (brand (circle));
        g.drawEllipse (circle, 1.5f);
        if (headerImage.isValid())
            g.drawImageWithin (headerImage, 19, 17, 48, 48, juce::RectanglePlacement::centred, false);
    }

    // Sidebar with its title and workflow pill.
    g.setColour (juce::Colour (0xFF071020));
    g.fillRect (frame.sidebar);
    g.setColour (juce::Colour (0xFF24385C));
    // A 1-pixel divider on the sidebar's right edge. `jmin` keeps a zero-width sidebar from
    // drawing it outside.
    g.fillRect (frame.sidebar.withLeft (frame.sidebar.getRight() - juce::jmin (1, frame.sidebar.getWidth())));
    {
        // The same inset as in `resized`, so the title and the pill fill the 82 pixels skipped
        // there.
        auto side = EditorFrameLayout::reduced (frame.sidebar, 14, 14);
        g.setColour (juce::Colour (0xFF6E7F99));
        g.setFont (boldFont (10.0f));
        drawText (tr (EditorTexts::sidebarTitle), take (side, 22), juce::Justification::centredLeft);
        gap (side, 6);
        const auto pill = take (side, 40);
        g.setGradientFill (brand (pill.toFloat()));
        g.fillRoundedRectangle (pill.toFloat(), 10.0f);
        g.setColour (juce::Colour (0xFFFF59C7));
        g.drawRoundedRectangle (pill.toFloat(), 10.0f, 1.0f);
        g.setColour (juce::Colours::white);
        g.setFont (boldFont (12.5f));
        drawText (tr (EditorTexts::sidebarPill), pill.reduced (12, 0), juce::Justification::centredLeft);
    }

    // Hint strip.
    {
        const auto strip = frame.hintStrip;
        g.setColour (juce::Colour (0xFF14172D));
        g.fillRoundedRectangle (strip.toFloat(), 14.0f);
        g.setColour (juce::Colour (0xFF7D3ED1));
        g.drawRoundedRectangle (strip.toFloat(), 14.0f, 1.0f);

        // The text area is inset 16 horizontally and 8 vertically, clamped at zero for a tiny
        // strip.
        auto text = juce::Rectangle<int> (strip.getX() + 16, strip.getY() + 8, juce::jmax (0, strip.getWidth() - 32), juce::jmax (0, strip.getHeight() - 16));
        g.setColour (juce::Colour (0xFF39E67A));
        g.setFont (boldFont (14.0f));
        // The heading takes up to 22 pixels. A negative height from a low strip is clamped by
        // `take`, and the hint text gets whatever remains.
        drawText (tr (EditorTexts::hintHeading), take (text, juce::jmin (22, strip.getHeight() - 16)), juce::Justification::centredLeft);
        g.setColour (juce::Colour (0xFFA7B3C8));
        g.setFont (juce::Font (10.5f, juce::Font::plain));
        drawText (tr (EditorTexts::hintText), text, juce::Justification::centredLeft);
    }

    // Analysis card: a coloured rim around a dark panel.
    {
        const auto A = frame.analysisCard.toFloat();
        // A diagonal rim gradient from the card's top-left to its bottom-right corner.
        juce::ColourGradient rim (juce::Colour (0xFF063D91), A.getX(), A.getY(), juce::Colour (0xFFC84A0E), A.getRight(), A.getBottom(), false);
        rim.addColour (0.38, juce::Colour (0xFF3A0FA9));
        rim.addColour (0.70, juce::Colour (0xFFA61277));
        g.setGradientFill (rim);
        g.fillRoundedRectangle (A, 20.0f);
        g.setGradientFill (brand (A));
        g.drawRoundedRectangle (A, 20.0f, 1.5f);
        // A translucent dark panel inset by 2, which leaves a 2-pixel band of the rim showing
        // around it.
        g.setColour (juce::Colour (0xC0030A1A));
        g.fillRoundedRectangle (A.reduced (2.0f), 18.0f);

        // `fileDragOver` is part of the key, so entering or leaving a drag rebuilds the image with
        // this highlight added or removed.
        if (fileDragOver)
        {
            g.setColour (juce::Colour (0x329D4DFF));
            g.fillRoundedRectangle (A.reduced (4.0f), 17.0f);
            g.setGradientFill (brand (A.reduced (5.0f)));
            g.drawRoundedRectangle (A.reduced (5.0f), 16.0f, 2.5f);
        }
    }

    // The four plain cards.
    for (const auto& card : { frame.resultCard, frame.engineCard, frame.midiCard, frame.processingCard })
    {
        g.setColour (juce::Colour (0xFF0D1930));
        g.fillRoundedRectangle (card.toFloat(), 14.0f);
        g.setColour (juce::Colour (0xFF24385C));
        g.drawRoundedRectangle (card.toFloat(), 14.0f, 1.0f);
    }

    g.setColour (juce::Colour (0xFFF7FAFF));
    g.setFont (boldFont (16.0f));
    // Headings sit 14 in and 10 down, up to 24 high. These offsets are what the top insets in
    // `resized` clear.
    const auto heading = [&] (juce::Rectangle<int> card, const hrl::TextPair& text)
    {
        drawText (tr (text), { card.getX() + 14, card.getY() + 10, juce::jmax (0, card.getWidth() - 28), juce::jmax (0, juce::jmin (24, card.getHeight() - 20)) }, juce::Justification::centredLeft);
    };
    heading (frame.engineCard, EditorTexts::engineCardHeading);
    heading (frame.midiCard, EditorTexts::midiCardHeading);
    heading (frame.processingCard, EditorTexts::processingCardHeading);

    const auto& midi = frame.midiCard;
    g.setColour (juce::Colour (0xFFA8B5C9));
    g.setFont (juce::Font (9.1f, juce::Font::plain));
    // The hint line starts 36 below the card's top and is up to 22 high. In a card lower than 94
    // pixels it shrinks by the card's shortfall, down to zero.
    drawText (tr (EditorTexts::midiCardHint), { midi.getX() + 12, midi.getY() + 36, juce::jmax (0, midi.getWidth() - 24), juce::jmax (0, juce::jmin (22, midi.getHeight() - 72)) }, juce::Justification::centredLeft);
}
