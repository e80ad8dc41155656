/*
 * Drives HarluneAudioProcessor against fake engines from FakeEngineFixture. It checks the text
 * each operation returns when it refuses, how finished stems load into the stem preview and toggle
 * it, and which operations are blocked while a vocal or a MIDI extraction job runs. The tests use
 * processor, song, temp, error, planFile, waitFor and setEngineConfig without qualification.
 * extract() loads the song and runs vocal extraction to completion, which is the starting point of
 * several cases. The fake engines are Python scripts, so in the Windows build these tests reduce
 * to one skipped test; the host-description test runs everywhere.
 */
#include <gtest/gtest.h>

#include "tests/FakeEngineFixture.h"
#include "tests/StallingAudioReader.h"

using hrl::test::TestAudio;

#if JUCE_WINDOWS
// Reports the skip with its reason, so the suite is not silently empty in that build.
TEST (OperationsFixture, SkippedOnWindows)
{
    GTEST_SKIP() << hrl::testutils::windowsSkipReason;
}
#else
namespace
{
struct OperationsFixture : hrl::test::FakeEngineFixture
{
    // A failing ASSERT inside this helper ends only the helper, not the calling test.
    void extract()
    {
        ASSERT_TRUE (processor->loadSourceFile (song, error)) << error;
        ASSERT_TRUE (processor->startVocalExtraction (error)) << error;
        // Waits until the bridge is idle, then requires the complete state, printing the status
        // text if it was not reached.
        ASSERT_TRUE (waitFor ([&]
                              { return ! processor->engineBridge.isBusy(); }));
        ASSERT_EQ (processor->engineBridge.getState(), hrl::EngineBridge::complete) << processor->engineBridge.getStatusText();
    }
};
} // namespace

TEST_F (OperationsFixture, SourceChecksAndTexts)
{
    // A file of 4095 zero bytes is refused with the same "missing or too small" text as a file
    // that does not exist.
    const auto small = temp.folder.getChildFile ("small.wav");
    juce::MemoryBlock bytes;
    bytes.setSize (4095, true);
    ASSERT_TRUE (small.replaceWithData (bytes.getData(), bytes.getSize()));
    const auto text = temp.folder.getChildFile ("text.wav");
    // 500 copies of the 10-character text make 5000 bytes, more than the refused small file. It is
    // therefore rejected as an unsupported format rather than as too small.
    ASSERT_TRUE (text.replaceWithText (juce::String::repeatedString ("not audio ", 500)));

    struct Case
    {
        juce::File file;
        const char* expected;
    };
    const Case refusals[] = {
        { temp.folder.getChildFile ("missing.wav"), "The selected audio file is missing or too small." },
        { small, "The selected audio file is missing or too small." },
        { text, "Unsupported audio file. Use WAV, MP3, FLAC or AIFF." },
    };
    // Each refusal must also leave no source loaded.
    for (const auto& c : refusals)
    {
        EXPECT_FALSE (processor->loadSourceFile (c.file, error));
        EXPECT_EQ (error, c.expected);
        EXPECT_FALSE (processor->hasSourceFile());
    }

    // With no source loaded, extraction is refused. DAW capture is refused with a pointer to the
    // FX variant.
    EXPECT_FALSE (processor->startVocalExtraction (error));
    EXPECT_EQ (error, "Drop/load an audio file first.");
    EXPECT_FALSE (processor->startDawCapture (error));
    EXPECT_EQ (error, "DAW capture is available in Harlune FX. Drop or load a song in this plug-in instead.");

    // The analysis holds in its first read until the state has been seen: a
    // one-second song is otherwise analysed before a loaded machine gets here.
    const auto gate = std::make_shared<ReadGate>();
    // From here on, every file the analyser opens is read through a StallingAudioReader that waits
    // on the shared gate; the lambda's copy keeps the gate alive.
    processor->tempoAnalyser.setReaderOpener ([gate] (const juce::File&)
                                              { return std::make_unique<StallingAudioReader> (gate, 0); });
    ASSERT_TRUE (processor->loadSourceFile (song, error));
    EXPECT_TRUE (error.isEmpty());
    EXPECT_EQ (processor->getCurrentSourceFile(), song);
    EXPECT_DOUBLE_EQ (processor->getSourceDurationSeconds(), 1.0);
    EXPECT_EQ (processor->tempoAnalyser.getResult().state, hrl::TempoResult::analysing);
    // Releases the held read so the analysis can run on.
    gate->released.signal();

    // With a source loaded but nothing extracted, each later stage is refused with a message
    // naming what it still lacks.
    EXPECT_FALSE (processor->startMidiExtraction (error));
    EXPECT_EQ (error, "Run Vocal Extraction first. MIDI Extraction uses the current song and job workspace.");
    EXPECT_FALSE (processor->startVoiceCloneTest (song, true, true, 0, error));
    EXPECT_EQ (error, "Extract vocals first. Voice Clone uses the extracted vocal performance as its source.");
    EXPECT_FALSE (processor->loadStemPreview (error));
    EXPECT_EQ (error, "The extraction has not produced both stems yet.");
    EXPECT_FALSE (processor->togglePreviewPlayback (error));
    EXPECT_EQ (error, "The extraction has not produced both stems yet.");
    EXPECT_FALSE (processor->loadVoiceCloneTestPreview (error));
    EXPECT_EQ (error, "The 12-second Voice Clone system test is not ready yet.");
    EXPECT_FALSE (processor->loadFullVoiceClonePreview (error));
    EXPECT_EQ (error, "The full Voice Clone or instrumental stem is not ready yet.");

    // Clearing also resets the duration to 0 and returns the tempo analysis to idle.
    processor->clearSourceFile();
    EXPECT_FALSE (processor->hasSourceFile());
    EXPECT_EQ (processor->getSourceDurationSeconds(), 0.0);
    EXPECT_EQ (processor->tempoAnalyser.getResult().state, hrl::TempoResult::idle);
}

