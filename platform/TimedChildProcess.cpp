#include "platform/TimedChildProcess.h"

#if ! JUCE_WINDOWS
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;
#endif

namespace hrl
{
#if JUCE_WINDOWS
TimedChildProcess::Outcome TimedChildProcess::run (const juce::StringArray& arguments, int timeoutMs, juce::String& standardOutput)
{
    standardOutput.clear();

    juce::ChildProcess process;
    if (arguments.isEmpty() || ! process.start (arguments, juce::ChildProcess::wantStdOut))
        return Outcome::notStarted;

    // On Windows the tool's pipe read does not outlive the process, so
    // waiting first and reading afterwards keeps to the deadline.
    if (! process.waitForProcessToFinish (timeoutMs))
    {
        process.kill();
        return Outcome::timedOut;
    }

    standardOutput = process.readAllProcessOutput();
    if (standardOutput.getNumBytesAsUTF8() > (size_t) maxOutputBytes)
        standardOutput = standardOutput.substring (0, maxOutputBytes);
    return Outcome::finished;
}
#else
TimedChildProcess::Outcome TimedChildProcess::run (const juce::StringArray& arguments, int timeoutMs, juce::String& standardOutput)
{
    standardOutput.clear();
    if (arguments.isEmpty() || arguments[0].isEmpty())
        return Outcome::notStarted;

    int pipeFds[2] = { -1, -1 };
    if (pipe2 (pipeFds, O_CLOEXEC) != 0)
        return Outcome::notStarted;

    // Everything the child needs is prepared before spawning, so the new
    // process touches no allocator or lock of this (multi-threaded) one.
    std::vector<juce::String> argumentStore (arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argumentStore)
        argv.push_back (const_cast<char*> (a.toRawUTF8()));
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init (&actions);
    posix_spawnattr_init (&attributes);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    // A group of its own lets a kill reach the tool's children as well,
    // so nothing is left holding the pipe open.
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup (&attributes, 0);

    pid_t pid = 0;
    const auto spawnResult = posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ);

    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    close (pipeFds[1]);

    if (spawnResult != 0)
    {
        close (pipeFds[0]);
        return Outcome::notStarted;
    }

    const int readFd = pipeFds[0];
    fcntl (readFd, F_SETFL, fcntl (readFd, F_GETFL) | O_NONBLOCK);

    juce::MemoryBlock output;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + (double) juce::jmax (0, timeoutMs);
    bool exited = false, pipeClosed = false;

    const auto drain = [&]
    {
        char buffer[4096];
        for (;;)
        {
            const auto n = read (readFd, buffer, sizeof (buffer));
            if (n > 0)
            {
                const auto room = (size_t) maxOutputBytes - juce::jmin ((size_t) maxOutputBytes, output.getSize());
                output.append (buffer, juce::jmin ((size_t) n, room));
                continue;
            }
            if (n == 0)
                pipeClosed = true;
            else if (errno == EINTR)
                continue;
            return;
        }
    };

    while (! exited)
    {
        const auto remaining = deadline - juce::Time::getMillisecondCounterHiRes();
        if (remaining <= 0)
            break;

        // Short polls, because the tool may exit while a child of its own
        // keeps the pipe open; then no end-of-file would ever wake us.
        pollfd pfd { readFd, POLLIN, 0 };
        if (! pipeClosed)
            poll (&pfd, 1, (int) juce::jlimit (1.0, 20.0, remaining));
        else
            juce::Thread::sleep ((int) juce::jlimit (1.0, 20.0, remaining));

        if (! pipeClosed)
            drain();

        int status = 0;
        exited = waitpid (pid, &status, WNOHANG) == pid;
    }

    if (! exited)
    {
        kill (-pid, SIGKILL);
        kill (pid, SIGKILL);
        int status = 0;
        while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        close (readFd);
        return Outcome::timedOut;
    }

    // Whatever the tool wrote before exiting is in the pipe already.
    if (! pipeClosed)
        drain();
    close (readFd);

    standardOutput = juce::String::fromUTF8 (static_cast<const char*> (output.getData()), (int) output.getSize());
    return Outcome::finished;
}
#endif
} // namespace hrl
