#include "tests/EditorFixture.h"
#include "tests/UiTestSupport.h"
#include "ui/EditorFrameLayout.h"

#include <functional>
#include <vector>

using hrl::EditorFrameLayout;
using hrl::test::EditorFixture;

namespace
{
using Rect = juce::Rectangle<int>;

// Every child's bounds, recursively, must have a non-negative size.
void expectNoNegativeBounds (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        EXPECT_GE (child->getWidth(), 0) << child->getName();
        EXPECT_GE (child->getHeight(), 0) << child->getName();
        expectNoNegativeBounds (*child);
    }
}

// The resizer as a plain component: its mouse handlers are public there.
juce::Component* findCornerResizer (juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (dynamic_cast<juce::ResizableCornerComponent*> (child) != nullptr)
            return child;
    return nullptr;
}

juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position, juce::Point<float> downPosition)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, downPosition, now, 1, false);
}
} // namespace

TEST (EditorFrameLayout, RectanglesAtTheDefaultSize)
{
    const auto f = EditorFrameLayout::compute ({ 0, 0, 1420, 900 });
    EXPECT_EQ (f.header, Rect (0, 0, 1420, 82));
    EXPECT_EQ (f.sidebar, Rect (0, 82, 250, 818));
    EXPECT_EQ (f.hintStrip, Rect (268, 98, 1134, 64));
    EXPECT_EQ (f.analysisCard, Rect (268, 176, 778, 382));
    EXPECT_EQ (f.resultCard, Rect (268, 572, 778, 312));
    EXPECT_EQ (f.processingCard, Rect (1062, 176, 340, 188));
    EXPECT_EQ (f.engineCard, Rect (1062, 378, 340, 162));
    EXPECT_EQ (f.midiCard, Rect (1062, 554, 340, 330));

    // A window far too small for the frame never yields a negative size.
    const auto tiny = EditorFrameLayout::compute ({ 0, 0, 100, 50 });
    for (const auto& r : { tiny.header, tiny.sidebar, tiny.inner, tiny.hintStrip, tiny.analysisCard, tiny.resultCard, tiny.processingCard, tiny.engineCard, tiny.midiCard })
    {
        EXPECT_GE (r.getWidth(), 0);
        EXPECT_GE (r.getHeight(), 0);
    }
}

TEST_F (EditorFixture, ComponentBoundsAtTheDefaultSize)
{
    ASSERT_EQ (editor->getBounds(), Rect (0, 0, 1420, 900));
    const std::pair<juce::Component*, Rect> expected[] = {
        { &editor->waveform, { 288, 192, 738, 303 } },
        { &editor->dropHintLabel, { 346, 274, 622, 199 } },
        { &editor->chooseFileButton, { 286, 506, 154, 38 } },
        { &editor->refreshEngineButton, { 650, 506, 378, 38 } },
        { &editor->vocalsDragButton, { 738, 667, 292, 38 } },
        { &editor->consentToggle, { 284, 848, 746, 25 } },
        { &editor->drumsMidiButton, { 1074, 704, 155, 28 } },
        { &editor->bassMidiButton, { 1235, 704, 155, 28 } },
        { &editor->completeMidiButton, { 1074, 768, 316, 28 } },
        { &editor->subtitleLabel, { 82, 42, 340, 20 } },
        { &editor->languageButton, { 1350, 8, 40, 25 } },
        { &editor->stepLabels[0], { 15, 179, 220, 36 } },
        { &editor->stepLabels[4], { 15, 347, 220, 36 } },
        { &editor->progressBar, { 1076, 282, 312, 18 } },
        { &editor->statusLabel, { 1074, 468, 316, 38 } },
    };
    for (const auto& [component, bounds] : expected)
        EXPECT_EQ (component->getBounds(), bounds) << component->getTitle();
}

