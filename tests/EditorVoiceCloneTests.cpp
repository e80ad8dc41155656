/*
 * Runs the editor's voice-clone gate from start to finish against the fixture's test runner. The
 * steps are: choose a reference, give consent, start a 12-second test, actually hear at least six
 * seconds of it through processBlock, approve it explicitly, render the full song, then preview
 * it. VoiceCloneEditor writes a sine reference, picks the window language and calls extract() in
 * SetUp. Scenario JSON passed to setVoiceCloneScenario steers the runner, which records each run's
 * arguments in recorded_args.json. VoiceCloneGateCases adds shortcuts to the ready and approved
 * states. Its tests show that approval and listening time never carry over to a changed reference,
 * a replaced test file, a stale preview, or audio that was skipped, paused or played without
 * consent.
 */
#include "tests/EditorFixture.h"

#include <filesystem>
#include <functional>

using hrl::test::EditorFixture;

namespace
{
// A test render that resolves the automatic register to one octave down.
const char* resolvingScenario = R"({"outputWavSeconds": 12, "lines": ["VOICE_OCTAVE_SELECTION|{\"appliedOctaves\": -1, \"semiToneShift\": -12, \"registerDeltaSemitones\": -11.44}"]})";

struct VoiceCloneEditor : EditorFixture
{
    // Lives in the fixture's temporary folder; SetUp writes it, and some gate cases overwrite or
    // delete it.
    juce::File reference = temp.folder.getChildFile ("voice.wav");

    // The window's language for the whole test; German is the window's own
    // first language.
    virtual bool inEnglish() const { return true; }

    // Ends early when the base setup was skipped or failed fatally, so none of the steps below run
    // on a fixture that is not fully set up.
    void SetUp() override
    {
        EditorFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // A mono 220 Hz sine, 3 seconds long at 44.1 kHz, serves as the voice reference.
        ASSERT_TRUE (hrl::test::TestAudio::writeSine (reference, 44100.0, 1, 3.0, 220.0));
        // The language is switched before extract() and before any status message appears, so
        // every expected text in a test is in one language.
        if (inEnglish())
            editor->languageButton.onClick();
        extract();
    }

    // The caption of the action button names the gate's current stage, so most checks read it
    // instead of internal state.
    juce::String action() { return editor->voiceCloneActionButton.getButtonText(); }

    // A click, its message checked before the next tick rewrites the
    // status line, then that tick.
    void click (juce::Button& button, const char* expectedMessage = nullptr)
    {
        button.onClick();
        if (expectedMessage != nullptr)
        {
            EXPECT_EQ (editor->statusLabel.getText(), juce::String::fromUTF8 (expectedMessage));
        }
        editor->refreshNow();
    }

    void setConsent (bool on)
    {
        // The state is set silently, then the handler is run once through click. The handler
        // therefore sees exactly the requested state, and calling onClick directly does not toggle
        // the button again.
        editor->consentToggle.setToggleState (on, juce::dontSendNotification);
        click (editor->consentToggle);
    }

    void waitForClone()
    {
        // Fails the test if the bridge is still busy after the given limit; afterwards the tick
        // lets the editor pick up the result.
        ASSERT_TRUE (waitFor ([&]
                              { return ! processor->voiceCloneBridge.isBusy(); },
                              30000));
        editor->refreshNow();
    }

    // The host's audio thread: renders the preview for this many seconds
    // (48 kHz, 512-sample blocks, as the fixture prepared the processor).
    void playAudio (double seconds)
    {
        // Two channels of 512 samples; the rendered audio is never inspected, only the time it
        // advances.
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        // Whole blocks are rounded up: 5.9 s gives ceil(553.1) = 554 blocks, about 5.909 s, and
        // 0.1 s gives ceil(9.4) = 10 blocks. Together that is 564 blocks, about 6.016 s, just past
        // the six-second mark.
        for (auto n = (int) std::ceil (seconds * 48000.0 / 512.0); --n >= 0;)
            processor->processBlock (buffer, midi);
    }

