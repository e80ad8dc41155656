#include "platform/ChildProcessRunner.h"

#include <mutex>

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;
#endif

namespace hrl
{
#if ! JUCE_WINDOWS

#if JUCE_LINUX
// The live descendants of a process, found through the parent ids in /proc.
// Unlike the process group, this also reaches a process that left the group
// (setsid, setpgid) while its parents still run.
static std::vector<pid_t> findDescendants (pid_t root)
{
    std::multimap<pid_t, pid_t> childrenOf;
    if (DIR* proc = ::opendir ("/proc"))
    {
        while (const auto* entry = ::readdir (proc))
        {
            char* end = nullptr;
            const auto pid = (pid_t) std::strtol (entry->d_name, &end, 10);
            if (pid <= 0 || *end != 0)
                continue;

            char path[64], stat[512] {};
            std::snprintf (path, sizeof (path), "/proc/%d/stat", (int) pid);
            const int fd = ::open (path, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            const auto n = ::read (fd, stat, sizeof (stat) - 1);
            ::close (fd);

            // "pid (name) state ppid ...": the name may hold blanks and ')'.
            const char* close = n > 0 ? std::strrchr (stat, ')') : nullptr;
            char state = 0;
            int parent = 0;
            if (close != nullptr && std::sscanf (close + 1, " %c %d", &state, &parent) == 2)
                childrenOf.emplace ((pid_t) parent, pid);
        }
        ::closedir (proc);
    }

    std::vector<pid_t> found;
    std::vector<pid_t> pending { root };
    while (! pending.empty())
    {
        const auto parent = pending.back();
        pending.pop_back();
        const auto range = childrenOf.equal_range (parent);
        for (auto it = range.first; it != range.second; ++it)
        {
            found.push_back (it->second);
            pending.push_back (it->second);
        }
    }
    return found;
}
#endif

//==============================================================================
// POSIX: posix_spawn into a new process group, one non-blocking pipe for
// stdout and stderr, /dev/null as stdin.
//
// The exited child is detected with waitid (WNOWAIT) and deliberately left
// as a zombie until the destructor reaps it: while the zombie exists its pid
// (which is also the group id) cannot be reused, so kill (-pgid) can never
// hit an unrelated process group, even when the kill comes after the exit.
struct ChildProcessRunner::Impl
{
    std::mutex lock; // guards everything below against cross-thread calls
    pid_t pid = 0;
    int readFd = -1;
    bool started = false;
    bool exited = false;
    bool reaped = false;
    int exitCode = -1;

    ~Impl()
    {
        if (readFd >= 0)
            ::close (readFd);
    }

    // Caller holds the lock.
    void updateExitStateLocked()
    {
        if (! started || exited)
            return;

        siginfo_t info {};
        for (;;)
        {
            info.si_pid = 0;
            const int r = ::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT);

            if (r == 0)
            {
                if (info.si_pid == 0)
                    return; // still running

                exited = true;
                exitCode = info.si_code == CLD_EXITED ? info.si_status
                                                      : 128 + info.si_status;
                return;
            }

            if (errno == EINTR)
                continue;

            // ECHILD: something else reaped the child (for example a host that
            // ignores SIGCHLD). It is gone; its code is unknown, and a code
            // that could read as success must not be invented.
            exited = true;
            reaped = true;
            exitCode = 255;
            return;
        }
    }

    // Caller holds the lock.
    void killLocked()
    {
        if (! started || reaped)
            return;

#if JUCE_LINUX
        // While the child still runs, freeze it and every descendant first,
        // so that none can start another process while the tree is walked,
        // then kill them all: the group kill below misses any that left the
        // group. (Once the child has exited, its children belong to init and
        // can no longer be found this way; the walk would only cost time.)
        updateExitStateLocked();
        if (! exited)
        {
            ::kill (pid, SIGSTOP);
            std::set<pid_t> frozen;
            for (int round = 0; round < 8; ++round)
            {
                bool more = false;
                for (const auto p : findDescendants (pid))
                    if (frozen.insert (p).second)
                    {
                        ::kill (p, SIGSTOP);
                        more = true;
                    }
                if (! more)
                    break;
            }
            for (const auto p : frozen)
                ::kill (p, SIGKILL);
        }
#endif

        ::kill (-pid, SIGKILL);
        ::kill (pid, SIGKILL);
    }
};

ChildProcessRunner::ChildProcessRunner() : impl (std::make_unique<Impl>()) {}

ChildProcessRunner::~ChildProcessRunner()
{
    std::lock_guard<std::mutex> guard (impl->lock);

    if (! impl->started || impl->reaped)
        return;

    // Also ends stray grandchildren still in the group after a normal exit.
    impl->killLocked();

    // The kill is immediate; the bound only protects against a child stuck
    // in the kernel, which is then left behind rather than hanging the owner.
    for (int i = 0; i < 400; ++i)
    {
        int status = 0;
        const pid_t r = ::waitpid (impl->pid, &status, WNOHANG);

        if (r == impl->pid || (r < 0 && errno != EINTR))
            break;

        ::usleep (5000);
    }

    impl->reaped = true;
}

bool ChildProcessRunner::start (const juce::StringArray& arguments, juce::String& error)
{
    std::lock_guard<std::mutex> guard (impl->lock);

    if (impl->started)
    {
        error = "The process runner has already started a process.";
        return false;
    }

    if (arguments.isEmpty() || arguments[0].isEmpty())
    {
        error = "No program to start.";
        return false;
    }

    int fds[2] = { -1, -1 };
    if (::pipe2 (fds, O_CLOEXEC) != 0)
    {
        error = "Could not create the output pipe: " + juce::String (std::strerror (errno));
        return false;
    }

    ::fcntl (fds[0], F_SETFL, ::fcntl (fds[0], F_GETFL) | O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 2);
    // Descriptors of the host (plug-in files, sockets) must not leak into
    // the engine; our pipe ends are close-on-exec anyway.
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);
#endif

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setpgroup (&attributes, 0); // own group: pgid == pid