TEST_F (EditorFixture, EveryMidiButtonStaysReachableAtTheMinimumSize)
{
    // 138 of the 206 pixels the full MIDI rows need: the start button moves
    // beside the progress bar and the five file buttons fill two rows.
    for (const auto& size : { Rect (0, 0, 1240, 780), Rect (0, 0, 1300, 800), Rect (0, 0, 1420, 900) })
    {
        editor->setSize (size.getWidth(), size.getHeight());
        const auto card = EditorFrameLayout::compute (editor->getLocalBounds()).midiCard;
        std::vector<juce::Component*> parts { &editor->midiStatusLabel, &editor->midiProgressBar, &editor->midiButton };
        for (auto* button : editor->getMidiButtons())
            parts.push_back (button);

        for (size_t i = 0; i < parts.size(); ++i)
        {
            const auto bounds = parts[i]->getBounds();
            EXPECT_GE (bounds.getHeight(), 18) << i << " at " << size.toString();
            EXPECT_GE (bounds.getWidth(), 90) << i << " at " << size.toString();
            EXPECT_TRUE (card.contains (bounds)) << i << " at " << size.toString();
            for (size_t j = i + 1; j < parts.size(); ++j)
                EXPECT_FALSE (bounds.intersects (parts[j]->getBounds())) << i << " and " << j << " at " << size.toString();
        }
        expectNoNegativeBounds (*editor);
    }
}

TEST_F (EditorFixture, TheWindowScaleShrinksTheWholeWindow)
{
    // At 75 % the default window is 1065 x 675 pixels and the smallest one
    // 930 x 585, so either fits a 1366 x 768 screen.
    struct Case
    {
        int width, height, pixelsWide, pixelsHigh;
    };
    for (const auto& c : { Case { 1420, 900, 1065, 675 }, Case { 1240, 780, 930, 585 } })
    {
        for (const bool english : { false, true })
        {
            if (editor->isEnglish() != english)
                editor->languageButton.onClick();
            editor->setSize (c.width, c.height);
            editor->setWindowScale (75);
            editor->refreshNow();
            EXPECT_EQ (editor->getBoundsInParent().getWidth(), c.pixelsWide);
            EXPECT_EQ (editor->getBoundsInParent().getHeight(), c.pixelsHigh);
            const auto image = snapshot (juce::String ("window-scale-75-") + juce::String (c.width) + (english ? "-en" : "-de"), 0.75f);
            EXPECT_EQ (image.getWidth(), c.pixelsWide);
            EXPECT_EQ (image.getHeight(), c.pixelsHigh);
        }
    }

    // Other values snap to the nearest offered scale; a new window of the
    // same processor opens at the chosen scale and size.
    editor->setWindowScale (130);
    EXPECT_EQ (editor->getWindowScale(), 125);
    editor->setSize (1500, 950);
    closeEditor();
    openEditor();
    EXPECT_EQ (editor->getWindowScale(), 125);
    EXPECT_EQ (editor->getBounds().getWidth(), 1500);
    EXPECT_EQ (editor->getBounds().getHeight(), 950);
    EXPECT_TRUE (editor->isEnglish());

    // The host's display scale multiplies the user's.
    editor->setScaleFactor (2.0f);
    EXPECT_FLOAT_EQ (editor->getTransform().mat00, 2.5f);
}

TEST_F (EditorFixture, ResizeLimitsHoldForHostAndCornerResizer)
{
    // A host's request goes through the editor's constrainer.
    struct Case
    {
        Rect requested, expected;
    };
    const Case hostCases[] = {
        { { 0, 0, 600, 400 }, { 0, 0, 1240, 780 } },
        { { 0, 0, 3000, 2000 }, { 0, 0, 1800, 1200 } },
        { { 0, 0, 1500, 1000 }, { 0, 0, 1500, 1000 } },
    };
    for (const auto& c : hostCases)
    {
        editor->setBoundsConstrained (c.requested);
        EXPECT_EQ (editor->getBounds(), c.expected);
    }

    auto* corner = findCornerResizer (*editor);
    ASSERT_NE (corner, nullptr);
    editor->setSize (1420, 900);
    const juce::Point<float> start (5.0f, 5.0f);
    corner->mouseDown (mouseAt (*corner, start, start));
    corner->mouseDrag (mouseAt (*corner, start + juce::Point<float> (-900.0f, -900.0f), start));
    EXPECT_EQ (editor->getBounds().getWidth(), 1240);
    EXPECT_EQ (editor->getBounds().getHeight(), 780);
    corner->mouseDrag (mouseAt (*corner, start + juce::Point<float> (900.0f, 900.0f), start));
    EXPECT_EQ (editor->getBounds().getWidth(), 1800);
    EXPECT_EQ (editor->getBounds().getHeight(), 1200);
    corner->mouseUp (mouseAt (*corner, start + juce::Point<float> (900.0f, 900.0f), start));
}

