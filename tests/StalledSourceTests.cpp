// Songs that stop answering: a path that became a named pipe, and a reader
// whose read blocks for longer than its owner's stop bound. Every owner must
// go within its bound, the process must live on, and the thread left behind
// must publish nothing and end by itself once its read returns.

#include "analysis/BpmAnalyzer.h"
#include "analysis/WaveformAnalysis.h"
#include "platform/DetachableThread.h"
#include "platform/RegularFile.h"
#include "plugin/HarluneAudioProcessor.h"
#include "plugin/StemPreviewPlayer.h"
#include "tests/StallingAudioReader.h"
#include "tests/TestAudio.h"
#include "ui/AnalysisWaveformComponent.h"
#include "ui/HarluneAudioProcessorEditor.h"

#include "tests/ObservedAudioReader.h"
#include "tests/Polling.h"

#include <gtest/gtest.h>

#if ! JUCE_WINDOWS
#include <sys/stat.h>
#endif

namespace
{
using hrl::AnalysisWaveformComponent;
using hrl::BpmAnalyzer;
using hrl::DetachableThread;
using hrl::TempoResult;
using hrl::test::TestAudio;
using hrl::testutils::waitUntil;

constexpr int shortStopMs = 100; // test bound; the product's are 3000 and 4000 ms

// Opens a StallingAudioReader for any file: the analysis blocks in its
// `stallingRead`th read until the test releases the gate.
hrl::AudioFormatRegistry::ReaderOpener stallingOpener (std::shared_ptr<ReadGate> gate, int stallingRead = 1)
{
    return [gate, stallingRead] (const juce::File&)
    { return std::make_unique<StallingAudioReader> (gate, stallingRead); };
}

// Opens the real file, and cuts it to a third after the reader's second read:
// a file truncated on disk while it is analysed. JUCE's WAV reader then
// answers the missing part with silence and success.
hrl::AudioFormatRegistry::ReaderOpener truncatingOpener()
{
    return [] (const juce::File& file) -> std::unique_ptr<juce::AudioFormatReader>
    {
        auto real = hrl::AudioFormatRegistry::defaultOpener() (file);
        if (real == nullptr)
            return nullptr;
        auto reads = std::make_shared<int> (0);
        return std::make_unique<hrl::test::ObservedAudioReader> (std::move (real), [reads, file]
                                                                 {
            if (++*reads != 2)
                return;
            juce::FileOutputStream out (file);
            EXPECT_TRUE (out.openedOk());
            EXPECT_TRUE (out.setPosition (file.getSize() / 3));
            EXPECT_TRUE (out.truncate().wasOk()); });
    };
}

struct StalledSource : ::testing::Test
{
    TestAudio::TempFolder temp;
    juce::File song = temp.folder.getChildFile ("song.wav");
    juce::File pipe = temp.folder.getChildFile ("pipe.wav");
    std::shared_ptr<ReadGate> gate = std::make_shared<ReadGate>();

    void SetUp() override
    {
#if JUCE_WINDOWS
        GTEST_SKIP() << "named pipes in the file system are a POSIX feature";
#else
        ASSERT_TRUE (TestAudio::writeSine (song, 44100.0, 2, 30.0, 220.0));
        ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
#endif
    }

    void TearDown() override
    {
        // Whatever a test left blocked returns now and must end by itself.
        gate->released.signal();
        EXPECT_TRUE (DetachableThread::waitForDetachedJobs (20000));
    }

    // The owner was destroyed while its thread was still blocked in the read.
    void expectLetGoThenEnded()
    {
        EXPECT_FALSE (gate->released.wait (0)) << "the owner must go before the stall ends";
        EXPECT_FALSE (gate->readerDestroyed.load());
        EXPECT_GE (DetachableThread::getDetachedJobCount(), 1);
        gate->released.signal();
        ASSERT_TRUE (DetachableThread::waitForDetachedJobs (20000));
        EXPECT_TRUE (gate->readerDestroyed.load()); // the late thread released its reader
    }