TEST_F (OperationsFixture, FinishedStemsPreviewOnceAndToggle)
{
    extract();

    // An empty player: toggle loads the pair and plays in one call, then pauses.
    ASSERT_TRUE (processor->togglePreviewPlayback (error)) << error;
    EXPECT_TRUE (processor->stemPreview.isLoaded());
    EXPECT_TRUE (processor->stemPreview.isPlaying());
    ASSERT_TRUE (processor->togglePreviewPlayback (error));
    EXPECT_FALSE (processor->stemPreview.isPlaying());

    // Loading the same finished pair again leaves the player as it is.
    processor->seekPreview (0.5);
    // A repeated load of the same finished pair keeps the 0.5 s position, so the player was not
    // reloaded. The first file is result 0 and the second is result 1.
    ASSERT_TRUE (processor->loadStemPreview (error));
    EXPECT_NEAR (processor->stemPreview.getPositionSeconds(), 0.5, 1e-6);
    const auto results = processor->engineBridge.getResultFiles();
    EXPECT_EQ (processor->stemPreview.getFirstFile(), results[0]);
    EXPECT_EQ (processor->stemPreview.getSecondFile(), results[1]);

    // Stop rewinds to the start as well as halting playback.
    processor->stopPreview();
    EXPECT_NEAR (processor->stemPreview.getPositionSeconds(), 0.0, 1e-9);

    // A new song empties the preview and every job result.
    ASSERT_TRUE (processor->loadSourceFile (song, error));
    EXPECT_FALSE (processor->stemPreview.isLoaded());
    for (const auto& f : processor->engineBridge.getResultFiles())
        EXPECT_EQ (f, juce::File());
    for (const auto& f : processor->midiBridge.getResultFiles())
        EXPECT_EQ (f, juce::File());
}

