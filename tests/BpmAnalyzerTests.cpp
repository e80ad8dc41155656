#include "analysis/BpmAnalyzer.h"
#include "analysis/SectionAudio.h"
#include "tests/ProcessTestUtils.h"
#include "tests/ScriptedAudioReader.h"
#include "tests/SyntheticAudio.h"

#include <gtest/gtest.h>

#include <cmath>

using hrl::BpmAnalyzer;
using hrl::TempoResult;

namespace
{
constexpr double rate = 44100.0;

// A scratch folder per test, removed afterwards.
class BpmAnalyzerFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("hrl_bpm_tests", "", false);
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File writeWav (const juce::String& name, const juce::AudioBuffer<float>& audio, double sampleRate = rate)
    {
        auto file = folder.getChildFile (name);
        EXPECT_TRUE (hrl::synthetic::writeWav (file, audio, sampleRate));
        return file;
    }

    static TempoResult analyse (const juce::File& file)
    {
        TempoResult result;
        EXPECT_TRUE (BpmAnalyzer::analyseSource (file, result, []
                                                 { return false; }));
        return result;
    }

    static TempoResult waitWhileAnalysing (const BpmAnalyzer& analyser)
    {
        auto result = analyser.getResult();
        for (int i = 0; i < 1000 && result.state == TempoResult::analysing; ++i)
        {
            juce::Thread::sleep (10);
            result = analyser.getResult();
        }
        return result;
    }

    juce::File folder;
};

// True when `measured` is within 4 % of the tempo or one octave of it.
bool matchesSomeOctave (double measured, double truth)
{
    for (auto factor : { 0.5, 1.0, 2.0 })
        if (std::abs (measured - truth * factor) <= 0.04 * truth * factor)
            return true;
    return false;
}
} // namespace

TEST (BpmAnalyzerSettings, FramesLagsAndWindowsFollowTheSampleRate)
{
    const auto s = BpmAnalyzer::getFrameSettings (44100.0);
    EXPECT_EQ (s.fftSize, 2048);
    EXPECT_EQ (s.hopSize, 256);
    EXPECT_DOUBLE_EQ (s.frameRate, 172.265625);
    EXPECT_EQ (s.minLag, 46);
    EXPECT_EQ (s.getMaxLag (100000), 188);
    EXPECT_EQ (s.getMaxLag (300), 100); // a short curve caps the lag at a third of it
    EXPECT_EQ (s.thresholdHalfWidth, 78);
    EXPECT_EQ (s.onsetSpacing, 34);
    EXPECT_EQ (s.highestBin, 557);

    const auto high = BpmAnalyzer::getFrameSettings (96000.0);
    EXPECT_EQ (high.fftSize, 4096);
    EXPECT_EQ (high.hopSize, 512);
    EXPECT_EQ (high.highestBin, 512);

    const auto edge = BpmAnalyzer::getFrameSettings (64000.0);
    EXPECT_EQ (edge.fftSize, 2048);
    EXPECT_EQ (edge.hopSize, 256);

    // A very low rate still looks at a handful of bins.
    EXPECT_EQ (BpmAnalyzer::getFrameSettings (8000.0).highestBin, 1024);
    EXPECT_EQ (BpmAnalyzer::getFrameSettings (1000000.0).highestBin, 49);
}

TEST (BpmAnalyzerSettings, SectionPlans)
{
    struct Case
    {
        double seconds;
        std::vector<double> startSeconds;
        double sectionSeconds;
    };

    const Case cases[] = {
        { 2.0, { 0.0 }, 2.0 }, // shorter than the 10 s window: the whole file
        { 15.0, { 0.0 }, 15.0 }, // one section as long as the file
        { 21.5, { 0.0 }, 20.0 }, // within 2 s of the 20 s window: still one section
        { 180.0, { 9.6, 49.6, 89.6, 129.6 }, 20.0 },
    };

    for (const auto& c : cases)
    {
        const auto length = (juce::int64) std::llround (c.seconds * rate);
        const auto sections = BpmAnalyzer::planSections (length, rate);
        ASSERT_EQ (sections.size(), c.startSeconds.size()) << c.seconds;
        for (size_t i = 0; i < sections.size(); ++i)
        {
            EXPECT_EQ (sections[i].startSample, std::llround (c.startSeconds[i] * rate)) << c.seconds;
            EXPECT_EQ (sections[i].numSamples, std::llround (c.sectionSeconds * rate)) << c.seconds;
        }
    }

    EXPECT_TRUE (BpmAnalyzer::planSections (0, rate).empty());
}

