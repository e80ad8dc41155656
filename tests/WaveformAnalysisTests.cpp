/*
 * Tests WaveformAnalysis at three levels. The first covers the pure helpers that size columns,
 * weight frequencies into four bands, smooth series and normalise them. The second runs full
 * analyses of synthetic WAV files written into a per-test temporary folder. The third covers the
 * command-line tool that prints column data and draws a PNG. File tests use a fixture whose SetUp
 * registers the audio formats that computeWaveform is given and whose TearDown deletes the folder;
 * band content is judged through middleShares. Failure and cancellation cases check both the error
 * text and that the output is cleared.
 */
#include "analysis/WaveformAnalysis.h"
#include "platform/AudioFormatRegistry.h"
#include "tests/ProcessTestUtils.h"
#include "tests/ScriptedAudioReader.h"
#include "tests/SyntheticAudio.h"

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <array>

using hrl::WaveformAnalysis;
using hrl::WaveformData;

namespace
{
class WaveformAnalysisFiles : public ::testing::Test
{
protected:
    // getNonexistentChildFile gives each test its own fresh folder, so the fixed file names used
    // below cannot meet files from another test. The formats are registered here because analyse
    // passes them to computeWaveform.
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("hrl_waveform_tests", "", false);
        ASSERT_TRUE (folder.createDirectory());
        hrl::AudioFormatRegistry::registerFormats (formats);
    }

    void TearDown() override { folder.deleteRecursively(); }

    // A failed write is recorded without stopping the test, and it then also shows up as a failed
    // analysis.
    juce::File writeWav (const juce::String& name, const juce::AudioBuffer<float>& audio, double sampleRate)
    {
        auto file = folder.getChildFile (name);
        EXPECT_TRUE (hrl::synthetic::writeWav (file, audio, sampleRate));
        return file;
    }

    // The cancel callback never fires. Success with an empty error is expected, and on failure the
    // error text goes into the assertion message.
    WaveformData analyse (const juce::File& file)
    {
        WaveformData data;
        juce::String error;
        EXPECT_TRUE (WaveformAnalysis::computeWaveform (formats, file, data, error, []
                                                        { return false; }))
            << error;
        EXPECT_TRUE (error.isEmpty());
        return data;
    }

    // Mean band shares over the middle half of the columns, away from the
    // start where the ring is still filling.
    static std::array<double, 4> middleShares (const WaveformData& data)
    {
        std::array<double, 4> sums {};
        const auto n = data.getNumColumns();
        // For 700 columns this covers indices 175 to 524, exactly 350 = n / 2 columns, which is
        // the divisor used below.
        for (int i = n / 4; i < 3 * n / 4; ++i)
        {
            sums[0] += data.lowBand[(size_t) i];
            sums[1] += data.lowMidBand[(size_t) i];
            sums[2] += data.highMidBand[(size_t) i];
            sums[3] += data.highBand[(size_t) i];
        }
        for (auto& s : sums)
            s /= (n / 2);
        return sums;
    }

    juce::File folder;
    juce::AudioFormatManager formats;
};
} // namespace

TEST (WaveformAnalysisColumns, CountsAndCentres)
{
    // The expected counts fit one column per 1100 samples, truncated, then clamped to 700..1600.
    // 441000 gives 400 and is raised, 1100000 gives 1000, and 7938000 gives 7216 and is capped.
    // Zero and one-sample lengths still get the minimum.
    const std::pair<juce::int64, int> counts[] = {
        { 7938000, 1600 }, // 3 minutes at 44.1 kHz
        { 441000, 700 }, // 10 seconds: 400 raised to 700
        { 1100000, 1000 },
        { 1, 700 },
        { 0, 700 },
        { 100000000, 1600 },
    };
    for (const auto& [length, columns] : counts)
        EXPECT_EQ (WaveformAnalysis::getColumnCount (length), columns) << length;

    // A centre is (column + 0.5) × length / columns, rounded. With a one-sample file the expected
    // value is 1 even for column 0, where the rounding alone gives 0. The last column of the
    // three-minute file is 1599.5 × 4961.25 = 7935519.4, which becomes 7935519.
    EXPECT_EQ (WaveformAnalysis::getColumnCentre (0, 700, 1), 1);
    EXPECT_EQ (WaveformAnalysis::getColumnCentre (699, 700, 1), 1);
    EXPECT_EQ (WaveformAnalysis::getColumnCentre (0, 1600, 7938000), 2481); // 0.5 * 4961.25, rounded
    EXPECT_EQ (WaveformAnalysis::getColumnCentre (1599, 1600, 7938000), 7935519);
}

