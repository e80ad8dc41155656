/*
 * Tests the stem timeline validator in two ways: through files on disk, and through timelines
 * built in memory. Helpers write short WAV files and a silent MP3 into a temporary folder for each
 * test. Two wrappers return the pass flag, the failure text and the report of each validator call
 * together. Table-driven cases check which failure text wins when the source, vocals and
 * instrumental disagree. They also check that a compressed source may differ from the stems in
 * length but never in rate, how rates are compared and printed, and which file extensions count as
 * compressed.
 */
#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "engine/StemTimelineValidator.h"

#include <limits>

namespace
{
using hrl::StemTimelineValidator;
using Timeline = StemTimelineValidator::AudioTimeline;

// Tests compare these texts exactly, so any change to the validator's wording must be copied here.
const juce::String wavUnreadable = "Stem timeline validation failed because a generated WAV could not be opened.";
const juce::String stemsDisagree = "Stem timeline validation failed: vocals and instrumental do not have the same sample rate and sample count.";
const juce::String rateMismatch = "Stem timeline validation failed: generated stems do not match the original track sample rate.";
const juce::String lengthMismatch = "Stem timeline validation failed: generated stems do not match the decoded original track timeline.";

// Gives each test its own empty folder and deletes it, with its contents, when the test ends, even
// when an ASSERT leaves the test early.
struct TempFolder
{
    // getNonexistentChildFile picks a name not yet used in the temp directory, so leftover folders
    // from earlier runs are never reused.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("hrl-stem-timeline", "", false);

    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
};

/** Writes a quiet stereo 16-bit WAV of the given rate and length. */
juce::File writeWav (const juce::File& file, double sampleRate, int numSamples)
{
    // Deleting first makes the new stream start from an empty file instead of being positioned
    // after old contents.
    file.deleteFile();
    juce::AudioBuffer<float> buffer (2, numSamples);
    buffer.clear();
    // Only channel 0 gets a tone, and channel 1 stays silent from clear(). The shown tests only
    // rely on the rate and length of these files.
    for (int i = 0; i < numSamples; ++i)
        buffer.setSample (0, i, 0.1f * (float) std::sin (i * 0.05));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 16, {}, 0));
    // EXPECT is used rather than ASSERT because ASSERT cannot be used in a function that returns a
    // value. On failure the test is marked failed, and the file is returned unwritten.
    EXPECT_NE (writer, nullptr);
    if (writer == nullptr)
        return file;
    // Ownership is handed over only after the null check, so when no writer is created the
    // unique_ptr still frees the stream. Destroying the writer at return finishes the file.
    stream.release(); // the writer owns it now
    writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
    return file;
}

/** Writes an MPEG-1 Layer III stream of silent frames (44.1 kHz, 128 kbps,
        mono): a valid header, all-zero side information and main data, which
        any decoder reads as silence. No encoder is needed. */
juce::File writeSilentMp3 (const juce::File& file, int numFrames)
{
    // Integer division turns 417.96 into 417 bytes per frame.
    constexpr int frameBytes = 417; // 144 * 128000 / 44100, no padding
    // Passing true zero-fills the block, so every byte after the four header bytes of each frame
    // is zero.
    juce::MemoryBlock data ((size_t) (frameBytes * numFrames), true);
    auto* bytes = static_cast<juce::uint8*> (data.getData());

    for (int f = 0; f < numFrames; ++f)
    {
        // Frames follow each other with no gap, so frame f starts at f * 417, and frame 2 starts
        // at byte 834.
        auto* frame = bytes + f * frameBytes;
        frame[0] = 0xff;
        frame[1] = 0xfb; // MPEG-1, Layer III, no CRC
        frame[2] = 0x90; // 128 kbps, 44,100 Hz, no padding
        frame[3] = 0xc0; // mono
    }

    file.replaceWithData (data.getData(), data.getSize());
    return file;
}

// Holds everything one validator call produces, so a case can check all three outputs.
struct Outcome
{
    bool passed;
    juce::String failure;
    juce::String report;
};

