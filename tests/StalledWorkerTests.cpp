// Engine jobs and the update check whose worker blocks in a single call (a
// file on a share that stops answering) for longer than its owner's stop
// bound. Destroying the owner must return within its bound while the process
// lives on; the worker left behind must do nothing more of its job and end by
// itself once its call returns.

#include "engine/EngineBridge.h"
#include "engine/FinishedJobIndex.h"
#include "engine/JobWorkspace.h"
#include "engine/MidiExtractionBridge.h"
#include "engine/VoiceCloneBridge.h"
#include "platform/DetachableThread.h"
#include "platform/PlatformPaths.h"
#include "platform/RegularFile.h"
#include "services/PluginUpdateChecker.h"
#include "tests/StallingAudioReader.h"
#include "tests/TestAudio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#if ! JUCE_WINDOWS
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
using hrl::DetachableThread;
using hrl::SystemEnvironment;
using hrl::test::TestAudio;

constexpr int shortStopMs = 100; // test bound; the product's is 5,000 ms for all four

#if ! JUCE_WINDOWS
// A file that stops answering: a named pipe whose only writer is the test.
// The worker's open completes once the writer is there (`entered`), and its
// read then blocks until the test closes the writing end (`released`).
class StalledFile
{
public:
    StalledFile (const juce::File& fileToUse, std::shared_ptr<ReadGate> gateToUse) : file (fileToUse), gate (std::move (gateToUse))
    {
        file.getParentDirectory().createDirectory();
        made = mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
        if (made)
            writer = std::thread ([this]
                                  {
                                      const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY);
                                      gate->entered.signal();
                                      gate->released.wait (ReadGate::safetyMs);
                                      if (fd >= 0)
                                          ::close (fd); });
    }

    ~StalledFile()
    {
        gate->released.signal();
        if (! made)
            return;

        // A writer still waiting for its reader is let in by one of ours.
        const int reader = gate->entered.wait (0) ? -1 : ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK);
        writer.join();
        if (reader >= 0)
            ::close (reader);
    }

    bool isMade() const { return made; }

private:
    juce::File file;
    std::shared_ptr<ReadGate> gate;
    bool made = false;
    std::thread writer;
};

bool isNamedPipe (const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode);
}
#endif

void touch (const juce::File& file, juce::int64 bytes = 16)
{
    file.getParentDirectory().createDirectory();
    juce::MemoryBlock block ((size_t) bytes, true);
    ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
}

struct StalledWorker;

/** One owner whose worker can be made to block. start() makes the owner,
        shortens its stop bound and starts a job that blocks on the fixture's
        gate; nothingFollowed() checks, after the block was released and the
        worker ended, that it carried out no more of its job. */
struct StallCase
{
    const char* name;
    std::function<std::shared_ptr<void> (StalledWorker&)> start;
    std::function<void (StalledWorker&)> nothingFollowed;
};

void PrintTo (const StallCase& stallCase, std::ostream* out) { *out << stallCase.name; }

struct StalledWorker : ::testing::TestWithParam<StallCase>
{
    TestAudio::TempFolder temp;
    std::shared_ptr<ReadGate> gate = std::make_shared<ReadGate>();
    juce::File song = temp.folder.getChildFile ("song.wav");
    juce::File engineRoot = temp.folder.getChildFile ("engine root");
    juce::File jobsRoot = temp.folder.getChildFile ("jobs");
#if ! JUCE_WINDOWS
    std::unique_ptr<StalledFile> stalledFile;
#endif

    void SetUp() override
    {
#if JUCE_WINDOWS
        GTEST_SKIP() << "named pipes in the file system are a POSIX feature";
#else
        ASSERT_TRUE (TestAudio::writeSine (song, 44100.0, 2, 1.0, 220.0));
        ASSERT_TRUE (engineRoot.createDirectory());
        ASSERT_TRUE (DetachableThread::waitForDetachedJobs (20000)); // none left by earlier tests
#endif
    }

    void TearDown() override
    {
        // Whatever a case left blocked returns now and must end by itself.
        gate->released.signal();
#if ! JUCE_WINDOWS
        stalledFile.reset();
#endif
        EXPECT_TRUE (DetachableThread::waitForDetachedJobs (20000));
    }