    std::unique_ptr<HarluneAudioProcessor> makeProcessor()
    {
        return std::make_unique<HarluneAudioProcessor> (hrl::SystemEnvironment::withVariables (
            { { "HRL_ENGINE_ROOT", temp.folder.getChildFile ("no-engine").getFullPathName() },
              { "HRL_PLUGIN_JOBS_ROOT", temp.folder.getChildFile ("jobs").getFullPathName() } }));
    }
};

//==============================================================================
TEST_F (StalledSource, RegularFileTellsPipesDevicesAndFoldersApart)
{
    EXPECT_TRUE (hrl::RegularFile::isRegular (song));
    for (const auto& other : { pipe, juce::File ("/dev/null"), temp.folder, temp.folder.getChildFile ("missing.wav") })
        EXPECT_FALSE (hrl::RegularFile::isRegular (other)) << other.getFullPathName();

    juce::AudioFormatManager formats;
    hrl::AudioFormatRegistry::registerFormats (formats);
    EXPECT_EQ (hrl::AudioFormatRegistry::openRegularFile (formats, pipe), nullptr);
    EXPECT_NE (hrl::AudioFormatRegistry::openRegularFile (formats, song), nullptr);

    const auto before = hrl::RegularFile::inspect (song);
    EXPECT_TRUE (hrl::RegularFile::inspect (song).unchangedSince (before));
    juce::FileOutputStream (song).writeByte (0);
    EXPECT_FALSE (hrl::RegularFile::inspect (song).unchangedSince (before));
}

TEST_F (StalledSource, APipeIsRefusedAtEveryOpenWithoutBlocking)
{
    auto processor = makeProcessor();
    juce::String error;
    EXPECT_FALSE (processor->loadSourceFile (pipe, error));
    EXPECT_EQ (error, "Unsupported audio file. Use WAV, MP3, FLAC or AIFF.");
    EXPECT_FALSE (processor->loadSourceFile (temp.folder, error));
    EXPECT_EQ (error, "Unsupported audio file. Use WAV, MP3, FLAC or AIFF.");

    // A song adopted normally, then replaced on disk by a named pipe: it is
    // no longer the current song, and opening and closing the window with
    // it neither blocks nor brings the pipe back.
    ASSERT_TRUE (processor->loadSourceFile (song, error)) << error;
    ASSERT_TRUE (waitUntil ([&]
                            { return processor->tempoAnalyser.getResult().state != TempoResult::analysing; }));
    ASSERT_TRUE (song.deleteFile());
#if ! JUCE_WINDOWS // the fixture skips on Windows
    ASSERT_EQ (mkfifo (song.getFullPathName().toRawUTF8(), 0600), 0);
#endif
    EXPECT_FALSE (processor->hasSourceFile());
    EXPECT_EQ (processor->getCurrentSourceFile(), juce::File());
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
    }

    // The workers refuse it too, with their texts.
    BpmAnalyzer analyser;
    analyser.analyseFile (pipe);
    ASSERT_TRUE (analyser.waitForAnalysis (20000));
    EXPECT_EQ (analyser.getResult().state, TempoResult::failed);
    EXPECT_EQ (analyser.getResult().reason, "The source format could not be opened for BPM analysis.");

    AnalysisWaveformComponent panel;
    panel.setSourceFile (pipe);
    ASSERT_TRUE (waitUntil ([&]
                            { return ! panel.isBuildingWaveform(); }));
    EXPECT_EQ (panel.getStatusText(), "Waveform unavailable: unsupported or unreadable audio file");
    EXPECT_FALSE (panel.hasWaveform());

    processor.reset();
}

//==============================================================================
TEST_F (StalledSource, WaveformPanelDestroyedDuringAStalledReadReturnsInTime)
{
    auto panel = std::make_unique<AnalysisWaveformComponent>();
    panel->setStopTimeout (shortStopMs);
    panel->setReaderOpener (stallingOpener (gate));
    panel->setSourceFile (song);
    ASSERT_TRUE (gate->entered.wait (20000));

    panel.reset();
    expectLetGoThenEnded();
}

TEST_F (StalledSource, WaveformPanelGivenANewSongDuringAStalledReadShowsOnlyTheNewOne)
{
    AnalysisWaveformComponent panel;
    panel.setStopTimeout (shortStopMs);
    panel.setReaderOpener (stallingOpener (gate));
    panel.setSourceFile (song);
    ASSERT_TRUE (gate->entered.wait (20000));

    // A new song while the old read is stalled: the old analysis is let go
    // and the new one runs and publishes.
    panel.setReaderOpener (nullptr);
    panel.setSourceFile (song);
    EXPECT_FALSE (gate->released.wait (0));
    ASSERT_TRUE (waitUntil ([&]
                            { return ! panel.isBuildingWaveform(); }));
    EXPECT_EQ (panel.getStatusText(), "song.wav");
    ASSERT_TRUE (panel.hasWaveform());

    // The late thread ends and publishes nothing over it; nor over a
    // cleared panel.
    gate->released.signal();
    ASSERT_TRUE (DetachableThread::waitForDetachedJobs (20000));
    EXPECT_EQ (panel.getStatusText(), "song.wav");

    auto second = std::make_shared<ReadGate>();
    panel.setReaderOpener (stallingOpener (second));
    panel.setSourceFile (song);
    ASSERT_TRUE (second->entered.wait (20000));
    panel.clearSource();
    second->released.signal();
    ASSERT_TRUE (DetachableThread::waitForDetachedJobs (20000));
    EXPECT_EQ (panel.getStatusText(), "Drop a WAV, MP3, FLAC or AIFF file here");
    EXPECT_FALSE (panel.hasWaveform());
    EXPECT_FALSE (panel.isBuildingWaveform());
}