// Runs the file-based validator, which opens the three files itself.
Outcome validate (const juce::File& source, const juce::File& vocals, const juce::File& instrumental)
{
    // Stale texts show that each call sets both.
    juce::String failure = "stale failure", report = "stale report";
    const auto passed = StemTimelineValidator::validateStemTimeline (source, vocals, instrumental, failure, report);
    return { passed, failure, report };
}

// Runs the rules on timelines that are already read, with the compressed flag given directly, so
// rate and length rules can be tested without any files.
Outcome evaluate (const Timeline& source, bool compressed, const Timeline& vocals, const Timeline& instrumental)
{
    juce::String failure = "stale failure", report = "stale report";
    const auto passed = StemTimelineValidator::evaluateTimeline (source, compressed, vocals, instrumental, failure, report);
    return { passed, failure, report };
}
} // namespace

// The expected order of checks can be read from the table. An unreadable stem fails first. Stems
// that disagree fail next, even when the source is missing. A source rate mismatch comes before a
// length mismatch. A source that cannot be opened does not fail; it gives the pair-only report.
TEST (StemTimelineFiles, TheTimelineCases)
{
    TempFolder temp;
    const auto dir = temp.folder;
    const auto vocals = writeWav (dir.getChildFile ("vocals.wav"), 44100, 4410);
    const auto instrumental = writeWav (dir.getChildFile ("instrumental.wav"), 44100, 4410);
    const auto instrumental48k = writeWav (dir.getChildFile ("instrumental48k.wav"), 48000, 4410);
    const auto instrumentalShort = writeWav (dir.getChildFile ("instrumentalShort.wav"), 44100, 4409);
    const auto sourceSame = writeWav (dir.getChildFile ("same.wav"), 44100, 4410);
    const auto sourceLonger = writeWav (dir.getChildFile ("longer.wav"), 44100, 4411);
    const auto source48k = writeWav (dir.getChildFile ("source48k.wav"), 48000, 4410);
    const auto notAudio = dir.getChildFile ("notes.txt");
    notAudio.replaceWithText (juce::String::repeatedString ("not audio ", 1000));
    const auto brokenWav = dir.getChildFile ("broken.wav");
    brokenWav.replaceWithText (juce::String::repeatedString ("RIFF garbage ", 1000));
    const auto missing = dir.getChildFile ("missing.wav");

    // The expected report when no source timeline is read: only the shared stem length and rate
    // appear.
    const juce::String pairOnly = "STEM_TIMELINE|PASS|stem_pair_only|stem_samples=4410|sample_rate=44100.000";

    struct Case
    {
        const char* name;
        juce::File source, vocals, instrumental;
        bool passed;
        juce::String failure, report;
    };

    // A source one sample longer fails as a length mismatch, because a WAV source is not
    // compressed.
    const Case cases[] = {
        { "matching WAV source", sourceSame, vocals, instrumental, true, {}, "STEM_TIMELINE|PASS|source_samples=4410|stem_samples=4410|sample_delta=0|compressed_codec_padding=0|sample_rate=44100.000" },
        { "WAV source one sample longer", sourceLonger, vocals, instrumental, false, lengthMismatch, {} },
        { "source at 48 kHz", source48k, vocals, instrumental, false, rateMismatch, {} },
        { "stems at different rates", sourceSame, vocals, instrumental48k, false, stemsDisagree, {} },
        { "stems at different rates, no source", missing, vocals, instrumental48k, false, stemsDisagree, {} },
        { "stems of different lengths", sourceSame, vocals, instrumentalShort, false, stemsDisagree, {} },
        { "vocals missing", sourceSame, missing, instrumental, false, wavUnreadable, {} },
        { "instrumental not audio", sourceSame, vocals, brokenWav, false, wavUnreadable, {} },
        { "source in no basic format", notAudio, vocals, instrumental, true, {}, pairOnly },
        { "source corrupt", brokenWav, vocals, instrumental, true, {}, pairOnly },
        { "source missing", missing, vocals, instrumental, true, {}, pairOnly },
    };

    // Streaming c.name after each check labels which row failed, since one test runs every case.
    for (const auto& c : cases)
    {
        const auto outcome = validate (c.source, c.vocals, c.instrumental);
        EXPECT_EQ (outcome.passed, c.passed) << c.name;
        EXPECT_EQ (outcome.failure, c.failure) << c.name;
        EXPECT_EQ (outcome.report, c.report) << c.name;
    }
}

