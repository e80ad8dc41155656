/*
 * Drives ChildProcessRunner against modes of the fake engine command and checks its merged output,
 * exit codes and process-tree handling. readOutput returns the bytes it read, 0 when nothing
 * arrived within its wait, and -1 once the output is over or nothing was started. The helpers and
 * tests poll it in 25 ms waits until -1 or a deadline. The tests cover stream merging, a failed
 * start, argument passing, line latency, killing a child together with its grandchild, a
 * grandchild that keeps the pipe open, and a kill from another thread while a read is waiting.
 */
#include "platform/ChildProcessRunner.h"
#include "tests/ProcessTestUtils.h"

#include <gtest/gtest.h>

#include <thread>

using namespace hrl;
using namespace hrl::testutils;

namespace
{
// Reads until the output ends, collecting it; gives up after timeoutMs.
juce::String readAll (ChildProcessRunner& runner, int timeoutMs)
{
    juce::MemoryOutputStream out;
    char buffer[4096];
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        const int n = runner.readOutput (buffer, (int) sizeof (buffer), 25);
        // -1 ends the collection early; 0 only means the 25 ms wait passed empty.
        if (n < 0)
            break;
        out.write (buffer, (size_t) n);
    }
    return out.toString();
}

// Reads until a line starting with prefix has arrived; returns it.
juce::String readLineStartingWith (ChildProcessRunner& runner, const juce::String& prefix, int timeoutMs)
{
    juce::String text;
    char buffer[4096];
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        const int n = runner.readOutput (buffer, (int) sizeof (buffer), 25);
        if (n < 0)
            break;
        // Chunks can end mid-line, so text accumulates across reads.
        text += juce::String::fromUTF8 (buffer, n);

        // Requiring line + "\n" keeps a half-arrived line such as "PIDS|12" from being returned
        // before its digits and newline are complete.
        for (auto& line : juce::StringArray::fromLines (text))
            if (line.startsWith (prefix) && text.contains (line + "\n"))
                return line;
    }
    return {};
}
} // namespace

TEST (ChildProcessRunner, MergesStdoutAndStderrAndReportsExitCode)
{
    ChildProcessRunner runner;
    juce::String error;
    // On failure, start's error text is printed with the assertion.
    ASSERT_TRUE (runner.start (fakeEngineCommand ("streams"), error)) << error;
    EXPECT_GT (runner.getProcessId(), 0);

    // Reading until -1 drains the output before the exit is awaited.
    const auto output = readAll (runner, 10000);
    EXPECT_TRUE (output.contains ("out\n"));
    EXPECT_TRUE (output.contains ("err\n"));
    EXPECT_TRUE (output.contains ("stdin=''")); // no input: /dev/null or NUL

    ASSERT_TRUE (runner.waitForExit (5000));
    EXPECT_FALSE (runner.isRunning());
    // The "streams" mode is expected to exit with 3, so a runner that reports 0 without reading
    // the real code fails.
    EXPECT_EQ (runner.getExitCode(), 3);
}

TEST (ChildProcessRunner, StartFailureIsReportedAndLeavesNothingRunning)
{
    ChildProcessRunner runner;
    juce::String error;
    // start returns false for a program that does not exist and describes why in error.
    EXPECT_FALSE (runner.start ({ "/nonexistent/engine/python" }, error));
    EXPECT_TRUE (error.isNotEmpty());
    EXPECT_EQ (runner.getProcessId(), 0);
    EXPECT_FALSE (runner.isRunning());
    // -1 is the exit code when no process ran.
    EXPECT_EQ (runner.getExitCode(), -1);

    char buffer[16];
    // With nothing started, even a zero wait returns -1, the same as output that has ended.
    EXPECT_EQ (runner.readOutput (buffer, (int) sizeof (buffer), 0), -1);
    runner.killTree(); // harmless before any start
}

TEST (ChildProcessRunner, ArgumentsWithSpacesAndNonAsciiArriveUnchanged)
{
    ChildProcessRunner runner;
    juce::String error;
    // Quotes, $, ; and backticks would be rewritten if the argument passed through a shell, and
    // the non-ASCII letters test the UTF-8 path.
    const juce::String odd = juce::String::fromUTF8 ("Ünïcødé 歌 \"q\" $HOME;`x`");
    ASSERT_TRUE (runner.start (fakeEngineCommand ("echo", odd), error)) << error;
    // trimEnd drops the newline the echo adds after the argument.
    EXPECT_EQ (readAll (runner, 10000).trimEnd(), odd);
}

