/*
 * Checks that every text the editor shows follows its language, which starts German and flips on
 * each click of the language button. One helper, expectLanguage, compares button captions and
 * titles, labels, tooltips and combo items with their German or English wording, and each test
 * drives the button and then calls it. Other tests show that the choice survives closing and
 * reopening the editor through the processor's session, that a switch leaves the register
 * selection and the status line alone, and that the static register names are built correctly. A
 * last test writes screenshots in both languages at several sizes.
 */
#include "tests/EditorFixture.h"
#include "ui/EditorFrameLayout.h"

using hrl::test::EditorFixture;

namespace
{
// The expected texts contain umlauts and other non-ASCII letters, so each literal is decoded as
// UTF-8 before it is compared with the editor's strings.
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

// The static captions, with their German and English texts.
struct Caption
{
    // Points into the editor handed to staticCaptions, so a Caption is valid only while that
    // editor lives.
    juce::Button* button;
    const char* german;
    const char* english;
};

// Built anew for each editor. SOLO and FULL MIDI read the same in both languages, so for those two
// buttons only the presence of the caption is checked, not the switch.
std::vector<Caption> staticCaptions (HarluneAudioProcessorEditor& e)
{
    return {
        { &e.chooseFileButton, "DATEI AUSWÄHLEN", "CHOOSE FILE" },
        { &e.openSourceButton, "QUELLE ÖFFNEN", "OPEN SOURCE" },
        { &e.clearButton, "LEEREN", "CLEAR" },
        { &e.refreshEngineButton, "ENGINE NEU LADEN", "REFRESH ENGINE" },
        { &e.playPauseButton, "VORSCHAU START", "PLAY PREVIEW" },
        { &e.stopButton, "STOPP", "STOP" },
        { &e.vocalMuteButton, "STUMM", "MUTE" },
        { &e.instrumentalSoloButton, "SOLO", "SOLO" },
        { &e.vocalsDragButton, "Fertige Vocals", "FINISHED VOCALS" },
        { &e.instrumentalDragButton, "Fertiges Instrumental", "FINISHED INSTRUMENTAL" },
        { &e.voiceCloneDragButton, "Fertiger Stimm-Clone", "FINISHED VOICE CLONE" },
        { &e.referenceButton, "Referenz-Stimme", "REFERENCE VOICE" },
        { &e.consentToggle, "Ich habe Rechte/Einwilligung für diese Referenz-Stimme", "I have rights/consent to use this voice reference" },
        { &e.midiButton, "MIDI EXTRACTION START", "START MIDI EXTRACTION" },
        { &e.melodyMidiButton, "MELODIE", "VOCAL" },
        { &e.chordsMidiButton, "AKKORDE", "CHORDS" },
        { &e.completeMidiButton, "FULL MIDI", "FULL MIDI" },
        { &e.voiceCloneActionButton, "NACH ANALYSE", "AFTER ANALYSIS" },
    };
}

void expectLanguage (HarluneAudioProcessorEditor& e, bool english)
{
    EXPECT_EQ (e.isEnglish(), english);
    // The language button's caption names the language it switches to, so it reads "EN" while the
    // window is German.
    EXPECT_EQ (e.languageButton.getButtonText(), english ? "DE" : "EN");
    for (const auto& c : staticCaptions (e))
    {
        const auto expected = utf8 (english ? c.english : c.german);
        EXPECT_EQ (c.button->getButtonText(), expected);
        // Mute and solo are named after their stem; the others by caption.
        const auto namedByStem = c.button == &e.vocalMuteButton || c.button == &e.instrumentalSoloButton;
        // The titles of the mute and solo buttons differ from their captions; the solo title is
        // checked on its own further down.
        if (! namedByStem)
        {
            EXPECT_EQ (c.button->getTitle(), expected);
        }
    }
    // Index 3 is the fourth step label, which is why its text begins with "4".
    EXPECT_EQ (e.stepLabels[3].getText(), utf8 (english ? "4   VOICE CLONE" : "4   STIMME AUSTAUSCHEN"));
    EXPECT_EQ (e.resultHeadingLabel.getText(), utf8 (english ? "RESULT & PREVIEW" : "ERGEBNIS & VORSCHAU"));
    EXPECT_EQ (e.registerCaptionLabel.getText(), utf8 (english ? "VOICE REGISTER" : "STIMMLAGE"));
    EXPECT_EQ (e.dropHintLabel.getText(),
               utf8 (english ? "Drag an audio file here\n... or click to choose a file\nAnalysis starts automatically | MP3   WAV   FLAC   AIFF"
                             : "Ziehe eine Audiodatei hierher\n... oder klicke, um eine Datei auszuwählen\nAnalyse startet automatisch | MP3   WAV   FLAC   AIFF"));
    EXPECT_EQ (e.bassMidiButton.getTooltip(), utf8 (english ? "Export or drag the bass MIDI into the DAW" : "Bass-MIDI exportieren oder in die DAW ziehen"));
    EXPECT_EQ (e.registerBox.getItemText (5), utf8 (english ? "1 octave higher" : "1 Oktave höher"));
    // Only the opening of the tooltip is pinned; the German prefix needs the UTF-8 decoding for
    // its umlaut.
    EXPECT_EQ (e.registerBox.getTooltip().startsWith (english ? "Changes the F0" : utf8 ("Ändert die F0")), true);
    EXPECT_EQ (e.vocalGainSlider.getTitle(), english ? "Vocals gain" : "Vocals-Pegel");
    EXPECT_EQ (e.instrumentalSoloButton.getTitle(), english ? "Solo instrumental" : "Instrumental solo");
    EXPECT_EQ (e.registerBox.getTitle(), english ? "VOICE REGISTER" : "STIMMLAGE");
    EXPECT_EQ (e.sourceInfoLabel.getText(), english ? "No source loaded yet" : "Noch keine Quelle geladen");
    // This tooltip stays the same in both languages.
    EXPECT_EQ (e.languageButton.getTooltip(), "Deutsch / English");
}
} // namespace

