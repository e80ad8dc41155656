#pragma once

#include "analysis/TempoResult.h"
#include "platform/AudioFormatRegistry.h"
#include "platform/DetachableThread.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace hrl
{
/** Estimates the tempo of the source track on its own worker thread.

        The song is decoded with the framework's readers (no engine needed). Up
        to four sections of at most 20 seconds are examined; each gives a
        tempo candidate from the autocorrelation, pulse grid and inter-onset
        spacing of a spectral-flux onset curve, and an octave-aware consensus
        across the candidates forms the published result.

        The processor owns one instance, starts it for every adopted song and
        clears it when the song goes; the editor polls getResult(). The worker
        never calls anybody: it only writes its result under the result lock.

        The worker ("HRL Original Track BPM Analyzer") runs on a
        DetachableThread: a stop waits at most the stop timeout (4000 ms), and
        a worker stuck in a single read past that is let go rather than
        killed. It owns its reader and buffers, publishes nothing once let go
        and ends when the read returns. The source is opened only when it is a
        regular file, and a source that changed while it was read (cut short,
        rewritten or replaced) fails with "Source file is no longer
        available." instead of giving the tempo of what was left.
    */
class BpmAnalyzer
{
public:
    /** How long a stop waits for the worker before letting it go. */
    static constexpr int defaultStopTimeoutMs = 4000;

    /** A section's tempo estimate; {0, 0} means the section gave none. */
    struct Candidate
    {
        double bpm = 0.0;
        double confidence = 0.0;
    };

    /** One stretch of the song that is analysed, in samples. */
    struct Section
    {
        juce::int64 startSample = 0;
        juce::int64 numSamples = 0;
    };

    /** Frame and search figures that follow from a sample rate. */
    struct FrameSettings
    {
        int fftSize = 0;
        int hopSize = 0;
        double frameRate = 0.0; // onset-curve values per second
        double framesPerMinute = 0.0; // bpm = framesPerMinute / lag
        int highestBin = 0; // last FFT bin in the flux (about 12 kHz)
        int thresholdHalfWidth = 0; // frames each side of the adaptive threshold's mean
        int onsetSpacing = 0; // minimum frames between two picked onsets
        int minLag = 0; // shortest lag searched (220 BPM)
        int maxLagForRange = 0; // longest lag for 55 BPM, before the curve-length cap

        /** The longest lag searched for a curve of the given length. */
        int getMaxLag (int curveLength) const noexcept;
    };

    BpmAnalyzer();

    /** Stops the worker (waiting up to the stop timeout, then letting it
            go). Message thread. */
    ~BpmAnalyzer();

    /** Stops any running analysis and starts one for `file`: the result
            becomes `analysing` at once. A file that does not exist leaves the
            analyser `idle` with no source. Message thread. */
    void analyseFile (const juce::File& file);

    /** Stops any running analysis, forgets the source and publishes
            `idle`; the stopped analysis publishes nothing. Message thread. */
    void clear();

    /** A copy of the published result, taken under the result lock. Any
            thread. */
    TempoResult getResult() const;

    /** True while an analysis runs. Message thread. */
    bool isRunning() const;

    /** Waits up to `milliseconds` (-1: no bound) for the running analysis
            to end by itself; true when none runs. Message thread. */
    bool waitForAnalysis (int milliseconds) const;

    /** Shortens or restores the stop timeout (tests). Message thread. */
    void setStopTimeout (int milliseconds) noexcept { worker.setStopTimeout (milliseconds); }

    /** Replaces how the next analyses open their reader (tests give readers
            that fail or stall). Message thread, before analyseFile. */
    void setReaderOpener (AudioFormatRegistry::ReaderOpener opener);

    //==============================================================================
    // The analysis steps, usable without the thread (the command-line tool,
    // benchmarks and tests call them directly). All are re-entrant and may
    // be called from any thread; `shouldStop` is polled often and, when it
    // returns true, the step gives up early.

    /** Analyses a whole file as the worker does. Returns false only when
            `shouldStop` ended it early, in which case `result` must not be
            published; otherwise `result` is `detected` or `failed`. */
    static bool analyseSource (const juce::File& file,
                               TempoResult& result,
                               const std::function<bool()>& shouldStop);

    /** The same with the reader opened by `opener`. The file must still be a
            regular file; its status is compared before and after reading. */
    static bool analyseSource (const juce::File& file,
                               TempoResult& result,
                               const std::function<bool()>& shouldStop,
                               const AudioFormatRegistry::ReaderOpener& opener);

    /** Frame size, hop, frame rate and search figures for a sample rate. */
    static FrameSettings getFrameSettings (double sampleRate);

    /** The sections examined for a song of the given length: one when the
            song is short, otherwise four spread over it. */
    static std::vector<Section> planSections (juce::int64 lengthInSamples, double sampleRate);

    /** The tempo estimate of one section. The section is decoded once into
            memory and the overlapping frames are taken from there. */
    static Candidate analyseSection (juce::AudioFormatReader& reader,
                                     juce::int64 startSample,
                                     juce::int64 numSamples,
                                     const std::function<bool()>& shouldStop);

    /** Estimates a tempo from a normalised onset-strength curve (the
            adaptive-threshold output, peak 1). */
    static Candidate estimateFromOnsetStrength (const std::vector<double>& strength,
                                                const FrameSettings& settings);

    /** A section's tempo from its normalised onset-strength curve: the
            estimate over 55..220 BPM, or, when that gives none, the estimate
            over 55..300 BPM halved until it is at most 220 BPM. */
    static Candidate estimateSectionTempo (const std::vector<double>& strength,
                                           const FrameSettings& settings);

    /** The distinct onset peaks of a normalised onset-strength curve, in
            ascending order. */
    static std::vector<int> pickOnsets (const std::vector<double>& strength, double frameRate);

    /** How well a regular pulse of period `lag` frames fits the onsets:
            the best F-measure of onset weight near the grid and grid points
            near an onset, over all phases; 0..1. */
    static double pulseGridScore (const std::vector<double>& strength,
                                  const std::vector<int>& onsets,
                                  int lag);

    /** The mild preference for common tempos, applied to every score. */
    static double tempoPrior (double bpm);

    /** Forms the octave-aware consensus of the section candidates. */
    static TempoResult findTempoConsensus (const std::vector<Candidate>& candidates);

private:
    mutable juce::CriticalSection resultLock;
    juce::File sourceFile; // guarded by resultLock
    TempoResult result; // guarded by resultLock
    AudioFormatRegistry::ReaderOpener readerOpener = AudioFormatRegistry::defaultOpener(); // message thread
    DetachableThread worker; // last: stopped before the members above go

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BpmAnalyzer)
};
} // namespace hrl
