/*
 * Checks JobWorkspace against real folders in a private temp directory: choosing the jobs root
 * from HRL_PLUGIN_JOBS_ROOT or the application-data default, creating job folders named "job_"
 * plus 32 lowercase hex digits, telling job folders apart from look-alikes, marking jobs kept, and
 * pruning old jobs. Each test points the workspace at its own root through a SystemEnvironment
 * that holds only that variable. Folders are backdated through FolderTimes so the cleanup's
 * newest-first order is fixed. Every expected listing is sorted the same way as the actual one
 * before the two are compared.
 */
#include <gtest/gtest.h>

#include "engine/JobWorkspace.h"
#include "platform/FolderTimes.h"

namespace
{
using hrl::JobWorkspace;
using hrl::SystemEnvironment;

// Gives each test a folder that did not exist before it started; the destructor deletes it with
// everything the test put inside.
struct TempFolder
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("hrl-job-workspace", "", false);

    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
};

// An environment whose only variable is the jobs root, so workspace calls in a test resolve to
// `root` rather than to the user's application-data folder.
SystemEnvironment environmentWithRoot (const juce::File& root)
{
    return SystemEnvironment::withVariables ({ { "HRL_PLUGIN_JOBS_ROOT", root.getFullPathName() } });
}

/** Makes a folder (with one file inside) whose modification time lies
        `ageMinutes` in the past, so the cleanup's order is deterministic. */
juce::File makeFolder (const juce::File& folder, int ageMinutes)
{
    folder.createDirectory();
    folder.getChildFile ("content.txt").replaceWithText ("data");
    // The time is set after content.txt is written, because adding a file updates the folder's
    // modification time and would undo the backdating.
    EXPECT_TRUE (hrl::FolderTimes::setModificationTime (folder, juce::Time::getCurrentTime() - juce::RelativeTime::minutes (ageMinutes)));
    return folder;
}

// Lists direct children, files and folders alike, sorted case-sensitively so the result can be
// compared with an expected list sorted the same way, whatever order the directory returns.
juce::StringArray childNames (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (child.getFileName());

    names.sort (false);
    return names;
}

juce::String jobName (int index)
{
    // Builds a name of the created shape from digits only: jobName (7) is "job_" followed by 31
    // zeros and "7", 36 characters, which passes the hex check because digits are hex.
    return "job_" + juce::String (index).paddedLeft ('0', 32);
}
} // namespace

TEST (JobWorkspaceRoot, VariableOrApplicationData)
{
    // Default root used when the variable is absent or blank.
    const auto defaultRoot = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Harlune/Plugin/Jobs");

    EXPECT_EQ (JobWorkspace::getJobsRoot (SystemEnvironment()), defaultRoot);
    // A value of only spaces and tabs counts as unset rather than naming a folder.
    EXPECT_EQ (JobWorkspace::getJobsRoot (SystemEnvironment::withVariables ({ { "HRL_PLUGIN_JOBS_ROOT", "  \t " } })), defaultRoot);
    // Surrounding whitespace is trimmed; the inner space is kept as part of the path.
    EXPECT_EQ (JobWorkspace::getJobsRoot (SystemEnvironment::withVariables ({ { "HRL_PLUGIN_JOBS_ROOT", "  /srv/hrl jobs  " } })), juce::File ("/srv/hrl jobs"));
}

TEST (JobWorkspaceCreate, MakesUniqueUuidFoldersUnderAFreshRoot)
{
    TempFolder temp;
    // Three missing levels below the temp folder, so createJobFolder has to create the whole chain
    // and not just the last folder.
    const auto root = temp.folder.getChildFile ("deep/er/Jobs");
    const auto environment = environmentWithRoot (root);

    const auto first = JobWorkspace::createJobFolder (environment);
    const auto second = JobWorkspace::createJobFolder (environment);

    for (const auto& folder : { first, second })
    {
        EXPECT_TRUE (folder.isDirectory());
        EXPECT_EQ (folder.getParentDirectory(), root);

        const auto name = folder.getFileName();
        // 36 is "job_" plus 32 hex digits; ASSERT ends the test before substring and the index
        // read run on a name that is too short.
        ASSERT_EQ (name.length(), 36) << name;
        EXPECT_TRUE (name.startsWith ("job_"));
        EXPECT_TRUE (name.substring (4).containsOnly ("0123456789abcdef")) << name;
        // Index 16 is the 13th hex digit after the prefix, which is where a version-4 UUID carries
        // its version number.
        EXPECT_EQ (name[4 + 12], '4') << "random version-4 id: " << name;
    }

    // Two calls in a row must not reuse a name.
    EXPECT_NE (first, second);
}

