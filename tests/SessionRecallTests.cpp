/*
 * Checks that a processor's saved state brings a finished project back into a second processor
 * over the same engine and jobs root, with an editor open or not. It also checks that damaged,
 * foreign or stale states report what they could restore, and that a new song dropped mid-restore
 * wins. The session fixture runs the three stages in order, waiting for each bridge to finish and
 * checking its final state: stems, then MIDI, then a voice-clone test. Tests then call saveState,
 * makeRestored and restoreInto in that order. The job-workspace tests run on every platform and
 * check keep-marker reasons and which folders count as jobs.
 */
#include <gtest/gtest.h>

#include "engine/JobWorkspace.h"
#include "tests/FakeEngineFixture.h"
#include "ui/HarluneAudioProcessorEditor.h"

using hrl::JobWorkspace;
using hrl::test::TestAudio;

#if JUCE_WINDOWS
// On Windows the session tests are replaced by this one test, which reports itself skipped with
// the shared reason.
TEST (SessionRecall, SkippedOnWindows)
{
    GTEST_SKIP() << hrl::testutils::windowsSkipReason;
}
#else
namespace
{
// A processor that finished everything a project can hold (stems, the five
// MIDI files, a 12-second voice-clone test), its saved state, and a second
// processor over the same engine and jobs root to restore that state into.
struct SessionFixture : hrl::test::FakeEngineFixture
{
    // Written by finishEverything as a 3-second mono 220 Hz sine, used as the voice-clone
    // reference.
    juce::File reference = temp.folder.getChildFile ("voice.wav");
    // The engine's third result entry, which the tests treat as the job folder: the saved
    // jobFolder attribute and the keep marker both refer to it.
    juce::File job;
    std::unique_ptr<HarluneAudioProcessor> restored;

    void finishEverything()
    {
        ASSERT_TRUE (TestAudio::writeSine (reference, 44100.0, 1, 3.0, 220.0));
        ASSERT_TRUE (processor->loadSourceFile (song, error)) << error;
        ASSERT_TRUE (processor->startVocalExtraction (error)) << error;
        // Each stage is awaited and must reach its complete state before the next one starts, so
        // MIDI extraction and the clone test run on finished stems.
        ASSERT_TRUE (waitFor ([&]
                              { return ! processor->engineBridge.isBusy(); }));
        ASSERT_EQ (processor->engineBridge.getState(), hrl::EngineBridge::complete) << processor->engineBridge.getStatusText();
        ASSERT_TRUE (processor->startMidiExtraction (error)) << error;
        ASSERT_TRUE (waitFor ([&]
                              { return ! processor->midiBridge.isBusy(); }));
        ASSERT_EQ (processor->midiBridge.getState(), hrl::MidiExtractionBridge::complete) << processor->midiBridge.getStatusText();
        // The scripted engine reports a 12-second test output and an octave selection whose
        // semitone shift of -12 must come back through the restore.
        setVoiceCloneScenario (R"({"outputWavSeconds": 12, "lines": ["VOICE_OCTAVE_SELECTION|{\"appliedOctaves\": -1, \"semiToneShift\": -12, \"registerDeltaSemitones\": -11.44}"]})");
        ASSERT_TRUE (processor->startVoiceCloneTest (reference, true, true, 0, error)) << error;
        ASSERT_TRUE (waitFor ([&]
                              { return ! processor->voiceCloneBridge.isBusy(); }));
        ASSERT_EQ (processor->voiceCloneBridge.getState(), hrl::VoiceCloneBridge::testComplete) << processor->voiceCloneBridge.getStatusText();
        // Read only after all three stages, so the job holds stems, MIDI and the clone test when
        // the state is saved.
        job = processor->engineBridge.getResultFiles()[2];
    }

    juce::MemoryBlock saveState (const HarluneAudioProcessor& from)
    {
        juce::MemoryBlock block;
        // getStateInformation is non-const in JUCE's AudioProcessor, so the const reference is
        // cast away here.
        const_cast<HarluneAudioProcessor&> (from).getStateInformation (block);
        return block;
    }

    void makeRestored()
    {
        // The same engine and jobs roots as the original processor, so the saved job folder lies
        // directly inside this processor's jobs root.
        restored = std::make_unique<HarluneAudioProcessor> (hrl::SystemEnvironment::withVariables (
            { { "HRL_ENGINE_ROOT", engineRoot.getFullPathName() }, { "HRL_PLUGIN_JOBS_ROOT", jobsRoot.getFullPathName() } }));
    }

