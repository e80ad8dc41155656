/*
 * Implements the jobs command. It finds the job_* folders directly under the jobs root and
 * describes each by total file size, age in days, song name from its finished-job record and the
 * reasons it is kept. It sorts them youngest first and prints them as JSON or as a table with a
 * grand total. With --remove it instead turns an ID into a job folder name, checks that the folder
 * lies in the root and deletes it recursively. The exit code is 2 for usage errors, 1 when a
 * removal is refused or incomplete, and 0 otherwise.
 */
#include "cli/JobsCommand.h"

#include "cli/CommandLineArgs.h"
#include "cli/JsonText.h"
#include "engine/FinishedJobIndex.h"
#include "engine/JobWorkspace.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace hrl
{
namespace
{
    int usage (const juce::String& text)
    {
        std::fprintf (stderr, "harlune jobs: %s\nusage: harlune jobs [--json] | harlune jobs --remove ID\n", text.toRawUTF8());
        return 2;
    }

    // One listed job; an empty keptFor means no keep reason applies.
    struct JobEntry
    {
        juce::File folder;
        juce::int64 bytes = 0;
        double ageDays = 0.0;
        juce::String song;
        juce::StringArray keptFor;
    };

    juce::int64 folderBytes (const juce::File& folder)
    {
        juce::int64 total = 0;
        // Links are not followed: their targets belong to someone else.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
            total += entry.getFileSize();
        return total;
    }

    JobEntry describe (const juce::File& folder)
    {
        JobEntry e;
        e.folder = folder;
        e.bytes = folderBytes (folder);
        // The age comes from the folder's modification time in fractional days, so 36 hours gives
        // 1.5.
        e.ageDays = (juce::Time::getCurrentTime() - folder.getLastModificationTime()).inDays();
        // A missing record loads as empty text, which leaves song empty; the table then shows "-".
        const auto record = juce::JSON::parse (folder.getChildFile (FinishedJobIndex::recordFileName).loadFileAsString());
        e.song = record["songName"].toString();
        // Both reasons can apply to one folder, and each adds its own entry.
        if (JobWorkspace::isJobKeptFor (folder, JobWorkspace::KeepReason::handedOut))
            e.keptFor.add ("dragged or revealed");
        if (JobWorkspace::isJobKeptFor (folder, JobWorkspace::KeepReason::savedInProject))
            e.keptFor.add ("saved in a project");
        return e;
    }

    juce::String megabytes (juce::int64 bytes)
    {
        // Binary megabytes with one decimal: 1572864 bytes gives "1.5 MB".
        return juce::String ((double) bytes / (1024.0 * 1024.0), 1) + " MB";
    }

    int removeJob (const juce::File& root, juce::String id)
    {
        id = id.trim();
        // Both "job_abc" and "abc" name the same folder, because the prefix is added only when
        // missing.
        if (! id.startsWith ("job_"))
            id = "job_" + id;
        const auto folder = root.getChildFile (id);
        // Path separators are refused outright, so an ID cannot reach a nested folder or one
        // outside the root, even before the root check runs.
        if (id.containsAnyOf ("/\\") || ! JobWorkspace::isJobFolderInRoot (folder, root))
        {
            std::fprintf (stderr, "harlune jobs: %s is not a job folder in %s\n", id.toRawUTF8(), root.getFullPathName().toRawUTF8());
            return 1;
        }
        // The size is measured before deletion so the message can report what was freed.
        const auto bytes = folderBytes (folder);
        // With false, symbolic links are not followed into their targets during deletion.
        if (! folder.deleteRecursively (false))
        {
            std::fprintf (stderr, "harlune jobs: %s could not be deleted completely\n", folder.getFullPathName().toRawUTF8());
            return 1;
        }
        std::printf ("removed %s (%s)\n", folder.getFullPathName().toRawUTF8(), megabytes (bytes).toRawUTF8());
        return 0;
    }
} // namespace

int JobsCommand::run (const juce::StringArray& rawArgs)
{
    // --remove takes a value and --json is a flag.
    const CommandLineArgs args (rawArgs, { "--remove" }, { "--json" });
    if (! args.isValid())
        return usage (args.getError());
    if (! args.getPositional().isEmpty())
        return usage ("unexpected argument: " + args.getPositional()[0]);

    const auto root = JobWorkspace::getJobsRoot (SystemEnvironment::systemDefault());
    // Removal ignores --json and always reports in plain text.
    if (args.hasValue ("--remove"))
        return removeJob (root, args.getValue ("--remove"));

    std::vector<JobEntry> jobs;
    // The name pattern alone is not enough; each match must also pass the job-folder check before
    // it is listed.
    for (const auto& folder : root.findChildFiles (juce::File::findDirectories, false, "job_*"))
        if (JobWorkspace::isJobFolderInRoot (folder, root))
            jobs.push_back (describe (folder));
    // Ascending age puts the most recently modified folder first.
    std::sort (jobs.begin(), jobs.end(), [] (const JobEntry& a, const JobEntry& b)
               { return a.ageDays < b.ageDays; });

    // The total covers only the folders that passed the check.
    juce::int64 total = 0;
    for (const auto& j : jobs)
        total += j.bytes;

    if (args.hasFlag ("--json"))
    {
        juce::StringArray items;
        for (const auto& j : jobs)
        {
            juce::StringArray reasons;
            for (const auto& r : j.keptFor)
                reasons.add (JsonText::quote (r));
            items.add (JsonText::object ({ { "id", JsonText::quote (j.folder.getFileName()) },
                                           { "path", JsonText::quote (j.folder.getFullPathName()) },
                                           { "song", JsonText::quote (j.song) },
                                           { "bytes", juce::String (j.bytes) },
                                           { "ageDays", juce::String (j.ageDays, 2) },
                                           { "kept", j.keptFor.isEmpty() ? "false" : "true" },
                                           { "keptFor", "[" + reasons.joinIntoString (",") + "]" } }));
        }
        // keptFor is emitted as an array of quoted texts, next to a boolean kept that is true when
        // the array is non-empty.
        std::printf ("%s\n", JsonText::object ({ { "jobsRoot", JsonText::quote (root.getFullPathName()) }, { "totalBytes", juce::String (total) }, { "jobs", "[" + items.joinIntoString (",") + "]" } }).toRawUTF8());
        return 0;
    }

    // The header shows the folder count and the combined size before the rows.
    std::printf ("jobs root: %s\n%d job folders, %s\n", root.getFullPathName().toRawUTF8(), (int) jobs.size(), megabytes (total).toRawUTF8());
    for (const auto& j : jobs)
        std::printf ("  %s  %10s  %6.1f days  %-28s %s\n",
                     j.folder.getFileName().toRawUTF8(),
                     megabytes (j.bytes).toRawUTF8(),
                     j.ageDays,
                     j.song.isEmpty() ? "-" : j.song.toRawUTF8(),
                     j.keptFor.isEmpty() ? "" : ("kept: " + j.keptFor.joinIntoString (", ")).toRawUTF8());
    return 0;
}
} // namespace hrl