TEST_F (OperationsFixture, GatesWhileVocalExtractionRuns)
{
    // This configuration keeps the fake vocal extraction from finishing, so the job stays busy
    // while the checks below run.
    setEngineConfig (R"({"hang": 60})");
    ASSERT_TRUE (processor->loadSourceFile (song, error));
    ASSERT_TRUE (processor->startVocalExtraction (error)) << error;

    const auto other = temp.folder.getChildFile ("other.wav");
    // A valid second song, so any refusal comes from the running job and not from the file.
    ASSERT_TRUE (TestAudio::writeSine (other, 48000.0, 2, 2.0, 220.0));
    EXPECT_FALSE (processor->loadSourceFile (other, error));
    EXPECT_EQ (error, "Finish or cancel the current analysis/MIDI/Voice Clone job before changing the source file.");
    EXPECT_EQ (processor->getCurrentSourceFile(), song);

    EXPECT_FALSE (processor->startMidiExtraction (error));
    EXPECT_EQ (error, "Wait for Vocal Extraction to finish before starting MIDI Extraction.");
    EXPECT_FALSE (processor->startVoiceCloneTest (other, true, true, 0, error));
    EXPECT_EQ (error, "Wait for vocal extraction to finish before starting Voice Clone.");
    EXPECT_FALSE (processor->startVoiceCloneFull (other, true, 0, error));
    EXPECT_EQ (error, "Wait for vocal extraction to finish before starting Voice Clone.");
    // A second vocal extraction cannot start alongside the first.
    EXPECT_FALSE (processor->startVocalExtraction (error));
    EXPECT_EQ (error, "An extraction job is already running.");

    processor->clearSourceFile(); // refused silently while a job runs
    EXPECT_EQ (processor->getCurrentSourceFile(), song);

    // Waits for the bridge to go idle after cancelling, so the test ends with no running job and
    // the cancellation text is in place.
    processor->cancelVocalExtraction();
    ASSERT_TRUE (waitFor ([&]
                          { return ! processor->engineBridge.isBusy(); }));
    EXPECT_EQ (processor->engineBridge.getStatusText(), "Extraction cancelled");
}

TEST_F (OperationsFixture, GatesWhileMidiExtractionRuns)
{
    extract();
    // The plan makes separate.py await "go", which this test never sends, so the MIDI job keeps
    // running until it is cancelled.
    ASSERT_TRUE (planFile.replaceWithText (R"({"separate.py": {"steps": [["await", "go"]]}})"));
    // Starts playback so the next step can show that starting MIDI extraction stops the preview.
    ASSERT_TRUE (processor->togglePreviewPlayback (error));
    ASSERT_TRUE (processor->startMidiExtraction (error)) << error;
    EXPECT_TRUE (processor->stemPreview.isLoaded()); // stopped, not emptied
    EXPECT_FALSE (processor->stemPreview.isPlaying());

    // Even reloading the current song is refused while MIDI runs.
    EXPECT_FALSE (processor->loadSourceFile (song, error));
    EXPECT_EQ (error, "Finish or cancel the current analysis/MIDI/Voice Clone job before changing the source file.");
    EXPECT_FALSE (processor->startVocalExtraction (error));
    EXPECT_EQ (error, "Finish or cancel MIDI Extraction before starting a new vocal analysis.");
    EXPECT_FALSE (processor->startVoiceCloneTest (song, false, false, 12, error));
    EXPECT_EQ (error, "Finish or cancel MIDI Extraction before starting Voice Clone.");

    processor->cancelMidiExtraction();
    ASSERT_TRUE (waitFor ([&]
                          { return ! processor->midiBridge.isBusy(); }));
    EXPECT_EQ (processor->midiBridge.getStatusText(), "MIDI extraction cancelled");

    // With MIDI idle again a new extraction resets the MIDI results and empties the preview.
    setEngineConfig (R"({"hang": 60})");
    // The hang configuration keeps this extraction running just long enough to observe the resets.
    // The "ready" text confirms the MIDI bridge was reset.
    ASSERT_TRUE (processor->startVocalExtraction (error)) << error;
    EXPECT_FALSE (processor->stemPreview.isLoaded());
    EXPECT_EQ (processor->midiBridge.getStatusText(), "MIDI extraction ready");
    // Cancels and waits, so the hanging job does not outlive the test.
    processor->cancelVocalExtraction();
    ASSERT_TRUE (waitFor ([&]
                          { return ! processor->engineBridge.isBusy(); }));
}

#endif
// A processor built directly by the test, with no plug-in host around it, must still report a
// non-empty host description.
TEST (HarluneAudioProcessorHost, HostDescriptionIsNeverEmpty)
{
    HarluneAudioProcessor processor;
    EXPECT_TRUE (processor.getHostDescription().isNotEmpty());
}