TEST (ChildProcessRunner, EachProgressLineArrivesWithin100ms)
{
    // The engine prints one short line per second; a reader that waits for a
    // full block would see them only at the end.
    ChildProcessRunner runner;
    juce::String error;
    ASSERT_TRUE (runner.start (fakeEngineCommand ("progress", "3"), error)) << error;

    juce::String pendingText;
    int linesSeen = 0;
    juce::int64 worstLatencyMs = 0;
    char buffer[4096];

    for (;;)
    {
        const int n = runner.readOutput (buffer, (int) sizeof (buffer), 25);
        if (n < 0)
            break;
        // 0 is an empty 25 ms wait; only -1 ends the loop.
        if (n == 0)
            continue;

        // One receive time serves every line in the chunk.
        const auto receivedMs = juce::Time::currentTimeMillis();
        pendingText += juce::String::fromUTF8 (buffer, n);

        while (pendingText.containsChar ('\n'))
        {
            const auto line = pendingText.upToFirstOccurrenceOf ("\n", false, false);
            pendingText = pendingText.fromFirstOccurrenceOf ("\n", false, false);

            // Field 3 of the "|"-separated line is taken as the engine's print time in ms; printed
            // at 1000 and received at 1030 gives 30 ms.
            const auto printedMs = juce::StringArray::fromTokens (line, "|", "")[3].getLargeIntValue();
            worstLatencyMs = juce::jmax (worstLatencyMs, receivedMs - printedMs);
            ++linesSeen;
        }
    }

    EXPECT_EQ (linesSeen, 3);
    EXPECT_LT (worstLatencyMs, 100);
    std::printf ("[ figure ] worst progress-line latency: %lld ms\n", (long long) worstLatencyMs);
}

TEST (ChildProcessRunner, KillTreeEndsChildAndGrandchildAtOnce)
{
    ChildProcessRunner runner;
    juce::String error;
    ASSERT_TRUE (runner.start (fakeEngineCommand ("spawn", "hang"), error)) << error;

    // The line "PIDS|child|grandchild" splits into three tokens, with the pids at 1 and 2.
    const auto pids = juce::StringArray::fromTokens (readLineStartingWith (runner, "PIDS|", 10000), "|", "");
    ASSERT_EQ (pids.size(), 3);
    const int childPid = pids[1].getIntValue();
    const int grandchildPid = pids[2].getIntValue();
    // The first child the engine reports is the process the runner started.
    EXPECT_EQ (childPid, runner.getProcessId());
    ASSERT_TRUE (isProcessAlive (grandchildPid));

    runner.killTree();

    EXPECT_TRUE (runner.waitForExit (1000));
    EXPECT_EQ (runner.getExitCode(), killedExitCode); // a killed run never reads as success
    EXPECT_TRUE (waitUntilGone (childPid, 1000));
    EXPECT_TRUE (waitUntilGone (grandchildPid, 1000));
    runner.killTree(); // repeated kill after the end is harmless
}

TEST (ChildProcessRunner, GrandchildHoldingThePipeDoesNotHoldTheReader)
{
    // The child exits at once; its grandchild keeps the pipe open. The reader
    // must still learn that the output is over.
    int grandchildPid = 0;
    {
        ChildProcessRunner runner;
        juce::String error;
        ASSERT_TRUE (runner.start (fakeEngineCommand ("spawn", "exit"), error)) << error;

        const auto pids = juce::StringArray::fromTokens (readLineStartingWith (runner, "PIDS|", 10000), "|", "");
        ASSERT_EQ (pids.size(), 3);
        grandchildPid = pids[2].getIntValue();

        const auto start = juce::Time::getMillisecondCounter();
        char buffer[64];
        int n = 0;
        // The empty loop discards output until -1, with 5 s as a hard cap if the end never comes.
        while ((n = runner.readOutput (buffer, (int) sizeof (buffer), 25)) >= 0 && juce::Time::getMillisecondCounter() - start < 5000)
        {
        }
        EXPECT_EQ (n, -1);
        // The end must arrive well inside the 5 s cap.
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 2000u);
        // The child itself exited normally while the grandchild lives on.
        EXPECT_EQ (runner.getExitCode(), 0);
        // The grandchild is still alive, so the end of output was detected while something still
        // held the pipe.
        EXPECT_TRUE (isProcessAlive (grandchildPid));
    }
    // Destroying the runner ends what is left of the process group.
    EXPECT_TRUE (waitUntilGone (grandchildPid, 1000));
}

TEST (ChildProcessRunner, KillFromAnotherThreadWhileReaderWaits)
{
    ChildProcessRunner runner;
    juce::String error;
    // 60 s far outlasts the test, so only the kill can end the child.
    ASSERT_TRUE (runner.start (fakeEngineCommand ("sleep", "60"), error)) << error;

    std::atomic<bool> readerDone { false };
    // The reader thread loops in readOutput until it returns -1.
    std::thread reader ([&]
                        {
        char buffer[64];
        while (runner.readOutput (buffer, (int) sizeof (buffer), 25) >= 0)
        {
        }
        readerDone = true; });

    // The pause gives the reader time to be waiting inside readOutput before the kill.
    juce::Thread::sleep (100);
    const auto killedAt = juce::Time::getMillisecondCounter();
    runner.killTree();
    reader.join();
    EXPECT_TRUE (readerDone.load());
    // The waiting reader must see the end within 1 s of the kill.
    EXPECT_LT (juce::Time::getMillisecondCounter() - killedAt, 1000u);
    // The pipe closes a moment before the kernel reports the exit.
    EXPECT_TRUE (runner.waitForExit (1000));
    EXPECT_FALSE (runner.isRunning());
}