TEST (WaveformAnalysisBands, CrossoversSplitPowerEvenly)
{
    struct Case
    {
        double frequency;
        double low, lowMid, highMid, high;
    };
    // The crossovers sit at 250, 1900 and 5100 Hz, where the power splits 0.5 : 0.5 between
    // neighbours. Between crossovers a frequency falls fully into one band, and a 5 Hz component
    // gets no weight in any band.
    const Case cases[] = {
        { 5.0, 0, 0, 0, 0 },
        { 100.0, 1, 0, 0, 0 },
        { 250.0, 0.5, 0.5, 0, 0 },
        { 1000.0, 0, 1, 0, 0 },
        { 1900.0, 0, 0.5, 0.5, 0 },
        { 3000.0, 0, 0, 1, 0 },
        { 5100.0, 0, 0, 0.5, 0.5 },
        { 12000.0, 0, 0, 0, 1 },
    };

    for (const auto& c : cases)
    {
        double w[4];
        WaveformAnalysis::getBandWeights (c.frequency, w);
        EXPECT_NEAR (w[0], c.low, 1e-12) << c.frequency;
        EXPECT_NEAR (w[1], c.lowMid, 1e-12) << c.frequency;
        EXPECT_NEAR (w[2], c.highMid, 1e-12) << c.frequency;
        EXPECT_NEAR (w[3], c.high, 1e-12) << c.frequency;
    }
}

TEST (WaveformAnalysisSmoothing, ForwardThenBlendedBackwardPass)
{
    std::vector<float> series { 0.0f, 1.0f, 0.0f };
    WaveformAnalysis::smoothInPlace (series, 0.5f);
    // forward: 0, 0.5, 0.25; backward from 0.25: b = 0.375 -> 0.7*0.5 + 0.3*0.375,
    // then b = 0.1875 -> 0.7*0 + 0.3*0.1875
    EXPECT_FLOAT_EQ (series[0], 0.05625f);
    EXPECT_FLOAT_EQ (series[1], 0.4625f);
    EXPECT_FLOAT_EQ (series[2], 0.25f);

    // A constant series is unchanged by both passes, and a single value has nothing to blend with,
    // so both come back as they were.
    std::vector<float> flat (10, 0.3f);
    WaveformAnalysis::smoothInPlace (flat, 0.78f);
    for (auto v : flat)
        EXPECT_FLOAT_EQ (v, 0.3f);

    std::vector<float> single { 0.7f };
    WaveformAnalysis::smoothInPlace (single, 0.5f);
    EXPECT_FLOAT_EQ (single[0], 0.7f);
}