// The root's parent is a regular file, so the root cannot be made; the call still returns a
// job-shaped path, which simply does not exist, instead of failing.
TEST (JobWorkspaceCreate, UncreatableRootGivesAMissingFolder)
{
    TempFolder temp;
    const auto blocker = temp.folder.getChildFile ("not-a-folder");
    ASSERT_TRUE (blocker.replaceWithText ("file"));

    const auto folder = JobWorkspace::createJobFolder (environmentWithRoot (blocker.getChildFile ("Jobs")));
    EXPECT_FALSE (folder.isDirectory());
    EXPECT_TRUE (folder.getFileName().startsWith ("job_"));
}

// Trace: ages 1..11 minutes plus the current at 500 give twelve counted jobs; the current stays
// whatever its age, the nine newest others (ages 1..9) stay, and jobs 10 and 11 are deleted.
TEST (JobWorkspaceCleanup, KeepsTheCurrentJobAndTheNineNewestOthers)
{
    TempFolder temp;
    const auto root = temp.folder.getChildFile ("Jobs");

    // Eleven older jobs plus the current one, which is deliberately the
    // oldest of all so that only the `keep` rule saves it.
    for (int i = 1; i <= 11; ++i)
        makeFolder (root.getChildFile (jobName (i)), i);

    const auto current = makeFolder (root.getChildFile (jobName (99)), 500);

    JobWorkspace::cleanupOldJobs (environmentWithRoot (root), current);

    juce::StringArray expected;
    for (int i = 1; i <= 9; ++i)
        expected.add (jobName (i));
    expected.add (jobName (99));
    expected.sort (false);

    EXPECT_EQ (childNames (root), expected);
}

// Ten jobs in all, the current among them, is within the limit, so the first cleanup removes
// nothing.
TEST (JobWorkspaceCleanup, TenOrFewerAreLeftAlone)
{
    TempFolder temp;
    const auto root = temp.folder.getChildFile ("Jobs");

    for (int i = 1; i <= 10; ++i)
        makeFolder (root.getChildFile (jobName (i)), i);

    // Here the current is job 1, the newest one.
    JobWorkspace::cleanupOldJobs (environmentWithRoot (root), root.getChildFile (jobName (1)));
    EXPECT_EQ (childNames (root).size(), 10);

    // A `keep` that does not exist counts nothing, so ten others survive.
    makeFolder (root.getChildFile (jobName (11)), 11);
    makeFolder (root.getChildFile (jobName (12)), 12);
    // With twelve folders and a missing keep, the ten newest (ages 1..10) survive, so the missing
    // folder takes none of the ten places.
    JobWorkspace::cleanupOldJobs (environmentWithRoot (root), root.getChildFile ("job_gone"));
    EXPECT_EQ (childNames (root).size(), 10);
    // The two oldest are the ones deleted.
    EXPECT_FALSE (root.getChildFile (jobName (11)).exists());
    EXPECT_FALSE (root.getChildFile (jobName (12)).exists());
}

