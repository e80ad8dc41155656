/*
 * Tests the vocal extraction bridge that runs an external engine as a child process, at three
 * levels. The first covers the parsers for progress lines and failure texts. The second runs whole
 * jobs against a fake engine script, covering failures, cancellation and teardown that must end
 * the engine and its children, output floods, and faults of the machine. The third runs the
 * command-line tool, which drives the same bridge. EngineBridgeFixture builds the installation the
 * bridge looks for (manifest, runtime folder, engine script, model file) plus a jobs root and a
 * source WAV, and points the bridge at them through two environment variables. configure must
 * write fake_config.json before startJob, and runToEnd polls until the job ends, recording each
 * change of status.
 */
#include "engine/EngineBridge.h"
#include "engine/EngineOutputCollector.h"
#include "platform/ChildProcessRunner.h"
#include "tests/ProcessTestUtils.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

#if ! JUCE_WINDOWS
#include <csignal>
#include <map>
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace hrl;
using namespace hrl::testutils;

namespace
{
#if ! JUCE_WINDOWS
// Writes a stereo 16-bit WAV of frames samples at rate, with a quiet sine on the left and silence
// on the right, for example 44100 frames at 44100 Hz for one second. The parent folder is created
// and any old file removed first. It returns false if the file cannot be opened or the writer
// cannot be created.
bool writeWav (const juce::File& file, double rate, int frames)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (stream->failedToOpen())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 16, {}, 0));
    if (writer == nullptr)
        return false;
    // Once createWriterFor succeeds the writer owns the stream, so the unique_ptr gives it up to
    // avoid a second delete. On failure the unique_ptr still frees it.
    stream.release();

    juce::AudioBuffer<float> buffer (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        // Amplitude 0.25 with a step of 0.05 radians per sample keeps the signal well below full
        // scale.
        buffer.setSample (0, i, 0.25f * std::sin ((float) i * 0.05f));
        buffer.setSample (1, i, 0.0f);
    }

    return writer->writeFromAudioSampleBuffer (buffer, 0, frames);
}

// One recorded status: state is the bridge's state value, progress its fraction from 0 to 1, and
// text its status line.
struct Observed
{
    int state;
    float progress;
    juce::String text;
};

// A temporary engine installation around the fake runner, a jobs root and
// a source song, all under one temporary folder.
class EngineBridgeFixture : public ::testing::Test
{
protected:
    // base holds everything the test creates; engineRoot and jobsRoot are handed to the bridge,
    // and source is the song it extracts.
    juce::File base, engineRoot, jobsRoot, source;

    void SetUp() override
    {
        // A fresh, nonexistent folder name for each test, so nothing left over from an earlier run
        // is reused.
        base = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("hrl_bridge_test", "");
        engineRoot = base.getChildFile ("engine root");
        jobsRoot = base.getChildFile ("jobs");
        ASSERT_TRUE (engineRoot.createDirectory());

        // The version is padded with spaces; the description checked below reads 2.4.1, so the
        // bridge trims it.
        engineRoot.getChildFile ("engine_manifest.json")
            .replaceWithText (R"({"engineVersion": " 2.4.1 ", "components": {"vocalExtractionRuntime": "rt-test", "vocalExtractionModel": "model-a"}})");

        // The runtime folder name carries rt-test, the vocalExtractionRuntime id from the manifest
        // above.
        const auto venv = engineRoot.getChildFile ("runtimes/vocal-extraction-rt-test/venv/bin");
        ASSERT_TRUE (venv.createDirectory());
        // The runtime's python is a symbolic link to the test's own interpreter, so the copied
        // fake script runs under it.
        ASSERT_TRUE (juce::File (pythonPath()).createSymbolicLink (venv.getChildFile ("python"), true));

        // The fake is installed under the engine script's name, so the bridge launches it as the
        // real engine.
        ASSERT_TRUE (fakeEngineScript ("fake_roformer.py").copyFileTo (engineRoot.getChildFile ("extract_vocals_roformer.py")));
        // An empty checkpoint under model-a is enough for the bridge to accept the installation.
        ASSERT_TRUE (engineRoot.getChildFile ("vocal_models/model-a/vocals_mel_band_roformer.ckpt").create());

        // Spaces and non-ASCII characters in the path on purpose.
        source = base.getChildFile ("my songs").getChildFile (juce::String::fromUTF8 ("Ünïcødé 歌.wav"));
        // One second of audio; the stem configs below use 44100 frames at 44100 Hz to match it and
        // pass the timeline check.
        ASSERT_TRUE (writeWav (source, 44100.0, 44100));
    }

    // Removes the whole tree, including every job folder the bridge created.
    void TearDown() override { base.deleteRecursively(); }

    // The bridge takes its engine root and jobs root from these two variables instead of from the
    // real system.
    SystemEnvironment environment() const
    {
        return SystemEnvironment::withVariables ({ { "HRL_ENGINE_ROOT", engineRoot.getFullPathName() },
                                                   { "HRL_PLUGIN_JOBS_ROOT", jobsRoot.getFullPathName() } });
    }

    std::unique_ptr<EngineBridge> makeBridge() const { return std::make_unique<EngineBridge> (environment()); }

    // Overwrites the fake's settings in the engine root; they affect jobs started afterwards.
    void configure (const juce::String& json) const
    {
        engineRoot.getChildFile ("fake_config.json").replaceWithText (json);
    }

    // Polls until the job is no longer busy, recording every distinct status.
    static std::vector<Observed> runToEnd (EngineBridge& bridge, int timeoutMs = 30000)
    {
        // A status is recorded only when state or text changes, so progress changes under an
        // unchanged text are not kept.
        std::vector<Observed> seen;
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        for (;;)
        {
            Observed now { bridge.getState(), bridge.getProgress(), bridge.getStatusText() };
            if (seen.empty() || seen.back().state != now.state || seen.back().text != now.text)
                seen.push_back (now);

            // Busy is checked after recording, so the final state is always the last entry. The
            // deadline only ends the polling; it does not cancel the job.
            if (! bridge.isBusy() || juce::Time::getMillisecondCounter() > deadline)
                break;

            juce::Thread::sleep (1);
        }
        return seen;
    }

