/*
 * Tests AnalysisWaveformComponent from its static colour and bar helpers up to whole renders and
 * the command-line tool. Most tests build a Panel: a component sized to the editor's panel with a
 * synthetic song, rendered at a chosen engine progress. Pixel checks compare column ranges of a
 * render against the fully grey render at progress 0 and the fully coloured one at 1. Later tests
 * load real files asynchronously and poll until the build ends. The last test checks that the
 * tool's PNG matches an in-process render pixel for pixel.
 */
#include "analysis/WaveformAnalysis.h"
#include "platform/AudioFormatRegistry.h"
#include "tests/SyntheticAudio.h"
#include "tests/TestAudio.h"
#include "tests/UiTestSupport.h"
#include "ui/AnalysisWaveformComponent.h"

#include "tests/Polling.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using hrl::AnalysisWaveformComponent;
using hrl::WaveformData;
using hrl::testutils::waitUntil;
using namespace hrl::test::ui;

constexpr int panelWidth = 738, panelHeight = 303;
// The inner area spans columns 12 to 725, leaving 12 pixels on each side of the 738-pixel panel.
constexpr int innerLeft = 12, innerWidth = 714; // the panel's inner area

/** A song-like waveform: loudness and band shares that drift across the
        columns, never silent. */
WaveformData makeData (int columns = 1200)
{
    WaveformData data;
    data.resize (columns);
    data.sampleRate = 44100;
    data.numChannels = 2;
    for (int i = 0; i < columns; ++i)
    {
        // t runs from 0 up to just below 1 across the columns.
        const auto t = (double) i / columns;
        const auto low = 0.5 + 0.4 * std::sin (t * 9.0);
        const auto mid = 0.5 + 0.4 * std::sin (t * 5.0 + 2.0);
        const auto high = 0.3 + 0.25 * std::sin (t * 13.0 + 1.0);
        // Each of low and mid is at least 0.1 and high is at least 0.05, so sum is at least 0.25
        // and never zero. The four shares below add up to 1.
        const auto sum = low + mid + high;
        // The middle term lies in [-0.3, 0.3] and the last in [0, 0.25], so amplitude stays within
        // [0.05, 0.9]. It never drops to the 0.004 that counts as near-silent below.
        data.amplitude[(size_t) i] = (float) (0.35 + 0.3 * std::sin (t * 40.0) * std::sin (t * 3.0) + 0.25 * std::abs (std::sin (t * 170.0)));
        data.lowBand[(size_t) i] = (float) (low / sum);
        data.lowMidBand[(size_t) i] = (float) (mid / sum);
        data.highMidBand[(size_t) i] = (float) (high * 0.7 / sum);
        data.highBand[(size_t) i] = (float) (high * 0.3 / sum);
    }
    return data;
}

struct Panel
{
    Panel()
    {
        panel.setSize (panelWidth, panelHeight);
        panel.setWaveformData (makeData(), "song.wav");
    }

    // Progress and running state are set before every render, so one Panel can produce any
    // sequence of states.
    juce::Image at (float progress, bool running = false)
    {
        panel.setEngineProgress (progress);
        panel.setEngineRunning (running);
        return render (panel);
    }

    AnalysisWaveformComponent panel;
};

// The grey bars are bluish grey; coloured bars of this data are warm.
bool hasWarmPixel (const juce::Image& image)
{
    // Red beating blue by more than 30 marks warm, e.g. (254, 127, 42) is warm but (72, 86, 108)
    // is not.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (const auto p = image.getPixelAt (x, y); p.getRed() > p.getBlue() + 30)
                return true;
    return false;
}
} // namespace

TEST (AnalysisWaveformComponent, ColumnColours)
{
    EXPECT_EQ (AnalysisWaveformComponent::getColumnColour (1.0f, 0.6f, 0.3f, 0.1f, 0.0f), juce::Colour (254, 127, 42));
    EXPECT_EQ (AnalysisWaveformComponent::getColumnColour (0.5f, 0.5f, 0.25f, 0.25f, 0.0f), juce::Colour (209, 105, 105));
    // All-zero band shares give (72, 86, 108), whose blue exceeds its red.
    EXPECT_EQ (AnalysisWaveformComponent::getColumnColour (0.8f, 0.0f, 0.0f, 0.0f, 0.0f), juce::Colour (72, 86, 108));
}