TEST (BpmAnalyzerConsensus, FoldsTheDoubledCandidateOntoNinety)
{
    const auto result = BpmAnalyzer::findTempoConsensus ({ { 90.0, 0.9 }, { 180.0, 0.9 }, { 91.0, 0.9 } });
    EXPECT_EQ (result.state, TempoResult::detected);
    // The 91 BPM section weighs exp (-0.5 * (1 / 1.3125)^2): the folding
    // width at 90 BPM is 1.75 * 90 / 120.
    EXPECT_NEAR (result.bpm, 90.27, 0.005);
    EXPECT_NEAR (result.spreadBpm, 0.44, 0.005);
    EXPECT_FALSE (result.variable);
    EXPECT_EQ (result.sectionCount, 3);
    // 0.932 before the folding cap; min (0.88 * 0.932, 0.78).
    EXPECT_DOUBLE_EQ (result.confidence, 0.78);
    EXPECT_TRUE (result.reason.isEmpty());
}

TEST (BpmAnalyzerConsensus, AgreementSpreadAndFailures)
{
    // Three agreeing sections without folding keep their mean confidence.
    const auto agreeing = BpmAnalyzer::findTempoConsensus ({ { 120.0, 0.8 }, { 120.5, 0.8 }, { 119.5, 0.8 } });
    EXPECT_EQ (agreeing.state, TempoResult::detected);
    EXPECT_NEAR (agreeing.bpm, 120.0, 1e-9);
    EXPECT_NEAR (agreeing.confidence, 0.68 * 0.8 + 0.32, 1e-9);
    EXPECT_FALSE (agreeing.variable);

    // Sections 2.5 BPM apart (their halves lie below 55, so no octave below
    // competes): the widths grow with the tempo, so T = 102.5 edges out 100,
    // and the 100 section weighs 0.8 * exp (-0.5 * (2.5 / (1.75 * 102.5 / 120))^2),
    // giving 102.00 BPM with a spread of 1.00 and only half the sections agreeing.
    const auto drifting = BpmAnalyzer::findTempoConsensus ({ { 100.0, 0.8 }, { 102.5, 0.8 } });
    EXPECT_EQ (drifting.state, TempoResult::detected);
    EXPECT_NEAR (drifting.bpm, 102.00, 0.005);
    EXPECT_NEAR (drifting.spreadBpm, 1.00, 0.005);
    EXPECT_NEAR (drifting.confidence, 0.68 * 0.8 + 0.32 * 0.5, 1e-9);
    EXPECT_TRUE (drifting.variable);

    const auto none = BpmAnalyzer::findTempoConsensus ({});
    EXPECT_EQ (none.state, TempoResult::failed);
    EXPECT_EQ (none.sectionCount, 0);
    EXPECT_EQ (none.reason, "No usable rhythmic section was found in the source track.");
}

TEST (BpmAnalyzerConsensus, SectionsThatDriftByAPercentKeepTheirTempo)
{
    // Four sections around each tempo, up to 1.7 % apart, as a band without
    // a click track plays. Halving them must not make them look closer
    // together than they are.
    for (auto base : { 100.0, 120.0, 140.0, 165.0 })
    {
        std::vector<BpmAnalyzer::Candidate> sections;
        double mean = 0.0;
        for (auto shape : { 120.0, 121.5, 119.0, 122.0 })
        {
            sections.push_back ({ base * shape / 120.0, 0.8 });
            mean += sections.back().bpm / 4.0;
        }
        const auto result = BpmAnalyzer::findTempoConsensus (sections);
        ASSERT_EQ (result.state, TempoResult::detected) << base;
        EXPECT_NEAR (result.bpm, mean, 0.04 * mean) << base;
    }

    // A minute at 120 and a minute at 123.
    const auto twoTempos = BpmAnalyzer::findTempoConsensus ({ { 120.0, 0.8 }, { 120.0, 0.8 }, { 123.0, 0.8 }, { 123.0, 0.8 } });
    EXPECT_NEAR (twoTempos.bpm, 121.5, 0.04 * 121.5);
    EXPECT_TRUE (twoTempos.variable);
}

