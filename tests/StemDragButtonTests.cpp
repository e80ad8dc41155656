/*
 * Drives a StemDragButton with synthetic mouse events and checks three things: when a gesture
 * becomes a file drag, when it counts as a click that reveals the file, and that either one marks
 * the job folder as kept so cleanup spares it. The fixture replaces the button's hand-off
 * callbacks with recorders. Each test therefore reads `drags` and `reveals` instead of reaching
 * the operating system, and `acceptDrags` decides what the recorded drag reports back to the
 * button.
 */
#include "engine/JobWorkspace.h"
#include "platform/FolderTimes.h"
#include "tests/TestAudio.h"
#include "tests/UiTestSupport.h"
#include "ui/PluginLookAndFeel.h"
#include "ui/StemDragButton.h"

#include <gtest/gtest.h>

namespace
{
using namespace hrl::test::ui;

/** A button offering a stem inside a job folder, with the drag and the
        reveal captured instead of reaching the operating system. */
class StemDragButtonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder name has the same shape, "job_" plus 32 characters, as the jobs the cleanup
        // test makes at 531.
        job = temp.folder.getChildFile ("Jobs/job_0123456789abcdef0123456789abcdef");
        stem = job.getChildFile ("stems/vocals_ai_final.wav");
        ASSERT_TRUE (stem.getParentDirectory().createDirectory());
        ASSERT_TRUE (stem.replaceWithText ("RIFF"));

        button.setSize (140, 34);
        button.setVisible (true);
        // The provider is asked on each gesture, so a test can delete the file or swap the
        // provider later and the button sees the change.
        button.setFileProvider ([this]
                                { return stem; });
        button.onClick = [this]
        { button.revealProvidedFile(); };

        auto& handOff = button.getFileHandOff();
        // Every drag attempt is recorded before its answer is returned, so a refused attempt still
        // counts in `drags`.
        handOff.performDrag = [this] (const juce::StringArray& paths, juce::Component& source)
        {
            drags.add (paths.joinIntoString ("|"));
            EXPECT_EQ (&source, &button);
            return acceptDrags;
        };
        handOff.reveal = [this] (const juce::File& file)
        { reveals.add (file.getFullPathName()); };
    }

    /** One mouse gesture: press at (10, 10), move through `moves` (offsets
            from the press point), release at the last one. */
    void gesture (std::initializer_list<juce::Point<float>> moves)
    {
        // Moves are offsets from this press point, and the mouse-down position passed with each
        // event stays fixed at the press point.
        const juce::Point<float> start (10.0f, 10.0f);
        button.mouseDown (mouseEvent (button, start, start));
        auto last = start;
        for (const auto& move : moves)
            button.mouseDrag (mouseEvent (button, last = start + move, start));
        button.mouseUp (mouseEvent (button, last, start));
    }

    void click() { gesture ({}); }

    hrl::test::TestAudio::TempFolder temp;
    juce::File job, stem;
    StemDragButton button { "Vocals" };
    juce::StringArray drags, reveals;
    bool acceptDrags = true;
};
} // namespace

TEST_F (StemDragButtonTest, DragStartsAtSixPixels)
{
    // Each case pairs a move with the number of drags it should start: 0 below a rounded distance
    // of 6 pixels and 1 at or above it.
    const std::pair<juce::Point<float>, int> cases[] = {
        { { 5.0f, 0.0f }, 0 },
        { { 3.0f, 4.0f }, 0 }, // 5 pixels diagonally
        { { 0.0f, -5.4f }, 0 }, // rounds to 5
        { { 6.0f, 0.0f }, 1 },
        { { -4.3f, 4.3f }, 1 }, // 6.08 rounds to 6
    };

    for (const auto& [move, expected] : cases)
    {
        drags.clear();
        gesture ({ move });
        EXPECT_EQ (drags.size(), expected) << move.toString();
        EXPECT_TRUE (reveals.isEmpty()) << "a drag is not a click";
    }
    // `drags` is cleared on every pass, so this is the last case's drag; a single path has no "|"
    // separator.
    EXPECT_EQ (drags[0], stem.getFullPathName());
}

TEST_F (StemDragButtonTest, OneDragPerGesture)
{
    // Once past the threshold, later moves in the same gesture start no second drag, and the
    // release clears the started state.
    gesture ({ { 6.0f, 0.0f }, { 12.0f, 3.0f }, { 40.0f, 9.0f } });
    EXPECT_EQ (drags.size(), 1);
    EXPECT_FALSE (button.isDragStarted());

    // A new gesture starts over; 8 pixels straight down crosses the threshold again.
    gesture ({ { 0.0f, 8.0f }, { 0.0f, 20.0f } });
    EXPECT_EQ (drags.size(), 2);
}

