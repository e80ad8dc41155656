#pragma once

#include <juce_core/juce_core.h>

namespace hrl
{
/** The published outcome of a tempo analysis. A plain value record: the
        analyser copies it out whole under its result lock, so any thread may
        hold and read its own copy. */
struct TempoResult
{
    /** Codes of `state`; the numbers are stable because callers may store
            or print them. */
    enum State : juce::int32
    {
        idle = 0,
        analysing = 1,
        detected = 2,
        failed = 3
    };

    juce::int32 state = idle;
    double bpm = 0.0; // valid when detected
    double confidence = 0.0; // 0..1
    double spreadBpm = 0.0; // weighted standard deviation of the section tempos
    bool variable = false; // the tempo is not stable across sections
    juce::int32 sectionCount = 0;
    juce::String reason; // English failure reason, empty otherwise

    /** The lower-case name of a state code ("idle", "analysing",
            "detected", "failed"); any thread. */
    static juce::String getStateName (juce::int32 code)
    {
        switch (code)
        {
            case idle:
                return "idle";
            case analysing:
                return "analysing";
            case detected:
                return "detected";
            case failed:
                return "failed";
            default:
                break;
        }
        return "unknown";
    }
};
} // namespace hrl
