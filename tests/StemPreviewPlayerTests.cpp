/*
 * Tests StemPreviewPlayer, which plays one stem or a pair of stems with per-stream gain, mute and
 * solo. The tests cover fades on every change, seeking and stopping, how prepare clamps its
 * settings, refused loads, and a count of audio actually heard. Most tests render offline, where
 * the rendering thread reads the files itself and the output is deterministic. Others switch to
 * real time, where a read-ahead thread fills the audio and a silent block is only a wait. The
 * stress test renders on its own thread while the main thread loads, seeks, releases and prepares
 * at random.
 */
#include <gtest/gtest.h>

#include "plugin/StemPreviewPlayer.h"
#include "tests/ObservedAudioReader.h"
#include "tests/TestAudio.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

using hrl::StemPreviewPlayer;
using hrl::test::TestAudio;

namespace
{
// 4 ms fades last 192 samples at this rate, well inside one 512-sample block.
constexpr double rate = 48000.0;
constexpr int block = 512;

// Vocal stream 0.25 on the left and 0.125 on the right; instrumental
// stream 0.5 and 0.75, so every sample tells which stream sounds.
struct PreviewFixture : ::testing::Test
{
    TestAudio::TempFolder temp;
    juce::File vocals = temp.folder.getChildFile ("vocals.wav");
    juce::File instrumental = temp.folder.getChildFile ("instrumental.wav");
    StemPreviewPlayer player;
    juce::String error;

    void SetUp() override
    {
        // The vocal stream is 48,000 samples (1 s); the instrumental at 588 is 24,000 samples (0.5
        // s).
        ASSERT_TRUE (TestAudio::writeConstant (vocals, rate, (juce::int64) rate, 0.25f, 0.125f));
        ASSERT_TRUE (TestAudio::writeConstant (instrumental, rate, (juce::int64) rate / 2, 0.5f, 0.75f));
        // Offline rendering reads the files on the calling thread, so each block sounds from the
        // first call without waiting for a read-ahead thread.
        player.setOfflineRendering (true);
        player.prepare (rate, block);
    }

    // Arguments after the channel count are the two gains, the two mutes and the two solos, in
    // that order; the two flags before the gains are always false here.
    juce::AudioBuffer<float> render (int channels = 2, float g1 = 1.0f, float g2 = 1.0f, bool m1 = false, bool m2 = false, bool s1 = false, bool s2 = false)
    {
        juce::AudioBuffer<float> buffer (channels, block);
        buffer.clear();
        EXPECT_TRUE (player.renderNextBlock (buffer, false, false, g1, g2, m1, m2, s1, s2));
        return buffer;
    }
};
} // namespace

TEST_F (PreviewFixture, SoloAndMuteRules)
{
    struct Case
    {
        bool pair, firstMute, secondMute, firstSolo, secondSolo, firstSounds, secondSounds;
    };
    // Each row gives: a pair or a single stream, both mutes, both solos, then which streams should
    // sound. The rows show that a solo makes its stream sound even when muted. They also show that
    // any solo silences a stream that is not soloed, and that with a single stream the second mute
    // and solo are ignored.
    const Case cases[] = {
        { true, false, false, false, false, true, true },
        { true, true, true, false, false, false, false },
        { true, true, false, false, false, false, true },
        { true, false, true, false, false, true, false },
        { true, true, false, true, false, true, false }, // solo overrides its own mute
        { true, false, false, false, true, false, true }, // second solo silences an unmuted first
        { true, true, true, true, true, true, true },
        { false, false, false, false, true, true, false }, // second solo does not count without a second stream
        { false, true, false, false, true, false, false },
        { false, false, true, false, false, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "pair " << c.pair << " mutes " << c.firstMute << c.secondMute << " solos " << c.firstSolo << c.secondSolo);
        ASSERT_TRUE (c.pair ? player.loadPair (vocals, instrumental, error) : player.loadSingle (vocals, error)) << error;
        player.play();
        // With gains 2.0 and 0.5 and both streams sounding, left is 0.25 × 2 + 0.5 × 0.5 = 0.75
        // and right is 0.125 × 2 + 0.75 × 0.5 = 0.625.
        const auto out = render (2, 2.0f, 0.5f, c.firstMute, c.secondMute, c.firstSolo, c.secondSolo);
        const auto expectedLeft = (c.firstSounds ? 0.25f * 2.0f : 0.0f) + (c.secondSounds ? 0.5f * 0.5f : 0.0f);
        const auto expectedRight = (c.firstSounds ? 0.125f * 2.0f : 0.0f) + (c.secondSounds ? 0.75f * 0.5f : 0.0f);
        // The block's end lies past the previous set's fade-out and this
        // one's fade-in.
        EXPECT_NEAR (out.getSample (0, block - 1), expectedLeft, 1e-5f);
        EXPECT_NEAR (out.getSample (1, block - 1), expectedRight, 1e-5f);
    }
}