    // A host may block or ignore signals; the engine starts with defaults so
    // that SIGKILL-free signals like SIGINT/SIGPIPE behave normally there.
    sigset_t noSignals, allSignals;
    sigemptyset (&noSignals);
    sigfillset (&allSignals);
    sigdelset (&allSignals, SIGKILL);
    sigdelset (&allSignals, SIGSTOP);
    posix_spawnattr_setsigmask (&attributes, &noSignals);
    posix_spawnattr_setsigdefault (&attributes, &allSignals);
    posix_spawnattr_setflags (&attributes,
                              POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> storage;
    storage.reserve ((size_t) arguments.size());
    for (auto& a : arguments)
        storage.push_back (a.toStdString());

    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    pid_t child = 0;
    const int result = ::posix_spawnp (&child, argv[0], &actions, &attributes, argv.data(), environ);

    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    ::close (fds[1]);

    if (result != 0)
    {
        ::close (fds[0]);
        error = "Could not start " + arguments[0] + ": " + juce::String (std::strerror (result));
        return false;
    }

    impl->pid = child;
    impl->readFd = fds[0];
    impl->started = true;
    processId.store ((int) child);
    error.clear();
    return true;
}

namespace
{
    // One read of what the pipe holds now (its descriptor does not block):
    // the bytes read, 0 when nothing is waiting, -1 at the end of the output
    // (every writer closed) or on a broken pipe.
    int readAvailable (int fd, char* buffer, int maxBytes)
    {
        for (;;)
        {
            const ssize_t n = ::read (fd, buffer, (size_t) maxBytes);
            if (n > 0)
                return (int) n;
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return 0;
            return -1;
        }
    }
} // namespace

int ChildProcessRunner::readOutput (char* buffer, int maxBytes, int timeoutMs)
{
    int fd;
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        fd = impl->readFd;
    }

    if (fd < 0 || maxBytes <= 0)
        return -1;

    pollfd p { fd, POLLIN, 0 };
    const int ready = ::poll (&p, 1, juce::jmax (0, timeoutMs));

    if (ready > 0)
    {
        const auto n = readAvailable (fd, buffer, maxBytes);
        if (n > 0)
            return n;

        if (n < 0)
        {
            // End of file (every writer closed) or a broken pipe.
            std::lock_guard<std::mutex> guard (impl->lock);
            if (impl->readFd >= 0)
            {
                ::close (impl->readFd);
                impl->readFd = -1;
            }
            return -1;
        }
    }

    {
        std::lock_guard<std::mutex> guard (impl->lock);
        impl->updateExitStateLocked();
        if (! impl->exited)
            return 0;
    }

    // The process may have written its last lines and exited after the poll
    // gave up: they are in the pipe now and are handed out before the end is
    // reported.
    const auto n = readAvailable (fd, buffer, maxBytes);
    return n > 0 ? n : -1;
}

bool ChildProcessRunner::isRunning()
{
    std::lock_guard<std::mutex> guard (impl->lock);
    impl->updateExitStateLocked();
    return impl->started && ! impl->exited;
}