TEST (WaveformAnalysisPostProcess, NormalisesAmplitudeAndBandShares)
{
    // 1001 columns make the percentile index a whole number, round (1000 × 0.992) = 992, so the
    // reference is exactly the stored value 0.992.
    WaveformData data;
    data.resize (1001);
    for (int i = 0; i <= 1000; ++i)
    {
        data.amplitude[(size_t) i] = i / 1000.0f;
        data.lowBand[(size_t) i] = 3.0f;
        data.lowMidBand[(size_t) i] = 1.0f;
    }

    auto unsmoothed = data.amplitude;
    WaveformAnalysis::postProcess (data);

    // Reference = sorted[round (1000 * 0.992)] = 0.992: the shares before
    // smoothing would be pow (a / 0.992, 0.82), clamped at 1.
    std::vector<float> expected;
    for (auto a : unsmoothed)
        expected.push_back (juce::jlimit (0.0f, 1.0f, (float) std::pow (a / 0.992f, 0.82f)));
    WaveformAnalysis::smoothInPlace (expected, 0.78f);
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR (data.amplitude[i], expected[i], 1e-6) << i;

    // Bands become shares of their per-column sum: 3 and 1 give 0.75 and 0.25, and a band that was
    // zero stays zero.
    for (int i = 0; i <= 1000; ++i)
    {
        ASSERT_NEAR (data.lowBand[(size_t) i], 0.75f, 1e-6);
        ASSERT_NEAR (data.lowMidBand[(size_t) i], 0.25f, 1e-6);
        ASSERT_EQ (data.highMidBand[(size_t) i], 0.0f);
    }
}

TEST_F (WaveformAnalysisFiles, SinesAtCrossoversSplitEvenly)
{
    // Each sine sits exactly on an FFT bin (rate chosen so), so its window
    // leakage is symmetric around the crossover and the two bands must match.
    struct Case
    {
        double frequency, sampleRate;
        int first, second; // band indices that share the power
    };
    const Case cases[] = {
        { 250.0, 32000.0, 0, 1 },
        { 1900.0, 30400.0, 1, 2 },
        { 5100.0, 40800.0, 2, 3 },
    };

    for (const auto& c : cases)
    {
        const auto data = analyse (writeWav ("crossover.wav", hrl::synthetic::makeSine (c.frequency, 10.0, c.sampleRate), c.sampleRate));
        const auto shares = middleShares (data);
        EXPECT_NEAR (shares[(size_t) c.first], 0.5, 0.01) << c.frequency;
        EXPECT_NEAR (shares[(size_t) c.second], 0.5, 0.01) << c.frequency;
    }
}

TEST_F (WaveformAnalysisFiles, SinesInsideABandColourOnlyThatBand)
{
    const std::pair<double, int> cases[] = { { 100.0, 0 }, { 1000.0, 1 }, { 3500.0, 2 }, { 10000.0, 3 } };
    for (const auto& [frequency, band] : cases)
    {
        // Ten seconds at 44.1 kHz is 441000 samples, which gives the 700-column minimum. The
        // two-channel file checks that the reported rate and channel count come from the file.
        const auto data = analyse (writeWav ("band.wav", hrl::synthetic::makeSine (frequency, 10.0, 44100.0, 2), 44100.0));
        EXPECT_EQ (data.getNumColumns(), 700);
        EXPECT_EQ (data.sampleRate, 44100);
        EXPECT_EQ (data.numChannels, 2);
        const auto shares = middleShares (data);
        EXPECT_GT (shares[(size_t) band], 0.97) << frequency;

        // A steady sine is about as loud as the reference everywhere (the
        // reference may come from one of the first, partly filled columns).
        EXPECT_NEAR (data.amplitude[350], 1.0f, 0.02) << frequency;
    }
}

TEST_F (WaveformAnalysisFiles, SilenceAndEmptyFilesGiveZeroColumns)
{
    // Zero seconds checks that an empty file still yields the 700-column minimum rather than
    // failing. Every value in every series must equal 0, which a NaN from normalising silence
    // would also fail.
    for (auto seconds : { 10.0, 0.0 })
    {
        const auto data = analyse (writeWav ("silence.wav", hrl::synthetic::makeSilence (seconds, 44100.0), 44100.0));
        ASSERT_EQ (data.getNumColumns(), 700) << seconds;
        for (const auto* series : { &data.amplitude, &data.lowBand, &data.lowMidBand, &data.highMidBand, &data.highBand })
            EXPECT_TRUE (std::all_of (series->begin(), series->end(), [] (float v)
                                      { return v == 0.0f; }))
                << seconds;
    }
}