TEST (BpmAnalyzerConsensus, PriorBands)
{
    const std::pair<double, double> cases[] = {
        { 78.0, 1.025 },
        { 178.0, 1.025 },
        { 72.0, 1.0 },
        { 185.0, 1.0 },
        { 62.0, 0.975 },
        { 205.0, 0.975 },
        { 61.9, 0.94 },
        { 205.1, 0.94 },
    };
    for (const auto& [bpm, prior] : cases)
        EXPECT_DOUBLE_EQ (BpmAnalyzer::tempoPrior (bpm), prior) << bpm;
}

TEST (BpmAnalyzerOnsets, PulseGridOfARegularTrain)
{
    // Unit pulses every 50 frames: the grid at lag 50 fits perfectly, a lag
    // of 70 does not.
    std::vector<double> strength (1000, 0.0);
    for (int i = 10; i < 1000; i += 50)
        strength[(size_t) i] = 1.0;

    const auto onsets = BpmAnalyzer::pickOnsets (strength, 172.265625);
    ASSERT_EQ (onsets.size(), 20u);
    EXPECT_EQ (onsets.front(), 10);
    EXPECT_DOUBLE_EQ (BpmAnalyzer::pulseGridScore (strength, onsets, 50), 1.0);
    EXPECT_LT (BpmAnalyzer::pulseGridScore (strength, onsets, 70), 0.6);
    EXPECT_EQ (BpmAnalyzer::pulseGridScore (strength, { 10, 60, 110 }, 50), 0.0); // fewer than 4 onsets
}

TEST (BpmAnalyzerOnsets, CloseOnsetsKeepTheStrongest)
{
    // Peaks 20 frames apart are closer than the 34-frame spacing at 44.1 kHz:
    // the stronger one wins.
    std::vector<double> strength (200, 0.0);
    strength[50] = 0.6;
    strength[70] = 1.0;
    strength[150] = 0.9;
    EXPECT_EQ (BpmAnalyzer::pickOnsets (strength, 172.265625), (std::vector<int> { 70, 150 }));
}

TEST (BpmAnalyzerSection, DecodesEachSectionOnceAndSkipsUnreadableFrames)
{
    const auto drums = hrl::synthetic::makeDrumPattern (120.0, 20.0, rate);
    const auto length = (juce::int64) drums.getNumSamples();

    // The section is read in a few large blocks, not frame by frame (3,437
    // overlapping frames).
    ScriptedAudioReader clean (drums, rate, length, length);
    const auto whole = BpmAnalyzer::analyseSection (clean, 0, length, []
                                                    { return false; });
    EXPECT_NEAR (whole.bpm, 120.0, 0.5);
    EXPECT_LT (clean.reads, 40);

    // A second of undecodable audio in the middle only drops the frames that
    // touch it.
    ScriptedAudioReader damaged (drums, rate, 441000, 485100);
    const auto patched = BpmAnalyzer::analyseSection (damaged, 0, length, []
                                                      { return false; });
    EXPECT_NEAR (patched.bpm, 120.0, 0.5);

    // Nothing readable: no candidate.
    ScriptedAudioReader broken (drums, rate, 0, length);
    const auto none = BpmAnalyzer::analyseSection (broken, 0, length, []
                                                   { return false; });
    EXPECT_EQ (none.bpm, 0.0);
    EXPECT_EQ (none.confidence, 0.0);

    // A stop request ends the section without a candidate.
    const auto stopped = BpmAnalyzer::analyseSection (clean, 0, length, []
                                                      { return true; });
    EXPECT_EQ (stopped.bpm, 0.0);
}