TEST (JobWorkspaceCleanup, NeverTouchesFilesForeignFoldersCapitalsOrLinkTargets)
{
    TempFolder temp;
    const auto root = temp.folder.getChildFile ("Jobs");
    // Carries the job prefix but sits outside the root, so the cleanup must not reach it even
    // though it is among the oldest.
    const auto outside = makeFolder (temp.folder.getChildFile ("job_outside"), 900);
    const auto linkedTarget = makeFolder (temp.folder.getChildFile ("precious"), 900);
    const auto nestedTarget = makeFolder (temp.folder.getChildFile ("precious-nested"), 900);

    for (int i = 1; i <= 12; ++i)
        makeFolder (root.getChildFile (jobName (i)), i);

    const auto current = makeFolder (root.getChildFile (jobName (99)), 0);

    // All of these are older than every real job, so by age they are the
    // first to go. The jobs root may be a folder the user keeps other
    // "job_..." folders in: only the names the workspace creates are jobs.
    const auto capitals = "JOB_" + juce::String::repeatedString ("AB", 16);
    // Near misses of the job shape: an upper-case prefix and letters, words after the prefix, 31
    // and 33 digits, and 31 digits followed by a non-hex letter.
    const juce::StringArray foreign { capitals, "not_a_job", "job_applications", "job_taxes", "job_refs", "job_" + juce::String::repeatedString ("0", 31), "job_" + juce::String::repeatedString ("0", 33), "job_" + juce::String::repeatedString ("0", 31) + "g" };
    for (const auto& name : foreign)
        makeFolder (root.getChildFile (name), 1000);
    ASSERT_TRUE (root.getChildFile ("job_plain_file").replaceWithText ("keep me"));
    // A regular file with a valid job name is not a job folder.
    ASSERT_TRUE (root.getChildFile (jobName (97)).replaceWithText ("a file with a job name"));
    // Creates root/jobName (98) as a link to linkedTarget; the cleanup may remove the link entry,
    // but not the folder it reaches.
    const bool linked = linkedTarget.createSymbolicLink (root.getChildFile (jobName (98)), false);
#if JUCE_WINDOWS
    if (! linked)
        GTEST_SKIP() << "this Windows system refuses to create symbolic links (no privilege or no support)";
#endif
    ASSERT_TRUE (linked);

    // An old job holding a link to a folder elsewhere: the job goes, the
    // link's target stays whole.
    const auto oldJob = makeFolder (root.getChildFile (jobName (12)), 12);
    ASSERT_TRUE (nestedTarget.createSymbolicLink (oldJob.getChildFile ("stems"), false));
    // Creating the link updated the folder's time, so the twelve-minute age is set again.
    EXPECT_TRUE (hrl::FolderTimes::setModificationTime (oldJob, juce::Time::getCurrentTime() - juce::RelativeTime::minutes (12)));

    JobWorkspace::cleanupOldJobs (environmentWithRoot (root), current);

    // Counted: 12 jobs, current, the capitalised job and the link named as a
    // job (15). Kept: current and the nine newest; jobs 10..12 and the link
    // entry are removed, the capitalised job is counted but spared.
    juce::StringArray expected (foreign);
    // Survivors: every foreign folder, both plain files, the current job and jobs 1..9.
    expected.addArray ({ "job_plain_file", jobName (97), jobName (99) });
    for (int i = 1; i <= 9; ++i)
        expected.add (jobName (i));
    expected.sort (false);
    EXPECT_EQ (childNames (root), expected);

    for (const auto& name : foreign)
        EXPECT_TRUE (root.getChildFile (name).getChildFile ("content.txt").existsAsFile()) << name;
    EXPECT_TRUE (outside.getChildFile ("content.txt").existsAsFile());
    // Deleting the link entries left both link targets intact.
    EXPECT_TRUE (linkedTarget.getChildFile ("content.txt").existsAsFile());
    EXPECT_TRUE (nestedTarget.getChildFile ("content.txt").existsAsFile());
    EXPECT_EQ (root.getChildFile ("job_plain_file").loadFileAsString(), "keep me");
}