    static juce::String logText (const EngineBridge& bridge)
    {
        // Result index 3 is the job's engine.log; 0 and 1 are the vocals and instrumental stems
        // and 2 is the job folder, as the normal-job test checks.
        return bridge.getResultFiles()[3].loadFileAsString();
    }

    // Waits until the engine has printed its process ids into the live log.
    static juce::StringArray waitForPids (const EngineBridge& bridge)
    {
        // Rereads the log every 5 ms for up to 10 s. Split on |, the PIDS line gives the tag
        // followed by the ids, three tokens for the engine and one child; an empty array means the
        // line never came.
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            for (auto& line : juce::StringArray::fromLines (logText (bridge)))
                if (line.startsWith ("PIDS|"))
                    return juce::StringArray::fromTokens (line, "|", "");
            juce::Thread::sleep (5);
        }
        return {};
    }
};
#endif
} // namespace

//==============================================================================
TEST (EngineBridgeProtocol, ProgressLines)
{
    struct Case
    {
        const char* line;
        bool valid;
        float fraction;
        const char* message;
    };

    // Percent is kept as a whole number before dividing by 100 (57.9 → 0.57) and clamped to 0..1
    // (150 → 1, -3 → 0). Non-numeric text gives 0, and a leading space and sign are accepted with
    // trailing junk ignored (" +42xyz" → 0.42). Underscores become spaces, an empty message falls
    // back to a default, only the third field is kept, and the line and message are trimmed. The
    // tag must be upper case, come first, and be followed by at least two fields.
    const Case cases[] = {
        { "PROGRESS|57.9|Separating_vocals", true, 0.57f, "Separating vocals" },
        { "PROGRESS|150|x", true, 1.0f, "x" },
        { "PROGRESS|-3|x", true, 0.0f, "x" },
        { "PROGRESS|abc|x", true, 0.0f, "x" },
        { "PROGRESS| +42xyz|x", true, 0.42f, "x" },
        { "PROGRESS|40|", true, 0.40f, "Extracting vocals" },
        { "PROGRESS|40|a|b", true, 0.40f, "a" },
        { "  PROGRESS|12| padded message \t", true, 0.12f, "padded message" },
        { "PROGRESS|40", false, 0, "" },
        { "progress|40|x", false, 0, "" },
        { "INFO|PROGRESS|40|x", false, 0, "" },
    };

    for (auto& c : cases)
    {
        // fraction starts at -1, so a valid parse that left it untouched would fail the check.
        float fraction = -1.0f;
        juce::String message;
        EXPECT_EQ (EngineBridge::parseProgressLine (c.line, fraction, message), c.valid) << c.line;
        if (c.valid)
        {
            EXPECT_FLOAT_EQ (fraction, c.fraction) << c.line;
            EXPECT_EQ (message, c.message) << c.line;
        }
    }
}

TEST (EngineBridgeProtocol, FailureTexts)
{
    const juce::String longLine = juce::String::repeatedString ("e", 400);

    // The quote is the last line that is neither blank nor a progress line; the CUDA line wins
    // over the traceback header above it.
    EXPECT_EQ (EngineBridge::buildFailureText (1, "Traceback\nRuntimeError: CUDA out of memory\nPROGRESS|50|x\n\n"),
               "Extraction failed (exit 1): RuntimeError: CUDA out of memory");
    // A 400-character quote is cut to its first 360 characters, followed by "...".
    EXPECT_EQ (EngineBridge::buildFailureText (2, longLine + "\nPROGRESS|90|y\n"),
               "Extraction failed (exit 2): " + longLine.substring (0, 360) + "...");
    // CRLF progress lines and a line of spaces leave nothing to quote, so the text points at
    // engine.log with the exit code.
    EXPECT_EQ (EngineBridge::buildFailureText (2, "PROGRESS|10|a\r\nPROGRESS|20|b\n  \n"),
               "Extraction failed with exit code 2. See engine.log for details.");
    EXPECT_EQ (EngineBridge::buildFailureText (0, ""), "Extraction failed with exit code 0. See engine.log for details.");
}