TEST (BpmAnalyzerSection, OverlappingSectionsDecodeOnlyTheirNewSamples)
{
    // Sections of short songs overlap: the second one here shares 10 s with
    // the first.
    const auto drums = hrl::synthetic::makeDrumPattern (120.0, 30.0, rate);
    const auto length = (juce::int64) drums.getNumSamples();
    const auto second = (juce::int64) (10.0 * rate);
    const auto count = (int) (20.0 * rate);
    const auto never = []
    { return false; };

    ScriptedAudioReader clean (drums, rate, length, length);
    hrl::SectionAudio audio (clean);
    ASSERT_TRUE (audio.load (0, count, never));
    const auto firstReads = clean.reads;
    ASSERT_TRUE (audio.load (second, count, never));
    EXPECT_LE (clean.reads - firstReads, 14); // 10 new seconds in 32768-sample blocks

    hrl::SectionAudio fresh (clean);
    ASSERT_TRUE (fresh.load (second, count, never));
    ASSERT_EQ (audio.getLength(), count);
    EXPECT_TRUE (std::equal (audio.getSamples(), audio.getSamples() + count, fresh.getSamples()));

    // A block that failed in the shared part stays unreadable.
    ScriptedAudioReader damaged (drums, rate, (juce::int64) (12.0 * rate), (juce::int64) (12.0 * rate));
    hrl::SectionAudio patched (damaged);
    ASSERT_TRUE (patched.load (0, count, never));
    ASSERT_TRUE (patched.load (second, count, never));
    const auto failed = (int) (2.0 * rate); // 12 s, relative to the second section
    EXPECT_FALSE (patched.isReadable (failed - 100, 2048));
    EXPECT_TRUE (patched.isReadable (0, 2048));
    EXPECT_TRUE (patched.isReadable (count - 2048, 2048));
}

TEST_F (BpmAnalyzerFiles, DrumPatternsGiveTheirTempoOrAnOctave)
{
    for (auto bpm : { 60.0, 75.0, 90.0, 105.0, 120.0, 140.0, 160.0, 180.0, 200.0 })
    {
        const auto file = writeWav ("drums_" + juce::String (bpm) + ".wav",
                                    hrl::synthetic::makeDrumPattern (bpm, 21.0, rate, 2, (juce::int64) bpm));
        const auto result = analyse (file);
        ASSERT_EQ (result.state, TempoResult::detected) << bpm << ": " << result.reason;
        EXPECT_TRUE (matchesSomeOctave (result.bpm, bpm)) << bpm << " measured as " << result.bpm;
        EXPECT_EQ (result.sectionCount, 1) << bpm; // 21 s: one 20 s section
    }
}

TEST_F (BpmAnalyzerFiles, NinetyAndOneTwentyAreExact)
{
    for (auto bpm : { 90.0, 120.0 })
    {
        const auto result = analyse (writeWav ("exact.wav", hrl::synthetic::makeDrumPattern (bpm, 40.0, rate)));
        ASSERT_EQ (result.state, TempoResult::detected) << result.reason;
        EXPECT_NEAR (result.bpm, bpm, 0.5);
        EXPECT_EQ (result.sectionCount, 4); // 40 s: four sections that agree
        EXPECT_GT (result.confidence, 0.62);
        EXPECT_FALSE (result.variable);
    }
}

TEST_F (BpmAnalyzerFiles, EighthNoteGroovesAroundOneHundredAndTwelve)
{
    // Straight eighths between about 104 and 118 BPM make the eighth-note
    // pulse, just above 220 BPM, the strongest one; the beat must still come
    // out, and so must the same grooves with swung hats.
    for (auto offBeat : { 0.5, 2.0 / 3.0 })
    {
        for (int bpm = 100; bpm <= 124; bpm += 2)
        {
            const auto seconds = 30.0 + (bpm % 10);
            const auto file = writeWav ("groove.wav", hrl::synthetic::makeDrumPattern (bpm, seconds, rate, 1, bpm, offBeat));
            const auto result = analyse (file);
            ASSERT_EQ (result.state, TempoResult::detected) << bpm << " offbeat " << offBeat << ": " << result.reason;
            EXPECT_NEAR (result.bpm, bpm, 0.02 * bpm) << "offbeat " << offBeat;
        }
    }
}

