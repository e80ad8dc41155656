#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace hrl
{
/** Plays one or two audio files in sync through the plug-in output: a
        vocal (or voice-clone) stream and, optionally, an instrumental stream.

        Files are streamed: a read-ahead thread decodes ahead of the play
        position and the transports resample from each file's own rate to the
        output rate. The render path takes no lock of this class and never
        allocates; every other member is for the message thread.
    */
class StemPreviewPlayer
{
public:
    /** Message thread. Starts the read-ahead thread. */
    StemPreviewPlayer();

    /** Message thread. Releases the sources and stops the read-ahead
            thread (bounded wait). */
    ~StemPreviewPlayer();

    /** Message thread (from prepareToPlay). A rate of 0 or less means
            44,100 Hz; the block size is at least 64. */
    void prepare (double sampleRate, int samplesPerBlock);

    /** Message thread (from releaseResources). Stops playback and frees the
            transports' buffers; nothing renders until prepare is called. */
    void release();

    /** Message thread. Loads a vocal/instrumental pair; on refusal returns
            false with the reason and keeps the previous set as it was. */
    bool loadPair (const juce::File& first, const juce::File& second, juce::String& error);

    /** Message thread. Loads one file alone (the voice-clone test). */
    bool loadSingle (const juce::File& file, juce::String& error);

    /** Message thread. Empties the player. */
    void unload();

    /** Message thread. Starts playback; rewinds first when a stream has ended. */
    void play();
    /** Message thread. Stops playback and keeps the position. */
    void pause();
    /** Message thread. Stops playback and rewinds to 0. */
    void stop();
    /** Message thread. Moves both streams to the position, clamped to
            0 .. duration. Does not change the playing state. */
    void seek (double seconds);

    /** Any thread. */
    bool isLoaded() const noexcept { return loaded.load(); }
    /** Any thread. */
    bool isPlaying() const noexcept { return playing.load(); }
    /** Any thread. The shorter of the loaded files' lengths, 0 when empty. */
    double getDurationSeconds() const noexcept { return durationSeconds.load(); }
    /** Message thread. The first stream's position in source seconds. */
    double getPositionSeconds() const;
    /** Any thread. */
    juce::File getFirstFile() const;
    /** Any thread. Empty when a single file is loaded. */
    juce::File getSecondFile() const;

    /** What has been heard of the loaded set: a serial that changes with
            every load and unload, and the seconds of audio the first stream
            has played audibly since that load (not muted, gain above zero).
            Seeking adds nothing; playing a part again adds it again. */
    struct PlaybackCount
    {
        std::uint32_t loadSerial = 0;
        double playedSeconds = 0.0;
    };

    /** Any thread. Lock-free; the audio thread is the only one that adds. */
    PlaybackCount getPlaybackCount() const noexcept;

    /** Audio thread. Renders the next block of the preview into the
            buffer; returns false (buffer untouched) when nothing is rendered. */
    bool renderNextBlock (juce::AudioBuffer<float>& buffer,
                          bool hostPlaying,
                          bool requireHostPlaying,
                          float firstGain,
                          float secondGain,
                          bool firstMute,
                          bool secondMute,
                          bool firstSolo,
                          bool secondSolo) noexcept;

    /** Message thread. Offline rendering (a host's bounce, the command-line
            bounce) reads the files on the rendering thread instead of through
            the read-ahead buffer, so that no block ever misses audio that the
            read-ahead thread had not decoded yet. Takes effect at the next load. */
    void setOfflineRendering (bool shouldRenderOffline) noexcept { offlineRendering = shouldRenderOffline; }

    /** Any thread. The prepared output rate and block size. */
    double getSampleRate() const noexcept { return sampleRate.load(); }
    int getBlockSize() const noexcept { return blockSize.load(); }
    /** Message thread. Samples per channel of the scratch buffer. */
    int getScratchCapacity() const noexcept { return scratch.getNumSamples(); }

private:
    bool load (const juce::File& first, const juce::File& second, bool pairMode, juce::String& error);
    void releaseSources();
    void attachStream (juce::AudioTransportSource& transport,
                       std::unique_ptr<juce::AudioFormatReaderSource>& holder,
                       std::unique_ptr<juce::AudioFormatReader> reader);
    static bool streamFinished (const juce::AudioTransportSource& transport) noexcept;
    void startNewPlaybackCount() noexcept;
    void countPlayed (std::uint64_t countAtBlockStart, int numSamples) noexcept;

    juce::AudioFormatManager formatManager;
    juce::TimeSliceThread readAheadThread { "HRL Stem Preview Read-Ahead" };
    juce::AudioTransportSource firstTransport, secondTransport;
    std::unique_ptr<juce::AudioFormatReaderSource> firstSource, secondSource;
    std::atomic<bool> hasSecondStream { false };
    juce::AudioBuffer<float> scratch;

    juce::CriticalSection fileNameLock;
    juce::File firstFile, secondFile;

    std::atomic<bool> loaded { false }, playing { false };
    std::atomic<bool> offlineRendering { false };
    std::atomic<double> durationSeconds { 0.0 };
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<int> blockSize { 512 };

    // The load serial in the top bits and the microseconds played since that
    // load below, in one word: the audio thread adds with a compare-exchange
    // against the value it read before its block, so a block that straddles
    // a load never counts towards the new set.
    static constexpr int playedBits = 40;
    static constexpr std::uint64_t playedMask = (std::uint64_t (1) << playedBits) - 1;
    std::atomic<std::uint64_t> playbackCount { 0 };
    std::uint32_t loadSerial = 0; // message thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StemPreviewPlayer)
};
} // namespace hrl