    void restoreInto (const juce::MemoryBlock& block)
    {
        // The restore ends asynchronously, so results are only checked once isRestoring turns
        // false.
        restored->setStateInformation (block.getData(), (int) block.getSize());
        ASSERT_TRUE (waitFor ([&]
                              { return ! restored->session.isRestoring(); }));
    }

    // The state's XML with its session element edited by `change`.
    juce::MemoryBlock editedState (const juce::MemoryBlock& block, std::function<void (juce::XmlElement&)> change)
    {
        // Assumes the state holds an HRL_SESSION child; edits go through the binary form so the
        // restore reads exactly what a saved state would contain.
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        auto* session = xml->getChildByName ("HRL_SESSION");
        change (*session);
        juce::MemoryBlock out;
        juce::AudioProcessor::copyXmlToBinary (*xml, out);
        return out;
    }

    void TearDown() override
    {
        restored.reset();
        FakeEngineFixture::TearDown();
    }
};
} // namespace

TEST_F (SessionFixture, AFinishedJobRestoresWithoutAWindow)
{
    finishEverything();
    // Set before saving and checked after restoring, to show the parameters still survive beside
    // the session element.
    processor->parameters.getParameter ("vocalMute")->setValueNotifyingHost (1.0f);
    const auto block = saveState (*processor);

    // Saving marks the job: the cleanup keeps what a project needs.
    EXPECT_TRUE (JobWorkspace::isJobKeptFor (job, JobWorkspace::KeepReason::savedInProject));
    EXPECT_FALSE (JobWorkspace::isJobKeptFor (job, JobWorkspace::KeepReason::handedOut));

    // The parameters are exactly where they always were, the session is one
    // more child beside them.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "HRL_STATE");
    // Nine children in all: the parameter children plus the single HRL_SESSION element.
    EXPECT_EQ (xml->getNumChildElements(), 9);
    EXPECT_EQ (xml->getChildByName ("HRL_SESSION")->getStringAttribute ("jobFolder"), job.getFullPathName());

    makeRestored();
    restoreInto (block);

    EXPECT_EQ (restored->getCurrentSourceFile(), song);
    // The fixture's song lasts one second, and the restored duration must match it.
    EXPECT_NEAR (restored->getSourceDurationSeconds(), 1.0, 1e-9);
    EXPECT_GE (restored->parameters.getRawParameterValue ("vocalMute")->load(), 0.5f);

    const auto stems = restored->engineBridge.getResultFiles();
    EXPECT_EQ (restored->engineBridge.getState(), hrl::EngineBridge::complete);
    EXPECT_EQ (stems[0], processor->engineBridge.getResultFiles()[0]);
    EXPECT_EQ (stems[1], processor->engineBridge.getResultFiles()[1]);
    EXPECT_EQ (stems[2], job);
    EXPECT_TRUE (restored->stemPreview.isLoaded());
    EXPECT_EQ (restored->stemPreview.getFirstFile(), stems[0]);

    EXPECT_EQ (restored->midiBridge.getState(), hrl::MidiExtractionBridge::complete);
    const auto midi = restored->midiBridge.getResultFiles();
    const auto originalMidi = processor->midiBridge.getResultFiles();
    // The loop runs from drumsFile to completeFile inclusive, which covers the five MIDI files
    // named in the report.
    for (int i = hrl::MidiExtractionBridge::drumsFile; i <= hrl::MidiExtractionBridge::completeFile; ++i)
        EXPECT_EQ (midi[i], originalMidi[i]) << i;

    const auto clone = restored->voiceCloneBridge.getResultFiles();
    EXPECT_EQ (restored->voiceCloneBridge.getState(), hrl::VoiceCloneBridge::testComplete);
    EXPECT_EQ (clone[hrl::VoiceCloneBridge::testOutputEntry], processor->voiceCloneBridge.getResultFiles()[hrl::VoiceCloneBridge::testOutputEntry]);
    EXPECT_EQ (restored->voiceCloneBridge.getAppliedSemitoneShift(), -12);

    const auto report = restored->session.getReport();
    EXPECT_EQ (report.english, "Project restored: song, stems, 5 MIDI files, voice clone test.");
    EXPECT_EQ (report.german, juce::String::fromUTF8 ("Projekt wiederhergestellt: Song, Stems, 5 MIDI-Dateien, Voice-Clone-Test."));

    // Saving the restored processor gives the same session back.
    const auto again = juce::AudioProcessor::getXmlFromBinary (saveState (*restored).getData(), (int) block.getSize());
    ASSERT_NE (again, nullptr);
    // The false argument makes attribute order count, so the saved session must come back
    // attribute for attribute.
    EXPECT_TRUE (again->getChildByName ("HRL_SESSION")->isEquivalentTo (xml->getChildByName ("HRL_SESSION"), false));
}