TEST_F (BpmAnalyzerFiles, SongsThatDriftKeepTheirTempo)
{
    // A minute at 120 BPM, then a minute at 123; and a song whose four
    // analysed sections (20 s from 4.8, 24.8, 44.8 and 64.8 s) each hear one
    // of four tempos within 1.7 % of each other.
    const std::vector<std::pair<double, double>> songs[] = {
        { { 120.0, 60.0 }, { 123.0, 60.0 } },
        { { 165.0, 24.8 }, { 167.06, 20.0 }, { 163.62, 20.0 }, { 167.75, 35.2 } },
    };

    for (const auto& song : songs)
    {
        double mean = 0.0;
        for (const auto& part : song)
            mean += part.first / (double) song.size();

        const auto result = analyse (writeWav ("drift.wav", hrl::synthetic::makeDrumSections (song, rate, 1)));
        ASSERT_EQ (result.state, TempoResult::detected) << mean << ": " << result.reason;
        EXPECT_NEAR (result.bpm, mean, 0.04 * mean);
    }
}

TEST_F (BpmAnalyzerFiles, FailuresCarryTheirReasons)
{
    struct Case
    {
        juce::File file;
        juce::String reason;
    };

    auto text = folder.getChildFile ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio at all"));

    const Case cases[] = {
        { writeWav ("silence.wav", hrl::synthetic::makeSilence (30.0, rate)), "No usable rhythmic section was found in the source track." },
        { writeWav ("short.wav", hrl::synthetic::makeDrumPattern (120.0, 0.5, rate)), "No usable rhythmic section was found in the source track." },
        { writeWav ("empty.wav", hrl::synthetic::makeSilence (0.0, rate)), "The source format could not be opened for BPM analysis." },
        { text, "The source format could not be opened for BPM analysis." },
        { folder.getChildFile ("missing.wav"), "Source file is no longer available." },
    };

    for (const auto& c : cases)
    {
        const auto result = analyse (c.file);
        EXPECT_EQ (result.state, TempoResult::failed) << c.file.getFileName();
        EXPECT_EQ (result.reason, c.reason) << c.file.getFileName();
    }
}

TEST_F (BpmAnalyzerFiles, TwoSecondFiles)
{
    // Two seconds of silence have no onsets at all.
    const auto silent = analyse (writeWav ("silence2.wav", hrl::synthetic::makeSilence (2.0, rate)));
    EXPECT_EQ (silent.state, TempoResult::failed);
    EXPECT_EQ (silent.reason, "No usable rhythmic section was found in the source track.");

    // Two seconds of drums are one section of 88,200 samples (at least 4 x 2048),
    // 337 curve values (at least 128) and lags 46..112 (more than 4 apart), so
    // the section is long enough to measure.
    const auto drums = analyse (writeWav ("drums2.wav", hrl::synthetic::makeDrumPattern (120.0, 2.0, rate)));
    EXPECT_EQ (drums.state, TempoResult::detected);
    EXPECT_EQ (drums.sectionCount, 1);
    EXPECT_NEAR (drums.bpm, 120.0, 0.5);
}

TEST_F (BpmAnalyzerFiles, MonoHighRateAndMultichannelFilesAreRead)
{
    const auto mono = analyse (writeWav ("mono.wav", hrl::synthetic::makeDrumPattern (120.0, 21.0, rate, 1)));
    EXPECT_EQ (mono.state, TempoResult::detected);
    EXPECT_NEAR (mono.bpm, 120.0, 0.5);
    EXPECT_EQ (mono.sectionCount, 1);

    const auto high = analyse (writeWav ("high.wav", hrl::synthetic::makeDrumPattern (120.0, 21.0, 96000.0, 2), 96000.0));
    EXPECT_EQ (high.state, TempoResult::detected);
    EXPECT_NEAR (high.bpm, 120.0, 0.5);

    const auto quad = analyse (writeWav ("quad.wav", hrl::synthetic::makeDrumPattern (120.0, 21.0, rate, 4)));
    EXPECT_EQ (quad.state, TempoResult::detected);
    EXPECT_NEAR (quad.bpm, 120.0, 0.5);
}