    // Plays the test: six seconds of it must actually be heard, just under
    // six are not enough.
    void listen()
    {
        // The gate must be at the play stage; the click that follows starts the test preview.
        ASSERT_EQ (action(), tr ("12s TEST ANHÖREN", "PLAY 12s TEST"));
        editor->voiceCloneActionButton.onClick();
        EXPECT_EQ (editor->statusLabel.getText(), tr ("12-Sekunden-Test wird abgespielt. Bitte mindestens 6 Sekunden anhören und anschließend ausdrücklich bestätigen.", "Playing the 12-second test. Listen for at least 6 seconds, then explicitly approve it."));
        editor->refreshNow();
        EXPECT_EQ (editor->resultStatusLabel.getText(), tr ("VOICE-CLONE-TEST | 12-Sekunden-Testvorschau - keine Stem-Dauerprüfung", "VOICE CLONE TEST | 12-second test preview - stem duration check not applicable"));
        // Still under six seconds, so the caption must not yet offer approval.
        playAudio (5.9);
        editor->refreshNow();
        EXPECT_EQ (action(), tr ("12s TEST ANHÖREN", "PLAY 12s TEST"));
        playAudio (0.1);
        editor->refreshNow();
        EXPECT_EQ (action(), tr ("TEST AUSDRÜCKLICH BESTÄTIGEN", "EXPLICITLY APPROVE TEST"));
    }

    // Chooses the text by the editor's language at the moment of the call, so one expectation
    // serves both fixtures.
    juce::String tr (const char* german, const char* english) const { return juce::String::fromUTF8 (editor->isEnglish() ? english : german); }

    // The arguments of the runner's last run, once it has recorded them.
    juce::StringArray lastRunArguments (int runs)
    {
        const auto record = engineRoot.getChildFile ("recorded_args.json");
        juce::var all;
        // The result of waitFor is not checked here. If fewer than runs runs were ever recorded,
        // an empty list comes back and the caller's checks fail.
        waitFor ([&]
                 {
                     // The file is parsed again on every poll, because the runner may write it
                     // after this call begins.
                     all = juce::JSON::parse (record);
                     return all.size() >= runs; });
        juce::StringArray args;
        if (all.size() >= runs)
            if (auto* last = all[runs - 1].getArray())
                for (const auto& a : *last)
                    args.add (a.toString());
        return args;
    }
};
} // namespace