TEST_F (SessionFixture, AFinishedJobRestoresIntoAnOpenWindowWithConsentCleared)
{
    finishEverything();
    {
        std::unique_ptr<juce::AudioProcessorEditor> first (processor->createEditorIfNeeded());
        auto* editor = dynamic_cast<HarluneAudioProcessorEditor*> (first.get());
        ASSERT_NE (editor, nullptr);
        // The language button is clicked once here; the restored editor is expected to show
        // English while a fresh one does not.
        editor->languageButton.onClick(); // English
        editor->setSize (1300, 820);
        // A scale of 75 must come back both as the stored value and as a 0.75 transform on the
        // restored editor.
        editor->setWindowScale (75);
        editor->referenceChosen (reference);
        editor->consentToggle.setToggleState (true, juce::dontSendNotification);
        // The state is set without notification and the handler is then called once directly, so
        // consent is granted exactly once.
        editor->consentToggle.onClick();
        // Changing the register drops the existing clone test, so a new one is made below before
        // saving.
        editor->registerBox.setSelectedId (4, juce::sendNotificationSync); // 2 octaves lower
    }
    // The register change above dropped the test; make it again.
    ASSERT_TRUE (processor->startVoiceCloneTest (reference, true, false, -24, error)) << error;
    ASSERT_TRUE (waitFor ([&]
                          { return ! processor->voiceCloneBridge.isBusy(); }));
    const auto block = saveState (*processor);

    makeRestored();
    std::unique_ptr<juce::AudioProcessorEditor> holder (restored->createEditorIfNeeded());
    auto* editor = dynamic_cast<HarluneAudioProcessorEditor*> (holder.get());
    ASSERT_NE (editor, nullptr);
    // A fresh editor starts in the other language; English must come from the restored session.
    EXPECT_FALSE (editor->isEnglish());
    restoreInto (block);
    // Forces the editor to read the restored processor state now instead of waiting for its own
    // refresh.
    editor->refreshNow();

    EXPECT_TRUE (editor->isEnglish());
    EXPECT_EQ (editor->getWidth(), 1300);
    EXPECT_EQ (editor->getHeight(), 820);
    EXPECT_EQ (editor->getWindowScale(), 75);
    EXPECT_FLOAT_EQ (editor->getTransform().mat00, 0.75f);
    EXPECT_EQ (editor->registerBox.getSelectedId(), 4);
    EXPECT_EQ (editor->referenceLabel.getText(), "REFERENCE: voice.wav");
    EXPECT_EQ (editor->sourceInfoLabel.getText(), "SOURCE: song.wav | 0:01");
    EXPECT_EQ (editor->statusLabel.getText(), "Project restored: song, stems, 5 MIDI files, voice clone test.");
    for (auto* button : editor->getMidiButtons())
        EXPECT_TRUE (button->isEnabled());
    EXPECT_TRUE (editor->vocalsDragButton.isEnabled());
    EXPECT_TRUE (editor->playPauseButton.isEnabled());

    // Results come back, permissions do not: the consent box is cleared and
    // the test must be approved again before a full render.
    EXPECT_FALSE (editor->consentToggle.getToggleState());
    EXPECT_EQ (editor->voiceCloneActionButton.getButtonText(), "START 12s TEST");
    // With consent cleared after the restore, the action button must stay disabled even though a
    // test result exists.
    EXPECT_FALSE (editor->voiceCloneActionButton.isEnabled());

    // A window opened later has the same settings.
    holder.reset();
    // A second editor opened after the restore must take width and language from the processor,
    // not from the earlier window.
    holder.reset (restored->createEditorIfNeeded());
    editor = dynamic_cast<HarluneAudioProcessorEditor*> (holder.get());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1300);
    EXPECT_TRUE (editor->isEnglish());
}

