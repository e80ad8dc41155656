/*
 * Exercises the editor's status output at two levels: the pure EditorStatusLines formatters,
 * checked case by case in English and German without a window, and the real editor window, driven
 * through EditorFixture against fake engines. The window tests walk one session stage by stage: no
 * song, a dropped file, a running extraction, finished stems, preview playback, MIDI running, done
 * and failed, then clearing. Engine behaviour is set by writing setEngineConfig or planFile JSON
 * before the action that starts a job. waitFor polls until a background bridge changes state, and
 * refreshNow() then makes the labels show that state before they are read.
 */
#include "tests/EditorFixture.h"
#include "ui/EditorStatusLines.h"

using hrl::EditorStatusLines;
using hrl::test::EditorFixture;

namespace
{
// Background of a step label that has not been reached. Every step assertion compares colours
// exactly, so a palette change in the editor must be copied here.
const juce::Colour dim { 0x0CFFFFFF };
// Background of a step that has been passed. A step that is working at the moment shows its own
// colour instead, as step 1 does while extraction runs.
const juce::Colour lit { 0x1CFFFFFF };

// Reads back the background colour the editor put on one step label. The index is cast straight to
// size_t, so it must be a valid label index; the tests use 0 to 4.
juce::Colour stepColour (HarluneAudioProcessorEditor& e, int index)
{
    return e.stepLabels[(size_t) index].findColour (juce::Label::backgroundColourId);
}

// Literals with characters such as ·, ü, ± or … are UTF-8 bytes, so they are decoded explicitly
// before being compared with the editor's juce::String text.
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}
} // namespace

//==============================================================================
// The composite lines, case by case, without a window.

TEST (EditorStatusLines, TimeAndDurationRule)
{
    // 205.4 s shows as 3:25 (205 = 3 × 60 + 25). Negative and NaN inputs clamp to 0:00, and
    // minutes do not roll over into hours, so 3600 s is 60:00.
    EXPECT_EQ (EditorStatusLines::formatTime (205.4), "3:25");
    EXPECT_EQ (EditorStatusLines::formatTime (-3.0), "0:00");
    EXPECT_EQ (EditorStatusLines::formatTime (std::nan ("")), "0:00");
    EXPECT_EQ (EditorStatusLines::formatTime (3600.0), "60:00");

    // One durationLine input: preview and source are lengths in seconds, vocalsFirst is passed as
    // the third argument, and warning is the expected outcome.
    struct Case
    {
        double preview, source;
        bool vocalsFirst, warning;
    };
    // The tolerance is 0.75 s either way and includes the limit: against 120 s, 120.75 and 119.25
    // pass and 120.76 warns, and a preview 0.8 s longer than the source warns too. With the
    // stem-pair flag false, or with a source length of 0, no warning is given whatever the
    // difference.
    const Case cases[] = {
        { 120.0, 120.75, true, false }, // exactly 0.75 s still counts as ready
        { 120.0, 119.25, true, false },
        { 120.0, 120.76, true, true },
        { 120.8, 120.0, true, true },
        { 100.0, 120.0, false, false }, // not the stem pair
        { 100.0, 0.0, true, false }, // no source length known
    };
    for (const auto& c : cases)
    {
        const auto line = EditorStatusLines::durationLine (c.preview, c.source, c.vocalsFirst, true);
        // Only the warning prefix is pinned here. The colour must follow the same decision: one
        // fixed colour for a warning and another for ready.
        EXPECT_EQ (line.text.startsWith ("RESULT WARNING | stem duration "), c.warning) << line.text;
        EXPECT_EQ (line.colour, c.warning ? juce::Colour (0xFFFFC080) : juce::Colour (0xFF7EDCB0));
    }
    // With the last argument false the line is German. 200 s against 205 s is 5 s apart, beyond
    // the tolerance, and both lengths appear in formatTime form.
    EXPECT_EQ (EditorStatusLines::durationLine (200.0, 205.0, true, false).text, "ERGEBNISWARNUNG | Stem-Dauer 3:20 weicht von Quelle ab 3:25");
    // Equal lengths give the ready line, which carries the shared length, 205 s as 3:25, and names
    // the stem pair.
    EXPECT_EQ (EditorStatusLines::durationLine (205.0, 205.0, true, true).text, "RESULTS READY | Vocals + Instrumental | 3:25 | Preview or drag finished files into the DAW");
}