    /** Makes `file` a file that stops answering when the worker reads it. */
    void stallAt (const juce::File& file)
    {
#if ! JUCE_WINDOWS
        stalledFile = std::make_unique<StalledFile> (file, gate);
        ASSERT_TRUE (stalledFile->isMade());
#endif
    }

    SystemEnvironment environment() const
    {
        return SystemEnvironment::withVariables ({ { "HRL_ENGINE_ROOT", engineRoot.getFullPathName() },
                                                   { "HRL_PLUGIN_JOBS_ROOT", jobsRoot.getFullPathName() } });
    }
};

//==============================================================================
std::shared_ptr<void> startVocalExtraction (StalledWorker& f)
{
    // An engine the search accepts; it never runs, the job blocks before.
    f.engineRoot.getChildFile ("engine_manifest.json")
        .replaceWithText (R"({"engineVersion": "2.4.1", "components": {"vocalExtractionRuntime": "rt-test", "vocalExtractionModel": "model-a"}})");
    touch (f.engineRoot.getChildFile ("runtimes/vocal-extraction-rt-test/venv/bin/python"));
    touch (f.engineRoot.getChildFile ("extract_vocals_roformer.py"));
    touch (f.engineRoot.getChildFile ("vocal_models/model-a/vocals_mel_band_roformer.ckpt"));

    // An earlier job in the jobs root whose record stops answering: the
    // search for a finished job of the same song reads it.
    const auto earlier = hrl::JobWorkspace::createJobFolder (f.environment());
    f.stallAt (earlier.getChildFile (hrl::FinishedJobIndex::recordFileName));

    auto bridge = std::make_shared<hrl::EngineBridge> (f.environment());
    bridge->setStopTimeout (shortStopMs);
    juce::String error;
    EXPECT_TRUE (bridge->startJob (f.song, error)) << error;
    return bridge;
}

void vocalExtractionDidNothingMore (StalledWorker& f)
{
    // The engine was never prepared or started: no job has a bootstrap or a
    // log.
    for (auto* name : { hrl::EngineBridge::bootstrapFileName, hrl::EngineBridge::logFileName })
        EXPECT_TRUE (f.jobsRoot.findChildFiles (juce::File::findFiles, true, name).isEmpty()) << name;
}

//==============================================================================
std::shared_ptr<void> startMidiExtraction (StalledWorker& f)
{
    // The engine's separation script, which every job copies, stops
    // answering.
    touch (hrl::PlatformPaths::venvPython (f.engineRoot.getChildFile ("runtimes/midi-rt/venv")));
    for (auto* script : { "analyze_midi.py", "analyze_tonal.py", "midi_multi_engine.py" })
        touch (f.engineRoot.getChildFile (script));
    f.stallAt (f.engineRoot.getChildFile ("separate.py"));

    const auto vocalJob = f.jobsRoot.getChildFile ("job_vocals");
    EXPECT_TRUE (vocalJob.createDirectory());

    auto bridge = std::make_shared<hrl::MidiExtractionBridge>();
    bridge->setStopTimeout (shortStopMs);
    juce::String error;
    EXPECT_TRUE (bridge->startJob (f.song, vocalJob, f.engineRoot.getFullPathName(), "midi-rt", error)) << error;
    return bridge;
}

void midiExtractionDidNothingMore (StalledWorker& f)
{
    // No stage was started: its log holds nothing.
    const auto log = f.jobsRoot.getChildFile ("job_vocals/midi_extraction/midi_engine.log");
    EXPECT_EQ (log.getSize(), 0) << log.loadFileAsString();
}