TEST (StemTimelineFiles, Mp3SourcePaddingPassesInAnyLetterCase)
{
    TempFolder temp;
    // 40 frames of 417 bytes each. The decoded length depends on the decoder, so the test reads it
    // back instead of assuming a number.
    const auto mp3 = writeSilentMp3 (temp.folder.getChildFile ("song.mp3"), 40);
    const auto source = StemTimelineValidator::readTimeline (mp3);

    // Skipping, rather than failing, keeps builds without MP3 support green, because nothing after
    // this line can run without a decoded source.
    if (! source.opened)
        GTEST_SKIP() << "this framework build cannot decode MP3";

    ASSERT_EQ (source.sampleRate, 44100.0);
    ASSERT_GT (source.lengthInSamples, 1);

    // Stems one sample shorter than the decoded MP3. If decoding gives N samples, the stems have N
    // - 1 and the report shows sample_delta=-1.
    const auto stemLength = (int) source.lengthInSamples - 1;
    const auto vocals = writeWav (temp.folder.getChildFile ("vocals.wav"), 44100, stemLength);
    const auto instrumental = writeWav (temp.folder.getChildFile ("instrumental.wav"), 44100, stemLength);

    // A copy with an upper-case extension checks that compressed detection ignores letter case.
    const auto capitals = temp.folder.getChildFile ("SONG.MP3");
    ASSERT_TRUE (mp3.copyFileTo (capitals));

    const auto expected = "STEM_TIMELINE|PASS|source_samples=" + juce::String (source.lengthInSamples)
                          + "|stem_samples=" + juce::String (stemLength)
                          + "|sample_delta=-1|compressed_codec_padding=1|sample_rate=44100.000";

    for (const auto& file : { mp3, capitals })
    {
        const auto outcome = validate (file, vocals, instrumental);
        EXPECT_TRUE (outcome.passed) << file.getFileName() << ": " << outcome.failure;
        EXPECT_EQ (outcome.report, expected) << file.getFileName();
        EXPECT_TRUE (outcome.failure.isEmpty());
    }

    // The same one-sample difference from an uncompressed source fails.
    const auto wavSource = writeWav (temp.folder.getChildFile ("song.wav"), 44100, (int) source.lengthInSamples);
    // A WAV source of the same N samples against the same N - 1 stems must fail, so the pass above
    // comes from the compressed rule alone.
    EXPECT_EQ (validate (wavSource, vocals, instrumental).failure, lengthMismatch);

    // Padding excuses the length only, never the rate.
    const auto vocals48k = writeWav (temp.folder.getChildFile ("vocals48k.wav"), 48000, stemLength);
    const auto instrumental48k = writeWav (temp.folder.getChildFile ("instrumental48k.wav"), 48000, stemLength);
    // 48 kHz stems against the 44.1 kHz MP3 still fail on rate, even though the length difference
    // would be excused.
    EXPECT_EQ (validate (mp3, vocals48k, instrumental48k).failure, rateMismatch);
}