TEST_F (BpmAnalyzerFiles, WorkerPublishesAndStops)
{
    BpmAnalyzer analyser;
    const auto fresh = analyser.getResult();
    EXPECT_EQ (fresh.state, TempoResult::idle);
    EXPECT_EQ (fresh.bpm, 0.0);
    EXPECT_TRUE (fresh.reason.isEmpty());

    const auto drums = writeWav ("drums.wav", hrl::synthetic::makeDrumPattern (120.0, 30.0, rate));
    const auto silence = writeWav ("silence.wav", hrl::synthetic::makeSilence (30.0, rate));

    analyser.analyseFile (drums);
    EXPECT_EQ (analyser.getResult().state, TempoResult::analysing);
    const auto detected = waitWhileAnalysing (analyser);
    EXPECT_EQ (detected.state, TempoResult::detected);
    EXPECT_NEAR (detected.bpm, 120.0, 0.5);

    // Clearing during an analysis goes back to idle, and the stopped worker
    // never overwrites that.
    analyser.analyseFile (drums);
    juce::Thread::sleep (30);
    analyser.clear();
    EXPECT_EQ (analyser.getResult().state, TempoResult::idle);
    juce::Thread::sleep (300);
    EXPECT_EQ (analyser.getResult().state, TempoResult::idle);
    EXPECT_FALSE (analyser.isRunning());

    // A new file replaces a running analysis: only the second one publishes.
    analyser.analyseFile (drums);
    analyser.analyseFile (silence);
    const auto second = waitWhileAnalysing (analyser);
    EXPECT_EQ (second.state, TempoResult::failed);
    EXPECT_EQ (second.reason, "No usable rhythmic section was found in the source track.");

    // A file that does not exist leaves the analyser idle without a thread.
    analyser.analyseFile (folder.getChildFile ("missing.wav"));
    EXPECT_EQ (analyser.getResult().state, TempoResult::idle);
    EXPECT_FALSE (analyser.isRunning());
}

TEST_F (BpmAnalyzerFiles, CommandLinePrintsTheBpmLine)
{
    const auto file = writeWav ("drums.wav", hrl::synthetic::makeDrumPattern (120.0, 30.0, rate));

    juce::ChildProcess text;
    ASSERT_TRUE (text.start (juce::StringArray { HARLUNE_CLI_PATH, "bpm", file.getFullPathName() }, juce::ChildProcess::wantStdOut));
    const auto line = hrl::testutils::readAllOutput (text, 10000).trim();
    EXPECT_TRUE (text.waitForProcessToFinish (10000));
    EXPECT_EQ (text.getExitCode(), 0u);
    EXPECT_TRUE (line.startsWith ("BPM: 12")) << line;
    EXPECT_TRUE (line.contains (" | confidence ")) << line;
    EXPECT_TRUE (line.endsWith (" confidence") || line.contains ("variable")) << line;

    juce::ChildProcess json;
    ASSERT_TRUE (json.start (juce::StringArray { HARLUNE_CLI_PATH, "bpm", file.getFullPathName(), "--json" }, juce::ChildProcess::wantStdOut));
    const auto parsed = juce::JSON::parse (hrl::testutils::readAllOutput (json, 10000));
    EXPECT_EQ (parsed["state"].toString(), "detected");
    EXPECT_NEAR ((double) parsed["bpm"], 120.0, 0.5);
    for (auto key : { "confidence", "spreadBpm", "variable", "sectionCount", "reason" })
        EXPECT_TRUE (parsed.hasProperty (key)) << key;

    juce::ChildProcess bad;
    ASSERT_TRUE (bad.start (juce::StringArray { HARLUNE_CLI_PATH, "bpm", "--nope" }, juce::ChildProcess::wantStdErr));
    bad.waitForProcessToFinish (10000);
    EXPECT_EQ (bad.getExitCode(), 2u);
}