TEST (AnalysisWaveformComponent, BarCountIsBoundedWhateverTheWidth)
{
    auto data = makeData();
    auto image = makeImage (3100, 60);
    juce::Graphics g (image);

    // The result is the number of bars drawn. At 3000 pixels it stops at 1500, though the data has
    // only 1200 columns. The panel's 714-pixel inner width gives 549.
    EXPECT_EQ (AnalysisWaveformComponent::drawWaveformPass (g, { 10.0f, 5.0f, 40.0f, 50.0f }, data, true, 1.0f), 48);
    EXPECT_EQ (AnalysisWaveformComponent::drawWaveformPass (g, { 10.0f, 5.0f, 3000.0f, 50.0f }, data, false, 1.0f), 1500);
    EXPECT_EQ (AnalysisWaveformComponent::drawWaveformPass (g, { 10.0f, 5.0f, 714.0f, 50.0f }, data, false, 1.0f), 549);

    // Near-silent columns draw no bar; no data draws nothing.
    std::fill (data.amplitude.begin(), data.amplitude.end(), 0.004f);
    EXPECT_EQ (AnalysisWaveformComponent::drawWaveformPass (g, { 10.0f, 5.0f, 714.0f, 50.0f }, data, true, 1.0f), 0);
    EXPECT_EQ (AnalysisWaveformComponent::drawWaveformPass (g, { 10.0f, 5.0f, 714.0f, 50.0f }, WaveformData(), true, 1.0f), 0);
}

TEST (AnalysisWaveformComponent, ProgressColoursTheLeftShareOfTheInnerArea)
{
    Panel p;
    const auto grey = p.at (0.0f);
    const auto full = p.at (1.0f);
    // Both asserts guard the comparisons below, which only mean something if the grey and full
    // renders really differ in warmth.
    ASSERT_FALSE (hasWarmPixel (grey));
    ASSERT_TRUE (hasWarmPixel (full));

    // Below the threshold only the grey pass is drawn.
    EXPECT_TRUE (sameColumns (p.at (0.00005f), grey, 0, panelWidth));

    // At 0.999 and above the coloured pass is not clipped at all.
    EXPECT_TRUE (sameColumns (p.at (0.999f), full, 0, panelWidth));

    // Half: exactly the left half of the inner area is coloured (where a bar
    // is cut at the edge the rasteriser may round its last pixel one step
    // differently).
    const auto half = p.at (0.5f);
    // 12 + 714 / 2 = 369.
    const auto split = innerLeft + innerWidth / 2;
    // The trailing 1 is the tolerance for the cut bar's rounded edge pixel.
    EXPECT_TRUE (sameColumns (half, full, innerLeft, split, 1));
    EXPECT_TRUE (sameColumns (half, grey, split, panelWidth));
    EXPECT_TRUE (sameColumns (half, grey, 0, innerLeft)); // the first bar's glow reaches past the edge
    // The three columns just left of the split must differ from grey, so the colour reaches the
    // split rather than stopping short of it.
    EXPECT_FALSE (sameColumns (half, grey, split - 3, split));

    // Artefacts are written for visual inspection only; nothing is asserted on them.
    saveArtefact (grey, "waveform_progress_0.png");
    saveArtefact (p.at (0.5f, true), "waveform_progress_0.5_running.png");
    saveArtefact (full, "waveform_progress_1.png");
}

