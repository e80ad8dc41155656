/*
 * Sets up a temporary engine tree that a real HarluneAudioProcessor finds through its environment,
 * with Python scripts from tests/fake_engines under the engine's script names. SetUp writes the
 * manifest, links each runtime's venv Python to the test interpreter, copies the fakes, writes the
 * fake configs and a sine song, sets the fake MIDI plan and trace variables, then builds and
 * prepares the processor. Tests steer the fakes by rewriting the config or scenario file and wait
 * for async work with waitFor; TearDown destroys the processor before unsetting the variables.
 */
#pragma once

#include <gtest/gtest.h>

#include "platform/PlatformPaths.h"
#include "plugin/HarluneAudioProcessor.h"
#include "tests/ProcessTestUtils.h"
#include "tests/TestAudio.h"

namespace hrl::test
{
/** A real processor over a temporary engine root whose runners are the fake
    engines (RoFormer, the four MIDI stages, the voice clone), so the
    processor's gates and the window's stages can be driven with real jobs
    whose outcome the test controls. */
struct FakeEngineFixture : ::testing::Test
{
    TestAudio::TempFolder temp;
    juce::File engineRoot = temp.folder.getChildFile ("engine");
    juce::File jobsRoot = temp.folder.getChildFile ("jobs");
    juce::File song = temp.folder.getChildFile ("song.wav");
    juce::File planFile = temp.folder.getChildFile ("plan.json");
    juce::File traceFile = temp.folder.getChildFile ("trace.jsonl");
    std::unique_ptr<HarluneAudioProcessor> processor;
    juce::String error;

    void SetUp() override
    {
#if JUCE_WINDOWS
        // Every test built on this fixture is skipped on Windows, with the reason text from the
        // shared test utilities.
        GTEST_SKIP() << hrl::testutils::windowsSkipReason;
#endif
        const auto fakes = juce::File (HARLUNE_SOURCE_DIR).getChildFile ("tests/fake_engines");
        ASSERT_TRUE (engineRoot.createDirectory());
        ASSERT_TRUE (engineRoot.getChildFile ("engine_manifest.json")
                         .replaceWithText (R"({"engineVersion": "2.6.75", "components": {"vocalExtractionRuntime": "rt", "singerReplacementOctaveSelectionContract": "user-selectable-octave-register-v1"}})"));
        // Each venv gets its Python executable as a link to the interpreter running the tests; the
        // first two paths match the manifest's runtime name and engine version.
        for (auto runtime : { "runtimes/vocal-extraction-rt/venv", "runtimes/2.6.75/venv", ".seed-vc-venv" })
        {
            const auto python = hrl::PlatformPaths::venvPython (engineRoot.getChildFile (runtime));
            ASSERT_TRUE (python.getParentDirectory().createDirectory());
            ASSERT_TRUE (juce::File (hrl::testutils::pythonPath()).createSymbolicLink (python, true));
        }
        ASSERT_TRUE (fakes.getChildFile ("fake_roformer.py").copyFileTo (engineRoot.getChildFile ("extract_vocals_roformer.py")));
        ASSERT_TRUE (engineRoot.getChildFile ("vocal_models/melband-roformer-v1/vocals_mel_band_roformer.ckpt").create());
        // One fake script is copied under all four MIDI stage names.
        for (auto name : { "separate.py", "analyze_midi.py", "analyze_tonal.py", "midi_multi_engine.py" })
            ASSERT_TRUE (fakes.getChildFile ("midi/fake_midi_stage.py").copyFileTo (engineRoot.getChildFile (name)));
        ASSERT_TRUE (fakes.getChildFile ("voiceclone/fake_voice_clone_runner.py").copyFileTo (engineRoot.getChildFile ("render_direct_singing_voice_conversion.py")));
        // Defaults to an empty scenario; a test calls setVoiceCloneScenario again to pick another
        // outcome.
        setVoiceCloneScenario ("{}");

        // Stems as long as the song, at its rate.
        setEngineConfig (juce::String (R"({"stems": {"rate": 44100, "frames": )") + juce::String (songFrames) + "}}");
        ASSERT_TRUE (planFile.replaceWithText ("{}"));
        hrl::testutils::setEnvironmentVariable ("HRL_FAKE_MIDI_PLAN", planFile.getFullPathName());
        hrl::testutils::setEnvironmentVariable ("HRL_FAKE_MIDI_TRACE", traceFile.getFullPathName());
        // Two channels of a 330 Hz sine lasting songFrames / 44100 seconds; with the default 44100
        // frames that is one second.
        ASSERT_TRUE (TestAudio::writeSine (song, 44100.0, 2, songFrames / 44100.0, 330.0));

        processor = std::make_unique<HarluneAudioProcessor> (hrl::SystemEnvironment::withVariables (
            { { "HRL_ENGINE_ROOT", engineRoot.getFullPathName() }, { "HRL_PLUGIN_JOBS_ROOT", jobsRoot.getFullPathName() } }));
        processor->setNonRealtime (true);
        // The processor is prepared at 48 kHz while the song and stems are at 44.1 kHz.
        processor->prepareToPlay (48000.0, 512);
    }

    void TearDown() override
    {
        // Destroyed before the variables are unset, the reverse of the order in SetUp.
        processor.reset();
        hrl::testutils::unsetEnvironmentVariable ("HRL_FAKE_MIDI_PLAN");
        hrl::testutils::unsetEnvironmentVariable ("HRL_FAKE_MIDI_TRACE");
    }

    // An ASSERT inside a void helper returns only from the helper, so the calling test keeps
    // running after a failed write.
    void setEngineConfig (const juce::String& json) { ASSERT_TRUE (engineRoot.getChildFile ("fake_config.json").replaceWithText (json)); }
    void setVoiceCloneScenario (const juce::String& json) { ASSERT_TRUE (engineRoot.getChildFile ("fake_scenario.json").replaceWithText (json)); }

    /** Pumps the message loop (timers, the workers' async calls) until
        `done` holds; false after the timeout. */
    template <typename Predicate>
    static bool waitFor (Predicate done, int timeoutMs = 20000)
    {
        // The deadline uses the millisecond counter; each pass runs the dispatch loop for up to 5
        // ms so timers and async calls can run before done is checked again.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
        return true;
    }

protected:
    /** The song's length in frames at 44.1 kHz; the stems match it. */
    explicit FakeEngineFixture (int frames = 44100) : songFrames (frames) {}

private:
    // Set by the constructor before SetUp runs, so the song and the stem config in SetUp both use
    // it.
    int songFrames;
};
} // namespace hrl::test