TEST_F (EditorFixture, StartsInGermanAndOneClickSwitchesEveryText)
{
    expectLanguage (*editor, false);

    // The tagline area of the painted header, used as the region of both snapshots.
    const auto tagline = hrl::EditorFrameLayout::reduced ({ 455, 16, 510, 27 }, 0, 0);
    const auto germanHeader = editor->createComponentSnapshot (tagline);

    editor->languageButton.onClick();
    expectLanguage (*editor, true);
    // The choice also reaches the processor's voice-clone bridge, not only the window.
    EXPECT_TRUE (processor->voiceCloneBridge.isUiLanguageEnglish());

    // The painted tagline follows at once.
    const auto englishHeader = editor->createComponentSnapshot (tagline);
    // More than 100 changed pixels shows that the tagline was actually redrawn in the other
    // language, not merely touched by a few stray pixels.
    int differing = 0;
    for (int y = 0; y < tagline.getHeight(); ++y)
        for (int x = 0; x < tagline.getWidth(); ++x)
            differing += germanHeader.getPixelAt (x, y) != englishHeader.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 100);

    // A second click must restore every German text, which shows that the button toggles rather
    // than only setting English.
    editor->languageButton.onClick();
    expectLanguage (*editor, false);
}

TEST_F (EditorFixture, LanguageSwitchKeepsTheRegisterSilently)
{
    // Set without notification, so no register-change handler runs before the language switch.
    editor->registerBox.setSelectedId (4, juce::dontSendNotification);
    editor->statusLabel.setText ("unchanged", juce::dontSendNotification);
    editor->languageButton.onClick();
    EXPECT_EQ (editor->registerBox.getSelectedId(), 4);
    // Entry 4 is kept; only its item text is retranslated.
    EXPECT_EQ (editor->registerBox.getText(), "2 octaves lower");
    // The status line is not rewritten, so the switch does not fire the register change that posts
    // a status message elsewhere.
    EXPECT_EQ (editor->statusLabel.getText(), "unchanged");
    // The hint adds the shift in semitones: 2 octaves down × 12 = -24 st.
    EXPECT_EQ (editor->registerHintLabel.getText(), "2 octaves lower (-24 st)");
}

TEST_F (EditorFixture, ANewEditorSpeaksTheLanguageTheUserLastChose)
{
    // A new processor's window is German; the choice then belongs to the
    // processor's saved session, so a reopened window keeps it.
    expectLanguage (*editor, false);
    editor->languageButton.onClick();
    ASSERT_TRUE (editor->isEnglish());
    closeEditor();
    // The new editor reads its language from the processor's saved session rather than starting in
    // German again.
    openEditor();
    expectLanguage (*editor, true);
}

// Zero gives the original register, negative values lower and positive values higher; ±1 takes the
// singular word and every other count the plural.
TEST (EditorTexts, RegisterNames)
{
    struct Case
    {
        int octaves;
        const char* english;
        const char* german;
    };
    const Case cases[] = {
        { 0, "Original register", "Originaltonlage" },
        { -1, "1 octave lower", "1 Oktave tiefer" },
        { -3, "3 octaves lower", "3 Oktaven tiefer" },
        { 2, "2 octaves higher", "2 Oktaven höher" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (HarluneAudioProcessorEditor::registerName (c.octaves, true), utf8 (c.english));
        EXPECT_EQ (HarluneAudioProcessorEditor::registerName (c.octaves, false), utf8 (c.german));
    }
}

TEST_F (EditorFixture, ScreenshotsInBothLanguagesAndSizes)
{
    // Artefacts for people to look at; no pixel comparisons.
    struct Shot
    {
        const char* name;
        int width, height;
        bool english;
        float scale;
    };
    const Shot shots[] = {
        { "editor-de-1420x900", 1420, 900, false, 1.0f },
        { "editor-en-1420x900", 1420, 900, true, 1.0f },
        { "editor-de-1240x780", 1240, 780, false, 1.0f },
        { "editor-en-1240x780", 1240, 780, true, 1.0f },
        { "editor-en-1800x1200", 1800, 1200, true, 1.0f },
        { "editor-en-1420x900@2x", 1420, 900, true, 2.0f },
    };
    for (const auto& shot : shots)
    {
        if (editor->isEnglish() != shot.english)
            editor->languageButton.onClick();
        editor->setSize (shot.width, shot.height);
        // Brings the window up to date with its new size and language before the image is taken.
        editor->refreshNow();
        const auto image = snapshot (shot.name, shot.scale);
        // Only the width is checked; at scale 2, 1420 pixels become 2840.
        EXPECT_EQ (image.getWidth(), juce::roundToInt (shot.width * shot.scale));
    }
}