#if JUCE_WINDOWS
TEST (EngineBridgeFixture, SkippedOnWindows)
{
    // The fixture needs symbolic links, POSIX signals and process groups, so on Windows one
    // placeholder test reports the skip.
    GTEST_SKIP() << hrl::testutils::windowsSkipReason;
}
#else
//==============================================================================
TEST_F (EngineBridgeFixture, NormalJobRunsEndToEndWithNonAsciiSourcePath)
{
    configure (R"({"lines": ["PROGRESS|25|Separating_vocals", "model loaded on cpu", "PROGRESS|80|Writing_stems"],
                   "line_delay": 0.3, "stems": {"rate": 44100, "frames": 44100}})");

    auto bridge = makeBridge();
    // Before any job the bridge is ready, and its description is built from the manifest with the
    // padded version trimmed.
    EXPECT_EQ (bridge->getState(), EngineBridge::ready);
    EXPECT_EQ (bridge->getStatusText(), "AI engine ready - load/drop a song; analysis starts automatically");
    EXPECT_EQ (bridge->getEngineDescription(), "Plugin standalone engine 2.4.1 | vocal runtime rt-test | model model-a | external process | hrl.plugin-engine/1");

    // error starts non-empty to show that startJob clears it on success.
    juce::String error = "stale";
    ASSERT_TRUE (bridge->startJob (source, error));
    EXPECT_TRUE (error.isEmpty());

    const auto seen = runToEnd (*bridge);
    // Needs at least five entries: queued, starting, two progress texts and complete.
    ASSERT_GE (seen.size(), 5u);
    EXPECT_EQ (seen.front().state, EngineBridge::queued);
    EXPECT_EQ (seen.front().text, "Extraction queued");

    // The status texts in the order a normal job shows them.
    juce::StringArray texts;
    for (auto& s : seen)
        texts.addIfNotAlreadyThere (s.text);
    // Repeats are collapsed, so this checks the order of first appearance. Underscores become
    // spaces, and the plain "model loaded on cpu" line never becomes a status.
    EXPECT_EQ (texts, juce::StringArray ({ "Extraction queued", "Starting external RoFormer engine...", "Separating vocals", "Writing stems", "Extraction complete - vocals and instrumental are ready" }));

    for (auto& s : seen)
    {
        if (s.text == "Starting external RoFormer engine...")
        {
            EXPECT_EQ (s.state, EngineBridge::running);
            // The starting status shows a small non-zero progress, 0.01, before any progress line
            // arrives.
            EXPECT_FLOAT_EQ (s.progress, 0.01f);
        }
        if (s.text == "Separating vocals")
        {
            EXPECT_FLOAT_EQ (s.progress, 0.25f);
        }
    }

    EXPECT_EQ (bridge->getState(), EngineBridge::complete);
    EXPECT_FLOAT_EQ (bridge->getProgress(), 1.0f);
    // A complete job reports exactly 0 seconds since the last output.
    EXPECT_EQ (bridge->getSecondsSinceLastOutput(), 0.0);

    const auto files = bridge->getResultFiles();
    // Four result paths. The job folder sits directly under the jobs root and is named "job_" plus
    // 32 lower-case hex characters, 36 in all.
    ASSERT_EQ (files.size(), 4);
    const auto job = files[2];
    EXPECT_EQ (job.getParentDirectory(), jobsRoot);
    EXPECT_TRUE (job.getFileName().matchesWildcard ("job_*", false));
    EXPECT_EQ (job.getFileName().length(), 36);
    EXPECT_TRUE (job.getFileName().substring (4).containsOnly ("0123456789abcdef"));
    EXPECT_EQ (files[0], job.getChildFile ("stems/vocals_ai_final.wav"));
    EXPECT_EQ (files[1], job.getChildFile ("stems/instrumental.wav"));
    EXPECT_EQ (files[3], job.getChildFile ("engine.log"));
    EXPECT_TRUE (job.getChildFile ("hrl_python_utf8_bootstrap.py").existsAsFile());

    // The engine got the source path intact and the fixed arguments in order.
    auto args = juce::JSON::parse (job.getChildFile ("fake_args.json"));
    EXPECT_TRUE ((bool) args["source_exists"]);
    juce::StringArray argv;
    for (auto& a : *args["argv"].getArray())
        argv.add (a.toString());
    EXPECT_EQ (argv, juce::StringArray (juce::Array<juce::String> { engineRoot.getChildFile ("extract_vocals_roformer.py").getFullPathName(), "--source", source.getFullPathName(), "--project", job.getFullPathName(), "--engine-root", engineRoot.getFullPathName(), "--device", "auto", "--onnx-accelerator", "off", "--passes", "2" }));

    // The whole output, then the timeline line appended after it.
    EXPECT_EQ (logText (*bridge),
               "PROGRESS|25|Separating_vocals\nmodel loaded on cpu\nPROGRESS|80|Writing_stems\n"
               "\nSTEM_TIMELINE|PASS|source_samples=44100|stem_samples=44100|sample_delta=0|compressed_codec_padding=0|sample_rate=44100.000\n");
}

TEST_F (EngineBridgeFixture, FailedRunsEndWithTheirTexts)
{
    struct Case
    {
        const char* name;
        juce::String config;
        juce::String expectedText;
        float expectedProgress;
    };

    const juce::String longLine = juce::String::repeatedString ("x", 400);
    // A failed job keeps the progress of its last progress line (0.60, 0.20, 0.30, 0.66). The
    // timeline failures stay at the starting 0.01 because no progress line was printed. Exit 0
    // still fails without an instrumental stem, quoting the last output line. A tail without a
    // line break is still read as progress and not quoted. The stem rate is compared with the
    // source's (48000 against 44100), and stems that disagree (44100 against 44000 frames) get
    // their own text.
    const Case cases[] = {
        { "exit 0 without instrumental",
          R"({"lines": ["PROGRESS|60|Separating", "wrote vocals only"], "stems": {"instrumental": false}})",
          "Extraction failed (exit 0): wrote vocals only",
          0.60f },
        { "only progress lines, exit 2",
          R"({"lines": ["PROGRESS|10|a", "PROGRESS|20|b"], "exit_code": 2})",
          "Extraction failed with exit code 2. See engine.log for details.",
          0.20f },
        { "400-character error line",
          R"({"lines": [")" + longLine + R"(", "PROGRESS|30|c"], "exit_code": 1})",
          "Extraction failed (exit 1): " + longLine.substring (0, 360) + "...",
          0.30f },
        { "last progress line without a line break",
          R"({"tail_no_newline": "PROGRESS|66|Almost_done", "exit_code": 3})",
          "Extraction failed with exit code 3. See engine.log for details.",
          0.66f },
        { "stems at another rate than the source",
          R"({"stems": {"rate": 48000, "frames": 48000}})",
          "Stem timeline validation failed: generated stems do not match the original track sample rate.",
          0.01f },
        { "stems that disagree",
          R"({"stems": {"rate": 44100, "frames": 44100, "instrumental_frames": 44000}})",
          "Stem timeline validation failed: vocals and instrumental do not have the same sample rate and sample count.",
          0.01f },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        configure (c.config);
        // A fresh bridge per case, so no state or result paths carry over between cases.
        auto bridge = makeBridge();
        juce::String error;
        ASSERT_TRUE (bridge->startJob (source, error)) << error;
        runToEnd (*bridge);

        EXPECT_EQ (bridge->getState(), EngineBridge::failed);
        EXPECT_EQ (bridge->getStatusText(), c.expectedText);
        EXPECT_FLOAT_EQ (bridge->getProgress(), c.expectedProgress);

        const auto files = bridge->getResultFiles();
        EXPECT_EQ (files[0], juce::File()); // stems never published
        EXPECT_EQ (files[1], juce::File());
        EXPECT_TRUE (files[2].isDirectory()); // kept for inspection

        const auto log = logText (*bridge);
        // Only timeline failures append a FAIL verdict carrying the same text as the status;
        // engine failures add no timeline line at all.
        if (c.expectedText.startsWith ("Stem timeline"))
            EXPECT_TRUE (log.endsWith ("\nSTEM_TIMELINE|FAIL|" + c.expectedText + "\n")) << log;
        else
            EXPECT_FALSE (log.contains ("STEM_TIMELINE"));
    }
}