TEST_F (PreviewFixture, PairPlaysUntilBothStreamsEndAndRestartsFromZero)
{
    ASSERT_TRUE (player.loadPair (vocals, instrumental, error));
    EXPECT_TRUE (error.isEmpty());
    // The reported duration is the shorter stream's 0.5 s, although playing goes on to 1 s at 655
    // and seek clamps to 0.5 at 673.
    EXPECT_DOUBLE_EQ (player.getDurationSeconds(), 0.5);
    EXPECT_EQ (player.getFirstFile(), vocals);
    EXPECT_EQ (player.getSecondFile(), instrumental);
    EXPECT_FALSE (player.isPlaying());

    player.play();
    int blocks = 0;
    while (player.isPlaying() && blocks < 1000)
    {
        render();
        ++blocks;
    }
    // The longer (1 s) vocal stream keeps playing after the shorter one ends.
    EXPECT_NEAR (blocks, (int) std::ceil (rate / block), 2);
    EXPECT_NEAR (player.getPositionSeconds(), 1.0, 0.02);

    // Play after the end starts again from zero rather than staying at the end.
    player.play();
    EXPECT_TRUE (player.isPlaying());
    EXPECT_NEAR (player.getPositionSeconds(), 0.0, 1e-9);
    const auto out = render();
    // Sample 300 lies past the 192-sample fade-in: 0.25 + 0.5 = 0.75.
    EXPECT_NEAR (out.getSample (0, 300), 0.75f, 1e-5f);
}

TEST_F (PreviewFixture, SeekClampsAndKeepsPlayingState)
{
    // Before a load there is no duration, so seek changes nothing.
    player.seek (0.3); // not loaded: nothing happens
    EXPECT_EQ (player.getPositionSeconds(), 0.0);

    ASSERT_TRUE (player.loadPair (vocals, instrumental, error));
    // Seek clamps to the range 0 to the duration: -5 gives 0 and 100 gives 0.5.
    player.seek (-5.0);
    EXPECT_NEAR (player.getPositionSeconds(), 0.0, 1e-9);
    player.seek (100.0);
    EXPECT_NEAR (player.getPositionSeconds(), 0.5, 1e-6);
    EXPECT_FALSE (player.isPlaying());
    player.seek (0.25);
    EXPECT_NEAR (player.getPositionSeconds(), 0.25, 1e-6);

    player.play();
    player.pause();
    EXPECT_FALSE (player.isPlaying());
    EXPECT_NEAR (player.getPositionSeconds(), 0.25, 1e-6);
    // Pause keeps the position; stop returns it to zero.
    player.stop();
    EXPECT_NEAR (player.getPositionSeconds(), 0.0, 1e-9);
}

TEST (StemPreviewPlayer, PrepareClampsRateBlockAndScratch)
{
    StemPreviewPlayer player;
    EXPECT_EQ (player.getSampleRate(), 44100.0);
    EXPECT_EQ (player.getBlockSize(), 512);

    // A rate of 0 is refused and the default rate stays. A block of 32 is raised to 64, and the
    // scratch holds 8,192 samples.
    player.prepare (0.0, 32);
    EXPECT_EQ (player.getSampleRate(), 44100.0);
    EXPECT_EQ (player.getBlockSize(), 64);
    EXPECT_EQ (player.getScratchCapacity(), 8192);

    player.prepare (96000.0, 4096);
    EXPECT_EQ (player.getSampleRate(), 96000.0);
    // The scratch grows with the block size, here to 16,384 for a block of 4,096.
    EXPECT_EQ (player.getScratchCapacity(), 16384);
}

