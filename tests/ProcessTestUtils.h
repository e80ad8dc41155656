#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

#if JUCE_WINDOWS
#include <windows.h>
#endif

// Helpers for tests that start real child processes (fake engines in Python,
// or on Windows a small native program).
namespace hrl::testutils
{
inline juce::String pythonPath() { return "/usr/bin/python3"; }

inline juce::File fakeEngineScript (const juce::String& name)
{
    return juce::File (HARLUNE_SOURCE_DIR).getChildFile ("tests/fake_engines").getChildFile (name);
}

/** Why the engine-job tests do not run in the Windows build: their fake
        engines are Python scripts started through a Python virtual
        environment, and that build has no Windows Python. The process runner
        itself is tested there against a native fake engine. */
inline const char* const windowsSkipReason = "the fake engines of these tests are Python scripts, and the Windows build has no Windows Python interpreter";

/** Sets a variable of this process's environment, which child processes
        inherit. */
inline void setEnvironmentVariable (const char* name, const juce::String& value)
{
#if JUCE_WINDOWS
    _putenv_s (name, value.toRawUTF8());
#else
    ::setenv (name, value.toRawUTF8(), 1);
#endif
}

/** Removes a variable from this process's environment. */
inline void unsetEnvironmentVariable (const char* name)
{
#if JUCE_WINDOWS
    _putenv_s (name, "");
#else
    ::unsetenv (name);
#endif
}

/** Everything a started child process writes to the pipe until it ends,
        with "\n" line ends on every system.

        JUCE's Windows pipe reader gives up as soon as it sees the process
        gone, even when the last bytes (often all of a tool's buffered output,
        written as it exits) still sit in the pipe; so this waits for the end
        and reads once more. The Windows C runtime writes a line end as
        "\r\n", which is folded to "\n". */
inline juce::String readAllOutput (juce::ChildProcess& process, int timeoutMs = 60000)
{
    auto output = process.readAllProcessOutput();
#if JUCE_WINDOWS
    process.waitForProcessToFinish (timeoutMs);
    output += process.readAllProcessOutput();
#else
    // The POSIX reader reads to the end of the pipe. Waiting here would
    // reap the child, and JUCE's next wait would then report exit code 0.
    juce::ignoreUnused (timeoutMs);
#endif
    return output.replace ("\r\n", "\n");
}

/** The exit code of a run ended by a kill (128 + SIGKILL on Linux; the
        runner reports the same on Windows). */
constexpr int killedExitCode = 137;

/** A command line that makes a fake engine behave as named:
        "streams"  prints "out" (stdout) and "err" (stderr), then "stdin=" and
                   its standard input quoted, and exits with code 3;
        "echo"     prints the argument;
        "progress" prints argument-many progress lines, one per second;
        "spawn"    starts a sleeping child sharing the pipe, prints
                   "PIDS|own|child", then sleeps ("hang") or exits ("exit");
        "sleep"    sleeps argument seconds. */
inline juce::StringArray fakeEngineCommand (const juce::String& behaviour, const juce::String& argument = {})
{
#if JUCE_WINDOWS
    return { HARLUNE_FAKE_ENGINE_PATH, behaviour, argument };
#else
    if (behaviour == "streams")
        return { pythonPath(), "-c", "import sys; print('out'); sys.stdout.flush(); "
                                     "print('err', file=sys.stderr); sys.stderr.flush(); "
                                     "print('stdin=' + repr(sys.stdin.read())); sys.exit(3)" };
    if (behaviour == "echo")
        return { pythonPath(), "-X", "utf8", "-c", "import sys; print(sys.argv[1])", argument };
    if (behaviour == "progress")
        return { pythonPath(), "-u", fakeEngineScript ("progress_per_second.py").getFullPathName(), argument };
    if (behaviour == "spawn")
        return { pythonPath(), "-u", fakeEngineScript ("spawn_grandchild.py").getFullPathName(), argument };
    return { pythonPath(), "-c", "import time; time.sleep(" + argument + ")" };
#endif
}

/** True while the process exists and is not a zombie: a killed process
        whose parent has not reaped it yet no longer runs. */
inline bool isProcessAlive (int pid)
{
    if (pid <= 0)
        return false;

#if JUCE_WINDOWS
    const auto process = OpenProcess (SYNCHRONIZE, FALSE, (DWORD) pid);
    if (process == nullptr)
        return false;
    const bool running = WaitForSingleObject (process, 0) == WAIT_TIMEOUT;
    CloseHandle (process);
    return running;
#else

    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    if (stat.isEmpty())
        return false;

    // The state follows the parenthesised command name.
    const auto state = stat.fromLastOccurrenceOf (")", false, false).trimStart();
    return ! (state.startsWithChar ('Z') || state.startsWithChar ('X'));
#endif
}

/** Waits up to timeoutMs for the process to be gone. */
inline bool waitUntilGone (int pid, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (isProcessAlive (pid))
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::Thread::sleep (5);
    }
    return true;
}
} // namespace hrl::testutils