TEST_F (EngineBridgeFixture, InvalidUtf8OutputIsDecodedLenientlyIntoLogAndText)
{
    // 0xFF and a broken sequence, then a valid multi-byte character.
    configure (R"({"raw_hex": "ff20c32820e6ad8c0a", "exit_code": 1})");
    auto bridge = makeBridge();
    juce::String error;
    ASSERT_TRUE (bridge->startJob (source, error)) << error;
    runToEnd (*bridge);

    // Invalid bytes are replaced, not dropped or refused, and the valid character after them
    // survives. The same text appears in the failure status and in the log.
    const auto expected = juce::String::fromUTF8 ("\xEF\xBF\xBD \xEF\xBF\xBD( 歌");
    EXPECT_EQ (bridge->getStatusText(), "Extraction failed (exit 1): " + expected);

    juce::MemoryBlock log;
    ASSERT_TRUE (bridge->getResultFiles()[3].loadFileAsData (log));
    // The log file itself must be valid UTF-8, so the engine's raw bytes are not copied into it
    // unchanged.
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString ((const char*) log.getData(), (int) log.getSize()));
    EXPECT_EQ (log.toString(), expected + "\n");
}

TEST_F (EngineBridgeFixture, Refusals)
{
    // hang keeps the accepted job alive while the refusal of a second start is checked.
    configure (R"({"hang": 30})");

    {
        SCOPED_TRACE ("missing or too small source");
        auto bridge = makeBridge();
        const auto small = base.getChildFile ("small.wav");
        // 4095 zero bytes are refused as too small, just as a missing file or a folder is.
        small.replaceWithData (juce::HeapBlock<char> (4095, true), 4095);

        for (auto& file : { small, base.getChildFile ("absent.wav"), base })
        {
            juce::String error;
            EXPECT_FALSE (bridge->startJob (file, error));
            EXPECT_EQ (error, "The source audio file is missing or too small.");
            // A refused start leaves the bridge ready, with no job created.
            EXPECT_EQ (bridge->getState(), EngineBridge::ready);
        }
    }

    {
        SCOPED_TRACE ("a job already running");
        auto bridge = makeBridge();
        juce::String error;
        ASSERT_TRUE (bridge->startJob (source, error));
        const auto firstJob = bridge->getResultFiles()[2];
        // The second start is refused without replacing the first job's folder and without
        // stopping it.
        EXPECT_FALSE (bridge->startJob (source, error));
        EXPECT_EQ (error, "An extraction job is already running.");
        EXPECT_TRUE (bridge->isBusy());
        EXPECT_EQ (bridge->getResultFiles()[2], firstJob);
        // Cancels and drains the first job so its process does not run on into the next block.
        bridge->cancelJob();
        runToEnd (*bridge);
    }

    {
        SCOPED_TRACE ("no engine installed");
        // With an engine root that does not exist, the bridge reports the engine missing as soon
        // as it is constructed, and the refusal text becomes its status text as well.
        EngineBridge bridge (SystemEnvironment::withVariables ({ { "HRL_ENGINE_ROOT", base.getChildFile ("nowhere").getFullPathName() },
                                                                 { "HRL_PLUGIN_JOBS_ROOT", jobsRoot.getFullPathName() } }));
        EXPECT_EQ (bridge.getState(), EngineBridge::engineMissing);
        EXPECT_EQ (bridge.getEngineDescription(), "No compatible external engine found");
        juce::String error;
        EXPECT_FALSE (bridge.startJob (source, error));
        EXPECT_EQ (error, "AI engine folder was not found. Install the Harlune Plugin Engine, install the desktop application, or set HRL_ENGINE_ROOT.");
        EXPECT_EQ (error, bridge.getStatusText());
    }

    {
        SCOPED_TRACE ("jobs root that cannot be created");
        // A plain file stands where the jobs root's parent folder should be, so the jobs folder
        // cannot be created.
        const auto blocker = base.getChildFile ("plain file");
        blocker.replaceWithText ("x");
        EngineBridge bridge (SystemEnvironment::withVariables ({ { "HRL_ENGINE_ROOT", engineRoot.getFullPathName() },
                                                                 { "HRL_PLUGIN_JOBS_ROOT", blocker.getChildFile ("jobs").getFullPathName() } }));
        juce::String error;
        EXPECT_FALSE (bridge.startJob (source, error));
        EXPECT_EQ (error, "The extraction job folder could not be created.");
        EXPECT_EQ (bridge.getState(), EngineBridge::ready);
    }

    {
        SCOPED_TRACE ("interpreter that cannot be started");
        const auto python = engineRoot.getChildFile ("runtimes/vocal-extraction-rt-test/venv/bin/python");
        ASSERT_TRUE (python.deleteFile());
        // The interpreter exists but cannot be executed. startJob still accepts the job, and the
        // failure comes later from the worker.
        ASSERT_TRUE (python.replaceWithText ("not a program")); // exists, but is not executable
        auto bridge = makeBridge();
        juce::String error;
        ASSERT_TRUE (bridge->startJob (source, error)) << error;
        runToEnd (*bridge);
        EXPECT_EQ (bridge->getState(), EngineBridge::failed);
        EXPECT_EQ (bridge->getStatusText(), "The external AI engine process could not be started.");
        EXPECT_FALSE (bridge->getResultFiles()[3].exists()); // no log without a launch
    }
}