//==============================================================================
std::shared_ptr<void> startVoiceClone (StalledWorker& f)
{
    f.engineRoot.getChildFile ("engine_manifest.json")
        .replaceWithText (R"({"engineVersion": "2.6.75", "components": {"singerReplacementOctaveSelectionContract": "user-selectable-octave-register-v1"}})");
    touch (hrl::PlatformPaths::venvPython (f.engineRoot.getChildFile ("runtimes")
                                               .getChildFile (hrl::VoiceCloneBridge::runtimeFolderName ("2.6.75"))
                                               .getChildFile ("venv")));
    touch (f.engineRoot.getChildFile ("render_direct_singing_voice_conversion.py"));
    touch (hrl::PlatformPaths::venvPython (f.engineRoot.getChildFile (".seed-vc-venv")));

    const auto project = f.jobsRoot.getChildFile ("job_vocals");
    touch (project.getChildFile ("stems/vocals_ai_final.wav"), 8192);
    touch (f.temp.folder.getChildFile ("voice.wav"), 8192);

    // The voice-clone job reads no file of its own before it runs the engine,
    // so the test blocks it where its first file call would stall.
    auto bridge = std::make_shared<hrl::VoiceCloneBridge> (f.environment());
    bridge->setStopTimeout (shortStopMs);
    bridge->setJobEntryHook ([gate = f.gate]
                             {
                                 gate->entered.signal();
                                 gate->released.wait (ReadGate::safetyMs); });
    juce::String error;
    EXPECT_TRUE (bridge->startSystemTest (project, project.getChildFile ("stems/vocals_ai_final.wav"), f.temp.folder.getChildFile ("voice.wav"), true, true, 0, error))
        << error;
    return bridge;
}

void voiceCloneDidNothingMore (StalledWorker& f)
{
    // The runner was never started: no log, no output set aside.
    const auto paths = hrl::VoiceCloneBridge::getJobPaths (hrl::VoiceCloneBridge::systemTest, f.jobsRoot.getChildFile ("job_vocals"));
    EXPECT_FALSE (paths.log.exists());
    EXPECT_FALSE (paths.outputWav.exists());
}

//==============================================================================
std::shared_ptr<void> startUpdateCheck (StalledWorker& f)
{
    // The check's state file, which it reads first, stops answering. The
    // server is never asked.
    const auto stateFile = f.temp.folder.getChildFile ("Plugin/update_state.json");
    f.stallAt (stateFile);

    auto checker = std::make_shared<hrl::PluginUpdateChecker> ("http://127.0.0.1:9", stateFile, [] (const juce::URL&)
                                                               { return false; });
    checker->setStopTimeout (shortStopMs);
    checker->startCheck (true, "2.4.1", "rt-test");
    return checker;
}

void updateCheckDidNothingMore (StalledWorker& f)
{
#if ! JUCE_WINDOWS
    // The state file was left as it was, not rewritten.
    EXPECT_TRUE (isNamedPipe (f.temp.folder.getChildFile ("Plugin/update_state.json")));
#else
    juce::ignoreUnused (f);
#endif
}

//==============================================================================
TEST_P (StalledWorker, OwnerDestroyedDuringAStalledCallReturnsInTimeAndTheWorkerEndsAlone)
{
    const auto& stallCase = GetParam();
    auto owner = stallCase.start (*this);
    ASSERT_NE (owner, nullptr);
    ASSERT_TRUE (gate->entered.wait (20000)) << "the worker never reached the stalled call";

    // JUCE's stopThread would kill the thread here and abort the process.
    const auto before = juce::Time::getMillisecondCounterHiRes();
    owner.reset();
    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - before;
    EXPECT_LT (elapsedMs, 5000.0) << "the owner waited for the stall";

    EXPECT_FALSE (gate->released.wait (0)) << "the owner must go before the stall ends";
    EXPECT_GE (DetachableThread::getDetachedJobCount(), 1);

    gate->released.signal();
    ASSERT_TRUE (DetachableThread::waitForDetachedJobs (20000));
    EXPECT_EQ (DetachableThread::getDetachedJobCount(), 0);
    stallCase.nothingFollowed (*this);
}

INSTANTIATE_TEST_SUITE_P (Owners,
                          StalledWorker,
                          ::testing::Values (StallCase { "VocalExtraction", startVocalExtraction, vocalExtractionDidNothingMore },
                                             StallCase { "MidiExtraction", startMidiExtraction, midiExtractionDidNothingMore },
                                             StallCase { "VoiceClone", startVoiceClone, voiceCloneDidNothingMore },
                                             StallCase { "UpdateCheck", startUpdateCheck, updateCheckDidNothingMore }),
                          [] (const ::testing::TestParamInfo<StallCase>& info)
                          { return std::string (info.param.name); });
} // namespace
