#pragma once

#include <juce_core/juce_core.h>

#include "platform/SystemEnvironment.h"

namespace hrl
{
/** The jobs root and its job folders: where a job folder lives, how it is
        named and created, and how old ones are removed so that at most ten
        remain.

        Stateless: the root is looked up again on every call, so a change of
        "HRL_PLUGIN_JOBS_ROOT" takes effect with the next job.
    */
class JobWorkspace
{
public:
    /** The environment variable that moves the jobs root. */
    static constexpr const char* jobsRootVariable = "HRL_PLUGIN_JOBS_ROOT";

    /** How many job folders survive a cleanup, the kept job included. */
    static constexpr int maxJobFolders = 10;

    /** The file whose presence in a job folder keeps that job forever:
            its files were handed to a host or shown in the file manager, and a
            host often references a dropped file in place. */
    static constexpr const char* keepMarkerName = "hrl_job_kept.txt";

    /** "HRL_PLUGIN_JOBS_ROOT" when set (trimmed, not empty), else the
            user's roaming application-data folder / "Harlune" / "Plugin" /
            "Jobs". Any thread. */
    static juce::File getJobsRoot (const SystemEnvironment& environment);

    /** Creates the jobs root if needed and a new folder "job_" + 32
            lowercase hexadecimal digits in it. Returns the folder whether or
            not creating it worked; the caller checks isDirectory().
            Message thread (the bridge's startJob). */
    static juce::File createJobFolder (const SystemEnvironment& environment);

    /** True for "job_" followed by exactly 32 lowercase hexadecimal
            digits, the only names createJobFolder makes. Any thread. */
    static bool isJobFolderName (const juce::String& name);

    /** True when `folder` is a job folder of the current jobs root: a
            direct sub-folder of the root (not a symbolic link) with a job
            folder name. Any thread. */
    static bool isJobFolderInRoot (const SystemEnvironment& environment, const juce::File& folder);

    /** Removes the oldest job folders (by modification time) so that the
            jobs root keeps `keep` and the nine newest others. Counts the direct
            sub-folders of the root whose names are job folder names when case
            is ignored; deletes only those with an exact job folder name
            (isJobFolderName), never through a symbolic link, and never `keep`.
            Other folders in the root, such as "job_refs", are never touched.
            Jobs marked as kept (markJobKept) are neither counted nor deleted.
            Failures are ignored. The bridge's worker thread, after a run. */
    static void cleanupOldJobs (const SystemEnvironment& environment, const juce::File& keep);

    /** Why a job is kept; the marker names every reason it was given. */
    enum class KeepReason
    {
        handedOut, ///< a file was dragged out or shown in the file manager
        savedInProject ///< a saved plug-in state (a DAW project) refers to the job
    };

    /** Marks the job folder that holds `fileInJob` (directly or in a
            sub-folder, such as the MIDI files) as kept: the nearest enclosing
            folder whose name starts with "job_" gets the keep marker, which
            records `reason` beside any earlier ones. Returns false when there
            is no such folder or the marker could not be written. Any thread
            (the message thread, when a file is dragged out or revealed or a
            state is saved). */
    static bool markJobKept (const juce::File& fileInJob, KeepReason reason = KeepReason::handedOut);

    /** True when `jobFolder` carries the keep marker. Any thread. */
    static bool isJobKept (const juce::File& jobFolder);

    /** True when the keep marker of `jobFolder` records `reason`. A marker
            written before reasons were recorded counts as handedOut. Any
            thread. */
    static bool isJobKeptFor (const juce::File& jobFolder, KeepReason reason);

    /** True for a real directory (not a link) directly inside `jobsRoot`
            whose name is "job_" and 32 lowercase hexadecimal digits: the only
            folders that something from outside (a saved state, a command
            line) may have the plug-in use or delete. Any thread. */
    static bool isJobFolderInRoot (const juce::File& folder, const juce::File& jobsRoot);
};
} // namespace hrl