TEST (EditorStatusLines, SystemLine)
{
    // measured has CPU and RAM figures but no GPU figures, unmeasured is a default snapshot with
    // nothing filled in, and withGpu adds GPU load and VRAM to measured.
    hrl::ActivitySnapshot measured;
    measured.cpuPercent = 37.5;
    measured.ramUsedGb = 11.04;
    measured.ramTotalGb = 23.4;
    hrl::ActivitySnapshot unmeasured;
    auto withGpu = measured;
    withGpu.gpuPercent = 64.0;
    withGpu.vramUsedGb = 3.26;
    withGpu.vramTotalGb = 8.0;

    struct Case
    {
        // A reference member, so the case table is only valid while the three snapshots above are
        // alive.
        const hrl::ActivitySnapshot& snapshot;
        const char* device;
        bool busy;
        double age;
        bool english;
        const char* expected;
    };
    // RAM and VRAM print with one decimal (11.04 → 11.0, 3.26 → 3.3) and GPU load with none (64%).
    // Without GPU numbers, a non-empty device name replaces "not measured" with the device and an
    // acceleration note. While busy, the age of the last engine output is appended: 4.26 s prints
    // as 4.3s, 20 s and 21 s print whole, and only 21 s adds the long-step remark.
    const Case cases[] = {
        { measured, "", false, 0.0, true, "CPU 37.5% | RAM 11.0 GB/23.4 GB | GPU not measured" },
        { unmeasured, "", false, 0.0, false, "CPU n/a | RAM n/a/n/a | GPU nicht gemessen" },
        { withGpu, "cuda:0", false, 0.0, true, "CPU 37.5% | RAM 11.0 GB/23.4 GB | GPU 64% | VRAM 3.3 GB/8.0 GB" },
        { measured, "NVIDIA RTX", false, 0.0, true, "CPU 37.5% | RAM 11.0 GB/23.4 GB | GPU NVIDIA RTX | CUDA active" },
        { measured, "", true, 4.26, true, "CPU 37.5% | RAM 11.0 GB/23.4 GB | GPU not measured | engine output 4.3s ago" },
        { measured, "", true, 21.0, false, "CPU 37.5% | RAM 11.0 GB/23.4 GB | GPU nicht gemessen | Engine-Ausgabe vor 21s (langer AI-Rechenschritt)" },
        { measured, "", true, 20.0, true, "CPU 37.5% | RAM 11.0 GB/23.4 GB | GPU not measured | engine output 20s ago" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (EditorStatusLines::systemLine (c.snapshot, c.device, c.busy, c.age, c.english), utf8 (c.expected));
}

TEST (EditorStatusLines, UpdateStatusCases)
{
    // pending is a default status, with nothing checked and nothing running. Each copy below sets
    // only the flags that lead updateView down one of its branches.
    hrl::UpdateStatus pending;
    auto checking = pending;
    checking.checking = true;
    auto plugin = pending;
    plugin.checked = plugin.updateAvailable = true;
    plugin.latestPluginVersion = "0.9.17";
    auto important = plugin;
    important.important = true;
    auto engine = pending;
    engine.checked = engine.engineUpdateAvailable = true;
    auto upToDate = pending;
    upToDate.checked = true;
    auto failed = upToDate;
    failed.errorText = "timeout";

    struct Case
    {
        const hrl::UpdateStatus& status;
        const char* label;
        const char* button;
        bool enabled;
        std::optional<juce::Colour> labelColour, buttonColour;
    };
    // Checking disables the button. An available plugin or engine update gives the download
    // button, and important adds a prefix. A finished check with no update reports up to date,
    // while an error text wins over that and offers a retry. The pending case expects both colours
    // to be nullopt, so updateView asks for no colour at all.
    const Case cases[] = {
        { checking, "Checking updates...", "CHECKING...", false, juce::Colour (0xFFA7B3C8), std::nullopt },
        { plugin, "Update V0.9.17 available", "DOWNLOAD UPDATE", true, juce::Colour (0xFFFF8A1F), juce::Colour (0xFF9D4DFF) },
        { important, "IMPORTANT | Update V0.9.17 available", "DOWNLOAD UPDATE", true, juce::Colour (0xFFFF8A1F), juce::Colour (0xFF9D4DFF) },
        { engine, "AI engine update available", "DOWNLOAD UPDATE", true, juce::Colour (0xFFFF8A1F), juce::Colour (0xFF9D4DFF) },
        { pending, "Update check pending", "CHECK UPDATE", true, std::nullopt, std::nullopt },
        { upToDate, "V0.9.16 | up to date", "CHECK UPDATE", true, juce::Colour (0xFF39E67A), juce::Colour (0xFF12233F) },
        { failed, "Update server unavailable", "RETRY UPDATE", true, juce::Colour (0xFFA7B3C8), juce::Colour (0xFF12233F) },
    };
    for (const auto& c : cases)
    {
        const auto view = EditorStatusLines::updateView (c.status, true);
        EXPECT_EQ (view.label, c.label);
        EXPECT_EQ (view.button, c.button);
        EXPECT_EQ (view.buttonEnabled, c.enabled);
        // The label text names the case when a colour comparison fails.
        EXPECT_EQ (view.labelColour, c.labelColour) << c.label;
        EXPECT_EQ (view.buttonColour, c.buttonColour) << c.label;
    }
    // German texts for the important prefix and for the retry button.
    EXPECT_EQ (EditorStatusLines::updateView (important, false).label, utf8 ("WICHTIG | Update V0.9.17 verfügbar"));
    EXPECT_EQ (EditorStatusLines::updateView (failed, false).button, utf8 ("NOCHMAL PRÜFEN"));
}

TEST (EditorStatusLines, MidiAndTempoLines)
{
    struct MidiCase
    {
        // midiLine's four flags in argument order. Each case gets the same progress, 0.426, which
        // only the busy case shows.
        bool busy, ready, failed, results;
        const char* text;
        juce::uint32 colour;
    };
    // The flags are tried in priority order. Busy wins over all the others and shows 0.426 as 43%;
    // then ready, then failed. With none set, results chooses between the ready-to-start line and
    // the hint that MIDI needs extracted stems first.
    const MidiCase midiCases[] = {
        { true, true, true, true, "MIDI analysis running · 43%", 0xFF9BD3FF },
        { false, true, true, true, "5 MIDI files ready · drag them into the DAW", 0xFF7EDCB0 },
        { false, false, true, true, "MIDI failed · see processing status", 0xFFFF9191 },
        { false, false, false, true, "Ready · creates drums, bass, vocal melody, chords + complete", 0xFF9BB2CD },
        { false, false, false, false, "Available after Vocal Extraction", 0xFF9BB2CD },
    };
    for (const auto& c : midiCases)
    {
        const auto line = EditorStatusLines::midiLine (c.busy, 0.426f, c.ready, c.failed, c.results, true);
        EXPECT_EQ (line.text, utf8 (c.text));
        EXPECT_EQ (line.colour, juce::Colour (c.colour));
    }

    // 120.004 BPM prints with two decimals as 120.00. A confidence of 0.9 falls in the high band
    // and 0.7 in the medium band. variable adds a spread of 2.46, printed as ±2.5 in place of the
    // confidence band.
    hrl::TempoResult detected;
    detected.state = hrl::TempoResult::detected;
    detected.bpm = 120.004;
    detected.confidence = 0.9;
    auto medium = detected;
    medium.confidence = 0.7;
    auto variable = detected;
    variable.variable = true;
    variable.spreadBpm = 2.46;
    hrl::TempoResult analysing;
    analysing.state = hrl::TempoResult::analysing;
    hrl::TempoResult failed;
    failed.state = hrl::TempoResult::failed;

    struct TempoCase
    {
        const hrl::TempoResult& result;
        bool source;
        const char* english;
        const char* german;
        juce::Colour colour;
    };
    // Without a source (second field false) even a detected result shows only "BPM: --". Otherwise
    // state chooses the line; analysing, medium and variable share one colour.
    const TempoCase tempoCases[] = {
        { detected, false, "BPM: --", "BPM: --", juce::Colour (130, 145, 170) },
        { analysing, true, "BPM: analysing original track …", "BPM: Originaltrack wird analysiert …", juce::Colour (155, 211, 255) },
        { failed, true, "BPM: could not be determined reliably", "BPM: nicht zuverlässig bestimmbar", juce::Colour (255, 192, 128) },
        { detected, true, "BPM: 120.00 | confidence 90% | high confidence", "BPM: 120.00 | Sicherheit 90% | hohe Sicherheit", juce::Colour (126, 220, 176) },
        { medium, true, "BPM: 120.00 | confidence 70% | medium confidence", "BPM: 120.00 | Sicherheit 70% | mittlere Sicherheit", juce::Colour (155, 211, 255) },
        { variable, true, "BPM: 120.00 | confidence 90% | variable ±2.5 BPM", "BPM: 120.00 | Sicherheit 90% | variabel ±2.5 BPM", juce::Colour (155, 211, 255) },
    };
    for (const auto& c : tempoCases)
    {
        EXPECT_EQ (EditorStatusLines::tempoLine (c.result, c.source, true).text, utf8 (c.english));
        EXPECT_EQ (EditorStatusLines::tempoLine (c.result, c.source, false).text, utf8 (c.german));
        // Colour is asserted only for the English call.
        EXPECT_EQ (EditorStatusLines::tempoLine (c.result, c.source, true).colour, c.colour);
    }
}

//==============================================================================
// The window through a whole session, against the fake engines.

TEST_F (EditorFixture, NoSongStage)
{
    // The fixture's editor starts in German, and this click switches it to English, which all
    // expected texts below rely on.
    editor->languageButton.onClick();
    // Forces the periodic refresh at once, so the labels reflect the current state before they are
    // read.
    editor->refreshNow();
    EXPECT_TRUE (editor->dropHintLabel.isVisible());
    EXPECT_FALSE (editor->openSourceButton.isEnabled());
    EXPECT_FALSE (editor->clearButton.isEnabled());
    EXPECT_FALSE (editor->vocalGainSlider.isEnabled());
    EXPECT_FALSE (editor->midiButton.isEnabled());
    EXPECT_FALSE (editor->playPauseButton.isEnabled());
    EXPECT_TRUE (editor->chooseFileButton.isEnabled());
    // No stage has started, so all five step labels carry the unreached colour.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (stepColour (*editor, i), dim);
    EXPECT_EQ (editor->statusLabel.getText(), "Drop a song into the plug-in or press CHOOSE FILE");
    EXPECT_EQ (editor->resultStatusLabel.getText(), "No extracted stems yet");
    EXPECT_EQ (editor->tempoLabel.getText(), "BPM: --");
    EXPECT_EQ (editor->midiStatusLabel.getText(), "Available after Vocal Extraction");
    EXPECT_EQ (editor->voiceCloneStatusLabel.getText(), "Available after analysis");
    EXPECT_EQ (editor->previewTimeLabel.getText(), "0:00 / 0:00");
    // Only the transport suffix of the host line and the prefix of the backend line are pinned;
    // the rest of both lines is not checked.
    EXPECT_TRUE (editor->hostLabel.getText().endsWith (" | STOPPED"));
    EXPECT_TRUE (editor->backendLabel.getText().startsWith ("Backend: "));
    snapshot ("stage-1-no-song");
}

TEST_F (EditorFixture, DropPicksTheFirstSupportedFile)
{
    // A folder, a text file and an upper-case .WAV copy of the song. The drop has to pass over the
    // first two and accept the extension whatever its case.
    const auto folder = temp.folder.getChildFile ("a folder");
    ASSERT_TRUE (folder.createDirectory());
    const auto text = temp.folder.getChildFile ("notes.txt");
    ASSERT_TRUE (text.replaceWithText ("hello"));
    const auto capital = temp.folder.getChildFile ("LOUD SONG.WAV");
    ASSERT_TRUE (song.copyFileTo (capital));
    // hang keeps the fake extraction running, so the busy state can be checked before the test
    // cancels it.
    setEngineConfig (R"({"hang": 60})");

    // Only unsupported files: no interest, no highlight, nothing loaded.
    const juce::StringArray unsupported { text.getFullPathName(), temp.folder.getChildFile ("x.ogg").getFullPathName() };
    // Neither .txt nor .ogg is accepted, so the editor declines the whole drag.
    EXPECT_FALSE (editor->isInterestedInFileDrag (unsupported));
    editor->fileDragEnter (unsupported, 5, 5);
    // The highlight shows on the card's rim around the waveform panel.
    const juce::Rectangle<int> rim (270, 250, 16, 100);
    // Taken after an enter with unsupported files only, so this image is the unhighlighted
    // baseline for the rim.
    const auto plain = editor->createComponentSnapshot (rim);
    editor->filesDropped (unsupported, 5, 5);
    EXPECT_FALSE (processor->hasSourceFile());

    const juce::StringArray mixed { folder.getFullPathName(), text.getFullPathName(), capital.getFullPathName() };
    EXPECT_TRUE (editor->isInterestedInFileDrag (mixed));
    editor->fileDragEnter (mixed, 5, 5);
    const auto highlighted = editor->createComponentSnapshot (rim);
    // Pixel (8, 50) lies inside the 16 × 100 rim. It must change once a drag holding at least one
    // usable file enters.
    EXPECT_NE (plain.getPixelAt (8, 50), highlighted.getPixelAt (8, 50));
    editor->fileDragExit (mixed);
    // After the drag leaves, the same pixel must match the baseline again.
    EXPECT_EQ (plain.getPixelAt (8, 50), editor->createComponentSnapshot (rim).getPixelAt (8, 50));
    // Enters again so the drop follows an enter, as it would during a real drag.
    editor->fileDragEnter (mixed, 5, 5);
    editor->filesDropped (mixed, 5, 5);
    // The folder and the text file are skipped, and the first supported entry, the upper-case
    // .WAV, becomes the source.
    EXPECT_EQ (processor->getCurrentSourceFile(), capital);
    EXPECT_TRUE (processor->engineBridge.isBusy());
    // A drop starts analysis at once. The text is German because this test never switches the
    // language.
    EXPECT_EQ (editor->statusLabel.getText(), utf8 ("Analyse automatisch gestartet. Die Wellenform wird mit dem echten Fortschritt von grau zu bunt."));

    // Cancels the hanging job and waits until the bridge is idle, so the fake does not outlive the
    // test.
    processor->cancelVocalExtraction();
    ASSERT_TRUE (waitFor ([&]
                          { return ! processor->engineBridge.isBusy(); }));
}

TEST_F (EditorFixture, FromDropToMidiStageByStage)
{
    // Switches to English for all expected texts in this session.
    editor->languageButton.onClick();

    // Running: the extraction hangs until cancelled.
    setEngineConfig (R"({"lines": ["PROGRESS|40|Separating"], "hang": 60})");
    // The fake prints one progress line at 40% and then hangs, which holds the editor in the
    // running stage.
    editor->filesDropped ({ song.getFullPathName() }, 10, 10);
    // Waits for the bridge to take in the 40% line before refreshing; otherwise the labels could
    // still show the queued or starting state.
    ASSERT_TRUE (waitFor ([&]
                          { return processor->engineBridge.getProgress() >= 0.4f; }));
    editor->refreshNow();
    EXPECT_FALSE (editor->dropHintLabel.isVisible());
    EXPECT_FALSE (editor->chooseFileButton.isEnabled());
    EXPECT_FALSE (editor->clearButton.isEnabled());
    // While extraction runs, the engine button becomes the cancel control and stays enabled, while
    // choosing or clearing a source is blocked.
    EXPECT_EQ (editor->refreshEngineButton.getButtonText(), "CANCEL ANALYSIS");
    EXPECT_TRUE (editor->refreshEngineButton.isEnabled());
    // Step 0 counts as passed, and step 1 is the active step with its own colour.
    EXPECT_EQ (stepColour (*editor, 0), lit);
    EXPECT_EQ (stepColour (*editor, 1), juce::Colour (0xFFB054FF));
    EXPECT_EQ (editor->statusLabel.getText(), "Separating");
    EXPECT_EQ (editor->resultStatusLabel.getText(), "Extraction running - stems will load automatically when finished");
    // The age of the last engine output appears in the system line only while the bridge is busy.
    EXPECT_TRUE (editor->systemLabel.getText().contains (" | engine output ")) << editor->systemLabel.getText();
    EXPECT_TRUE (editor->sourceInfoLabel.getText().startsWith ("SOURCE: song.wav | 0:02"));
    EXPECT_FLOAT_EQ (editor->waveform.getEngineProgress(), 0.4f);
    // The waveform and the progress bar both show the bridge's 0.4.
    EXPECT_NEAR (editor->progressBar.getShownValue(), 0.4, 1e-6);
    EXPECT_TRUE (editor->waveform.isEngineRunning());
    snapshot ("stage-2-running");

    // A new song is refused while the extraction runs.
    editor->loadSource (song);
    // The editor refuses a new source itself while extraction runs, with its own wording. Compare
    // the MIDI stage below, where the processor refuses and the text carries a load-failure
    // prefix.
    EXPECT_EQ (editor->statusLabel.getText(), "Cancel or finish the current analysis/Voice Clone job before changing the source file.");

    // The same button now cancels. The status changes at once while the bridge winds down in the
    // background.
    editor->refreshEngineButton.onClick();
    EXPECT_EQ (editor->statusLabel.getText(), "Cancelling analysis...");
    ASSERT_TRUE (waitFor ([&]
                          { return ! processor->engineBridge.isBusy(); }));

    // Complete: the engine button starts a new analysis; the preview loads
    // on the next tick.
    setEngineConfig (R"({"stems": {"rate": 44100, "frames": 88200}})");
    editor->refreshNow();
    editor->refreshEngineButton.onClick();
    ASSERT_TRUE (waitFor ([&]
                          { return processor->engineBridge.getState() == hrl::EngineBridge::complete; }));
    // The first refresh after completion loads the stem preview; the second fills the result
    // labels from it, so both refreshes are needed.
    editor->refreshNow();
    EXPECT_TRUE (processor->stemPreview.isLoaded());
    editor->refreshNow();
    // The fake's 88200 frames at 44100 Hz make 2 s of stems, shown as 0:02.
    EXPECT_EQ (editor->resultStatusLabel.getText(), "RESULTS READY | Vocals + Instrumental | 0:02 | Preview or drag finished files into the DAW");
    EXPECT_TRUE (editor->vocalsDragButton.isEnabled());
    EXPECT_TRUE (editor->vocalGainSlider.isEnabled());
    EXPECT_TRUE (editor->midiButton.isEnabled());
    EXPECT_TRUE (editor->playPauseButton.isEnabled());
    EXPECT_EQ (stepColour (*editor, 1), lit);
    EXPECT_EQ (stepColour (*editor, 2), lit);
    // Once extraction is complete, the main status mirrors the bridge's own text.
    EXPECT_EQ (editor->statusLabel.getText(), processor->engineBridge.getStatusText());
    EXPECT_EQ (editor->midiStatusLabel.getText(), utf8 ("Ready · creates drums, bass, vocal melody, chords + complete"));
    EXPECT_FLOAT_EQ (editor->waveform.getEngineProgress(), 1.0f);
    // Exactly 1.0, not just near it, so the bar reads a full 100%.
    EXPECT_EQ (editor->progressBar.getShownValue(), 1.0); // a full bar and "100%"
    EXPECT_FALSE (editor->waveform.isEngineRunning());
    EXPECT_EQ (editor->voiceCloneActionButton.getButtonText(), "START 12s TEST");
    // The voice clone action is labelled but stays disabled at this stage.
    EXPECT_FALSE (editor->voiceCloneActionButton.isEnabled());
    snapshot ("stage-3-stems-ready");

    // Preview playing.
    editor->playPauseButton.onClick();
    // Refreshes so the button text and the step 2 colour pick up playback.
    editor->refreshNow();
    EXPECT_EQ (editor->playPauseButton.getButtonText(), "PAUSE PREVIEW");
    EXPECT_EQ (stepColour (*editor, 2), juce::Colour (0xFF4A8EE8));
    EXPECT_EQ (editor->statusLabel.getText(), "Preview is playing through the plug-in output");
    editor->stopButton.onClick();

    // MIDI running: the first stage waits for a file the test writes.
    ASSERT_TRUE (planFile.replaceWithText (R"({"separate.py": {"steps": [["await", "go"]]}})"));
    // The plan makes the fake's first MIDI stage wait for a file named go next to the plan file,
    // so the running state can be inspected for as long as needed.
    editor->midiButton.onClick();
    EXPECT_EQ (editor->statusLabel.getText(), "MIDI extraction started.");
    editor->refreshNow();
    // While MIDI runs, its own button cancels. The source controls are locked and every MIDI drag
    // button is disabled until the files exist.
    EXPECT_EQ (editor->midiButton.getButtonText(), "CANCEL MIDI");
    EXPECT_TRUE (editor->midiButton.isEnabled());
    EXPECT_FALSE (editor->chooseFileButton.isEnabled());
    EXPECT_FALSE (editor->clearButton.isEnabled());
    EXPECT_EQ (stepColour (*editor, 4), juce::Colour (0xFF1FABDC));
    EXPECT_TRUE (editor->midiStatusLabel.getText().startsWith (utf8 ("MIDI analysis running · ")));
    EXPECT_TRUE (editor->statusLabel.getText().startsWith ("MIDI extraction running | "));
    for (auto* b : editor->getMidiButtons())
        EXPECT_FALSE (b->isEnabled());

    // A new song is refused by the processor while MIDI runs.
    editor->loadSource (song);
    // This refusal comes from the processor, so the editor wraps it in its load-failure wording,
    // unlike the refusal during extraction above.
    EXPECT_EQ (editor->statusLabel.getText(), "Source could not be loaded: Finish or cancel the current analysis/MIDI/Voice Clone job before changing the source file.");

    // Creating go releases the waiting stage. The remaining MIDI stages may take up to 30 s.
    ASSERT_TRUE (planFile.getSiblingFile ("go").create());
    ASSERT_TRUE (waitFor ([&]
                          { return ! processor->midiBridge.isBusy(); },
                          30000));
    editor->refreshNow();
    // A finished run gives five files, enables every drag button, resets the start text and fills
    // the bar.
    EXPECT_EQ (editor->midiStatusLabel.getText(), utf8 ("5 MIDI files ready · drag them into the DAW"));
    for (auto* b : editor->getMidiButtons())
        EXPECT_TRUE (b->isEnabled());
    EXPECT_EQ (editor->midiButton.getButtonText(), "START MIDI EXTRACTION");
    EXPECT_EQ (editor->midiProgressBar.getShownValue(), 1.0);
    snapshot ("stage-4-midi-ready");

    // MIDI failed: the bridge's text becomes the main status line.
    ASSERT_TRUE (planFile.replaceWithText (R"({"separate.py": {"exit": 3}})"));
    // This plan makes the first stage exit with code 3, so the MIDI job fails.
    editor->midiButton.onClick();
    ASSERT_TRUE (waitFor ([&]
                          { return ! processor->midiBridge.isBusy(); },
                          30000));
    editor->refreshNow();
    EXPECT_EQ (editor->midiStatusLabel.getText(), utf8 ("MIDI failed · see processing status"));
    // On failure the MIDI bridge's text replaces the main status line.
    EXPECT_EQ (editor->statusLabel.getText(), processor->midiBridge.getStatusText());

    // Clearing the source.
    editor->clearButton.onClick();
    // Clearing is allowed once MIDI has ended; it forgets the source and brings back the drop
    // hint.
    EXPECT_EQ (editor->statusLabel.getText(), "Source file cleared. Drop or load another song.");
    EXPECT_FALSE (processor->hasSourceFile());
    EXPECT_TRUE (editor->dropHintLabel.isVisible());
}

TEST_F (EditorFixture, ANewEditorPicksUpARunningJob)
{
    // The fake prints 30%, hangs for 1.5 s and then writes 2 s stems, so the job outlives the
    // first editor and completes under the second.
    setEngineConfig (R"({"lines": ["PROGRESS|30|Separating"], "line_delay": 0.0, "hang": 1.5, "stems": {"rate": 44100, "frames": 88200}})");
    editor->filesDropped ({ song.getFullPathName() }, 10, 10);
    ASSERT_TRUE (waitFor ([&]
                          { return processor->engineBridge.getProgress() >= 0.3f; }));
    // The job belongs to the processor's bridge, so closing the editor leaves it running.
    closeEditor();
    ASSERT_TRUE (processor->engineBridge.isBusy());

    // A new editor rebuilds the running view from the bridge alone: the cancel text (German, as
    // this test never switches language), active step 1, a running waveform and no drop hint.
    openEditor();
    editor->refreshNow();
    EXPECT_EQ (editor->refreshEngineButton.getButtonText(), "ANALYSE ABBRECHEN");
    EXPECT_EQ (stepColour (*editor, 1), juce::Colour (0xFFB054FF));
    EXPECT_TRUE (editor->waveform.isEngineRunning());
    EXPECT_FALSE (editor->dropHintLabel.isVisible());

    // The label is only read here, with no refreshNow, so it has to be updated by the new editor's
    // own refresh while waitFor runs.
    ASSERT_TRUE (waitFor ([&]
                          { return editor->resultStatusLabel.getText().startsWith ("ERGEBNIS BEREIT"); }));
    EXPECT_TRUE (processor->stemPreview.isLoaded());
}
