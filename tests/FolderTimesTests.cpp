/*
 * Checks that FolderTimes::setModificationTime sets a folder's time exactly to a whole-second
 * moment three days back, and returns false for a folder that does not exist.
 */
#include <gtest/gtest.h>

#include "platform/FolderTimes.h"

TEST (FolderTimes, SetsAFoldersModificationTimeAndRefusesAMissingFolder)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("hrl-folder-times", "", false);
    // Creating "inner" also creates the test folder above it.
    ASSERT_TRUE (folder.getChildFile ("inner").createDirectory());

    // Whole seconds, as some file systems keep no finer time.
    const auto past = juce::Time ((juce::Time::getCurrentTime().toMilliseconds() / 1000 - 3 * 24 * 3600) * 1000);
    EXPECT_TRUE (hrl::FolderTimes::setModificationTime (folder, past));
    EXPECT_EQ (folder.getLastModificationTime().toMilliseconds(), past.toMilliseconds());

    EXPECT_FALSE (hrl::FolderTimes::setModificationTime (folder.getChildFile ("gone"), past));
    folder.deleteRecursively();
}