TEST_F (StalledSource, TempoAnalyserDestroyedOrClearedDuringAStalledReadReturnsInTime)
{
    {
        auto analyser = std::make_unique<BpmAnalyzer>();
        analyser->setStopTimeout (shortStopMs);
        analyser->setReaderOpener (stallingOpener (gate));
        analyser->analyseFile (song);
        ASSERT_TRUE (gate->entered.wait (20000));
        analyser.reset();
        expectLetGoThenEnded();
    }

    // Cleared, then the stalled read returns: the result stays idle.
    auto second = std::make_shared<ReadGate>();
    BpmAnalyzer analyser;
    analyser.setStopTimeout (shortStopMs);
    analyser.setReaderOpener (stallingOpener (second));
    analyser.analyseFile (song);
    ASSERT_TRUE (second->entered.wait (20000));
    analyser.clear();
    EXPECT_FALSE (second->released.wait (0));
    second->released.signal();
    ASSERT_TRUE (DetachableThread::waitForDetachedJobs (20000));
    EXPECT_EQ (analyser.getResult().state, TempoResult::idle);
}

TEST_F (StalledSource, EditorAndProcessorDestroyedDuringStalledReadsReturnInTime)
{
    auto processor = makeProcessor();
    processor->tempoAnalyser.setStopTimeout (shortStopMs);
    processor->tempoAnalyser.setReaderOpener (stallingOpener (gate));
    juce::String error;
    ASSERT_TRUE (processor->loadSourceFile (song, error)) << error;
    ASSERT_TRUE (gate->entered.wait (20000));

    auto panelGate = std::make_shared<ReadGate>();
    {
        std::unique_ptr<juce::AudioProcessorEditor> holder (processor->createEditorIfNeeded());
        auto* editor = dynamic_cast<HarluneAudioProcessorEditor*> (holder.get());
        ASSERT_NE (editor, nullptr);
        editor->waveform.setStopTimeout (shortStopMs);
        editor->waveform.setReaderOpener (stallingOpener (panelGate));
        editor->waveform.setSourceFile (song);
        ASSERT_TRUE (panelGate->entered.wait (20000));
    } // the editor goes while its panel's read is stalled
    EXPECT_FALSE (panelGate->released.wait (0));
    EXPECT_FALSE (panelGate->readerDestroyed.load());

    processor.reset(); // while the tempo analyser's read is stalled
    panelGate->released.signal();
    expectLetGoThenEnded();
    EXPECT_TRUE (panelGate->readerDestroyed.load());
}

TEST_F (StalledSource, StemPreviewDestroyedDuringAStalledReadReturnsInTime)
{
    // The read-ahead thread stalls filling the loaded pair; unloading, a new
    // pair and playing render from the audio thread meanwhile, and the
    // player then goes while the read is still blocked.
    auto player = std::make_unique<hrl::StemPreviewPlayer> (stallingOpener (gate, 2));
    player->setStopTimeout (shortStopMs);
    player->prepare (48000.0, 512);
    juce::String error;
    ASSERT_TRUE (player->loadPair (song, song, error)) << error;
    ASSERT_TRUE (gate->entered.wait (20000));

    juce::AudioBuffer<float> block (2, 512);
    player->play();
    for (int i = 0; i < 8; ++i)
        player->renderNextBlock (block, true, false, 1.0f, 1.0f, false, false, false, false);
    player->unload();
    for (int i = 0; i < 8; ++i)
        player->renderNextBlock (block, true, false, 1.0f, 1.0f, false, false, false, false);

    player.reset();
    expectLetGoThenEnded();
}

//==============================================================================
TEST_F (StalledSource, ASourceTruncatedDuringTheAnalysisFailsWithItsText)
{
    juce::AudioFormatManager formats;
    hrl::AudioFormatRegistry::registerFormats (formats);

    hrl::WaveformData data;
    juce::String error;
    EXPECT_FALSE (hrl::WaveformAnalysis::computeWaveform (truncatingOpener(), song, data, error, []
                                                          { return false; }));
    EXPECT_EQ (error, "audio decoder stopped while reading source");
    EXPECT_TRUE (data.amplitude.empty());

    // Cut before the analysis: the header claims more than the file holds.
    EXPECT_FALSE (hrl::WaveformAnalysis::computeWaveform (formats, song, data, error, []
                                                          { return false; }));
    EXPECT_EQ (error, "audio decoder stopped while reading source");

    ASSERT_TRUE (TestAudio::writeSine (song, 44100.0, 2, 30.0, 220.0));
    TempoResult tempo;
    ASSERT_TRUE (BpmAnalyzer::analyseSource (
        song, tempo, []
        { return false; },
        truncatingOpener()));
    EXPECT_EQ (tempo.state, TempoResult::failed);
    EXPECT_EQ (tempo.reason, "Source file is no longer available.");

    // Through the panel: the failure text, not a waveform.
    ASSERT_TRUE (TestAudio::writeSine (song, 44100.0, 2, 30.0, 220.0));
    AnalysisWaveformComponent panel;
    panel.setReaderOpener (truncatingOpener());
    panel.setSourceFile (song);
    ASSERT_TRUE (waitUntil ([&]
                            { return ! panel.isBuildingWaveform(); }));
    EXPECT_EQ (panel.getStatusText(), "Waveform unavailable: audio decoder stopped while reading source");
    EXPECT_FALSE (panel.hasWaveform());
}
} // namespace