TEST_F (PreviewFixture, BlockLongerThanScratchIsSilentAndNothingRendersWhenStopped)
{
    ASSERT_TRUE (player.loadPair (vocals, instrumental, error));
    // One sample more than the 8,192-sample scratch: such a block is left silent and reported as
    // not rendered.
    juce::AudioBuffer<float> buffer (2, 8193);
    buffer.clear();
    EXPECT_FALSE (player.renderNextBlock (buffer, false, false, 1.0f, 1.0f, false, false, false, false)); // not playing

    player.play();
    EXPECT_FALSE (player.renderNextBlock (buffer, false, false, 1.0f, 1.0f, false, false, false, false));
    EXPECT_EQ (buffer.getMagnitude (0, buffer.getNumSamples()), 0.0f);

    juce::AudioBuffer<float> ok (2, 8192);
    EXPECT_TRUE (player.renderNextBlock (ok, false, false, 1.0f, 1.0f, false, false, false, false));
    // The host must play but does not: one block fades out, then silence.
    player.renderNextBlock (ok, false, true, 1.0f, 1.0f, false, false, false, false);
    EXPECT_FALSE (player.renderNextBlock (ok, false, true, 1.0f, 1.0f, false, false, false, false));
}

TEST_F (PreviewFixture, MonoOutputHearsFirstChannelOfEachFile)
{
    ASSERT_TRUE (player.loadPair (vocals, instrumental, error));
    player.play();
    // A single output channel takes the left channel of each file: 0.25 + 0.5.
    const auto out = render (1);
    EXPECT_NEAR (out.getSample (0, 300), 0.25f + 0.5f, 1e-5f);
}

TEST (StemPreviewPlayer, HighRateStemKeepsItsPitch)
{
    TestAudio::TempFolder temp;
    const auto file = temp.folder.getChildFile ("clone96k.wav");
    ASSERT_TRUE (TestAudio::writeSine (file, 96000.0, 2, 1.0, 1000.0));

    StemPreviewPlayer player;
    player.setOfflineRendering (true);
    // The file is at twice the output rate. Played sample by sample it would last 2 s and sound at
    // 500 Hz, so 1 s and 1000 Hz show that it is resampled.
    player.prepare (48000.0, 480);
    juce::String error;
    ASSERT_TRUE (player.loadSingle (file, error)) << error;
    EXPECT_DOUBLE_EQ (player.getDurationSeconds(), 1.0);
    player.play();

    juce::AudioBuffer<float> out (2, 48000);
    juce::AudioBuffer<float> block (2, 480);
    for (int start = 0; start < 48000; start += 480)
    {
        ASSERT_TRUE (player.renderNextBlock (block, false, false, 1.0f, 1.0f, false, false, false, false));
        out.copyFrom (0, start, block, 0, 0, 480);
    }
    // Analysis starts at sample 2,000 so the fade-in does not disturb the frequency estimate.
    EXPECT_NEAR (TestAudio::estimateFrequency (out.getReadPointer (0, 2000), 40000, 48000.0), 1000.0, 2.0);
}

TEST_F (PreviewFixture, RefusalsKeepThePreviousSet)
{
    ASSERT_TRUE (player.loadPair (vocals, instrumental, error));
    player.play();

    const auto missing = temp.folder.getChildFile ("missing.wav");
    const auto textFile = temp.folder.getChildFile ("notes.wav");
    ASSERT_TRUE (textFile.replaceWithText ("this is not audio"));
    const auto empty = temp.folder.getChildFile ("empty.wav");
    // A valid file with zero samples, to reach the duration check rather than the open check.
    ASSERT_TRUE (TestAudio::writeConstant (empty, rate, 0, 0.0f, 0.0f));

    struct Case
    {
        bool pair;
        juce::File first, second;
        const char* text;
    };
    // The order of checks follows from the rows: missing files first, then files that cannot be
    // opened, then zero duration. Each check names the vocal or instrumental file it refers to.
    const Case cases[] = {
        { true, missing, instrumental, "The preview vocal/instrumental WAV files are missing." },
        { true, vocals, missing, "The preview vocal/instrumental WAV files are missing." },
        { false, missing, {}, "The Voice Clone preview WAV file is missing." },
        { true, textFile, instrumental, "The preview audio could not be opened." },
        { true, vocals, textFile, "The preview audio could not be opened." },
        { false, textFile, {}, "The preview audio could not be opened." },
        { true, vocals, empty, "The instrumental preview has no playable audio duration." },
        { true, empty, instrumental, "The preview vocal file has no playable audio duration." },
        { false, empty, {}, "The preview vocal file has no playable audio duration." },
    };

    for (const auto& c : cases)
    {
        error.clear();
        const auto ok = c.pair ? player.loadPair (c.first, c.second, error) : player.loadSingle (c.first, error);
        EXPECT_FALSE (ok);
        EXPECT_EQ (error, juce::String (c.text));
        // A refused load leaves the playing set untouched, including its play state.
        EXPECT_TRUE (player.isLoaded());
        EXPECT_TRUE (player.isPlaying());
        EXPECT_EQ (player.getFirstFile(), vocals);
        EXPECT_EQ (player.getSecondFile(), instrumental);
    }

    // Unload clears the files, stops playing and resets the duration.
    player.unload();
    EXPECT_FALSE (player.isLoaded());
    EXPECT_FALSE (player.isPlaying());
    EXPECT_EQ (player.getDurationSeconds(), 0.0);
    EXPECT_EQ (player.getFirstFile(), juce::File());
}