// isJobFolderName accepts what createJobFolder makes, and isJobFolderInRoot also requires an
// existing folder directly inside the configured root.
TEST (JobWorkspaceNames, OnlyTheCreatedShapeIsAJobInTheRoot)
{
    TempFolder temp;
    const auto root = temp.folder.getChildFile ("Jobs");
    const auto environment = environmentWithRoot (root);
    const auto job = JobWorkspace::createJobFolder (environment);

    EXPECT_TRUE (JobWorkspace::isJobFolderName (job.getFileName()));
    EXPECT_TRUE (JobWorkspace::isJobFolderInRoot (environment, job));

    const auto elsewhere = makeFolder (temp.folder.getChildFile (jobName (5)), 0);
    const auto nested = makeFolder (job.getChildFile (jobName (6)), 0);
    const auto wrongName = makeFolder (root.getChildFile ("job_refs"), 0);
    // Each of these fails one condition: wrong parent, nested inside a job, wrong name, not
    // existing, the root itself, and a folder above the root.
    for (const auto& folder : { elsewhere, nested, wrongName, root.getChildFile (jobName (7)), root, temp.folder })
        EXPECT_FALSE (JobWorkspace::isJobFolderInRoot (environment, folder)) << folder.getFullPathName();

    // A link in the root with a job name is still not a job folder; this check runs only where
    // link creation succeeds.
    if (elsewhere.createSymbolicLink (root.getChildFile (jobName (8)), false))
    {
        EXPECT_FALSE (JobWorkspace::isJobFolderInRoot (environment, root.getChildFile (jobName (8))));
    }
}

// markJobKept takes a path inside a job and marks the enclosing folder with the job name shape; it
// is given no environment, so the lookup goes by the path alone.
TEST (JobWorkspaceKeep, MarksTheEnclosingJobOfNestedFilesOnly)
{
    TempFolder temp;
    const auto job = makeFolder (temp.folder.getChildFile ("Jobs/" + jobName (7)), 0);
    const auto midi = job.getChildFile ("midi/bass.mid");
    ASSERT_TRUE (midi.getParentDirectory().createDirectory());
    ASSERT_TRUE (midi.replaceWithText ("MThd"));

    EXPECT_TRUE (JobWorkspace::markJobKept (midi));
    EXPECT_TRUE (JobWorkspace::isJobKept (job));
    // Only the job folder is marked, not the subfolder the file sits in.
    EXPECT_FALSE (JobWorkspace::isJobKept (midi.getParentDirectory()));
    // Marking an already kept job again still reports success, and the file need not exist.
    EXPECT_TRUE (JobWorkspace::markJobKept (job.getChildFile ("engine.log"))); // already kept

    // A file outside any job folder marks nothing.
    const auto loose = temp.folder.getChildFile ("loose/song.wav");
    ASSERT_TRUE (loose.getParentDirectory().createDirectory());
    EXPECT_FALSE (JobWorkspace::markJobKept (loose));
    // A failed mark leaves no marker file in the file's folder.
    EXPECT_EQ (childNames (loose.getParentDirectory()), juce::StringArray());
}

// Kept jobs are left out of the count: the eleven others plus the current make twelve, so jobs 10
// and 11 go. If 50 and 51 were counted, they would be the oldest of fourteen and would be deleted
// as well.
TEST (JobWorkspaceCleanup, KeptJobsAreNeitherDeletedNorCounted)
{
    TempFolder temp;
    const auto root = temp.folder.getChildFile ("Jobs");

    // Two kept jobs older than everything, then eleven others and the current.
    for (int i : { 50, 51 })
        ASSERT_TRUE (JobWorkspace::markJobKept (makeFolder (root.getChildFile (jobName (i)), 0).getChildFile ("stems/vocals.wav")));
    for (int i : { 50, 51 })
        EXPECT_TRUE (hrl::FolderTimes::setModificationTime (root.getChildFile (jobName (i)), juce::Time::getCurrentTime() - juce::RelativeTime::days (30)));
    for (int i = 1; i <= 11; ++i)
        makeFolder (root.getChildFile (jobName (i)), i);
    const auto current = makeFolder (root.getChildFile (jobName (99)), 0);

    JobWorkspace::cleanupOldJobs (environmentWithRoot (root), current);

    juce::StringArray expected { jobName (50), jobName (51), jobName (99) };
    for (int i = 1; i <= 9; ++i)
        expected.add (jobName (i));
    expected.sort (false);
    EXPECT_EQ (childNames (root), expected);
}