TEST_F (WaveformAnalysisFiles, ChannelLayouts)
{
    const auto mono = analyse (writeWav ("mono.wav", hrl::synthetic::makeSine (1000.0, 10.0, 44100.0, 1), 44100.0));
    EXPECT_EQ (mono.numChannels, 1);
    EXPECT_NEAR (mono.amplitude[350], 1.0f, 0.02);

    // Four channels: only the first two are mixed, so a tone in the third and
    // fourth channels leaves the waveform silent, and one in the first shows.
    auto quiet = hrl::synthetic::makeSine (1000.0, 10.0, 44100.0, 4);
    quiet.clear (0, 0, quiet.getNumSamples());
    quiet.clear (1, 0, quiet.getNumSamples());
    const auto back = analyse (writeWav ("quad_back.wav", quiet, 44100.0));
    // The reported channel count is the mixed count of 2, not the file's 4.
    EXPECT_EQ (back.numChannels, 2);
    EXPECT_TRUE (std::all_of (back.amplitude.begin(), back.amplitude.end(), [] (float v)
                              { return v == 0.0f; }));

    auto front = hrl::synthetic::makeSine (1000.0, 10.0, 44100.0, 4);
    front.clear (2, 0, front.getNumSamples());
    front.clear (3, 0, front.getNumSamples());
    const auto frontData = analyse (writeWav ("quad_front.wav", front, 44100.0));
    EXPECT_EQ (frontData.numChannels, 2);
    // Index 1 is the low-mid band, where the 1000 Hz tone belongs.
    EXPECT_GT (middleShares (frontData)[1], 0.97);
}

TEST_F (WaveformAnalysisFiles, LowRatesAreAnalysedAsEightKilohertz)
{
    // 1500 Hz at 6 kHz lands on bin 512; read as 8 kHz that bin is 2000 Hz,
    // where the power weights are 0.9 high-mid and 0.1 low-mid. The bands hold
    // the root of their power, so the shares are sqrt 0.9 : sqrt 0.1 = 0.75 : 0.25
    // (at 6 kHz it would be all low-mid).
    const auto data = analyse (writeWav ("low_rate.wav", hrl::synthetic::makeSine (1500.0, 10.0, 6000.0), 6000.0));
    // The reported rate is the raised analysis rate, not the file's 6000.
    EXPECT_EQ (data.sampleRate, 8000);
    const auto shares = middleShares (data);
    EXPECT_NEAR (shares[2], 0.75, 0.01);
    EXPECT_NEAR (shares[1], 0.25, 0.01);
}

TEST_F (WaveformAnalysisFiles, FailuresLeaveNoWaveform)
{
    // Pre-sizing the data to 5 columns makes isEmpty prove that a failure clears the output rather
    // than leaving old contents. The text file and the missing file report the same error.
    auto text = folder.getChildFile ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio at all"));

    for (const auto& file : { text, folder.getChildFile ("missing.wav") })
    {
        WaveformData data;
        data.resize (5);
        juce::String error;
        EXPECT_FALSE (WaveformAnalysis::computeWaveform (formats, file, data, error, []
                                                         { return false; }));
        EXPECT_EQ (error, "unsupported or unreadable audio file");
        EXPECT_TRUE (data.isEmpty());
    }
}

TEST (WaveformAnalysisReader, AFailedBlockReadFailsTheAnalysis)
{
    // The third 8192-sample block cannot be decoded.
    ScriptedAudioReader reader (hrl::synthetic::makeSine (1000.0, 10.0, 44100.0, 2), 44100.0, 2 * 8192, 2 * 8192);
    WaveformData data;
    juce::String error;
    EXPECT_FALSE (WaveformAnalysis::computeWaveform (reader, data, error, []
                                                     { return false; }));
    EXPECT_EQ (error, "audio decoder stopped while reading source");
    EXPECT_TRUE (data.isEmpty());
    // Three reads means the analysis stops at the first failed block instead of reading on, and
    // the two blocks already processed are discarded as well.
    EXPECT_EQ (reader.reads, 3);
}