TEST_F (EngineBridgeFixture, UnreadableSourceOfAudioSizeRunsAgainstTheStemsAlone)
{
    // The bridge only checks the size; a source the audio formats cannot read
    // passes on the stems alone and says so in the log.
    const auto corrupt = base.getChildFile ("corrupt.wav");
    // 10000 bytes of text pass the bridge's size check. The timeline check cannot read them as
    // audio, so it compares the two stems alone and marks the PASS line stem_pair_only.
    corrupt.replaceWithText (juce::String::repeatedString ("not audio ", 1000));
    configure (R"({"stems": {"rate": 44100, "frames": 2000}})");

    auto bridge = makeBridge();
    juce::String error;
    ASSERT_TRUE (bridge->startJob (corrupt, error)) << error;
    runToEnd (*bridge);
    EXPECT_EQ (bridge->getState(), EngineBridge::complete);
    EXPECT_TRUE (logText (*bridge).endsWith ("\nSTEM_TIMELINE|PASS|stem_pair_only|stem_samples=2000|sample_rate=44100.000\n"));
}

TEST_F (EngineBridgeFixture, CancelKillsEngineAndItsChildAtOnce)
{
    // spawn_child makes the engine start one child, so the PIDS line carries three tokens.
    configure (R"({"spawn_child": true, "lines": ["PROGRESS|35|Separating_vocals"], "hang": 60})");
    auto bridge = makeBridge();
    juce::String error;
    ASSERT_TRUE (bridge->startJob (source, error)) << error;

    const auto pids = waitForPids (*bridge);
    ASSERT_EQ (pids.size(), 3);
    const int enginePid = pids[1].getIntValue(), childPid = pids[2].getIntValue();
    ASSERT_TRUE (isProcessAlive (enginePid));
    ASSERT_TRUE (isProcessAlive (childPid));

    // Wait for the progress line, so the cancel keeps a known progress.
    for (int i = 0; i < 2000 && bridge->getStatusText() != "Separating vocals"; ++i)
        juce::Thread::sleep (2);
    // Output arrived moments ago: the age is not negative and is under 5 s.
    EXPECT_GT (bridge->getSecondsSinceLastOutput(), -0.001);
    EXPECT_LT (bridge->getSecondsSinceLastOutput(), 5.0);

    bridge->cancelJob();
    // The kill walks the engine's process tree first, so on a busy machine
    // the worker may already have ended the job when cancelJob returns.
    if (bridge->getState() == EngineBridge::cancelling)
    {
        EXPECT_EQ (bridge->getStatusText(), "Cancelling extraction...");
        // While cancelling, progress holds the last reported value, 0.35 from the 35% line.
        EXPECT_FLOAT_EQ (bridge->getProgress(), 0.35f);
    }
    else
    {
        EXPECT_EQ (bridge->getStatusText(), "Extraction cancelled");
    }

    // The engine and its child must both be gone within 0.5 s of the cancel.
    EXPECT_TRUE (waitUntilGone (enginePid, 500));
    EXPECT_TRUE (waitUntilGone (childPid, 500));

    // After the worker ends, a cancelled job returns to ready with progress 0, not to failed, and
    // keeps the cancelled text.
    runToEnd (*bridge, 5000);
    EXPECT_EQ (bridge->getState(), EngineBridge::ready);
    EXPECT_FLOAT_EQ (bridge->getProgress(), 0.0f);
    EXPECT_EQ (bridge->getStatusText(), "Extraction cancelled");

    const auto files = bridge->getResultFiles();
    EXPECT_EQ (files[0], juce::File());
    // Stems are not published, but the job folder and the log up to the kill are kept.
    EXPECT_TRUE (files[2].isDirectory());
    EXPECT_TRUE (logText (*bridge).contains ("PROGRESS|35|Separating_vocals\n")); // output up to the kill

    bridge->cancelJob(); // not busy: nothing happens
    EXPECT_EQ (bridge->getStatusText(), "Extraction cancelled");
}

TEST_F (EngineBridgeFixture, DestroyingTheBridgeDuringAJobEndsEverything)
{
    configure (R"({"spawn_child": true, "hang": 60})");
    auto bridge = makeBridge();
    juce::String error;
    ASSERT_TRUE (bridge->startJob (source, error)) << error;

    const auto pids = waitForPids (*bridge);
    ASSERT_EQ (pids.size(), 3);

    // Destroying the bridge must not wait out the 60 s hang: it has to return within 5 s.
    const auto start = juce::Time::getMillisecondCounter();
    bridge.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 5000u);

    // Both recorded processes must be gone shortly after the bridge is destroyed.
    EXPECT_TRUE (waitUntilGone (pids[1].getIntValue(), 500));
    EXPECT_TRUE (waitUntilGone (pids[2].getIntValue(), 500));
}