TEST_F (EditorFixture, LogoCircleIsPaintedWithoutAnImage)
{
    // The ring is the brand gradient, the disc navy; with the image, its
    // pixels cover the centre.
    const auto withImage = editor->createComponentSnapshot ({ 0, 0, 90, 82 });
    editor->setHeaderImage ({});
    const auto withoutImage = editor->createComponentSnapshot ({ 0, 0, 90, 82 });

    // (43, 52) lies on the logo's tallest waveform bar.
    EXPECT_EQ (withoutImage.getPixelAt (43, 52), juce::Colour (0xFF0A1326));
    EXPECT_GT (withImage.getPixelAt (43, 52).getBrightness(), 0.5f);
    float ringBrightness = 0.0f;
    for (int y = 12; y <= 16; ++y)
        ringBrightness = juce::jmax (ringBrightness, withoutImage.getPixelAt (43, y).getBrightness());
    EXPECT_GT (ringBrightness, 0.4f);
}

TEST_F (EditorFixture, TheWindowNeverTakesKeyboardFocus)
{
    EXPECT_FALSE (editor->getWantsKeyboardFocus());
    for (auto* child : editor->getChildren())
        EXPECT_FALSE (child->getWantsKeyboardFocus() || child->getMouseClickGrabsKeyboardFocus()) << child->getTitle();
}

// What the editor paints behind its children is kept as an image between
// paints; every change of what it shows must reach that image. Each state is
// painted by the editor that went through the changes and by one opened
// afresh in that state: the two must match pixel for pixel.
TEST_F (EditorFixture, KeptBackgroundFollowsLanguageDropHighlightAndSize)
{
    const auto paintOwn = [] (HarluneAudioProcessorEditor& e, float scale)
    {
        juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) e.getWidth() * scale), juce::roundToInt ((float) e.getHeight() * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        e.paint (g);
        return image;
    };
    const auto same = [] (const juce::Image& a, const juce::Image& b)
    { return a.getBounds() == b.getBounds() && hrl::test::ui::sameColumns (a, b, 0, a.getWidth()); };

    const std::vector<std::function<void (HarluneAudioProcessorEditor&)>> changes {
        [] (auto& e)
        { e.languageButton.onClick(); },
        [this] (auto& e)
        { e.fileDragEnter ({ song.getFullPathName() }, 10, 10); },
        [] (auto& e)
        { e.setSize (1240, 780); },
        [] (auto&) {}, // a second scale of the same state
        [this] (auto& e)
        { e.fileDragExit ({ song.getFullPathName() }); },
    };
    // A new window opens with the settings the last one stored; each fresh
    // one here starts where the first did.
    const auto initialSettings = processor->session.getEditorSettings();
    auto before = paintOwn (*editor, 1.0f);
    for (size_t step = 0; step < changes.size(); ++step)
    {
        const auto scale = step == 3 ? 2.0f : 1.0f;
        changes[step](*editor);
        const auto kept = paintOwn (*editor, scale);
        if (scale == 1.0f)
        {
            EXPECT_FALSE (same (kept, before)) << "change " << step << " shows nothing";
        }

        processor->session.setEditorSettings (initialSettings);
        HarluneAudioProcessorEditor fresh (*processor);
        for (size_t i = 0; i <= step; ++i)
            changes[i](fresh);
        EXPECT_TRUE (same (kept, paintOwn (fresh, scale))) << "after change " << step;
        before = kept;
    }
}