TEST_F (PreviewFixture, PlaybackCountHoldsOnlyAudioHeardSinceTheLoad)
{
    // One block is 512 / 48,000 ≈ 10.67 ms.
    const auto blockSeconds = block / rate;
    const auto played = [&]
    { return player.getPlaybackCount().playedSeconds; };

    ASSERT_TRUE (player.loadSingle (vocals, error));
    const auto firstLoad = player.getPlaybackCount().loadSerial;
    EXPECT_EQ (played(), 0.0);

    // A seek while paused, and one while playing, add nothing.
    player.seek (0.8);
    EXPECT_EQ (played(), 0.0);
    player.play();
    for (int i = 0; i < 10; ++i)
        render();
    EXPECT_NEAR (played(), 10 * blockSeconds, 1e-4);
    player.seek (0.0);
    EXPECT_NEAR (played(), 10 * blockSeconds, 1e-4);

    // Playing the same part again counts again; muted or silent blocks,
    // and blocks after the end of the stream, do not count.
    for (int i = 0; i < 10; ++i)
        render();
    EXPECT_NEAR (played(), 20 * blockSeconds, 1e-4);
    // Muting the only stream and setting its gain to 0 both make silent blocks: the position
    // advances but the count does not.
    render (2, 1.0f, 1.0f, true);
    render (2, 0.0f);
    EXPECT_NEAR (played(), 20 * blockSeconds, 1e-4);
    while (player.isPlaying())
        render();
    // The replayed ten blocks count twice; the two silent ones not at all.
    const auto atEnd = played();
    // After the seek to 0, 10 counted and 2 silent blocks pass, and the rest of the 1 s stream
    // counts. That gives 20 × 10.67 ms + (1 s − 12 × 10.67 ms) ≈ 1.085 s, give or take the
    // part-filled last block.
    EXPECT_NEAR (atEnd, 20 * blockSeconds + (1.0 - 12 * blockSeconds), blockSeconds);
    // Play after the end restarts at zero, and the count keeps growing from where it was.
    player.play();
    render();
    EXPECT_NEAR (played(), atEnd + blockSeconds, 1e-4);

    // Every load and unload starts a new count with a new serial.
    ASSERT_TRUE (player.loadSingle (vocals, error));
    // A new serial together with a zero count lets a reader tell a fresh load from the same one.
    EXPECT_NE (player.getPlaybackCount().loadSerial, firstLoad);
    EXPECT_EQ (played(), 0.0);
    const auto secondLoad = player.getPlaybackCount().loadSerial;
    player.unload();
    EXPECT_NE (player.getPlaybackCount().loadSerial, secondLoad);
    EXPECT_EQ (played(), 0.0);
}

namespace
{
// Renders one block; in real time a silent block waits a moment for the
// read-ahead thread, so loops over this end after a bounded number of blocks
// whatever the machine's speed.
bool renderBlock (StemPreviewPlayer& player, juce::AudioBuffer<float>& buffer, bool offline, float g1 = 1.0f, float g2 = 1.0f)
{
    buffer.clear();
    // In real time a block can come back silent because the read-ahead thread has not filled it
    // yet.
    const auto rendered = player.renderNextBlock (buffer, false, false, g1, g2, false, false, false, false);
    if (! offline && buffer.getMagnitude (0, 0, buffer.getNumSamples()) == 0.0f)
        juce::Thread::sleep (1);
    return rendered;
}

// At 1 ms of sleep per silent block, this bounds a wait to a few seconds on a machine of any
// speed.
constexpr int patienceBlocks = 5000;
} // namespace

