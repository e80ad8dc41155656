#pragma once

#include <juce_core/juce_core.h>

namespace hrl
{
/** Checks that the generated stems line up sample for sample with the
        source song before the vocal extraction publishes them, and builds the
        timeline line that goes into "engine.log".

        Stateless; every call opens its own readers and closes them before it
        returns, so any thread may call it (the bridge's worker does).
    */
class StemTimelineValidator
{
public:
    /** Header facts of one audio file. */
    struct AudioTimeline
    {
        /** False when the file could not be opened as audio. */
        bool opened = false;
        double sampleRate = 0.0;
        juce::int64 lengthInSamples = 0;
    };

    /** Rates closer than this count as equal (Hz). */
    static constexpr double sampleRateTolerance = 0.5;

    /** Opens the two stems and, when they agree, the source, and compares
            rates and lengths. On pass returns true, clears `failureText` and
            sets `report` to the "STEM_TIMELINE|PASS|..." line; on failure
            returns false, sets `failureText` to one fixed sentence and clears
            `report`. Any thread; holds no lock. */
    static bool validateStemTimeline (const juce::File& source,
                                      const juce::File& vocals,
                                      const juce::File& instrumental,
                                      juce::String& failureText,
                                      juce::String& report);

    /** The decision itself on header facts already read, so that rates no
            file format can store (44,100.4 Hz) can be checked too. `source` is
            consulted only when the stems agree. Same results as above. Pure;
            any thread. */
    static bool evaluateTimeline (const AudioTimeline& source,
                                  bool sourceIsCompressed,
                                  const AudioTimeline& vocals,
                                  const AudioTimeline& instrumental,
                                  juce::String& failureText,
                                  juce::String& report);

    /** True for ".mp3", ".ogg", ".m4a" and ".aac" in any letter case: a
            decoded length that differs from the stems' is then codec padding.
            Pure; any thread. */
    static bool isCompressedSource (const juce::File& source);

    /** Reads one file's header with the basic formats. Any thread. */
    static AudioTimeline readTimeline (const juce::File& file);

    /** A sample rate with exactly three decimals ("44100.000"), independent
            of the C locale. Pure; any thread. */
    static juce::String formatSampleRate (double sampleRate);
};
} // namespace hrl
