// A small Windows program standing in for an engine process in the process
// runner tests, where no Python interpreter exists. Usage:
//
//   fake_engine streams          prints "out" on stdout and "err" on stderr,
//                                then "stdin=" with what standard input held
//                                (quoted), and exits with code 3
//   fake_engine echo TEXT        prints TEXT as UTF-8
//   fake_engine progress N       prints N progress lines, one per second, each
//                                with its print time in ms since the epoch
//   fake_engine spawn hang|exit  starts a copy of itself that sleeps and shares
//                                the output pipe, prints "PIDS|own|child", then
//                                sleeps ("hang") or exits at once ("exit")
//   fake_engine sleep SECONDS
//   fake_engine flood MEGABYTES  prints that much progress-like output, then a
//                                "FATAL:" line, and exits with code 1
//   fake_engine extract          (as the vocal-extraction runner) copies the
//                                --source song into the --project folder as
//                                both stems, stems\vocals_ai_final.wav and
//                                stems\instrumental.wav, with progress lines
//
// Started with any other first argument (as an engine's interpreter, with a
// script path first), it takes mode and argument from HRL_FAKE_ENGINE_MODE.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
void writeTo (HANDLE handle, const std::string& text)
{
    DWORD written = 0;
    WriteFile (handle, text.data(), (DWORD) text.size(), &written, nullptr);
}

void out (const std::string& text) { writeTo (GetStdHandle (STD_OUTPUT_HANDLE), text); }

std::string toUtf8 (const wchar_t* text)
{
    const int size = WideCharToMultiByte (CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result ((size_t) (size > 0 ? size - 1 : 0), '\0');
    if (size > 1)
        WideCharToMultiByte (CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    return result;
}

long long epochMs()
{
    FILETIME now {};
    GetSystemTimeAsFileTime (&now);
    const auto ticks = ((unsigned long long) now.dwHighDateTime << 32) | now.dwLowDateTime;
    return (long long) (ticks / 10000ULL) - 11644473600000LL;
}

int spawn (const std::wstring& mode)
{
    wchar_t self[MAX_PATH] {};
    GetModuleFileNameW (nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring (self) + L"\" sleep 120";

    // The child inherits this process's output pipe, as an engine's own
    // helper processes do.
    STARTUPINFOW startup {};
    startup.cb = sizeof (startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle (STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle (STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle (STD_ERROR_HANDLE);
    PROCESS_INFORMATION info {};
    if (! CreateProcessW (nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
        return 4;

    out ("PIDS|" + std::to_string (GetCurrentProcessId()) + "|" + std::to_string (info.dwProcessId) + "\n");
    CloseHandle (info.hThread);
    CloseHandle (info.hProcess);

    if (mode == L"exit")
        return 0;
    Sleep (120000);
    return 0;
}

int flood (long long megabytes)
{
    std::string block;
    for (int i = 0; i < 16; ++i)
    {
        for (int j = 0; j < 15; ++j)
        {
            for (int k = 0; k < 30; ++k)
                block += "noise ";
            block += "\n";
        }
        block += "PROGRESS|50|flooding_output\n";
    }

    const long long total = megabytes * 1024 * 1024;
    for (long long written = 0; written < total; written += (long long) block.size())
        out (block);

    out ("FATAL: flood finished\n");
    return 1;
}
// The value after `name` on the command line, or empty.
std::wstring option (int argc, wchar_t** argv, const wchar_t* name)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::wstring (argv[i]) == name)
            return argv[i + 1];
    return {};
}

int extract (int argc, wchar_t** argv)
{
    const auto source = option (argc, argv, L"--source");
    const auto project = option (argc, argv, L"--project");
    if (source.empty() || project.empty())
    {
        writeTo (GetStdHandle (STD_ERROR_HANDLE), "fake_engine: extract needs --source and --project\n");
        return 2;
    }

    out ("PROGRESS|5|loading_model\n");
    Sleep (300);
    const auto stems = project + L"\\stems";
    CreateDirectoryW (stems.c_str(), nullptr);
    out ("PROGRESS|50|separating\n");
    Sleep (300);
    for (const auto* name : { L"vocals_ai_final.wav", L"instrumental.wav" })
        if (! CopyFileW (source.c_str(), (stems + L"\\" + name).c_str(), FALSE))
        {
            out ("FATAL: cannot write " + toUtf8 (name) + "\n");
            return 1;
        }
    out ("PROGRESS|100|done\n");
    return 0;
}
} // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW (GetCommandLineW(), &argc);
    std::wstring mode = argc > 1 ? argv[1] : L"";
    std::wstring argument = argc > 2 ? argv[2] : L"";

    const std::wstring modes[] = { L"streams", L"echo", L"progress", L"spawn", L"sleep", L"flood", L"extract" };
    bool known = false;
    for (const auto& m : modes)
        known = known || m == mode;

    wchar_t fromEnvironment[256] {};
    if (! known && GetEnvironmentVariableW (L"HRL_FAKE_ENGINE_MODE", fromEnvironment, 256) > 0)
    {
        const std::wstring text = fromEnvironment;
        const auto space = text.find (L' ');
        mode = text.substr (0, space);
        argument = space == std::wstring::npos ? L"" : text.substr (space + 1);
    }

    if (mode == L"streams")
    {
        out ("out\n");
        writeTo (GetStdHandle (STD_ERROR_HANDLE), "err\n");

        std::string input;
        char buffer[256];
        DWORD got = 0;
        while (ReadFile (GetStdHandle (STD_INPUT_HANDLE), buffer, sizeof (buffer), &got, nullptr) && got > 0)
            input.append (buffer, got);

        out ("stdin='" + input + "'\n");
        return 3;
    }

    if (mode == L"echo")
    {
        out (toUtf8 (argument.c_str()) + "\n");
        return 0;
    }

    if (mode == L"progress")
    {
        const int count = _wtoi (argument.c_str());
        for (int i = 0; i < count; ++i)
        {
            out ("PROGRESS|" + std::to_string (i * 10) + "|step_" + std::to_string (i) + "|" + std::to_string (epochMs()) + "\n");
            Sleep (1000);
        }
        return 0;
    }

    if (mode == L"spawn")
        return spawn (argument);

    if (mode == L"sleep")
    {
        Sleep ((DWORD) _wtoi (argument.c_str()) * 1000);
        return 0;
    }

    if (mode == L"flood")
        return flood (_wtoi64 (argument.c_str()));

    if (mode == L"extract")
        return extract (argc, argv);

    writeTo (GetStdHandle (STD_ERROR_HANDLE), "fake_engine: unknown mode\n");
    return 2;
}