TEST_F (StemDragButtonTest, RefusedDragTriesAgainWithinTheGesture)
{
    acceptDrags = false;
    const juce::Point<float> start (10.0f, 10.0f);
    button.mouseDown (mouseEvent (button, start, start));
    // 7 pixels is past the threshold, but the refused drag leaves the button not started.
    button.mouseDrag (mouseEvent (button, start + juce::Point<float> (7.0f, 0.0f), start));
    EXPECT_FALSE (button.isDragStarted());

    acceptDrags = true;
    // The next move of the same gesture tries again and is accepted; the move to 11 then starts
    // nothing more.
    button.mouseDrag (mouseEvent (button, start + juce::Point<float> (9.0f, 0.0f), start));
    EXPECT_TRUE (button.isDragStarted());
    button.mouseDrag (mouseEvent (button, start + juce::Point<float> (11.0f, 0.0f), start));
    button.mouseUp (mouseEvent (button, start + juce::Point<float> (11.0f, 0.0f), start));

    // One refused attempt plus one accepted attempt.
    EXPECT_EQ (drags.size(), 2);
}

TEST_F (StemDragButtonTest, ClickRevealsTheFileAndKeepsItsJob)
{
    click();
    ASSERT_EQ (reveals, juce::StringArray (stem.getFullPathName()));
    // Revealing the file also marks the job folder that contains it as kept.
    EXPECT_TRUE (hrl::JobWorkspace::isJobKept (job));
}

TEST_F (StemDragButtonTest, NothingHappensWithoutAFileOrWhileDisabled)
{
    // Disabled: neither a drag nor a click.
    button.setEnabled (false);
    gesture ({ { 20.0f, 0.0f } });
    click();
    EXPECT_TRUE (drags.isEmpty());
    EXPECT_TRUE (reveals.isEmpty());

    // Enabled, but the file was deleted in the meantime.
    button.setEnabled (true);
    ASSERT_TRUE (stem.deleteFile());
    gesture ({ { 20.0f, 0.0f } });
    click();

    // A folder is not a file, and no provider offers nothing.
    button.setFileProvider ([this]
                            { return job; });
    gesture ({ { 20.0f, 0.0f } });
    click();
    // With no provider at all, gestures and clicks are ignored just as they are for a folder or a
    // deleted file.
    button.setFileProvider (nullptr);
    gesture ({ { 20.0f, 0.0f } });
    click();

    EXPECT_TRUE (drags.isEmpty());
    EXPECT_TRUE (reveals.isEmpty());
    // None of the refused gestures marked the job as kept.
    EXPECT_FALSE (hrl::JobWorkspace::isJobKept (job));
}

TEST_F (StemDragButtonTest, DraggedJobSurvivesElevenNewerJobs)
{
    const auto root = job.getParentDirectory();
    const auto environment = hrl::SystemEnvironment::withVariables ({ { "HRL_PLUGIN_JOBS_ROOT", root.getFullPathName() } });

    gesture ({ { 8.0f, 0.0f } });
    ASSERT_EQ (drags.size(), 1);
    // Older than every other job, so only the mark can save it.
    EXPECT_TRUE (hrl::FolderTimes::setModificationTime (job, juce::Time::getCurrentTime() - juce::RelativeTime::hours (5)));

    juce::File newest;
    // Creates jobs 11 down to 1 minute old; the last one created, job 1, is the newest.
    for (int i = 11; i >= 1; --i)
    {
        newest = root.getChildFile ("job_" + juce::String (i).paddedLeft ('0', 32));
        ASSERT_TRUE (newest.createDirectory());
        EXPECT_TRUE (hrl::FolderTimes::setModificationTime (newest, juce::Time::getCurrentTime() - juce::RelativeTime::minutes (i)));
    }

    // The dragged job is five hours old and would be the first to go by age.
    hrl::JobWorkspace::cleanupOldJobs (environment, newest);

    EXPECT_TRUE (stem.existsAsFile());
    // The other jobs are still cut to ten: the oldest of the eleven is gone.
    EXPECT_FALSE (root.getChildFile ("job_" + juce::String (11).paddedLeft ('0', 32)).exists());
    // Eleven folders remain: the kept job plus the ten newest of the eleven new ones.
    EXPECT_EQ (root.findChildFiles (juce::File::findDirectories, false, "job_*").size(), 11);
}

TEST_F (StemDragButtonTest, DrawsLikeAnyTextButton)
{
    PluginLookAndFeel lookAndFeel;
    button.setLookAndFeel (&lookAndFeel);
    button.setColour (juce::TextButton::buttonColourId, PluginLookAndFeel::surfaceRaised());
    const auto image = render (button);
    // (4, 17) sits at mid-height of the 34-pixel button, inside its filled background; a tolerance
    // of 2 allows for antialiasing.
    EXPECT_TRUE (coloursNear (image.getPixelAt (4, 17), PluginLookAndFeel::surfaceRaised(), 2));
    saveArtefact (image, "stem_drag_button.png");
    // The look-and-feel is a local that dies before the fixture's button, so the button must stop
    // using it first.
    button.setLookAndFeel (nullptr);
}