TEST_F (VoiceCloneEditor, TheWholeGateSequence)
{
    // With no reference chosen yet, neither the consent toggle nor the action button can be used.
    EXPECT_EQ (action(), "START 12s TEST");
    EXPECT_FALSE (editor->voiceCloneActionButton.isEnabled());
    EXPECT_FALSE (editor->consentToggle.isEnabled());
    EXPECT_EQ (editor->referenceLabel.getText(), "No reference voice selected");
    EXPECT_EQ (editor->registerHintLabel.getText(), juce::String::fromUTF8 ("Auto analyses the 12s test and recommends 0 to ±3 octaves."));

    editor->referenceChosen (reference);
    EXPECT_EQ (editor->statusLabel.getText(), "Voice reference loaded. Confirm rights/consent and start the 12-second test.");
    EXPECT_EQ (editor->referenceLabel.getText(), "REFERENCE: voice.wav");
    EXPECT_TRUE (editor->consentToggle.isEnabled());
    EXPECT_FALSE (editor->voiceCloneActionButton.isEnabled());

    setConsent (true);
    EXPECT_EQ (action(), "START 12s TEST");
    EXPECT_TRUE (editor->voiceCloneActionButton.isEnabled());

    // The runner reports a shift of -1 octave (-12 semitones) and a gap of 11.44 semitones; the
    // hint below rounds the gap to one decimal, 11.4.
    setVoiceCloneScenario (resolvingScenario);
    click (editor->voiceCloneActionButton, "12-second voice-reference system test started.");
    waitForClone();
    // The register stays on Auto, so the test run asks the runner to choose the octave itself.
    EXPECT_TRUE (lastRunArguments (1).contains ("--auto-octave-shift"));
    EXPECT_EQ (editor->registerHintLabel.getText(), "AUTO: 1 octave lower (-12 st) | gap 11.4 st");
    snapshot ("stage-5-voice-clone-test-ready");

    listen();
    click (editor->voiceCloneActionButton, "12-second test explicitly approved. The full-song render can now be started.");
    EXPECT_EQ (action(), "START FULL SONG");
    // Approval stops the test preview.
    EXPECT_FALSE (processor->stemPreview.isPlaying());

    // Consent off drops the approval; on again, the test must be heard again.
    setConsent (false);
    EXPECT_EQ (action(), "START 12s TEST");
    EXPECT_FALSE (editor->voiceCloneActionButton.isEnabled());
    setConsent (true);
    listen();
    // After listening again, approval restores the full-song stage.
    click (editor->voiceCloneActionButton);
    ASSERT_EQ (action(), "START FULL SONG");

    // The automatic register renders with the shift the test applied.
    click (editor->voiceCloneActionButton, "Full-song Voice Clone started.");
    waitForClone();
    const auto args = lastRunArguments (2);
    ASSERT_TRUE (args.contains ("--semi-tone-shift"));
    // The full render uses the shift that the test resolved, -12, not the automatic flag again.
    EXPECT_EQ (args[args.indexOf ("--semi-tone-shift") + 1], "-12");
    EXPECT_EQ (action(), "PREVIEW NEW VOICE");
    EXPECT_TRUE (editor->voiceCloneDragButton.isEnabled());
    EXPECT_EQ (editor->resultStatusLabel.getText(), "VOICE CLONE READY | preview or Finished Voice Clone");
    // Step label 3 carries the highlighted background colour once a result is ready.
    EXPECT_EQ (editor->stepLabels[3].findColour (juce::Label::backgroundColourId), juce::Colour (0x1CFFFFFF));

    click (editor->voiceCloneActionButton, "Previewing the new voice with the instrumental.");
    EXPECT_TRUE (processor->stemPreview.isPlaying());

    // A register change drops the results and asks for a new test.
    editor->registerBox.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (editor->statusLabel.getText(), "Voice register changed: 1 octave lower (-12 semitones). A new 12-second test is required.");
    editor->refreshNow();
    EXPECT_EQ (action(), "START 12s TEST");
    EXPECT_FALSE (editor->voiceCloneDragButton.isEnabled());
    EXPECT_EQ (editor->registerHintLabel.getText(), "1 octave lower (-12 st)");
}

TEST_F (VoiceCloneEditor, ResetsAndIgnoredChanges)
{
    // A fixed register instead of Auto: the runner gets no automatic flag and a shift of 2 × 12 =
    // 24 semitones.
    editor->registerBox.setSelectedId (7, juce::sendNotificationSync); // 2 octaves higher
    editor->referenceChosen (reference);
    setConsent (true);
    setVoiceCloneScenario (R"({"outputWavSeconds": 12})");
    click (editor->voiceCloneActionButton);
    waitForClone();
    const auto args = lastRunArguments (1);
    EXPECT_FALSE (args.contains ("--auto-octave-shift"));
    EXPECT_EQ (args[args.indexOf ("--semi-tone-shift") + 1], "24");
    listen();
    click (editor->voiceCloneActionButton);
    ASSERT_EQ (action(), "START FULL SONG");

    // The same reference chosen again still resets everything.
    editor->referenceChosen (reference);
    editor->refreshNow();
    EXPECT_FALSE (editor->consentToggle.getToggleState());
    EXPECT_EQ (action(), "START 12s TEST");
    EXPECT_FALSE (processor->voiceCloneBridge.getResultFiles()[1].existsAsFile());

    // A register change while a job runs is ignored.
    setConsent (true);
    // This runner keeps working until it is cancelled, which holds the bridge busy.
    setVoiceCloneScenario (R"({"hang": true})");
    click (editor->voiceCloneActionButton);
    ASSERT_TRUE (processor->voiceCloneBridge.isBusy());
    EXPECT_EQ (action(), "CANCEL VOICE CLONE");
    EXPECT_FALSE (editor->registerBox.isEnabled());
    editor->statusLabel.setText ("before", juce::dontSendNotification);
    // The box is disabled, yet a programmatic selection with notification still reaches the
    // handler; the untouched status line shows that the handler ignores it.
    editor->registerBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (editor->statusLabel.getText(), "before");
    EXPECT_TRUE (processor->voiceCloneBridge.isBusy());

    // While a job runs, the action button cancels it.
    click (editor->voiceCloneActionButton);
    waitForClone();
    EXPECT_EQ (action(), "START 12s TEST");

    // An unsupported or missing reference changes nothing.
    const auto text = temp.folder.getChildFile ("voice.txt");
    ASSERT_TRUE (text.replaceWithText ("not a voice"));
    // Neither a text file nor a path that does not exist replaces the tested reference.
    editor->referenceChosen (text);
    editor->referenceChosen (temp.folder.getChildFile ("missing.wav"));
    EXPECT_EQ (editor->referenceLabel.getText(), "REFERENCE: voice.wav");
}