TEST (AnalysisWaveformComponent, CachedLayersGiveTheSamePixels)
{
    // Over an opaque editor background, so the panel's rounded corners blend.
    const auto onBackdrop = [] (AnalysisWaveformComponent& panel)
    {
        auto image = makeImage (panelWidth, panelHeight);
        juce::Graphics g (image);
        // An opaque backdrop makes the half-transparent rounded corners blend, so cached and
        // direct drawing are compared on final pixels.
        g.fillAll (juce::Colour (9, 20, 38));
        panel.paintEntireComponent (g, true);
        return image;
    };
    const auto direct = [&] (AnalysisWaveformComponent& panel)
    {
        // The cache is switched off only for this render and back on afterwards, so onBackdrop
        // keeps exercising the cached path.
        panel.setLayerCacheEnabled (false);
        auto image = onBackdrop (panel);
        panel.setLayerCacheEnabled (true);
        return image;
    };

    Panel p;
    p.panel.setEngineRunning (true);
    // Ticking with the engine running moves the animation on, so the layers are compared in a
    // non-initial state.
    for (int tick = 0; tick < 30; ++tick)
        p.panel.timerCallback();

    // The direct drawing cuts the bars crossing the clip's edges (the first
    // bar's glow at the left, the bar at the progress point), and the
    // rasteriser may round those edge columns one step differently.
    for (const auto progress : { 0.0f, 0.3f, 0.5f, 1.0f })
    {
        p.panel.setEngineProgress (progress);
        const auto cached = onBackdrop (p.panel);
        const auto reference = direct (p.panel);
        // The last column of the coloured clip, e.g. 0.5 gives nearbyint (369) - 1 = 368 and 0.3
        // gives nearbyint (226.2) - 1 = 225.
        const auto cut = (int) std::nearbyint (innerLeft + innerWidth * progress) - 1;
        for (const auto column : differingColumns (cached, reference))
            EXPECT_TRUE (column == innerLeft || column == cut) << progress << " column " << column;
        // With a tolerance of 1 no column may differ at all, so the edge columns are off by at
        // most one step.
        EXPECT_TRUE (differingColumns (cached, reference, 1).isEmpty()) << progress;
        // A second paint from the now-filled layers must give the same pixels as the first.
        EXPECT_TRUE (sameColumns (onBackdrop (p.panel), cached, 0, panelWidth)) << "painted again from the layers";
    }

    // On a scaled display the layers hold physical pixels.
    auto scaled = makeImage (panelWidth * 3 / 2, panelHeight * 3 / 2);
    {
        juce::Graphics g (scaled);
        // The backing image is 1107 x 454, so the layers are drawn at 1.5 times the panel's
        // logical size.
        g.addTransform (juce::AffineTransform::scale (1.5f));
        p.panel.paintEntireComponent (g, true);
    }
    saveArtefact (scaled, "waveform_progress_1_scale_150.png");

    // A new waveform replaces the layers.
    const auto before = onBackdrop (p.panel);
    p.panel.setWaveformData (makeData (800), "other.wav");
    const auto after = onBackdrop (p.panel);
    EXPECT_FALSE (sameColumns (after, before, 0, panelWidth));
    // The rebuilt layers must match direct drawing of the new 800-column data, not just differ
    // from the old picture.
    EXPECT_TRUE (sameColumns (after, direct (p.panel), 0, panelWidth));
}

TEST (AnalysisWaveformComponent, SweepAndPlayheadWhileTheEngineRuns)
{
    Panel p;
    // Row 13 lies inside the inner area but above the tallest bar, so only
    // the grid, the sweep and the playhead can touch it.
    constexpr int row = 13;
    // Returns the column at the row whose summed RGB difference from the reference is largest, or
    // (-1, 0) when none differs.
    const auto brightestColumn = [] (const juce::Image& image, const juce::Image& reference)
    {
        int best = -1, bestDifference = 0;
        for (int x = 0; x < panelWidth; ++x)
        {
            const auto a = image.getPixelAt (x, row), b = reference.getPixelAt (x, row);
            const auto difference = std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
            if (difference > bestDifference)
                best = x, bestDifference = difference;
        }
        return std::pair { best, bestDifference };
    };

    // At progress 0 the sweep sits at the inner area's left edge wherever
    // its phase is.
    const auto idle = p.at (0.0f);
    p.panel.setEngineRunning (true);
    // Sixty ticks move the sweep's phase on, so the next check holds at a phase other than the
    // initial one.
    for (int tick = 0; tick < 60; ++tick)
        p.panel.timerCallback();
    const auto [sweepColumn, sweepStrength] = brightestColumn (p.at (0.0f, true), idle);
    EXPECT_GT (sweepStrength, 20);
    EXPECT_NEAR (sweepColumn, innerLeft, 1);

    // Halfway the playhead stands out at the progress point; below 0.005
    // there is none.
    const auto running = p.at (0.5f, true);
    // The same 369 as the split above.
    const auto playheadX = innerLeft + innerWidth / 2;
    EXPECT_GT (running.getPixelAt (playheadX, row).getRed(), 150);
    EXPECT_GT (running.getPixelAt (playheadX, row).getGreen(), 120);

    // 0.004 lies below the 0.005 limit, so no column of the inner area may show the playhead's
    // green.
    const auto early = p.at (0.004f, true);
    for (int x = innerLeft; x < innerLeft + innerWidth; ++x)
        EXPECT_LT (early.getPixelAt (x, row).getGreen(), 100) << x;
}