TEST_F (PreviewFixture, NothingRendersBetweenReleaseAndPrepare)
{
    ASSERT_TRUE (player.loadPair (vocals, instrumental, error));
    player.play();
    render();
    // After release nothing plays, even though play was pressed just before.
    player.release();
    EXPECT_FALSE (player.isPlaying());

    // A host may go on calling the render after releasing, and the user may
    // press play meanwhile.
    player.play();
    juce::AudioBuffer<float> buffer (2, block);
    for (auto offline : { true, false })
    {
        player.setOfflineRendering (offline);
        buffer.clear();
        // Neither offline nor real-time rendering reads or sounds until the next prepare.
        EXPECT_FALSE (player.renderNextBlock (buffer, true, false, 1.0f, 1.0f, false, false, false, false));
        EXPECT_EQ (buffer.getMagnitude (0, block), 0.0f);
    }

    // Prepared again, at another rate and block size, it plays on.
    player.setOfflineRendering (true);
    // Two prepares in a row at different settings must leave the player ready for the last one.
    player.prepare (96000.0, 64);
    player.prepare (rate, block);
    const auto out = render();
    // Play was pressed at 874 while released, so after prepare the pair sounds: 0.25 + 0.5 at
    // sample 300.
    EXPECT_NEAR (out.getSample (0, 300), 0.75f, 1e-5f);
}

TEST_F (PreviewFixture, SeekBackRestartsAStreamThatHadEnded)
{
    for (auto offline : { true, false })
    {
        SCOPED_TRACE (offline ? "offline" : "real time");
        player.setOfflineRendering (offline);
        // Loading again resets both streams for the real-time pass.
        ASSERT_TRUE (player.loadPair (vocals, instrumental, error));
        player.play();

        // Past the end of the 0.5 s instrumental: only the vocals sound.
        juce::AudioBuffer<float> buffer (2, block);
        // In real time the position may lag while the read-ahead thread fills, so the loop waits
        // for 0.75 s instead of counting blocks.
        for (int i = 0; i < patienceBlocks && player.getPositionSeconds() < 0.75; ++i)
            renderBlock (player, buffer, offline);
        ASSERT_GE (player.getPositionSeconds(), 0.75);
        EXPECT_NEAR (buffer.getSample (0, block - 1), 0.25f, 1e-5f);
        ASSERT_TRUE (player.isPlaying());

        // 0.25 s is before the instrumental's end, so that stream must start again.
        player.seek (0.25);
        bool bothSound = false;
        for (int i = 0; i < patienceBlocks && ! bothSound; ++i)
        {
            renderBlock (player, buffer, offline);
            // 0.75 is only reached when both streams sound: 0.25 + 0.5.
            bothSound = std::abs (buffer.getSample (0, block - 1) - 0.75f) < 1e-5f;
        }
        EXPECT_TRUE (bothSound);
        // Below 0.5 s shows that the sound came from the seek and not from a second pass.
        EXPECT_LT (player.getPositionSeconds(), 0.5);
    }
}

TEST (StemPreviewPlayer, OfflineBounceEqualsTheStems)
{
    constexpr double stemRate = 48000.0;
    constexpr int blockSize = 480;
    TestAudio::TempFolder temp;
    const auto vocals = temp.folder.getChildFile ("vocals.wav");
    const auto instrumental = temp.folder.getChildFile ("instrumental.wav");
    // Vocals last 36,000 samples (0.75 s) and the instrumental 24,000 (0.5 s), both at the output
    // rate so nothing is resampled.
    ASSERT_TRUE (TestAudio::writeWav (vocals, stemRate, 2, 36000, [] (int ch, juce::int64 i)
                                      { return 0.3f * (float) std::sin (0.0123 * (double) i * (ch + 1)) + 0.1f * (float) std::sin (0.71 * (double) i); }));
    ASSERT_TRUE (TestAudio::writeWav (instrumental, stemRate, 2, 24000, [] (int ch, juce::int64 i)
                                      { return 0.2f * (float) std::sin (0.031 * (double) i + ch) - 0.05f; }));
    juce::AudioBuffer<float> v, in;
    double fileRate = 0.0;
    ASSERT_TRUE (TestAudio::readAll (vocals, v, fileRate));
    ASSERT_TRUE (TestAudio::readAll (instrumental, in, fileRate));

    // Loaded while offline, and loaded in real time and bounced offline.
    for (auto loadOffline : { true, false })
    {
        SCOPED_TRACE (loadOffline ? "loaded offline" : "loaded in real time");
        StemPreviewPlayer player;
        player.setOfflineRendering (loadOffline);
        player.prepare (stemRate, blockSize);
        juce::String error;
        ASSERT_TRUE (player.loadPair (vocals, instrumental, error)) << error;
        if (! loadOffline)
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            // Right after a real-time load the read-ahead thread has not filled anything yet, so
            // the first block is not rendered. The bounce that follows must still start from the
            // first sample.
            EXPECT_FALSE (player.renderNextBlock (buffer, false, false, 1.0f, 1.0f, false, false, false, false));
        }
        player.setOfflineRendering (true);
        player.play();

        // 38,400 samples, room for the 36,000 of the longer stream; at 480 per block that stream
        // ends after exactly 75 blocks.
        juce::AudioBuffer<float> bounce (2, 40 * blockSize * 2);
        bounce.clear();
        juce::AudioBuffer<float> buffer (2, blockSize);
        int written = 0;
        while (player.isPlaying() && written + blockSize <= bounce.getNumSamples())
        {
            ASSERT_TRUE (player.renderNextBlock (buffer, false, false, 1.0f, 1.0f, false, false, false, false));
            for (int ch = 0; ch < 2; ++ch)
                bounce.copyFrom (ch, written, buffer, ch, 0, blockSize);
            written += blockSize;
        }
        ASSERT_GE (written, v.getNumSamples());

        // Every sample equals the sum of the stems, except the fade-in at the
        // start and the fade-out over the last 4 ms of each stream.
        const auto ramp = (int) std::lround (0.004 * stemRate);
        const auto inRamp = [&] (int i)
        {
            // Skips the first 192 samples and the instrumental's last 192 (23,808 to 23,999). It
            // also skips everything from the vocals' last 192 (35,808) onward.
            return i < ramp || (i >= in.getNumSamples() - ramp && i < in.getNumSamples()) || i >= v.getNumSamples() - ramp;
        };
        int mismatches = 0, firstMismatch = -1;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < written; ++i)
            {
                if (inRamp (i))
                    continue;
                const auto expected = (i < v.getNumSamples() ? v.getSample (ch, i) : 0.0f) + (i < in.getNumSamples() ? in.getSample (ch, i) : 0.0f);
                // The comparison is exact because with gains of 1 and no resampling the output
                // must be the plain sum of the stems.
                if (bounce.getSample (ch, i) != expected)
                {
                    ++mismatches;
                    if (firstMismatch < 0)
                        firstMismatch = i;
                }
            }
        EXPECT_EQ (mismatches, 0) << "first at sample " << firstMismatch;
    }
}