TEST_F (WaveformAnalysisFiles, StoppedAnalysisIsDiscardedAndTheNextOneCounts)
{
    const auto first = writeWav ("first.wav", hrl::synthetic::makeSine (100.0, 10.0, 44100.0), 44100.0);
    const auto second = writeWav ("second.wav", hrl::synthetic::makeSine (10000.0, 10.0, 44100.0), 44100.0);

    // The stop request arrives after a few blocks, as when a new song is
    // handed over mid-analysis.
    int polls = 0;
    WaveformData data;
    juce::String error;
    // The callback returns true from the sixth poll on, so the first analysis is abandoned partway
    // with "cancelled" and cleared data.
    EXPECT_FALSE (WaveformAnalysis::computeWaveform (formats, first, data, error, [&polls]
                                                     { return ++polls > 5; }));
    EXPECT_EQ (error, "cancelled");
    EXPECT_TRUE (data.isEmpty());

    // The same data and error objects are reused. Success must clear the earlier "cancelled" text,
    // and the bands must reflect only the 10 kHz second file.
    EXPECT_TRUE (WaveformAnalysis::computeWaveform (formats, second, data, error, []
                                                    { return false; }));
    EXPECT_TRUE (error.isEmpty());
    EXPECT_GT (middleShares (data)[3], 0.97);
}

TEST_F (WaveformAnalysisFiles, CommandLineCountsColumnsAndDrawsPng)
{
    const auto song = writeWav ("song.wav", hrl::synthetic::makeDrumPattern (120.0, 10.0, 44100.0), 44100.0);
    const auto png = folder.getChildFile ("wave.png");

    juce::ChildProcess run;
    // Output is read before waiting, so the child can never block on a full pipe. Ten seconds of
    // drums gives the 700-column minimum in the summary line.
    ASSERT_TRUE (run.start (juce::StringArray { HARLUNE_CLI_PATH, "waveform", song.getFullPathName(), "--png", png.getFullPathName(), "--width", "640", "--height", "160" },
                            juce::ChildProcess::wantStdOut));
    const auto output = hrl::testutils::readAllOutput (run, 10000);
    EXPECT_TRUE (run.waitForProcessToFinish (10000));
    EXPECT_EQ (run.getExitCode(), 0u);
    EXPECT_TRUE (output.startsWith ("columns: 700")) << output;

    const auto image = juce::ImageFileFormat::loadFrom (png);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 640);
    EXPECT_EQ (image.getHeight(), 160);

    juce::ChildProcess json;
    // --json reports the column count and one amplitude value per column.
    ASSERT_TRUE (json.start (juce::StringArray { HARLUNE_CLI_PATH, "waveform", song.getFullPathName(), "--json" }, juce::ChildProcess::wantStdOut));
    const auto parsed = juce::JSON::parse (hrl::testutils::readAllOutput (json, 10000));
    EXPECT_EQ ((int) parsed["columns"], 700);
    EXPECT_EQ (parsed["amplitude"].size(), 700);

    auto text = folder.getChildFile ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio"));
    juce::ChildProcess unreadable;
    // An unreadable file writes the analysis error, with a prefix, to standard error and exits
    // with 1.
    ASSERT_TRUE (unreadable.start (juce::StringArray { HARLUNE_CLI_PATH, "waveform", text.getFullPathName() }, juce::ChildProcess::wantStdErr));
    EXPECT_EQ (hrl::testutils::readAllOutput (unreadable, 10000).trim(), "Waveform unavailable: unsupported or unreadable audio file");
    EXPECT_TRUE (unreadable.waitForProcessToFinish (10000));
    EXPECT_EQ (unreadable.getExitCode(), 1u);

    juce::ChildProcess bad;
    // This set of options is rejected with exit code 2, kept apart from the exit code 1 of an
    // unreadable file.
    ASSERT_TRUE (bad.start (juce::StringArray { HARLUNE_CLI_PATH, "waveform", song.getFullPathName(), "--width", "300" }, juce::ChildProcess::wantStdErr));
    bad.waitForProcessToFinish (10000);
    EXPECT_EQ (bad.getExitCode(), 2u);
}
