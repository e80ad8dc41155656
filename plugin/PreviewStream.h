#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace hrl
{
/** One file of the stem preview, streamed at the file's own rate and
        resampled to the output rate by the rendering thread.

        In real time the read-ahead thread decodes ahead into a lock-free FIFO
        and the audio thread only takes from it; when the FIFO has to start
        over at another frame (a seek, the return from offline rendering) the
        audio thread asks for it and reads nothing from the FIFO until the
        read-ahead thread has answered. Offline, the rendering thread reads
        its own reader synchronously, so a bounce never misses audio. The two
        paths use separate readers, so neither waits for the other.

        Built on the message thread; freed by the read-ahead thread once no
        other thread refers to it. */
class PreviewStream
{
public:
    /** Frames of decoded audio the read-ahead thread keeps ahead. */
    static constexpr int fifoFrames = 65536;

    /** Message thread. Both readers read the same file. */
    PreviewStream (std::unique_ptr<juce::AudioFormatReader> readAheadReader,
                   std::unique_ptr<juce::AudioFormatReader> offlineReader);

    /** Any thread (constant). */
    double getFileRate() const noexcept { return fileRate; }
    /** Any thread (constant). */
    juce::int64 getLengthFrames() const noexcept { return lengthFrames; }
    /** Any thread (constant). Length in seconds, the rate taken as at least 1. */
    double getLengthSeconds() const noexcept { return (double) lengthFrames / juce::jmax (fileRate, 1.0); }

    /** Read-ahead thread. Answers a request to start over, then decodes
            ahead while the FIFO has room. True when it did any work. */
    bool fillAhead();

    /** Audio thread. Moves playback to `frame`. In real time the FIFO is
            asked to start over there; nothing is read until it has. */
    void jumpTo (juce::int64 frame, bool offline) noexcept;

    /** Audio thread. After offline rendering: asks the FIFO to start over
            at the next frame the resampler needs, keeping its history. */
    void restartFifoHere() noexcept;

    /** Audio thread. Real time: true when the FIFO holds the frames for
            `numOutput` output samples at `ratio` (input per output frame),
            and, when `resuming`, also a margin that rides over the next
            slow reads. Always true once the stream has ended. */
    bool canRender (int numOutput, double ratio, bool resuming) const noexcept;

    /** Audio thread. The next output frame, resampled at `ratio` and faded
            over the last `endFadeFrames` file frames. Zero after the end. */
    void renderFrame (double ratio, bool offline, double endFadeFrames, float& left, float& right) noexcept;

    /** Audio thread. True once the play position has reached the end. */
    bool hasEnded() const noexcept { return playFrame >= lengthFrames; }

    /** Audio thread. Publishes the position and the end state for the
            message thread. */
    void publish() noexcept;

    /** Any thread. Position in seconds as last published. */
    double getPublishedPosition() const noexcept { return publishedPosition.load(); }
    /** Any thread. The end state as last published. */
    bool hasPublishedEnd() const noexcept { return publishedEnd.load(); }

private:
    void fetchFrame (bool offline, float& left, float& right) noexcept;
    bool refillChunk (bool offline) noexcept;
    int availableInFifo() const noexcept;

    const std::unique_ptr<juce::AudioFormatReader> readAheadReader, offlineReader;
    const double fileRate;
    const juce::int64 lengthFrames;

    // FIFO between the read-ahead thread (writes) and the audio thread
    // (reads). wantGeneration/wantFrame are the audio thread's request to
    // start over; readyGeneration says the read-ahead thread has done so.
    // While they differ the audio thread leaves the FIFO alone, so the
    // read-ahead thread may reset it.
    juce::AbstractFifo fifo { fifoFrames };
    juce::AudioBuffer<float> fifoBuffer { 2, fifoFrames };
    std::atomic<std::uint32_t> wantGeneration { 0 }, readyGeneration { 0 };
    std::atomic<juce::int64> wantFrame { 0 };
    juce::int64 feedFrame = 0; // read-ahead thread: next frame to decode

    // Audio thread: frames taken from the FIFO or the offline reader wait
    // in the chunk; four frames of history feed the cubic interpolation.
    static constexpr int chunkFrames = 1024;
    juce::AudioBuffer<float> chunk { 2, chunkFrames };
    int chunkPosition = 0, chunkLength = 0;
    juce::int64 fetchPosition = 0; // next frame to take into the chunk
    juce::int64 playFrame = 0; // the frame under the play position (history[1])
    double fraction = 0.0;
    int framesToPrime = 3;
    float history[2][4] = {};

    std::atomic<double> publishedPosition { 0.0 };
    std::atomic<bool> publishedEnd { false };

    JUCE_DECLARE_NON_COPYABLE (PreviewStream)
};
} // namespace hrl