TEST (AnalysisWaveformComponent, EngineStateSetters)
{
    AnalysisWaveformComponent panel;

    // Progress is clamped to [0, 1].
    panel.setEngineProgress (1.7f);
    EXPECT_FLOAT_EQ (panel.getEngineProgress(), 1.0f);
    panel.setEngineProgress (-0.3f);
    EXPECT_FLOAT_EQ (panel.getEngineProgress(), 0.0f);

    panel.setEngineProgress (0.4f);
    panel.setEngineRunning (true);
    // Completion sets progress to 1, stops running and starts the repaint countdown.
    panel.setEngineCompleted();
    EXPECT_FLOAT_EQ (panel.getEngineProgress(), 1.0f);
    EXPECT_FALSE (panel.isEngineRunning());
    EXPECT_EQ (panel.getRepaintCountdown(), AnalysisWaveformComponent::completionRepaints);

    // Each timer tick takes one off the countdown.
    panel.timerCallback();
    EXPECT_EQ (panel.getRepaintCountdown(), AnalysisWaveformComponent::completionRepaints - 1);

    // Already complete and not running: a second completion changes nothing.
    panel.setEngineCompleted();
    EXPECT_EQ (panel.getRepaintCountdown(), AnalysisWaveformComponent::completionRepaints - 1);

    // The countdown runs out and stays at zero; a new run clears it.
    for (int tick = 0; tick < 100; ++tick)
        panel.timerCallback();
    EXPECT_EQ (panel.getRepaintCountdown(), 0);
    // Completion while already complete and idle does not restart the countdown once it reaches
    // zero.
    panel.setEngineCompleted();
    EXPECT_EQ (panel.getRepaintCountdown(), 0);
}

TEST (AnalysisWaveformComponent, NewSourceDiscardsTheRunningAnalysisAndStartsGrey)
{
    hrl::test::TestAudio::TempFolder temp;
    const auto longSong = temp.folder.getChildFile ("long.wav");
    const auto shortSong = temp.folder.getChildFile ("short.wav");
    ASSERT_TRUE (hrl::test::TestAudio::writeSine (longSong, 44100.0, 2, 120.0, 220.0));
    ASSERT_TRUE (hrl::test::TestAudio::writeSine (shortSong, 44100.0, 1, 3.0, 440.0));

    AnalysisWaveformComponent panel;
    panel.setSize (panelWidth, panelHeight);
    EXPECT_EQ (panel.getStatusText(), "Drop an audio file here");

    // Setting a source starts an asynchronous build, with a status text of its own.
    panel.setSourceFile (longSong);
    EXPECT_TRUE (panel.isBuildingWaveform());
    EXPECT_EQ (panel.getStatusText(), "Building RGB frequency waveform...");
    saveArtefact (render (panel), "waveform_building.png");
    panel.setEngineProgress (0.6f);
    panel.setEngineRunning (true);

    // Switching source mid-build resets progress to 0.
    panel.setSourceFile (shortSong);
    EXPECT_FLOAT_EQ (panel.getEngineProgress(), 0.0f);
    panel.setEngineRunning (false);

    // waitUntil polls the lambda, and the assert fails if the build has not ended in time.
    ASSERT_TRUE (waitUntil ([&]
                            { return ! panel.isBuildingWaveform(); }));
    EXPECT_EQ (panel.getStatusText(), "short.wav");
    EXPECT_TRUE (panel.hasWaveform());
    // Progress was reset, so the new waveform is drawn all grey.
    EXPECT_FALSE (hasWarmPixel (render (panel)));

    // The discarded analysis never publishes over the new one.
    juce::Thread::sleep (200);
    // Had the first build's result been published late, the status would now read long.wav.
    EXPECT_EQ (panel.getStatusText(), "short.wav");
}

