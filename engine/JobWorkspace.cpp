#include "engine/JobWorkspace.h"

#include <algorithm>
#include <vector>

namespace hrl
{
juce::File JobWorkspace::getJobsRoot (const SystemEnvironment& environment)
{
    const auto configured = environment.getTrimmedVariable (jobsRootVariable);

    if (configured.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile (configured);

    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Harlune")
        .getChildFile ("Plugin")
        .getChildFile ("Jobs");
}

juce::File JobWorkspace::createJobFolder (const SystemEnvironment& environment)
{
    const auto root = getJobsRoot (environment);
    root.createDirectory();

    // juce::Uuid is a random version-4 id; its string form is 32
    // lowercase hexadecimal digits without dashes.
    const auto folder = root.getChildFile ("job_" + juce::Uuid().toString());
    folder.createDirectory();
    return folder;
}

bool JobWorkspace::isJobFolderName (const juce::String& name)
{
    return name.length() == 4 + 32 && name.startsWith ("job_")
           && name.substring (4).containsOnly ("0123456789abcdef");
}

bool JobWorkspace::isJobFolderInRoot (const SystemEnvironment& environment, const juce::File& folder)
{
    return isJobFolderName (folder.getFileName())
           && folder.getParentDirectory() == getJobsRoot (environment)
           && folder.isDirectory() && ! folder.isSymbolicLink();
}

void JobWorkspace::cleanupOldJobs (const SystemEnvironment& environment, const juce::File& keep)
{
    const auto root = getJobsRoot (environment);

    if (! root.isDirectory())
        return;

    struct Entry
    {
        juce::File folder;
        juce::Time modified;
    };

    // The root may be a folder the user also keeps other things in: only
    // the names this workspace creates are jobs. They are matched without
    // regard to case, as the Windows file system lists them, so a "JOB_"
    // folder counts toward the ten on every platform; the deletion check
    // below is case-sensitive and spares it.
    std::vector<Entry> entries;

    // Kept jobs stand outside the count: the cleanup still keeps ten of the
    // others, and never touches a job whose files a host may reference.
    for (const auto& child : root.findChildFiles (juce::File::findDirectories, false, "*"))
        if (isJobFolderName (child.getFileName().toLowerCase()) && ! isJobKept (child))
            entries.push_back ({ child, child.getLastModificationTime() });

    if ((int) entries.size() <= maxJobFolders)
        return;

    std::stable_sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b)
                      { return a.modified > b.modified; });

    const auto keepPath = keep.getFullPathName();
    const int othersToKeep = keep.isDirectory() ? maxJobFolders - 1 : maxJobFolders;
    int kept = 0;

    for (const auto& entry : entries)
    {
        if (entry.folder.getFullPathName().equalsIgnoreCase (keepPath))
            continue;

        if (kept < othersToKeep)
        {
            ++kept;
            continue;
        }

        if (entry.folder.getParentDirectory() != root || ! isJobFolderName (entry.folder.getFileName()))
            continue;

        // Without following links: a symbolic link named "job_..." is
        // removed as a link, and whatever it points to stays untouched.
        entry.folder.deleteRecursively (false);
    }
}

namespace
{
    // One line per reason in the marker; the text before them is for people
    // who find the file.
    const char* reasonLine (JobWorkspace::KeepReason reason)
    {
        return reason == JobWorkspace::KeepReason::savedInProject ? "kept-for: saved-in-project" : "kept-for: handed-out";
    }

    juce::String reasonExplanation (JobWorkspace::KeepReason reason)
    {
        return reason == JobWorkspace::KeepReason::savedInProject
                   ? "A saved DAW project refers to this job and shows its results when it is opened again.\n"
                   : "Files of this job were dragged out of Harlune or shown in the file manager.\n"
                     "A host may use them in place.\n";
    }
} // namespace

bool JobWorkspace::markJobKept (const juce::File& fileInJob, KeepReason reason)
{
    for (auto folder = fileInJob.getParentDirectory(); folder != folder.getParentDirectory(); folder = folder.getParentDirectory())
    {
        if (! folder.getFileName().startsWith ("job_"))
            continue;

        if (! folder.isDirectory())
            return false;
        if (isJobKeptFor (folder, reason))
            return true;

        const auto marker = folder.getChildFile (keepMarkerName);
        auto text = marker.existsAsFile() ? marker.loadFileAsString() : juce::String();
        if (text.isEmpty())
            text = "The job cleanup keeps this folder. Delete it by hand once no project needs its files.\n";
        text << reasonExplanation (reason) << reasonLine (reason) << "\n";
        return marker.replaceWithText (text);
    }

    return false;
}

bool JobWorkspace::isJobKept (const juce::File& jobFolder)
{
    return jobFolder.getChildFile (keepMarkerName).existsAsFile();
}

bool JobWorkspace::isJobFolderInRoot (const juce::File& folder, const juce::File& jobsRoot)
{
    const auto name = folder.getFileName();
    if (name.length() != 36 || ! name.startsWith ("job_") || ! name.substring (4).containsOnly ("0123456789abcdef"))
        return false;
    return folder.getParentDirectory() == jobsRoot && folder.isDirectory() && ! folder.isSymbolicLink();
}

bool JobWorkspace::isJobKeptFor (const juce::File& jobFolder, KeepReason reason)
{
    const auto marker = jobFolder.getChildFile (keepMarkerName);
    if (! marker.existsAsFile())
        return false;

    const auto lines = juce::StringArray::fromLines (marker.loadFileAsString());
    bool anyReason = false;
    for (const auto& line : lines)
    {
        if (line.trim() == reasonLine (reason))
            return true;
        anyReason = anyReason || line.startsWith ("kept-for:");
    }
    return ! anyReason && reason == KeepReason::handedOut;
}
} // namespace hrl
