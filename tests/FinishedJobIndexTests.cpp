/*
 * Checks that a finished job's key comes from the decoded audio rather than the file name, and
 * that dropping a song whose key matches a finished job reuses that job's stems instead of running
 * the engine. The first test builds a song, a byte-identical copy under another name and a copy
 * with one bit flipped, then compares their keys. The fixture test runs one extraction and drops a
 * copy while the engine is set to fail. It then checks that turning reuse off, or changing a
 * stored stem, sends the song to the failing engine instead.
 */
#include <gtest/gtest.h>

#include "engine/FinishedJobIndex.h"
#include "tests/EditorFixture.h"

using hrl::FinishedJobIndex;
using hrl::test::TestAudio;

TEST (FinishedJobIndex, TheKeyFollowsTheAudioNotTheName)
{
    TestAudio::TempFolder temp;
    const auto song = temp.folder.getChildFile ("song.wav");
    ASSERT_TRUE (TestAudio::writeSine (song, 44100.0, 2, 1.0, 330.0));
    const auto renamed = temp.folder.getChildFile ("another name.wav");
    ASSERT_TRUE (song.copyFileTo (renamed));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (song.loadFileAsData (bytes));
    // Flipping the lowest bit of the last byte keeps the size and header the same, so only a key
    // built from the audio itself can tell the two files apart.
    static_cast<char*> (bytes.getData())[bytes.getSize() - 1] ^= 1; // one sample bit
    const auto edited = temp.folder.getChildFile ("edited.wav");
    ASSERT_TRUE (edited.replaceWithData (bytes.getData(), bytes.getSize()));

    const auto key = FinishedJobIndex::computeKey (song);
    ASSERT_TRUE (key.isValid());
    EXPECT_EQ (key.hash.length(), 32);
    // The song is 1.0 s at 44100 Hz in two channels, so the expected 44100 counts frames per
    // channel, not the 88200 samples.
    EXPECT_EQ (key.decodedLength, 44100);
    EXPECT_EQ (key.bytes, song.getSize());
    EXPECT_TRUE (FinishedJobIndex::computeKey (renamed) == key);
    EXPECT_FALSE (FinishedJobIndex::computeKey (edited) == key);
    // A file that does not exist gives an invalid key instead of an error.
    EXPECT_FALSE (FinishedJobIndex::computeKey (temp.folder.getChildFile ("missing.wav")).isValid());
    // The second argument is a stop check. One that already returns true makes computeKey give up
    // and return an invalid key.
    EXPECT_FALSE (FinishedJobIndex::computeKey (song, []
                                                { return true; })
                      .isValid());
}

#if ! JUCE_WINDOWS
using hrl::test::EditorFixture;

TEST_F (EditorFixture, ACopyOfAFinishedSongReusesItsStems)
{
    editor->languageButton.onClick();
    extract();
    const auto first = processor->engineBridge.getResultFiles();
    EXPECT_FALSE (processor->engineBridge.wasReused());
    // Result file index 2 is used as the job folder. The record file inside it marks the job as
    // finished, and the reuse below depends on it.
    ASSERT_TRUE (first[2].getChildFile (FinishedJobIndex::recordFileName).existsAsFile());

    // The same audio under another name: the first job's stems, no new job.
    const auto copy = temp.folder.getChildFile ("copy of song.wav");
    ASSERT_TRUE (song.copyFileTo (copy));
    // With the engine set to exit with code 7, a complete state for the copy can only come from
    // reuse.
    setEngineConfig (R"({"exit_code": 7})"); // an engine run would fail
    editor->filesDropped ({ copy.getFullPathName() }, 10, 10);
    ASSERT_TRUE (waitFor ([&]
                          { return ! processor->engineBridge.isBusy(); }));
    ASSERT_EQ (processor->engineBridge.getState(), hrl::EngineBridge::complete) << processor->engineBridge.getStatusText();
    EXPECT_TRUE (processor->engineBridge.wasReused());
    EXPECT_EQ (processor->engineBridge.getResultFiles()[2], first[2]);
    // A single job_* folder under jobsRoot shows that the copy created no new job.
    EXPECT_EQ (jobsRoot.findChildFiles (juce::File::findDirectories, false, "job_*").size(), 1);
    editor->refreshNow();
    editor->refreshNow();
    EXPECT_EQ (editor->statusLabel.getText(), "Reused the finished stems of this song - no new analysis needed.");
    EXPECT_TRUE (processor->stemPreview.isLoaded());
    EXPECT_TRUE (editor->midiButton.isEnabled());

    // A fresh run asks the engine (which fails here); stems that no longer
    // match the song are not reused either.
    const struct
    {
        const char* name;
        std::function<void()> prepare;
    } cases[] = {
        { "fresh run", [&]
          { processor->engineBridge.setReuseFinishedJobs (false); } },
        { "changed stems", [&]
          {
              processor->engineBridge.setReuseFinishedJobs (true);
              // Rewriting stem index 1 with a different sine makes the stored stems stop matching
              // their record, so reuse is refused even though it is switched back on.
              ASSERT_TRUE (TestAudio::writeSine (first[1], 44100.0, 2, 0.5, 220.0));
          } },
    };
    // Cases run in order, and the second case re-enables reuse. Each one must end failed, because
    // the engine still exits with code 7, and that failure proves the engine was asked.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.prepare();
        editor->filesDropped ({ song.getFullPathName() }, 10, 10);
        ASSERT_TRUE (waitFor ([&]
                              { return ! processor->engineBridge.isBusy(); }));
        EXPECT_EQ (processor->engineBridge.getState(), hrl::EngineBridge::failed);
        EXPECT_FALSE (processor->engineBridge.wasReused());
    }
}
#endif