TEST_F (SessionFixture, ATestMadeInTheWindowComesBackUnheardOnlyWhileItsVoiceIsUnchanged)
{
    finishEverything();
    {
        // The test made through the window's gate leaves its record in the job.
        std::unique_ptr<juce::AudioProcessorEditor> first (processor->createEditorIfNeeded());
        auto* editor = dynamic_cast<HarluneAudioProcessorEditor*> (first.get());
        ASSERT_NE (editor, nullptr);
        editor->referenceChosen (reference);
        editor->consentToggle.setToggleState (true, juce::dontSendNotification);
        editor->consentToggle.onClick();
        // Runs the test through the editor's gate, which is what writes the gate record into the
        // job folder.
        editor->voiceCloneActionButton.onClick();
        ASSERT_TRUE (waitFor ([&]
                              { return ! processor->voiceCloneBridge.isBusy(); }));
        editor->refreshNow();
        ASSERT_TRUE (editor->getVoiceCloneGate().hasTest());
        ASSERT_TRUE (hrl::VoiceCloneGate::recordFile (job).existsAsFile());
    }
    const auto block = saveState (*processor);

    struct Case
    {
        const char* name;
        bool replaceReference;
        bool expectTest;
    };
    // The same saved block is restored twice. The test is expected back only while the file at the
    // reference path is still the voice it was made with.
    for (const auto& c : { Case { "unchanged", false, true }, Case { "another voice at the reference's path", true, false } })
    {
        SCOPED_TRACE (c.name);
        if (c.replaceReference)
            ASSERT_TRUE (TestAudio::writeSine (reference, 44100.0, 1, 3.5, 330.0));

        makeRestored();
        std::unique_ptr<juce::AudioProcessorEditor> holder (restored->createEditorIfNeeded());
        auto* editor = dynamic_cast<HarluneAudioProcessorEditor*> (holder.get());
        ASSERT_NE (editor, nullptr);
        restoreInto (block);
        editor->refreshNow();

        auto& gate = editor->getVoiceCloneGate();
        EXPECT_EQ (gate.getReference(), reference);
        EXPECT_EQ (gate.hasTest(), c.expectTest);
        EXPECT_FALSE (gate.hasConsent());
        EXPECT_FALSE (gate.isListened());
        EXPECT_FALSE (gate.isApproved());
        // Consent, listening and approval are never restored, so a full render is refused even for
        // the tested register.
        EXPECT_FALSE (gate.mayRenderFull (gate.getTestedRegister()));

        holder.reset();
        // The editor goes before its processor, and both go before the next case builds a fresh
        // processor.
        restored.reset();
    }
}