TEST_F (EngineBridgeFixture, FloodOfOutputKeepsHeadAndTailInTheLog)
{
    // 64 MB of output: the log keeps its start and its end with a line
    // saying what was left out, and the failure text still quotes the last
    // line.
    configure (R"({"flood_bytes": 67108864, "lines": ["engine set-up line"], "tail_no_newline": "FATAL: flood over", "exit_code": 4})");
    // 64 MB of flood must still end within the two-minute polling limit given to runToEnd below.
    auto bridge = makeBridge();
    juce::String error;
    ASSERT_TRUE (bridge->startJob (source, error)) << error;
    runToEnd (*bridge, 120000);

    EXPECT_EQ (bridge->getStatusText(), "Extraction failed (exit 4): FATAL: flood over");
    const auto log = bridge->getResultFiles()[3];
    // Bounded by the head, two tail buffers and about 200 bytes for the cut notice, whatever the
    // engine printed.
    EXPECT_GE (log.getSize(), EngineOutputCollector::defaultLogHeadBytes);
    EXPECT_LE (log.getSize(), EngineOutputCollector::defaultLogHeadBytes + 2 * (juce::int64) EngineOutputCollector::defaultTailBytes + 200);
    const auto text = log.loadFileAsString();
    // The head keeps the set-up line and the start of the flood, a marker notes the cut, and the
    // tail ends with the final line without a line break.
    EXPECT_TRUE (text.startsWith ("engine set-up line\nflood line"));
    EXPECT_TRUE (text.contains ("\n[log cut here: "));
    EXPECT_TRUE (text.endsWith ("\nFATAL: flood over"));
}

TEST_F (EngineBridgeFixture, GrandchildThatKeepsPrintingCannotHoldTheJob)
{
    // The engine leaves a child printing without end to the output it
    // inherited, writes its stems and exits.
    configure (R"({"chatter_child": true, "hang": 1, "stems": {"rate": 44100, "frames": 44100}})");
    auto bridge = makeBridge();
    juce::String error;
    ASSERT_TRUE (bridge->startJob (source, error)) << error;
    runToEnd (*bridge, 60000);

    // The job must end even though the child still holds the inherited output open and keeps
    // writing to it.
    ASSERT_FALSE (bridge->isBusy()) << "the job did not end";
    EXPECT_EQ (bridge->getState(), EngineBridge::complete) << bridge->getStatusText();

    const auto log = bridge->getResultFiles()[3];
    // The child's endless output is still held to the head and tail bounds, with a little extra
    // room, and the timeline verdict stays the last line of the log.
    EXPECT_LE (log.getSize(), EngineOutputCollector::defaultLogHeadBytes + 2 * (juce::int64) EngineOutputCollector::defaultTailBytes + 4096);
    EXPECT_TRUE (log.loadFileAsString().endsWith ("\nSTEM_TIMELINE|PASS|source_samples=44100|stem_samples=44100|sample_delta=0|compressed_codec_padding=0|sample_rate=44100.000\n"));

    // The fake records the chatter child's id in the job folder.
    const int chatterPid = bridge->getResultFiles()[2].getChildFile ("chatter_pid.txt").loadFileAsString().getIntValue();
    ASSERT_GT (chatterPid, 0);
    EXPECT_TRUE (waitUntilGone (chatterPid, 5000)) << "the printing child outlived the job";
    // If the child survived, it is killed here so it does not outlive the test run.
    if (isProcessAlive (chatterPid))
        ::kill (chatterPid, SIGKILL);
}

TEST_F (EngineBridgeFixture, SecondJobGetsItsOwnFolderAndClearResultsForgetsFiles)
{
    // Stems match the source, so each run completes.
    configure (R"({"stems": {"rate": 44100, "frames": 44100}})");
    auto bridge = makeBridge();
    juce::String error;
    ASSERT_TRUE (bridge->startJob (source, error)) << error;
    runToEnd (*bridge);
    const auto firstJob = bridge->getResultFiles()[2];

    // The worker of the first job may still be cleaning up: wait for it.
    for (int i = 0; i < 500 && bridge->isWorkerRunning(); ++i)
        juce::Thread::sleep (2);

    // The same song would take the first job's stems: ask for a new run.
    bridge->setReuseFinishedJobs (false);
    // With reuse off, the same source starts a fresh engine run.
    ASSERT_TRUE (bridge->startJob (source, error)) << error;
    runToEnd (*bridge);
    EXPECT_EQ (bridge->getState(), EngineBridge::complete);
    // The second run gets its own folder, and the first folder stays on disk.
    EXPECT_NE (bridge->getResultFiles()[2], firstJob);
    EXPECT_TRUE (firstJob.isDirectory());

    // clearResults empties all four result paths but keeps the complete state.
    bridge->clearResults();
    for (auto& f : bridge->getResultFiles())
        EXPECT_EQ (f, juce::File());
    EXPECT_EQ (bridge->getState(), EngineBridge::complete);
}

//==============================================================================
// The command-line tool drives the same bridge; it runs here as a child
// process against the fake engine.
namespace
{
// Outcome of one tool run. exitCode stays -1 if the tool could not be started.
struct CliRun
{
    int exitCode = -1;
    juce::String output; // stdout and stderr merged
    juce::var json; // the line that starts with "{", parsed
};

// Runs the tool through /usr/bin/env so the two root variables are set for the child alone. Merged
// output is read in 25 ms slices until readOutput returns a negative count or 60 s pass.
// whileRunning is called after every read, empty ones included, with the process id and all output
// so far. The function then waits up to 10 s for the exit code.
CliRun runCli (const juce::File& engineRoot, const juce::File& jobsRoot, const juce::StringArray& args, const std::function<void (int pid, const juce::String& outputSoFar)>& whileRunning = {})
{
    juce::StringArray command { "/usr/bin/env",
                                "HRL_ENGINE_ROOT=" + engineRoot.getFullPathName(),
                                "HRL_PLUGIN_JOBS_ROOT=" + jobsRoot.getFullPathName(),
                                HARLUNE_CLI_PATH };
    command.addArray (args);

    CliRun result;
    ChildProcessRunner runner;
    juce::String error;
    if (! runner.start (command, error))
    {
        result.output = error;
        return result;
    }

    juce::MemoryOutputStream bytes;
    char buffer[4096];
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        const int n = runner.readOutput (buffer, (int) sizeof (buffer), 25);
        if (n < 0)
            break;
        bytes.write (buffer, (size_t) n);
        if (whileRunning)
            whileRunning (runner.getProcessId(), bytes.toUTF8());
    }

