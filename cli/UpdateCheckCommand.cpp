/*
 * Runs one update check and prints its status as readable text or as JSON. A PluginUpdateChecker
 * is built from the server address and an optional state file. The check is started with the
 * engine and vocal runtime versions given on the command line. The message loop is then run in 50
 * ms slices until the worker stops or a deadline passes, and whatever status exists at that point
 * is printed. The exit code is 0 only for a check that completed without an error text, 1
 * otherwise, and 2 for bad arguments.
 */
#include "cli/UpdateCheckCommand.h"

#include "cli/CommandLineArgs.h"
#include "cli/JsonText.h"
#include "services/PluginUpdateChecker.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace hrl
{
namespace
{
    // The text form always prints the message and the installed version; each other field appears
    // only when it is non-empty.
    juce::String formatStatus (const UpdateStatus& s, bool asJson)
    {
        if (! asJson)
        {
            juce::String out;
            out << s.message << "\n";
            if (s.errorText.isNotEmpty())
                out << "error: " << s.errorText << "\n";
            out << "installed plug-in: " << s.installedVersion << "\n";
            if (s.latestPluginVersion.isNotEmpty())
                out << "latest plug-in: " << s.latestPluginVersion << "\n";
            if (s.latestEngineVersion.isNotEmpty())
                out << "latest engine: " << s.latestEngineVersion << "\n";
            if (s.latestVocalRuntime.isNotEmpty())
                out << "latest vocal runtime: " << s.latestVocalRuntime << "\n";
            if (s.downloadUrl.isNotEmpty())
                out << "download: " << s.downloadUrl << "\n";
            if (s.releaseNotesUrl.isNotEmpty())
                out << "release notes: " << s.releaseNotesUrl << "\n";
            return out;
        }

        auto* obj = new juce::DynamicObject();
        // "complete" follows the same rule as the exit code: checked, and no error text.
        obj->setProperty ("state", s.checked && s.errorText.isEmpty() ? "complete" : "failed");
        obj->setProperty ("checked", s.checked);
        obj->setProperty ("checking", s.checking);
        obj->setProperty ("updateAvailable", s.updateAvailable);
        obj->setProperty ("engineUpdateAvailable", s.engineUpdateAvailable);
        obj->setProperty ("important", s.important);
        obj->setProperty ("installedVersion", s.installedVersion);
        obj->setProperty ("latestPluginVersion", s.latestPluginVersion);
        obj->setProperty ("latestEngineVersion", s.latestEngineVersion);
        obj->setProperty ("latestVocalRuntime", s.latestVocalRuntime);
        obj->setProperty ("downloadUrl", s.downloadUrl);
        obj->setProperty ("releaseNotesUrl", s.releaseNotesUrl);
        obj->setProperty ("message", s.message);
        obj->setProperty ("errorText", s.errorText);
        // A newline is appended so both output forms end with one.
        return JsonText::fromVar (juce::var (obj)) + "\n";
    }
} // namespace

int UpdateCheckCommand::run (const juce::StringArray& args)
{
    const CommandLineArgs parsed (args, { "--server", "--state", "--engine-version", "--vocal-runtime" }, { "--json" });
    // The command takes no positional arguments, so any such argument is refused together with the
    // usage line.
    if (! parsed.isValid() || ! parsed.getPositional().isEmpty())
    {
        std::fprintf (stderr, "harlune update-check: %s\n", parsed.isValid() ? "unexpected argument" : parsed.getError().toRawUTF8());
        std::fprintf (stderr, "usage: harlune update-check [--json] [--server URL] [--state FILE] [--engine-version V] [--vocal-runtime V]\n");
        return 2;
    }

    // A relative --state path resolves against the working directory. Without --state, a default
    // File is passed.
    PluginUpdateChecker checker (parsed.getValue ("--server", PluginUpdateChecker::defaultServerAddress()),
                                 parsed.hasValue ("--state") ? juce::File::getCurrentWorkingDirectory().getChildFile (parsed.getValue ("--state"))
                                                             : juce::File());

    checker.startCheck (true, parsed.getValue ("--engine-version"), parsed.getValue ("--vocal-runtime"));

    // The connection time-out bounds the check; the extra margin covers a
    // body that arrives slowly after the connection was made.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) (PluginUpdateChecker::connectionTimeoutMs * 3);
    while (checker.isWorkerRunning() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    // When the deadline passed first, the status read here may not be checked yet, and the command
    // then exits with 1.
    const auto status = checker.getStatus();
    std::printf ("%s", formatStatus (status, parsed.hasFlag ("--json")).toRawUTF8());
    std::fflush (stdout);
    return status.checked && status.errorText.isEmpty() ? 0 : 1;
}
} // namespace hrl