TEST (StemPreviewPlayer, RealTimeReadsFilesOnlyOnTheReadAheadThread)
{
    TestAudio::TempFolder temp;
    const auto vocals = temp.folder.getChildFile ("vocals.wav");
    const auto instrumental = temp.folder.getChildFile ("instrumental.wav");
    ASSERT_TRUE (TestAudio::writeSine (vocals, 44100.0, 2, 3.0, 440.0));
    // One stem is mono at 96 kHz and the other stereo at 44.1 kHz, so both are converted to the 48
    // kHz output.
    ASSERT_TRUE (TestAudio::writeSine (instrumental, 96000.0, 1, 3.0, 220.0));

    const auto renderThread = juce::Thread::getCurrentThreadId();
    std::atomic<int> readsOnRenderThread { 0 };
    StemPreviewPlayer player (hrl::test::ObservedAudioReader::opener ([&]
                                                                      {
        // The render loop runs on this thread, so any read counted here was made by rendering.
        if (juce::Thread::getCurrentThreadId() == renderThread)
            ++readsOnRenderThread; }));
    player.prepare (48000.0, 512);
    juce::String error;
    ASSERT_TRUE (player.loadPair (vocals, instrumental, error)) << error;
    player.play();

    juce::AudioBuffer<float> buffer (2, 512);
    const auto playUntilSound = [&] (bool offline)
    {
        for (int i = 0; i < patienceBlocks; ++i)
        {
            renderBlock (player, buffer, offline);
            if (buffer.getMagnitude (0, 0, 512) > 0.3f)
                return true;
        }
        return false;
    };

    EXPECT_TRUE (playUntilSound (false));
    // After a seek the audio must be refilled, and still only by the read-ahead thread.
    player.seek (1.0);
    EXPECT_TRUE (playUntilSound (false));
    EXPECT_EQ (readsOnRenderThread.load(), 0);

    // Offline, the rendering thread reads itself, from the first block on;
    // back in real time it reads nothing again.
    player.setOfflineRendering (true);
    renderBlock (player, buffer, true);
    // The first offline block reads on the rendering thread and already sounds.
    EXPECT_GT (readsOnRenderThread.load(), 0);
    EXPECT_GT (buffer.getMagnitude (0, 0, 512), 0.3f);
    readsOnRenderThread = 0;
    player.setOfflineRendering (false);
    EXPECT_TRUE (playUntilSound (false));
    EXPECT_EQ (readsOnRenderThread.load(), 0);
}