//==============================================================================
// The gate holds on every path: each case below let a voice reach the full
// render that the user never heard or never approved.
namespace
{
struct VoiceCloneGateCases : VoiceCloneEditor
{
    // Reference, consent and a finished 12-second test, ready to be played.
    void readyTest (const char* scenario = R"({"outputWavSeconds": 12})")
    {
        editor->referenceChosen (reference);
        setConsent (true);
        setVoiceCloneScenario (scenario);
        click (editor->voiceCloneActionButton, "12-second voice-reference system test started.");
        waitForClone();
        ASSERT_EQ (action(), "PLAY 12s TEST");
    }

    void approveTest()
    {
        listen();
        click (editor->voiceCloneActionButton, "12-second test explicitly approved. The full-song render can now be started.");
        ASSERT_EQ (action(), "START FULL SONG");
    }

    int runs()
    {
        // Counts the entries in the runner's record, one for each run started.
        return juce::JSON::parse (engineRoot.getChildFile ("recorded_args.json")).size();
    }
};

// Exact status texts that the gate shows when a tested file no longer matches what was tested.
const char* const referenceChangedNotice = "The reference voice is no longer the tested file. Listening and approval were reset - start a new 12-second test.";
const char* const testChangedNotice = "The 12-second test file was replaced or removed after the test. Listening and approval were reset - start a new 12-second test.";
} // namespace

TEST_F (VoiceCloneGateCases, AReferenceChosenWhileACloneJobRunsIsRefused)
{
    // The file dialog does not block the window: the test of voice X starts
    // while it is open, and voice Y comes back from it.
    editor->referenceChosen (reference);
    setConsent (true);
    setVoiceCloneScenario (R"({"hang": true})");
    click (editor->voiceCloneActionButton, "12-second voice-reference system test started.");
    ASSERT_TRUE (processor->voiceCloneBridge.isBusy());
    const auto other = temp.folder.getChildFile ("other voice.wav");
    ASSERT_TRUE (hrl::test::TestAudio::writeSine (other, 44100.0, 1, 3.0, 440.0));

    // The reference is refused while the bridge is busy, so the tested file, result entry 0, and
    // the consent both stay as they were.
    editor->referenceChosen (other);
    EXPECT_EQ (editor->statusLabel.getText(), "Voice Clone is already running. Finish or cancel it first.");
    editor->refreshNow();
    EXPECT_EQ (editor->referenceLabel.getText(), "REFERENCE: voice.wav");
    EXPECT_TRUE (editor->consentToggle.getToggleState());
    EXPECT_EQ (processor->voiceCloneBridge.getResultFiles()[0], reference);
    // Cancels the running job so the bridge can go idle before the test ends.
    click (editor->voiceCloneActionButton, "Cancelling Voice Clone...");
    waitForClone();
}

