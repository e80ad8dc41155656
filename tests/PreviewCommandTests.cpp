/*
 * Runs the command-line tool as a child process and checks its preview command. Bad arguments must
 * end with exit code 2 and a diagnostic, and must write no output file. Valid calls mix a vocal
 * file and an instrumental file into a WAV whose samples equal the gained sum of the two streams.
 * runTool starts the binary at HARLUNE_CLI_PATH, collects stdout and stderr together, then waits
 * and records the exit code. The inputs hold constant sample values, so one sample read well
 * inside the output shows the mix level directly.
 */
#include <gtest/gtest.h>

#include "tests/ProcessTestUtils.h"
#include "tests/TestAudio.h"

using hrl::test::TestAudio;

namespace
{
// exitCode stays -1 when the process cannot be started, so a failed launch never passes as success
// (0) or as a usage error (2).
struct ToolRun
{
    int exitCode = -1;
    juce::String output;
};

ToolRun runTool (const juce::StringArray& args)
{
    juce::StringArray command { HARLUNE_CLI_PATH };
    command.addArray (args);
    juce::ChildProcess process;
    ToolRun result;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;
    // The output is read to the end of the pipe before waiting. readAllOutput also folds "\r\n" to
    // "\n", so the exact-string comparisons hold on every system.
    result.output = hrl::testutils::readAllOutput (process);
    process.waitForProcessToFinish (60000);
    result.exitCode = (int) process.getExitCode();
    return result;
}
} // namespace

TEST (PreviewCommand, VersionAndBadInput)
{
    const auto version = runTool ({ "--version" });
    EXPECT_EQ (version.exitCode, 0);
    // The expected text includes the trailing line end the tool prints.
    EXPECT_EQ (version.output, "Harlune 0.9.16\n");

    TestAudio::TempFolder temp;
    const auto vocals = temp.folder.getChildFile ("v.wav");
    const auto text = temp.folder.getChildFile ("text.wav");
    ASSERT_TRUE (TestAudio::writeConstant (vocals, 48000.0, 4800, 0.25f, 0.25f));
    ASSERT_TRUE (text.replaceWithText ("not audio"));
    const auto out = temp.folder.getChildFile ("out.wav").getFullPathName();

    // The calls, in order, are: a missing instrumental, a text file posing as audio, an unknown
    // option, no --out, only one input without --single, a non-numeric rate, and an unknown
    // command.
    const juce::StringArray badCalls[] = {
        { "preview", vocals.getFullPathName(), temp.folder.getChildFile ("missing.wav").getFullPathName(), "--out", out },
        { "preview", vocals.getFullPathName(), text.getFullPathName(), "--out", out },
        { "preview", vocals.getFullPathName(), vocals.getFullPathName(), "--out", out, "--loud" },
        { "preview", vocals.getFullPathName(), vocals.getFullPathName() },
        { "preview", vocals.getFullPathName(), "--out", out },
        { "preview", vocals.getFullPathName(), vocals.getFullPathName(), "--out", out, "--rate", "fast" },
        { "frobnicate" },
    };
    for (const auto& call : badCalls)
    {
        const auto r = runTool (call);
        EXPECT_EQ (r.exitCode, 2) << call.joinIntoString (" ");
        // trimEnd drops the final line end, so fromLines does not count an empty last line. Only
        // preview errors must fit on one line; the unknown command is checked for its prefix and
        // exit code alone.
        EXPECT_TRUE (r.output.startsWith ("harlune")) << r.output;
        if (call[0] == "preview")
            EXPECT_EQ (juce::StringArray::fromLines (r.output.trimEnd()).size(), 1) << r.output;
    }
    // None of the rejected calls may leave the output file behind.
    EXPECT_FALSE (juce::File (out).exists());
}

TEST (PreviewCommand, BouncesThePairThroughTheProcessor)
{
    TestAudio::TempFolder temp;
    const auto vocals = temp.folder.getChildFile ("vocals.wav");
    const auto instrumental = temp.folder.getChildFile ("instrumental.wav");
    ASSERT_TRUE (TestAudio::writeConstant (vocals, 44100.0, 44100, 0.25f, 0.25f));
    ASSERT_TRUE (TestAudio::writeConstant (instrumental, 44100.0, 22050, 0.5f, 0.5f));

    struct Case
    {
        juce::StringArray options;
        float expected;
    };
    // Expected levels: with no options, 0.25 + 0.5 = 0.75. Vocal mute leaves 0.5. -6 dB on the
    // soloed instrumental gives 0.5 * 10^(-6/20) ≈ 0.2506. +6 dB on the vocal with the
    // instrumental muted gives 0.25 * 10^(6/20) ≈ 0.4988.
    const Case cases[] = {
        { {}, 0.75f },
        { { "--vocal-mute" }, 0.5f },
        { { "--instrumental-solo", "--instrumental-gain-db", "-6" }, 0.5f * 0.501187f },
        { { "--vocal-gain-db", "6", "--instrumental-mute" }, 0.25f * 1.995262f },
    };
    for (const auto& c : cases)
    {
        const auto out = temp.folder.getChildFile ("mix.wav");
        juce::StringArray args { "preview", vocals.getFullPathName(), instrumental.getFullPathName(), "--out", out.getFullPathName(), "--rate", "44100", "--block", "256" };
        args.addArray (c.options);
        const auto r = runTool (args);
        ASSERT_EQ (r.exitCode, 0) << r.output;

        juce::AudioBuffer<float> mix;
        double rate = 0.0;
        ASSERT_TRUE (TestAudio::readAll (out, mix, rate));
        EXPECT_EQ (rate, 44100.0);
        // Sample 1000 lies inside both inputs, since the instrumental ends at 22050, so both
        // streams contribute to it.
        EXPECT_NEAR (mix.getNumSamples(), 44100, 512); // plays until the longer stream ends
        EXPECT_NEAR (mix.getSample (0, 1000), c.expected, 1e-4f) << c.options.joinIntoString (" ");
        EXPECT_NEAR (mix.getSample (1, 1000), c.expected, 1e-4f);
    }

    const auto single = temp.folder.getChildFile ("single.wav");
    // --single takes the vocal file alone. It is asked for 48000 Hz from a 44100 Hz input, and the
    // test expects one second of output at the new rate with the level unchanged.
    const auto r = runTool ({ "preview", vocals.getFullPathName(), "--single", "--out", single.getFullPathName(), "--rate", "48000" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    juce::AudioBuffer<float> mix;
    double rate = 0.0;
    ASSERT_TRUE (TestAudio::readAll (single, mix, rate));
    EXPECT_EQ (rate, 48000.0);
    EXPECT_NEAR (mix.getNumSamples(), 48000, 512);
    EXPECT_NEAR (mix.getSample (0, 2000), 0.25f, 1e-4f);
}