bool ChildProcessRunner::waitForExit (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, timeoutMs);

    for (;;)
    {
        {
            std::lock_guard<std::mutex> guard (impl->lock);
            if (! impl->started)
                return false;

            impl->updateExitStateLocked();
            if (impl->exited)
                return true;
        }

        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return false;

        ::usleep (2000);
    }
}

int ChildProcessRunner::getExitCode()
{
    std::lock_guard<std::mutex> guard (impl->lock);
    impl->updateExitStateLocked();
    return impl->exited ? impl->exitCode : -1;
}

void ChildProcessRunner::killTree()
{
    std::lock_guard<std::mutex> guard (impl->lock);
    impl->killLocked();
}

#else

//==============================================================================
// Windows: CreateProcessW with one inheritable pipe for stdout and stderr,
// NUL as stdin, the child placed in a job object (created suspended so that
// nothing it starts escapes the job). PeekNamedPipe tells what can be read
// without blocking. Closing the job handle kills whatever is left in it.
struct ChildProcessRunner::Impl
{
    std::mutex lock;
    HANDLE job = nullptr;
    HANDLE process = nullptr;
    HANDLE readPipe = nullptr;
    bool started = false;
    bool exited = false;
    bool killed = false;
    int exitCode = -1;

    ~Impl()
    {
        if (readPipe != nullptr)
            CloseHandle (readPipe);
        if (process != nullptr)
            CloseHandle (process);
        if (job != nullptr)
            CloseHandle (job); // KILL_ON_JOB_CLOSE ends anything still in it
    }

    void updateExitStateLocked()
    {
        if (! started || exited)
            return;

        if (WaitForSingleObject (process, 0) == WAIT_OBJECT_0)
        {
            DWORD code = 0;
            GetExitCodeProcess (process, &code);
            exited = true;
            exitCode = (int) code;
        }
    }

    static void appendQuoted (std::wstring& commandLine, const std::wstring& arg)
    {
        // Quoting rules of CommandLineToArgvW / the MSVC runtime.
        if (! commandLine.empty())
            commandLine += L' ';

        if (! arg.empty() && arg.find_first_of (L" \t\n\v\"") == std::wstring::npos)
        {
            commandLine += arg;
            return;
        }

        commandLine += L'"';
        for (size_t i = 0;; ++i)
        {
            size_t backslashes = 0;
            while (i < arg.size() && arg[i] == L'\\')
            {
                ++i;
                ++backslashes;
            }

            if (i == arg.size())
            {
                commandLine.append (backslashes * 2, L'\\');
                break;
            }

            if (arg[i] == L'"')
            {
                commandLine.append (backslashes * 2 + 1, L'\\');
                commandLine += L'"';
            }
            else
            {
                commandLine.append (backslashes, L'\\');
                commandLine += arg[i];
            }
        }
        commandLine += L'"';
    }
};

ChildProcessRunner::ChildProcessRunner() : impl (std::make_unique<Impl>()) {}

ChildProcessRunner::~ChildProcessRunner()
{
    std::lock_guard<std::mutex> guard (impl->lock);

    if (impl->started)
    {
        TerminateJobObject (impl->job, 137);
        WaitForSingleObject (impl->process, 2000);
    }
}