TEST (StemPreviewPlayer, EveryChangeIsRamped)
{
    constexpr double outRate = 48000.0;
    // 64-sample blocks make each 192-sample ramp span three blocks, so a ramp carried across
    // blocks is tested too.
    constexpr int smallBlock = 64; // ramps span several blocks
    constexpr float amplitude = 0.4f;
    TestAudio::TempFolder temp;
    const auto a = temp.folder.getChildFile ("a.wav");
    const auto b = temp.folder.getChildFile ("b.wav");
    const auto c = temp.folder.getChildFile ("c.wav");
    // b and c end in mid-swing, so their ends must fade.
    ASSERT_TRUE (TestAudio::writeSine (a, outRate, 2, 2.0, 440.0, amplitude));
    // The lengths 1.5013 s and 0.7007 s end in mid-swing, so an end without a fade would jump.
    ASSERT_TRUE (TestAudio::writeSine (b, outRate, 2, 1.5013, 660.0, amplitude));
    ASSERT_TRUE (TestAudio::writeSine (c, outRate, 2, 0.7007, 550.0, amplitude));

    StemPreviewPlayer player;
    player.setOfflineRendering (true);
    player.prepare (outRate, smallBlock);
    juce::String error;
    ASSERT_TRUE (player.loadPair (a, b, error)) << error;
    player.play();

    struct Controls
    {
        float g1 = 1.0f, g2 = 1.0f;
        bool m1 = false, m2 = false, s1 = false, s2 = false;
    } controls;

    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, smallBlock);
    const auto renderBlocks = [&] (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            buffer.clear();
            player.renderNextBlock (buffer, false, false, controls.g1, controls.g2, controls.m1, controls.m2, controls.s1, controls.s2);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + smallBlock);
        }
    };
    const auto lastBlockSilent = [&]
    { return buffer.getMagnitude (0, 0, smallBlock) == 0.0f; };

    // Each change is followed by 20 blocks (1,280 samples), enough for its ramp to finish before
    // the next change.
    const std::function<void()> changes[] = {
        [&]
        { player.pause(); },
        [&]
        { player.play(); },
        [&]
        { controls.m1 = true; },
        [&]
        { controls.m1 = false; },
        [&]
        { controls.s2 = true; },
        [&]
        { controls.s2 = false; },
        [&]
        { controls.g1 = 2.0f; },
        [&]
        { controls.g1 = 0.5f; },
        [&]
        { controls.m2 = true; },
        [&]
        { controls.m2 = false; },
        [&]
        { player.seek (0.3217); },
        [&]
        { player.stop(); },
        [&]
        { player.play(); },
        [&]
        { ASSERT_TRUE (player.loadPair (c, b, error)); player.play(); }, // replaced while playing
        [&]
        { player.unload(); },
        [&]
        { ASSERT_TRUE (player.loadPair (a, b, error)); player.play(); },
    };

    renderBlocks (20);
    for (const auto& change : changes)
    {
        change();
        renderBlocks (20);
    }
    // After the last reload and play, a and b sound.
    EXPECT_TRUE (lastBlockSilent() == false);

    // Pausing, stopping and unloading end in silence.
    player.pause();
    renderBlocks (10);
    EXPECT_TRUE (lastBlockSilent());
    player.play();
    // Play followed at once by stop still ends in silence, with the position back at zero.
    player.stop();
    renderBlocks (10);
    EXPECT_TRUE (lastBlockSilent());
    player.play();
    renderBlocks (10);
    EXPECT_FALSE (lastBlockSilent());

    // The 1.5 s stream ends, then the 2 s one: both fade out at their ends.
    player.seek (1.45);
    while (player.isPlaying() && out.size() < (size_t) (10 * outRate))
        renderBlocks (1);
    EXPECT_FALSE (player.isPlaying());

    // A sine's own largest step, plus what two ramps of 4 ms may add.
    const auto twoPiOverRate = juce::MathConstants<double>::twoPi / outRate;
    // The steepest sine step comes from c at 550 Hz under gain 2 plus b at 660 Hz: 0.4 × 2π /
    // 48,000 × 1,760 ≈ 0.092.
    const auto sineStep = amplitude * twoPiOverRate * (2.0 * 550.0 + 660.0);
    // A full swing of 3 × 0.4 (first stream at gain 2 plus the second) ramped over 192 samples,
    // for two ramps at once: 2 × 1.2 / 192 = 0.0125.
    const auto rampStep = 2.0 * (2.0 * amplitude + amplitude) / (0.004 * outRate);
    float largest = 0.0f;
    size_t where = 0;
    for (size_t i = 1; i < out.size(); ++i)
        if (std::abs (out[i] - out[i - 1]) > largest)
        {
            largest = std::abs (out[i] - out[i - 1]);
            where = i;
        }
    EXPECT_LE (largest, sineStep + rampStep) << "at sample " << where;
}