    runner.waitForExit (10000);
    result.exitCode = runner.getExitCode();
    result.output = bytes.toUTF8();
    // Each line starting with "{" overwrites the previous one, so the last JSON line wins.
    for (auto& line : juce::StringArray::fromLines (result.output))
        if (line.startsWith ("{"))
            result.json = juce::JSON::parse (line);
    return result;
}
} // namespace

TEST_F (EngineBridgeFixture, CliExtractReportsOutcomeAndExitCodes)
{
    // The 0.4 s line delay leaves time for the progress line to reach the tool's progress display.
    configure (R"({"lines": ["PROGRESS|50|Halfway"], "line_delay": 0.4, "stems": {"rate": 44100, "frames": 44100}})");
    auto ok = runCli (engineRoot, jobsRoot, { "extract", source.getFullPathName(), "--json" });
    EXPECT_EQ (ok.exitCode, 0) << ok.output;
    EXPECT_EQ (ok.json["state"].toString(), "complete");
    EXPECT_EQ (ok.json["statusText"].toString(), "Extraction complete - vocals and instrumental are ready");
    EXPECT_TRUE (juce::File (ok.json["vocals"].toString()).existsAsFile());
    EXPECT_TRUE (juce::File (ok.json["instrumental"].toString()).existsAsFile());
    EXPECT_TRUE (juce::File (ok.json["jobFolder"].toString()).isDirectory());
    EXPECT_TRUE (juce::File (ok.json["log"].toString()).existsAsFile());
    EXPECT_TRUE (ok.output.contains ("50%  Halfway")); // the progress bar on stderr
    EXPECT_FALSE ((bool) ok.json["reused"]);

    // A copy under another name takes the finished stems without the engine.
    const auto copy = base.getChildFile ("copy of song.wav");
    ASSERT_TRUE (source.copyFileTo (copy));
    // A copy under another name reuses the first job folder and reports reused, so finished jobs
    // are not matched by path.
    auto reused = runCli (engineRoot, jobsRoot, { "extract", copy.getFullPathName(), "--json" });
    EXPECT_EQ (reused.exitCode, 0) << reused.output;
    EXPECT_TRUE ((bool) reused.json["reused"]);
    EXPECT_EQ (reused.json["jobFolder"].toString(), ok.json["jobFolder"].toString());

    configure (R"({"lines": ["RuntimeError: model crashed"], "exit_code": 2})");
    // --fresh forces a new run even though a finished job for this content exists; the failed run
    // exits with 1 and prints the bridge's failure text.
    auto failed = runCli (engineRoot, jobsRoot, { "extract", source.getFullPathName(), "--fresh" });
    EXPECT_EQ (failed.exitCode, 1);
    EXPECT_TRUE (failed.output.contains ("Extraction failed (exit 2): RuntimeError: model crashed")) << failed.output;

    const auto notAudio = base.getChildFile ("text.wav");
    notAudio.replaceWithText (juce::String::repeatedString ("plain text ", 500));
    // The tool refuses a file it cannot read as audio before any job starts, again with exit 1.
    auto refused = runCli (engineRoot, jobsRoot, { "extract", notAudio.getFullPathName() });
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_TRUE (refused.output.contains ("Unsupported audio file. Use WAV, MP3, FLAC or AIFF.")) << refused.output;

    // Usage errors (no file, two files, an unknown option) exit with 2, apart from the job outcome
    // code 1.
    for (auto& bad : { juce::StringArray { "extract" }, juce::StringArray { "extract", "a.wav", "b.wav" }, juce::StringArray { "extract", "a.wav", "--nope" } })
        EXPECT_EQ (runCli (engineRoot, jobsRoot, bad).exitCode, 2) << bad.joinIntoString (" ");
}

TEST_F (EngineBridgeFixture, CliInterruptCancelsTheJobAndItsProcesses)
{
    configure (R"({"spawn_child": true, "hang": 60})");
    juce::StringArray pids;
    bool interrupted = false;

    // After each read, the callback scans every job folder's log for the PIDS line. Once it has
    // all three tokens it sends SIGINT to the tool, only once.
    auto run = runCli (engineRoot, jobsRoot, { "extract", source.getFullPathName(), "--json" }, [&] (int cliPid, const juce::String&)
                       {
                           if (interrupted)
                               return;
                           for (auto& job : jobsRoot.findChildFiles (juce::File::findDirectories, false, "job_*"))
                               for (auto& line : juce::StringArray::fromLines (job.getChildFile ("engine.log").loadFileAsString()))
                                   if (line.startsWith ("PIDS|"))
                                       pids = juce::StringArray::fromTokens (line, "|", "");
                           if (pids.size() == 3)
                           {
                               ::kill (cliPid, SIGINT);
                               interrupted = true;
                           } });

    ASSERT_TRUE (interrupted) << run.output;
    // An interrupted run exits 1 but still prints its JSON. The cancelled job is back in ready,
    // and the engine and its child are both gone.
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.json["state"].toString(), "ready");
    EXPECT_EQ (run.json["statusText"].toString(), "Extraction cancelled");
    EXPECT_FALSE (isProcessAlive (pids[1].getIntValue()));
    EXPECT_FALSE (isProcessAlive (pids[2].getIntValue()));
}

TEST_F (EngineBridgeFixture, CliEngineDescribesTheInstallation)
{
    // engine --json describes the installation from the manifest with the version trimmed, and
    // reports the bridge's ready text.
    auto run = runCli (engineRoot, jobsRoot, { "engine", "--json" });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE ((bool) run.json["available"]);
    EXPECT_EQ (run.json["engineRoot"].toString(), engineRoot.getFullPathName());
    EXPECT_EQ (run.json["engineVersion"].toString(), "2.4.1");
    EXPECT_EQ (run.json["vocalRuntime"].toString(), "rt-test");
    EXPECT_EQ (run.json["modelId"].toString(), "model-a");
    EXPECT_EQ (run.json["statusText"].toString(), "AI engine ready - load/drop a song; analysis starts automatically");

    // A missing installation exits 1 with the missing-engine description.
    auto missing = runCli (base.getChildFile ("nowhere"), jobsRoot, { "engine" });
    EXPECT_EQ (missing.exitCode, 1);
    EXPECT_TRUE (missing.output.contains ("No compatible external engine found"));
}