TEST (AnalysisWaveformComponent, FailureAndClearShowTheirTexts)
{
    hrl::test::TestAudio::TempFolder temp;
    const auto notAudio = temp.folder.getChildFile ("notes.wav");
    // Text content under a .wav name makes the build fail rather than finish with data.
    ASSERT_TRUE (notAudio.replaceWithText ("not audio"));

    AnalysisWaveformComponent panel;
    panel.setSize (panelWidth, panelHeight);
    panel.setSourceFile (notAudio);
    ASSERT_TRUE (waitUntil ([&]
                            { return ! panel.isBuildingWaveform(); }));
    EXPECT_EQ (panel.getStatusText(), "Waveform unavailable: unsupported or unreadable audio file");
    EXPECT_FALSE (panel.hasWaveform());
    saveArtefact (render (panel), "waveform_unavailable.png");

    panel.setWaveformData (makeData(), "song.wav");
    panel.setEngineProgress (0.5f);
    panel.clearSource();
    EXPECT_FALSE (panel.hasWaveform());
    EXPECT_FLOAT_EQ (panel.getEngineProgress(), 0.0f);
    // After clearing, the status text lists the accepted formats, unlike the text of a freshly
    // built panel.
    EXPECT_EQ (panel.getStatusText(), "Drop a WAV, MP3, FLAC or AIFF file here");
    saveArtefact (render (panel), "waveform_empty.png");
}

TEST (AnalysisWaveformComponent, ToolWritesThePanelsPixels)
{
    hrl::test::TestAudio::TempFolder temp;
    const auto song = temp.folder.getChildFile ("drums.wav");
    ASSERT_TRUE (hrl::synthetic::writeWav (song, hrl::synthetic::makeDrumPattern (120.0, 6.0, 44100.0), 44100.0));
    const auto png = temp.folder.getChildFile ("panel.png");

    const auto runTool = [] (const juce::StringArray& args)
    {
        juce::StringArray command { HARLUNE_CLI_PATH, "waveform" };
        command.addArray (args);
        juce::ChildProcess process;
        // -1 marks a process that never started, apart from any exit code of the tool.
        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return -1;
        // Output is read and discarded; only the exit code is checked.
        process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);
        return (int) process.getExitCode();
    };

    // Progress outside [0, 1] or not a number makes the tool exit with 2.
    for (const auto* bad : { "1.5", "-0.1", "half" })
        EXPECT_EQ (runTool ({ song.getFullPathName(), "--png", png.getFullPathName(), "--progress", bad }), 2) << bad;
    // --progress without --png is also rejected with 2.
    EXPECT_EQ (runTool ({ song.getFullPathName(), "--progress", "0.5" }), 2);
    // None of the rejected runs may have written the PNG.
    EXPECT_FALSE (png.exists());

    ASSERT_EQ (runTool ({ song.getFullPathName(), "--png", png.getFullPathName(), "--width", "738", "--height", "303", "--progress", "0.5" }), 0);
    const auto written = juce::ImageFileFormat::loadFrom (png);
    ASSERT_TRUE (written.isValid());
    saveArtefact (written, "tool_waveform_progress_0.5.png");

    juce::AudioFormatManager formats;
    hrl::AudioFormatRegistry::registerFormats (formats);
    WaveformData data;
    juce::String error;
    // The stop callback never asks to stop, so the data is built in full, the same way the tool's
    // render needs it.
    ASSERT_TRUE (hrl::WaveformAnalysis::computeWaveform (formats, song, data, error, []
                                                         { return false; }));
    AnalysisWaveformComponent panel;
    panel.setSize (panelWidth, panelHeight);
    panel.setWaveformData (data, song.getFileName());
    panel.setEngineProgress (0.5f);
    const auto expected = render (panel);

    ASSERT_EQ (written.getBounds(), expected.getBounds());
    int differing = 0;
    for (int y = 0; y < panelHeight; ++y)
        for (int x = 0; x < panelWidth; ++x)
        {
            // PNG stores unpremultiplied colour, so only the half-transparent
            // rounded corners may come back a step off.
            const auto a = written.getPixelAt (x, y), b = expected.getPixelAt (x, y);
            // Alpha must always match. Opaque pixels must match exactly, while translucent corner
            // pixels may be up to 2 steps off.
            if (a.getAlpha() != b.getAlpha() || ! coloursNear (a, b, b.getAlpha() == 255 ? 0 : 2))
                ++differing;
        }
    EXPECT_EQ (differing, 0);
}