TEST_F (SessionFixture, DamagedOrForeignStatesSayWhatTheyRestored)
{
    finishEverything();
    const auto block = saveState (*processor);
    const auto stems = processor->engineBridge.getResultFiles();

    // A job folder elsewhere with everything a real one has: it is never
    // used, and nothing is written into it.
    const auto outside = temp.folder.getChildFile ("elsewhere").getChildFile (job.getFileName());
    // A full copy of the job outside the jobs root. Its keep marker is removed so that the final
    // check can show that no restore marked it.
    ASSERT_TRUE (job.copyDirectoryTo (outside));
    outside.getChildFile (JobWorkspace::keepMarkerName).deleteFile();

    struct Case
    {
        const char* name;
        std::function<juce::MemoryBlock()> prepare;
        const char* report;
        bool source, stems, midi;
        std::function<void()> undo;
    };
    const auto moved = temp.folder.getChildFile ("moved.wav");
    const auto hidden = temp.folder.getChildFile ("hidden");
    // Each case prepares its state, which may also move files on disk, then states the expected
    // English report and which of song, stems and MIDI come back. Its undo puts the files back for
    // the next case.
    const Case cases[] = {
        { "moved song", [&]
          { song.moveFileTo (moved); return block; },
          "Project restored: stems, 5 MIDI files, voice clone test. Missing: the song was moved or deleted (song.wav).",
          false,
          true,
          true,
          [&]
          { moved.moveFileTo (song); } },
        { "deleted stems", [&]
          {
              // The two stems are moved aside instead of deleted, so the undo can return them to
              // their original paths.
              hidden.createDirectory();
              stems[0].moveFileTo (hidden.getChildFile ("v.wav"));
              stems[1].moveFileTo (hidden.getChildFile ("i.wav"));
              return block; },
          "Project restored: song, 5 MIDI files, voice clone test. Missing: the stems were deleted.",
          true,
          false,
          true,
          [&]
          {
              hidden.getChildFile ("v.wav").moveFileTo (stems[0]);
              hidden.getChildFile ("i.wav").moveFileTo (stems[1]);
          } },
        { "foreign paths", [&]
          { return editedState (block, [] (juce::XmlElement& s)
                                { s.setAttribute ("source", "/nowhere/on/this/machine/song.wav");
                                  // Both paths point at nothing on this machine, so neither the
                                  // song nor the job can be used, and only the settings are
                                  // restored.
                                  s.setAttribute ("jobFolder", "/nowhere/on/this/machine/job_0123456789abcdef0123456789abcdef"); }); },
          "Nothing was restored from the project but its settings. Missing: the song was moved or deleted (song.wav); the job folder is not in this computer's jobs folder.",
          false,
          false,
          false,
          [] {} },
        { "job folder outside the jobs root", [&]
          { return editedState (block, [&] (juce::XmlElement& s)
                                { s.setAttribute ("jobFolder", outside.getFullPathName()); }); },
          "Project restored: song. Missing: the job folder is not in this computer's jobs folder.",
          true,
          false,
          false,
          [] {} },
        { "corrupt child element", [&]
          { return editedState (block, [] (juce::XmlElement& s)
                                {
                                    // Several damages at once: a relative song path, a
                                    // 9000-character job folder, a missing bass MIDI attribute, a
                                    // negative width and a non-numeric scale. The report falls
                                    // back to settings only.
                                    s.setAttribute ("source", "../relative/song.wav");
                                    s.setAttribute ("jobFolder", juce::String::repeatedString ("x", 9000));
                                    s.getChildByName ("MIDI")->removeAttribute ("bass");
                                    s.getChildByName ("EDITOR")->setAttribute ("width", -5);
                                    s.getChildByName ("EDITOR")->setAttribute ("scale", "banana"); }); },
          "Project loaded: only settings were saved, no song.",
          false,
          false,
          false,
          [] {} },
        { "unknown session version", [&]
          { return editedState (block, [] (juce::XmlElement& s)
                                { s.setAttribute ("version", 99); }); },
          "The saved session could not be read; only the settings were loaded.",
          false,
          false,
          false,
          [] {} },
        { "parameters only (older versions)", [&]
          {
              juce::MemoryBlock old;
              // A state holding only the parameter tree, with no HRL_SESSION child, as older saves
              // were written.
              juce::AudioProcessor::copyXmlToBinary (*processor->parameters.copyState().createXml(), old);
              return old; },
          "Project loaded: only settings were saved, no song.",
          false,
          false,
          false,
          [] {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // prepare runs before the restore so its file moves are in place when the session is
        // checked, and undo runs after the checks.
        const auto state = c.prepare();
        makeRestored();
        restoreInto (state);

        EXPECT_EQ (restored->session.getReport().english, c.report);
        EXPECT_FALSE (restored->session.getReport().german.isEmpty());
        EXPECT_EQ (restored->hasSourceFile(), c.source);
        // Stems count as restored only when the bridge is complete and the preview is loaded as
        // well.
        EXPECT_EQ (restored->engineBridge.getState() == hrl::EngineBridge::complete, c.stems);
        EXPECT_EQ (restored->stemPreview.isLoaded(), c.stems);
        EXPECT_EQ (restored->midiBridge.getState() == hrl::MidiExtractionBridge::complete, c.midi);
        c.undo();
    }

    // The outside copy must still have no keep marker after every case, which shows no restore
    // wrote into it.
    EXPECT_FALSE (JobWorkspace::isJobKept (outside));
}

TEST_F (SessionFixture, ANewSongDuringARestoreWins)
{
    finishEverything();
    const auto block = saveState (*processor);
    const auto other = temp.folder.getChildFile ("other.wav");
    ASSERT_TRUE (TestAudio::writeSine (other, 44100.0, 2, 1.0, 440.0));

    makeRestored();
    // The restore is started without waiting for it, so the new song is loaded while the restore's
    // background check is still running.
    restored->setStateInformation (block.getData(), (int) block.getSize());
    ASSERT_TRUE (restored->loadSourceFile (other, error)) << error;
    EXPECT_FALSE (restored->session.isRestoring());

    // Whatever the background check still delivers is dropped.
    for (int i = 0; i < 40; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_EQ (restored->getCurrentSourceFile(), other);
    // No stems and no report: nothing from the saved session may replace the newly loaded song.
    EXPECT_TRUE (restored->engineBridge.getResultFiles()[0] == juce::File());
    EXPECT_TRUE (restored->session.getReport().isEmpty());
}
#endif

TEST (JobWorkspaceKeepReasons, EachReasonIsRecordedOnce)
{
    TestAudio::TempFolder temp;
    const auto job = temp.folder.getChildFile ("job_0123456789abcdef0123456789abcdef");
    ASSERT_TRUE (job.getChildFile ("stems").createDirectory());

    // A marker from before reasons were recorded counts as a handed-out file.
    ASSERT_TRUE (job.getChildFile (JobWorkspace::keepMarkerName).replaceWithText ("kept\n"));
    EXPECT_TRUE (JobWorkspace::isJobKeptFor (job, JobWorkspace::KeepReason::handedOut));
    EXPECT_FALSE (JobWorkspace::isJobKeptFor (job, JobWorkspace::KeepReason::savedInProject));
    ASSERT_TRUE (job.getChildFile (JobWorkspace::keepMarkerName).deleteFile());

    // Two rounds of the same marks check that repeating a mark adds no second line for its reason.
    for (int round = 0; round < 2; ++round)
    {
        EXPECT_TRUE (JobWorkspace::markJobKept (job.getChildFile ("stems/vocals.wav"), JobWorkspace::KeepReason::savedInProject));
        // markJobKept takes a file inside the job folder. This call passes no reason, and the
        // checks below show it records handed out.
        EXPECT_TRUE (JobWorkspace::markJobKept (job.getChildFile ("engine.log")));
    }
    EXPECT_TRUE (JobWorkspace::isJobKeptFor (job, JobWorkspace::KeepReason::savedInProject));
    EXPECT_TRUE (JobWorkspace::isJobKeptFor (job, JobWorkspace::KeepReason::handedOut));
    const auto text = job.getChildFile (JobWorkspace::keepMarkerName).loadFileAsString();
    int savedLines = 0;
    for (const auto& line : juce::StringArray::fromLines (text))
        savedLines += line == "kept-for: saved-in-project" ? 1 : 0;
    EXPECT_EQ (savedLines, 1);
}

TEST (JobWorkspaceOutsideInput, JobFoldersAreAcceptedOnlyDirectlyInTheJobsRoot)
{
    TestAudio::TempFolder temp;
    const auto root = temp.folder.getChildFile ("jobs");
    const auto good = root.getChildFile ("job_0123456789abcdef0123456789abcdef");
    // Each folder is tested against the jobs root: the well-formed name directly inside the root,
    // an uppercase variant, a shorter name, a subfolder of a job, and a well-formed name outside
    // the root.
    const struct
    {
        juce::File folder;
        bool accepted;
    } cases[] = {
        { good, true },
        { root.getChildFile ("job_0123456789ABCDEF0123456789abcdef"), false },
        { root.getChildFile ("job_0123456789abcdef"), false },
        { good.getChildFile ("stems"), false },
        { temp.folder.getChildFile ("job_fedcba9876543210fedcba9876543210"), false },
    };
    for (const auto& c : cases)
    {
        // Every folder is created first, so a rejection comes from its name or place and not from
        // its absence.
        ASSERT_TRUE (c.folder.createDirectory());
        EXPECT_EQ (JobWorkspace::isJobFolderInRoot (c.folder, root), c.accepted) << c.folder.getFullPathName();
    }
    // A well-formed name directly in the root is still rejected when no such folder exists.
    EXPECT_FALSE (JobWorkspace::isJobFolderInRoot (root.getChildFile ("job_00000000000000000000000000000000"), root));

#if ! JUCE_WINDOWS
    const auto link = root.getChildFile ("job_11111111111111111111111111111111");
    // A well-formed link directly in the root that points at an accepted job folder must itself be
    // rejected.
    ASSERT_TRUE (good.createSymbolicLink (link, true));
    EXPECT_FALSE (JobWorkspace::isJobFolderInRoot (link, root));
#endif
}