TEST (StemTimelineRates, HalfHertzToleranceAndThreeDecimals)
{
    // Three values fill the timeline in order: opened flag, sample rate, length in samples.
    const Timeline stems44k { true, 44100.0, 4410 };

    struct Case
    {
        const char* name;
        Timeline source;
        Timeline vocals, instrumental;
        bool passed;
        juce::String failure;
        juce::String rateText;
    };

    // In the passing rows the printed rate is the vocals rate. A 44100.4 Hz source with 44100 Hz
    // stems prints 44100.000, and 44100.4 Hz vocals print 44100.400. An empty {} source takes the
    // pair-only path.
    const Case cases[] = {
        { "source 44,100.4 Hz", { true, 44100.4, 4410 }, stems44k, stems44k, true, {}, "44100.000" },
        { "source 44,099.6 Hz", { true, 44099.6, 4410 }, stems44k, stems44k, true, {}, "44100.000" },
        { "source 44,100.5 Hz", { true, 44100.5, 4410 }, stems44k, stems44k, false, rateMismatch, {} },
        { "source 48,000 Hz", { true, 48000.0, 4410 }, stems44k, stems44k, false, rateMismatch, {} },
        { "stems 44,100.4 and 44,100 Hz", { true, 44100.0, 4410 }, { true, 44100.4, 4410 }, stems44k, true, {}, "44100.400" },
        { "stems 44,100 and 44,100.5 Hz", { true, 44100.0, 4410 }, stems44k, { true, 44100.5, 4410 }, false, stemsDisagree, {} },
        { "fractional stems, no source", {}, { true, 22050.25, 4410 }, { true, 22050.25, 4410 }, true, {}, "22050.250" },
    };

    for (const auto& c : cases)
    {
        const auto outcome = evaluate (c.source, false, c.vocals, c.instrumental);
        EXPECT_EQ (outcome.passed, c.passed) << c.name;
        EXPECT_EQ (outcome.failure, c.failure) << c.name;

        // Failing cases must leave the report empty, even though the wrapper starts it as a stale
        // text.
        if (c.passed)
            EXPECT_TRUE (outcome.report.endsWith ("|sample_rate=" + c.rateText)) << c.name << ": " << outcome.report;
        else
            EXPECT_TRUE (outcome.report.isEmpty()) << c.name;
    }

    // A longer stem than a compressed source gives a positive delta.
    EXPECT_EQ (evaluate ({ true, 44100.0, 1000 }, true, { true, 44100.0, 2152 }, { true, 44100.0, 2152 }).report,
               "STEM_TIMELINE|PASS|source_samples=1000|stem_samples=2152|sample_delta=1152|compressed_codec_padding=1|sample_rate=44100.000");

    // Formatting rounds to three decimals: 44100.0004 becomes 44100.000, 96000.1239 becomes
    // 96000.124, and 8000.05 gains a trailing zero.
    EXPECT_EQ (StemTimelineValidator::formatSampleRate (44100.0), "44100.000");
    EXPECT_EQ (StemTimelineValidator::formatSampleRate (44100.0004), "44100.000");
    EXPECT_EQ (StemTimelineValidator::formatSampleRate (96000.1239), "96000.124");
    EXPECT_EQ (StemTimelineValidator::formatSampleRate (8000.05), "8000.050");
}

TEST (StemTimelineRates, RatesNoFileCanPlayCountAsUnreadableStems)
{
    // A header is data: AIFF keeps its rate as an 80-bit float, so stems can
    // report NaN, infinities or absurd rates, and both stems may agree on it.
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    // Each of these rates fails as unreadable stems, even though both stems agree and no source is
    // given.
    for (const double rate : { nan, inf, -inf, -44100.0, 0.0 })
    {
        const Timeline stems { true, rate, 4410 };
        const auto outcome = evaluate ({}, false, stems, stems);
        EXPECT_FALSE (outcome.passed) << rate;
        EXPECT_EQ (outcome.failure, wavUnreadable) << rate;
    }

    // The text itself never overflows, whatever it is given.
    EXPECT_EQ (StemTimelineValidator::formatSampleRate (nan), "nan");
    EXPECT_EQ (StemTimelineValidator::formatSampleRate (-44100.5), "-44100.500");
    EXPECT_TRUE (StemTimelineValidator::formatSampleRate (1.0e300).endsWith (".000"));
    EXPECT_TRUE (StemTimelineValidator::formatSampleRate (-inf).startsWith ("-"));
}

TEST (StemTimelineRates, CompressedSourceExtensions)
{
    // Only the last extension counts, in any letter case: my song.v2.mp3 is compressed but
    // a.mp3.wav is not.
    for (const auto* name : { "a.mp3", "a.MP3", "a.Ogg", "a.m4a", "a.AAC", "my song.v2.mp3" })
        EXPECT_TRUE (StemTimelineValidator::isCompressedSource (juce::File ("/tmp").getChildFile (name))) << name;

    // A bare name mp3 has no extension, so it is not compressed. mp4 is not in the list, although
    // m4a is.
    for (const auto* name : { "a.wav", "a.flac", "a.aiff", "a.mp3.wav", "mp3", "a.mp4" })
        EXPECT_FALSE (StemTimelineValidator::isCompressedSource (juce::File ("/tmp").getChildFile (name))) << name;
}