TEST (StemPreviewPlayerStress, ReloadPlaySeekAndReleaseWhileRendering)
{
    TestAudio::TempFolder temp;
    const auto a = temp.folder.getChildFile ("a.wav");
    const auto b = temp.folder.getChildFile ("b.wav");
    const auto c = temp.folder.getChildFile ("c.wav");
    ASSERT_TRUE (TestAudio::writeConstant (a, 48000.0, 14400, 0.25f, 0.125f));
    // The three files differ in rate and channel count, so a load can change both while a block
    // renders.
    ASSERT_TRUE (TestAudio::writeSine (b, 44100.0, 1, 0.2, 300.0));
    ASSERT_TRUE (TestAudio::writeSine (c, 96000.0, 2, 0.25, 500.0));
    const juce::File files[] = { a, b, c };

    StemPreviewPlayer player;
    player.prepare (48000.0, 512);

    // The host's audio thread: blocks of every accepted size, switching
    // between real-time and offline rendering as a host's bounce does.
    std::atomic<bool> done { false };
    std::atomic<int> badSamples { 0 };
    std::atomic<int> blocksRendered { 0 };
    std::thread audio ([&]
                       {
        // Block sizes run from the smallest prepare allows up to 8,192.
        const int sizes[] = { 64, 512, 1000, 4096, 8192 };
        std::vector<std::unique_ptr<juce::AudioBuffer<float>>> buffers;
        for (auto size : sizes)
            buffers.push_back (std::make_unique<juce::AudioBuffer<float>> (2, size));
        for (int k = 0; ! done.load(); ++k)
        {
            auto& buffer = *buffers[(size_t) k % buffers.size()];
            buffer.clear();
            // Mutes and solos change on different periods, so many combinations occur.
            player.renderNextBlock (buffer, true, false, 1.5f, 0.5f, k % 11 == 0, false, k % 13 == 0, k % 17 == 0);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    if (! (std::abs (buffer.getSample (ch, i)) <= 4.0f))
                        ++badSamples;
            // Switches rendering mode every 97 blocks: offline at even multiples of 97, real time
            // at odd ones.
            if (k % 97 == 0)
                player.setOfflineRendering (k % 194 == 0);
            ++blocksRendered;
            std::this_thread::yield();
        } });

    // The message thread (and the host's prepare/release), in a fixed
    // pseudo-random order.
    juce::Random random (20261213);
    juce::String error;
    for (int iteration = 0; iteration < 2500; ++iteration)
    {
        switch (random.nextInt (10))
        {
            case 0:
                player.loadPair (files[random.nextInt (3)], files[random.nextInt (3)], error);
                break;
            case 1:
                player.loadSingle (files[random.nextInt (3)], error);
                break;
            case 2:
                player.unload();
                break;
            case 3:
                player.play();
                break;
            case 4:
                player.pause();
                break;
            case 5:
                player.stop();
                break;
            case 6:
                // Seeks fall between −0.05 and 0.35 s, so some are below zero and some are past
                // the end of the shorter files.
                player.seek (random.nextDouble() * 0.4 - 0.05);
                break;
            case 7:
                player.release();
                break;
            case 8:
                // Block sizes of 64 to 1,024 (64 shifted by 0 to 4).
                player.prepare (random.nextBool() ? 44100.0 : (random.nextBool() ? 48000.0 : 96000.0), 64 << random.nextInt (5));
                break;
            default:
                player.getPositionSeconds();
                player.getPlaybackCount();
                player.getFirstFile();
                player.play();
                break;
        }
        if (iteration % 50 == 0)
            std::this_thread::yield();
    }
    done = true;
    audio.join();
    EXPECT_EQ (badSamples.load(), 0);
    EXPECT_GT (blocksRendered.load(), 0);

    // Whatever happened, the player still plays.
    player.setOfflineRendering (true);
    player.prepare (48000.0, 512);
    ASSERT_TRUE (player.loadSingle (a, error)) << error;
    player.play();
    juce::AudioBuffer<float> buffer (2, 512);
    ASSERT_TRUE (player.renderNextBlock (buffer, false, false, 1.0f, 1.0f, false, false, false, false));
    // Sample 400 lies past the fade-in, so the left channel of a reads its full 0.25.
    EXPECT_NEAR (buffer.getSample (0, 400), 0.25f, 1e-5f);
}
