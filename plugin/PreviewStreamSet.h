#pragma once

#include "plugin/PreviewGainRamp.h"
#include "plugin/PreviewStream.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace hrl
{
/** The files of one preview load (one stream or a pair) with everything the
        rendering thread needs to play them: their FIFOs, resamplers and gain
        ramps. Its files never change: a new load builds a new set, which
        the player hands to the audio thread through an atomic pointer.

        The message thread builds it and posts seeks; the read-ahead thread
        fills it and frees it when no other thread refers to it; the audio
        thread renders it. */
class PreviewStreamSet
{
public:
    /** What the player asks of one rendered block. */
    struct Request
    {
        double outputRate = 44100.0;
        int rampSamples = 1;
        bool offline = false;
        bool playing = false; // the transport plays (and the host, if required)
        bool leaving = false; // another set replaces this one: fade out
        float firstGain = 0.0f, secondGain = 0.0f; // 0 for a stream that must not sound
        bool firstAudible = false; // counts towards the playback count
    };

    /** Message thread. `second` may be null. */
    PreviewStreamSet (std::unique_ptr<PreviewStream> first,
                      std::unique_ptr<PreviewStream> second,
                      const juce::File& firstFile,
                      const juce::File& secondFile,
                      double durationSeconds,
                      std::uint32_t loadSerial);

    /** Any thread (constant). */
    const juce::File& getFirstFile() const noexcept { return firstFile; }
    /** Any thread (constant). Empty for a single stream. */
    const juce::File& getSecondFile() const noexcept { return secondFile; }
    /** Any thread (constant). The shorter stream's length. */
    double getDurationSeconds() const noexcept { return durationSeconds; }
    /** Any thread (constant). */
    std::uint32_t getLoadSerial() const noexcept { return loadSerial; }
    /** Any thread (constant). */
    bool hasSecondStream() const noexcept { return second != nullptr; }

    /** Message thread. Moves both streams to `seconds` (already clamped) at
            the next render, after a fade-out when they sound. */
    void requestSeek (double seconds) noexcept;

    /** Message thread. The first stream's position: a seek not yet taken by
            the audio thread counts as done. */
    double getPositionSeconds() const noexcept;

    /** Message thread. True when the first stream (index 0) or the second
            (index 1) stands at its end, counting a seek not yet taken. */
    bool isStreamAtEnd (int index) const noexcept;

    /** Read-ahead thread. Decodes ahead for both streams; true when it did
            any work. */
    bool fillAhead();

    /** Audio thread. Renders the block from `startSample` on into the
            first `numChannels` channels (at most 2) of `buffer`, clearing the
            buffer first unless `bufferCleared` says it was (and setting it
            when it writes). Returns where it stopped: the block's end, or
            earlier when the set is leaving and has faded out, so that the
            next set goes on from there. Adds to `heardFrames` the samples
            in which the first stream was heard. */
    int render (juce::AudioBuffer<float>& buffer, int startSample, int numChannels, const Request& request, bool& bufferCleared, int& heardFrames) noexcept;

    /** Audio thread. True when the set is faded out completely. */
    bool isSilent() const noexcept { return master.isSilent(); }

    /** Audio thread. True when every stream has played to its end. */
    bool hasEnded() const noexcept;

private:
    bool takeSeek (double& seconds) noexcept;
    bool canRender (int numOutput, double firstRatio, double secondRatio, bool resuming) const noexcept;

    const std::unique_ptr<PreviewStream> first, second;
    const juce::File firstFile, secondFile;
    const double durationSeconds;
    const std::uint32_t loadSerial;

    // Seek requests: the message thread stores the target, then counts the
    // request; the audio thread takes the latest and says so.
    std::atomic<double> seekTarget { 0.0 };
    std::atomic<std::uint32_t> seekRequests { 0 }, seekAnswered { 0 };

    // Audio thread only.
    std::uint32_t seekTaken = 0;
    PreviewGainRamp master, firstGain, secondGain;
    bool wasOffline = false;
    bool holding = false; // real time: waiting for the FIFOs to fill

    JUCE_DECLARE_NON_COPYABLE (PreviewStreamSet)
};
} // namespace hrl