//==============================================================================
// Faults of the engine and of the machine around it.
namespace
{
// Every file under `folder` with its size, except inside `skip`.
std::map<juce::String, juce::int64> snapshotOutside (const juce::File& folder, const juce::File& skip)
{
    std::map<juce::String, juce::int64> files;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto& f = entry.getFile();
        // An empty skip argument skips nothing, so the whole tree is recorded.
        if (skip != juce::File() && (f == skip || f.isAChildOf (skip)))
            continue;
        // Folders are recorded as -1 and files by size, so any added, removed or resized entry
        // makes the maps differ.
        files[f.getFullPathName()] = f.isDirectory() ? -1 : f.getSize();
    }
    return files;
}
} // namespace

TEST_F (EngineBridgeFixture, EngineKilledWhileWritingAStemFailsAndKeepsTheLog)
{
    // The fake dies partway through writing a stem, after the 80% line.
    configure (R"({"lines": ["PROGRESS|80|Writing_stems"], "die_in_stem": true})");
    auto bridge = makeBridge();
    juce::String error;
    const auto before = snapshotOutside (base, jobsRoot);
    ASSERT_TRUE (bridge->startJob (source, error)) << error;
    runToEnd (*bridge);

    EXPECT_EQ (bridge->getState(), EngineBridge::failed);
    // The status must name the exit code 137.
    EXPECT_TRUE (bridge->getStatusText().contains ("137")) << bridge->getStatusText();
    const auto files = bridge->getResultFiles();
    EXPECT_EQ (files[0], juce::File());
    EXPECT_EQ (files[1], juce::File());
    EXPECT_TRUE (logText (*bridge).contains ("PROGRESS|80|Writing_stems"));
    // Nothing outside the jobs root changed, so a partial stem never lands anywhere else.
    EXPECT_EQ (snapshotOutside (base, jobsRoot), before);
}

TEST_F (EngineBridgeFixture, UnwritableOrFullJobsRootFailsWithItsText)
{
    configure (R"({"stems": {"rate": 44100, "frames": 44100}})");
    juce::String error;

    // A jobs root nobody can write to, whatever the user (root included).
    {
        // /proc refuses new folders even for root, so creating the jobs folder always fails.
        EngineBridge bridge (SystemEnvironment::withVariables ({ { "HRL_ENGINE_ROOT", engineRoot.getFullPathName() },
                                                                 { "HRL_PLUGIN_JOBS_ROOT", "/proc/harlune-jobs" } }));
        const auto before = snapshotOutside (base, {});
        EXPECT_FALSE (bridge.startJob (source, error));
        EXPECT_EQ (error, "The extraction job folder could not be created.");
        // A refused start leaves every file under base as it was.
        EXPECT_EQ (snapshotOutside (base, {}), before);
    }

    // A full disk, simulated by a file-size limit on this process and the
    // engine it starts: the stems cannot be written.
    struct rlimit saved
    {
    };
    // Saves the current limits so they can be restored after the job.
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write over the size limit fails with an error instead of killing the
    // process.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    auto bridge = makeBridge();
    // The bridge and the baseline are made before the limit is lowered, so their own writes are
    // not cut off.
    const auto before = snapshotOutside (base, jobsRoot);
    struct rlimit small = saved;
    // 64 KiB applies to this process and is inherited by the engine it starts, so the engine's
    // stem writes fail.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &small), 0);
    // The limit and the handler are restored before any assertion, because a failing ASSERT
    // returns early and would leave them in place for later tests.
    const bool started = bridge->startJob (source, error);
    if (started)
        runToEnd (*bridge);
    ::setrlimit (RLIMIT_FSIZE, &saved);
    std::signal (SIGXFSZ, previousHandler);

    ASSERT_TRUE (started) << error;
    EXPECT_EQ (bridge->getState(), EngineBridge::failed);
    // The error text of the failed write reaches both the status and the log.
    EXPECT_TRUE (bridge->getStatusText().contains ("File too large")) << bridge->getStatusText();
    EXPECT_TRUE (logText (*bridge).contains ("File too large"));
    EXPECT_EQ (snapshotOutside (base, jobsRoot), before);
}

TEST_F (EngineBridgeFixture, CancelEndsAChildThatLeftTheEnginesProcessGroup)
{
    // escape_child makes the engine start a child that moves into its own session.
    configure (R"({"escape_child": true, "hang": 60})");
    auto bridge = makeBridge();
    juce::String error;
    ASSERT_TRUE (bridge->startJob (source, error)) << error;

    const auto pids = waitForPids (*bridge);
    ASSERT_EQ (pids.size(), 3);
    const int enginePid = pids[1].getIntValue(), childPid = pids[2].getIntValue();
    // The child's own session (and so group) is in place once it runs.
    for (int i = 0; i < 500 && ::getsid (childPid) != childPid; ++i)
        juce::Thread::sleep (2);
    // The child leads its own process group, so signalling only the engine's group would not reach
    // it.
    ASSERT_EQ (::getpgid (childPid), childPid);

    bridge->cancelJob();
    // Cancel must end both the engine and the escaped child within a second.
    EXPECT_TRUE (waitUntilGone (enginePid, 1000));
    EXPECT_TRUE (waitUntilGone (childPid, 1000));
    runToEnd (*bridge, 5000);
    EXPECT_EQ (bridge->getState(), EngineBridge::ready);

    // Kills a surviving child so it does not outlive the test run.
    if (isProcessAlive (childPid))
        ::kill (childPid, SIGKILL);
}

#endif