bool ChildProcessRunner::start (const juce::StringArray& arguments, juce::String& error)
{
    std::lock_guard<std::mutex> guard (impl->lock);

    if (impl->started)
    {
        error = "The process runner has already started a process.";
        return false;
    }

    if (arguments.isEmpty() || arguments[0].isEmpty())
    {
        error = "No program to start.";
        return false;
    }

    SECURITY_ATTRIBUTES inherit { sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE readEnd = nullptr, writeEnd = nullptr;

    if (! CreatePipe (&readEnd, &writeEnd, &inherit, 0))
    {
        error = "Could not create the output pipe.";
        return false;
    }

    SetHandleInformation (readEnd, HANDLE_FLAG_INHERIT, 0);

    HANDLE nullInput = CreateFileW (L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

    HANDLE job = CreateJobObjectW (nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job != nullptr)
        SetInformationJobObject (job, JobObjectExtendedLimitInformation, &limits, sizeof (limits));

    // Only the three standard handles are inherited, not every inheritable
    // handle the host happens to hold.
    HANDLE inherited[2] = { writeEnd, nullInput };
    const DWORD numInherited = nullInput != INVALID_HANDLE_VALUE ? 2 : 1;
    SIZE_T attributeSize = 0;
    InitializeProcThreadAttributeList (nullptr, 1, 0, &attributeSize);
    juce::HeapBlock<char> attributeStorage (attributeSize);
    auto attributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST> (attributeStorage.getData());
    const bool haveList = InitializeProcThreadAttributeList (attributeList, 1, 0, &attributeSize)
                          && UpdateProcThreadAttribute (attributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, numInherited * sizeof (HANDLE), nullptr, nullptr);

    STARTUPINFOEXW startup {};
    startup.StartupInfo.cb = (DWORD) (haveList ? sizeof (STARTUPINFOEXW) : sizeof (STARTUPINFOW));
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullInput != INVALID_HANDLE_VALUE ? nullInput : nullptr;
    startup.StartupInfo.hStdOutput = writeEnd;
    startup.StartupInfo.hStdError = writeEnd;
    startup.lpAttributeList = haveList ? attributeList : nullptr;

    std::wstring commandLine;
    for (auto& a : arguments)
        Impl::appendQuoted (commandLine, a.toWideCharPointer());

    PROCESS_INFORMATION info {};
    const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT
                        | (haveList ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const BOOL ok = CreateProcessW (nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup.StartupInfo, &info);

    if (haveList)
        DeleteProcThreadAttributeList (attributeList);

    CloseHandle (writeEnd);
    if (nullInput != INVALID_HANDLE_VALUE)
        CloseHandle (nullInput);

    if (! ok)
    {
        error = "Could not start " + arguments[0] + " (error " + juce::String ((int) GetLastError()) + ")";
        CloseHandle (readEnd);
        if (job != nullptr)
            CloseHandle (job);
        return false;
    }

    if (job != nullptr)
        AssignProcessToJobObject (job, info.hProcess);

    ResumeThread (info.hThread);
    CloseHandle (info.hThread);

    impl->job = job;
    impl->process = info.hProcess;
    impl->readPipe = readEnd;
    impl->started = true;
    processId.store ((int) info.dwProcessId);
    error.clear();
    return true;
}

int ChildProcessRunner::readOutput (char* buffer, int maxBytes, int timeoutMs)
{
    HANDLE pipe;
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        pipe = impl->readPipe;
    }

    if (pipe == nullptr || maxBytes <= 0)
        return -1;

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, timeoutMs);

    for (;;)
    {
        DWORD available = 0;
        if (! PeekNamedPipe (pipe, nullptr, 0, nullptr, &available, nullptr))
        {
            // ERROR_BROKEN_PIPE: every writer, grandchildren included, is gone.
            std::lock_guard<std::mutex> guard (impl->lock);
            if (impl->readPipe != nullptr)
            {
                CloseHandle (impl->readPipe);
                impl->readPipe = nullptr;
            }
            return -1;
        }

        if (available > 0)
        {
            DWORD got = 0;
            if (ReadFile (pipe, buffer, (DWORD) juce::jmin ((DWORD) maxBytes, available), &got, nullptr) && got > 0)
                return (int) got;
        }

        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            break;

        Sleep (5);
    }

    {
        std::lock_guard<std::mutex> guard (impl->lock);
        impl->updateExitStateLocked();
        if (! impl->exited)
            return 0;
    }

    // The process may have written its last lines and exited after the last
    // look at the pipe: they are in the pipe now and are handed out before
    // the end is reported.
    DWORD available = 0;
    if (PeekNamedPipe (pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0)
    {
        DWORD got = 0;
        if (ReadFile (pipe, buffer, (DWORD) juce::jmin ((DWORD) maxBytes, available), &got, nullptr) && got > 0)
            return (int) got;
    }
    return -1;
}

bool ChildProcessRunner::isRunning()
{
    std::lock_guard<std::mutex> guard (impl->lock);
    impl->updateExitStateLocked();
    return impl->started && ! impl->exited;
}

bool ChildProcessRunner::waitForExit (int timeoutMs)
{
    HANDLE process;
    {
        std::lock_guard<std::mutex> guard (impl->lock);
        if (! impl->started)
            return false;
        process = impl->process;
    }

    WaitForSingleObject (process, (DWORD) juce::jmax (0, timeoutMs));

    std::lock_guard<std::mutex> guard (impl->lock);
    impl->updateExitStateLocked();
    return impl->exited;
}

int ChildProcessRunner::getExitCode()
{
    std::lock_guard<std::mutex> guard (impl->lock);
    impl->updateExitStateLocked();
    return impl->exited ? impl->exitCode : -1;
}

void ChildProcessRunner::killTree()
{
    std::lock_guard<std::mutex> guard (impl->lock);

    if (! impl->started)
        return;

    // 137 (128 + SIGKILL) so that a killed run never reads as success.
    if (impl->job != nullptr)
        TerminateJobObject (impl->job, 137);
    else if (! impl->exited)
        TerminateProcess (impl->process, 137);
}

#endif
} // namespace hrl