TEST_F (VoiceCloneGateCases, AStaleTestInThePreviewNeitherPlaysNorCountsForTheNextOne)
{
    readyTest();
    // The old test plays for two seconds first, so some heard time has built up before the new
    // test starts.
    editor->voiceCloneActionButton.onClick(); // the old test plays
    playAudio (2.0);
    editor->refreshNow();

    // A register change and a new test, whose runner waits for a file; the
    // old test must leave the preview when the new one starts.
    editor->registerBox.setSelectedId (2, juce::sendNotificationSync);
    editor->refreshNow();
    const auto release = engineRoot.getChildFile ("release");
    setVoiceCloneScenario (R"({"outputWavSeconds": 12, "waitForFile": "release"})");
    click (editor->voiceCloneActionButton, "12-second voice-reference system test started.");
    ASSERT_TRUE (processor->voiceCloneBridge.isBusy());
    // Starting the new test unloads the old one from the preview at once.
    EXPECT_FALSE (processor->stemPreview.isLoaded());

    // Scrubbing and playing meanwhile reach nothing of the old test.
    processor->seekPreview (7.0);
    playAudio (7.0);
    ASSERT_TRUE (release.create());
    waitForClone();
    EXPECT_EQ (action(), "PLAY 12s TEST");
}

TEST_F (VoiceCloneGateCases, AnApprovalBelongsToTheFilesThatWereTested)
{
    struct Case
    {
        const char* name;
        std::function<void (VoiceCloneGateCases&)> change;
        const char* notice;
        bool seenAtOnce; // the cheap check of every tick sees it; else the click's full check
    };
    const auto testFile = [] (VoiceCloneGateCases& t)
    { return t.processor->voiceCloneBridge.getResultFiles()[1]; };
    const Case cases[] = {
        { "another voice written to the reference's path",
          [] (VoiceCloneGateCases& t)
          { ASSERT_TRUE (hrl::test::TestAudio::writeSine (t.reference, 44100.0, 1, 4.0, 440.0)); },
          referenceChangedNotice,
          true },
        { "the reference deleted",
          [] (VoiceCloneGateCases& t)
          { ASSERT_TRUE (t.reference.deleteFile()); },
          referenceChangedNotice,
          true },
        { "the test file overwritten (another run on the same job)",
          [&] (VoiceCloneGateCases& t)
          { ASSERT_TRUE (hrl::test::TestAudio::writeSine (testFile (t), 44100.0, 2, 12.0, 660.0)); },
          testChangedNotice,
          true },
        { "the reference's bytes changed with its size and time kept",
          [] (VoiceCloneGateCases& t)
          {
              // Changes one byte of the reference while keeping its size and its modification
              // time, so only a check of the content can notice the change.
              const auto path = std::filesystem::u8path (t.reference.getFullPathName().toStdString());
              const auto time = std::filesystem::last_write_time (path);
              juce::MemoryBlock bytes;
              ASSERT_TRUE (t.reference.loadFileAsData (bytes));
              // XOR with a nonzero mask always changes the byte, and the length stays the same.
              static_cast<char*> (bytes.getData())[bytes.getSize() - 2] ^= 0x55;
              ASSERT_TRUE (t.reference.replaceWithData (bytes.getData(), bytes.getSize()));
              std::filesystem::last_write_time (path, time);
          },
          referenceChangedNotice,
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Earlier cases overwrite or delete the reference, so each case writes it again and
        // chooses it afresh in readyTest.
        ASSERT_TRUE (hrl::test::TestAudio::writeSine (reference, 44100.0, 1, 3.0, 220.0));
        readyTest();
        approveTest();
        const auto runsBefore = runs();

        c.change (*this);
        editor->refreshNow();
        if (c.seenAtOnce)
        {
            EXPECT_EQ (editor->statusLabel.getText(), c.notice);
            EXPECT_EQ (editor->voiceCloneStatusLabel.getText(), c.notice);
            // Only the first case saves a screenshot.
            if (&c == cases)
                snapshot ("voice-clone-gate-reference-changed");
            EXPECT_NE (action(), "START FULL SONG");
        }
        else
        {
            ASSERT_EQ (action(), "START FULL SONG");
            // The cheap check on each tick misses this change, so the gate must refuse at the
            // click, which shows the notice instead of starting a render.
            click (editor->voiceCloneActionButton, c.notice);
        }
        EXPECT_NE (action(), "EXPLICITLY APPROVE TEST");
        // In every case the record holds no new run, so the full render never started.
        EXPECT_EQ (runs(), runsBefore) << "a full render started";
    }
}

TEST_F (VoiceCloneGateCases, OnlyAudioPlayedFromTheTestCountsAsHeard)
{
    readyTest();

    // PLAY, pause at once, drag the slider to six seconds and beyond.
    editor->voiceCloneActionButton.onClick();
    editor->playPauseButton.onClick();
    ASSERT_FALSE (processor->stemPreview.isPlaying());
    editor->refreshNow();
    editor->positionSlider.setValue (6.5, juce::sendNotificationSync);
    playAudio (1.0);
    editor->refreshNow();
    EXPECT_EQ (action(), "PLAY 12s TEST");

    // Seeking ahead while playing adds nothing; a seek back and a replay do.
    editor->playPauseButton.onClick();
    editor->positionSlider.setValue (0.0, juce::sendNotificationSync);
    playAudio (3.0);
    editor->refreshNow();
    editor->positionSlider.setValue (9.0, juce::sendNotificationSync);
    editor->refreshNow();
    EXPECT_EQ (action(), "PLAY 12s TEST");
    // Replaying the same three seconds raises the heard time to six, which is enough to approve.
    editor->positionSlider.setValue (0.0, juce::sendNotificationSync);
    playAudio (3.0);
    editor->refreshNow();
    EXPECT_EQ (action(), "EXPLICITLY APPROVE TEST");
}

TEST_F (VoiceCloneGateCases, ConsentOffAndOnAgainNeedsANewListenAndApproval)
{
    readyTest();
    approveTest();

    // The preview stays parked past six seconds.
    ASSERT_TRUE (processor->loadVoiceCloneTestPreview (error));
    // The preview is loaded directly and parked at 7 s, so a position past six seconds must not
    // count as heard once consent is given again.
    processor->seekPreview (7.0);
    setConsent (false);
    setConsent (true);
    EXPECT_EQ (action(), "PLAY 12s TEST");

    // Playback while consent is off does not count either.
    setConsent (false);
    // Six seconds played while consent is off do not count either.
    processor->seekPreview (0.0);
    editor->playPauseButton.onClick();
    ASSERT_TRUE (processor->stemPreview.isPlaying());
    playAudio (6.0);
    setConsent (true);
    EXPECT_EQ (action(), "PLAY 12s TEST");
    approveTest();
}

// The whole sequence in the window's first language.
struct VoiceCloneEditorGerman : VoiceCloneEditor
{
    // Keeps the window in German, its first language, for every test of this fixture.
    bool inEnglish() const override { return false; }
};

TEST_F (VoiceCloneEditorGerman, TheWholeSequence)
{
    editor->referenceChosen (reference);
    setConsent (true);
    EXPECT_EQ (action(), "12s TEST STARTEN");
    setVoiceCloneScenario (resolvingScenario);
    click (editor->voiceCloneActionButton, "12-Sekunden-Systemtest für die Stimmvorlage gestartet.");
    waitForClone();
    listen();
    click (editor->voiceCloneActionButton, "12-Sekunden-Test ausdrücklich bestätigt. Der Vollsong kann jetzt gestartet werden.");
    ASSERT_EQ (action(), "VOLLSONG STARTEN");
    click (editor->voiceCloneActionButton, "Voice Clone für den kompletten Song gestartet.");
    waitForClone();
    const auto args = lastRunArguments (2);
    EXPECT_EQ (args[args.indexOf ("--semi-tone-shift") + 1], "-12");
    EXPECT_EQ (action(), "NEUE STIMME ANHOEREN");

    // The gate's reasons are German too.
    ASSERT_TRUE (hrl::test::TestAudio::writeSine (reference, 44100.0, 1, 4.0, 440.0));
    editor->refreshNow();
    EXPECT_EQ (editor->statusLabel.getText(),
               juce::String::fromUTF8 ("Die Referenz-Stimme ist nicht mehr die getestete Datei. Anhören und Bestätigung wurden zurückgesetzt - bitte einen neuen 12-Sekunden-Test starten."));
}
