#include <gtest/gtest.h>

#include "plugin/StemPreviewPlayer.h"
#include "tests/TestAudio.h"

using hrl::StemPreviewPlayer;
using hrl::test::TestAudio;

namespace
{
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
        ASSERT_TRUE (TestAudio::writeConstant (vocals, rate, (juce::int64) rate, 0.25f, 0.125f));
        ASSERT_TRUE (TestAudio::writeConstant (instrumental, rate, (juce::int64) rate / 2, 0.5f, 0.75f));
        player.setOfflineRendering (true);
        player.prepare (rate, block);
    }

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
        const auto out = render (2, 2.0f, 0.5f, c.firstMute, c.secondMute, c.firstSolo, c.secondSolo);
        const auto expectedLeft = (c.firstSounds ? 0.25f * 2.0f : 0.0f) + (c.secondSounds ? 0.5f * 0.5f : 0.0f);
        const auto expectedRight = (c.firstSounds ? 0.125f * 2.0f : 0.0f) + (c.secondSounds ? 0.75f * 0.5f : 0.0f);
        EXPECT_NEAR (out.getSample (0, 100), expectedLeft, 1e-5f);
        EXPECT_NEAR (out.getSample (1, 100), expectedRight, 1e-5f);
    }
}

TEST_F (PreviewFixture, PairPlaysUntilBothStreamsEndAndRestartsFromZero)
{
    ASSERT_TRUE (player.loadPair (vocals, instrumental, error));
    EXPECT_TRUE (error.isEmpty());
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

    player.play();
    EXPECT_TRUE (player.isPlaying());
    EXPECT_NEAR (player.getPositionSeconds(), 0.0, 1e-9);
    const auto out = render();
    EXPECT_NEAR (out.getSample (0, 10), 0.75f, 1e-5f);
}

TEST_F (PreviewFixture, SeekClampsAndKeepsPlayingState)
{
    player.seek (0.3); // not loaded: nothing happens
    EXPECT_EQ (player.getPositionSeconds(), 0.0);

    ASSERT_TRUE (player.loadPair (vocals, instrumental, error));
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
    player.stop();
    EXPECT_NEAR (player.getPositionSeconds(), 0.0, 1e-9);
}

TEST (StemPreviewPlayer, PrepareClampsRateBlockAndScratch)
{
    StemPreviewPlayer player;
    EXPECT_EQ (player.getSampleRate(), 44100.0);
    EXPECT_EQ (player.getBlockSize(), 512);

    player.prepare (0.0, 32);
    EXPECT_EQ (player.getSampleRate(), 44100.0);
    EXPECT_EQ (player.getBlockSize(), 64);
    EXPECT_EQ (player.getScratchCapacity(), 8192);

    player.prepare (96000.0, 4096);
    EXPECT_EQ (player.getSampleRate(), 96000.0);
    EXPECT_EQ (player.getScratchCapacity(), 16384);
}

TEST_F (PreviewFixture, BlockLongerThanScratchIsSilentAndNothingRendersWhenStopped)
{
    ASSERT_TRUE (player.loadPair (vocals, instrumental, error));
    juce::AudioBuffer<float> buffer (2, 8193);
    buffer.clear();
    EXPECT_FALSE (player.renderNextBlock (buffer, false, false, 1.0f, 1.0f, false, false, false, false)); // not playing

    player.play();
    EXPECT_FALSE (player.renderNextBlock (buffer, false, false, 1.0f, 1.0f, false, false, false, false));
    EXPECT_EQ (buffer.getMagnitude (0, buffer.getNumSamples()), 0.0f);

    juce::AudioBuffer<float> ok (2, 8192);
    EXPECT_TRUE (player.renderNextBlock (ok, false, false, 1.0f, 1.0f, false, false, false, false));
    EXPECT_FALSE (player.renderNextBlock (ok, false, true, 1.0f, 1.0f, false, false, false, false)); // host must play but does not
}

TEST_F (PreviewFixture, MonoOutputHearsFirstChannelOfEachFile)
{
    ASSERT_TRUE (player.loadPair (vocals, instrumental, error));
    player.play();
    const auto out = render (1);
    EXPECT_NEAR (out.getSample (0, 200), 0.25f + 0.5f, 1e-5f);
}

TEST (StemPreviewPlayer, HighRateStemKeepsItsPitch)
{
    TestAudio::TempFolder temp;
    const auto file = temp.folder.getChildFile ("clone96k.wav");
    ASSERT_TRUE (TestAudio::writeSine (file, 96000.0, 2, 1.0, 1000.0));

    StemPreviewPlayer player;
    player.setOfflineRendering (true);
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
    ASSERT_TRUE (TestAudio::writeConstant (empty, rate, 0, 0.0f, 0.0f));

    struct Case
    {
        bool pair;
        juce::File first, second;
        const char* text;
    };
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
        EXPECT_TRUE (player.isLoaded());
        EXPECT_TRUE (player.isPlaying());
        EXPECT_EQ (player.getFirstFile(), vocals);
        EXPECT_EQ (player.getSecondFile(), instrumental);
    }

    player.unload();
    EXPECT_FALSE (player.isLoaded());
    EXPECT_FALSE (player.isPlaying());
    EXPECT_EQ (player.getDurationSeconds(), 0.0);
    EXPECT_EQ (player.getFirstFile(), juce::File());
}

TEST_F (PreviewFixture, PlaybackCountHoldsOnlyAudioHeardSinceTheLoad)
{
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
    render (2, 1.0f, 1.0f, true);
    render (2, 0.0f);
    EXPECT_NEAR (played(), 20 * blockSeconds, 1e-4);
    while (player.isPlaying())
        render();
    // The replayed ten blocks count twice; the two silent ones not at all.
    const auto atEnd = played();
    EXPECT_NEAR (atEnd, 20 * blockSeconds + (1.0 - 12 * blockSeconds), blockSeconds);
    player.play();
    render();
    EXPECT_NEAR (played(), atEnd + blockSeconds, 1e-4);

    // Every load and unload starts a new count with a new serial.
    ASSERT_TRUE (player.loadSingle (vocals, error));
    EXPECT_NE (player.getPlaybackCount().loadSerial, firstLoad);
    EXPECT_EQ (played(), 0.0);
    const auto secondLoad = player.getPlaybackCount().loadSerial;
    player.unload();
    EXPECT_NE (player.getPlaybackCount().loadSerial, secondLoad);
    EXPECT_EQ (played(), 0.0);
}
