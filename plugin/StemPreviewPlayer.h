#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include "plugin/PreviewReadAheadThread.h"
#include "plugin/PreviewStreamSet.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace hrl
{
/** Plays one or two audio files in sync through the plug-in output: a
        vocal (or voice-clone) stream and, optionally, an instrumental stream.

        Each load builds a PreviewStreamSet (readers, FIFOs, resamplers, gain
        ramps) on the message thread and hands it to the audio thread through
        an atomic pointer; the read-ahead thread decodes ahead into its FIFOs
        and frees the sets no thread refers to any more. The render path
        touches only the set it holds and atomics: it takes no lock, never
        allocates, and in real time never reads a file (offline it reads
        synchronously, so a bounce is complete). Every change of level or
        transport state is ramped over a few milliseconds.
    */
class StemPreviewPlayer
{
public:
    /** Opens a reader for a file; null when it cannot. Called on the
            message thread, several times per load (the audio thread and the
            read-ahead thread each get their own reader). */
    using ReaderOpener = std::function<std::unique_ptr<juce::AudioFormatReader> (const juce::File&)>;

    /** Message thread. Starts the read-ahead thread. Reads through the
            product's audio formats, or through `opener` when given. */
    explicit StemPreviewPlayer (ReaderOpener opener = {});

    /** Message thread. Stops the read-ahead thread (returns within the stop
            bound, 4,000 ms unless changed; a read still blocked then is let
            go with the set it fills) and releases the sets; nothing may
            render any more. */
    ~StemPreviewPlayer();

    /** Any thread. Changes the read-ahead thread's stop bound; tests shorten
            it. */
    void setStopTimeout (int milliseconds) noexcept { stopTimeoutMs = milliseconds; }

    /** The host's thread for prepareToPlay (message thread or another; may
            run while a render runs). A rate of 0 or less means 44,100 Hz;
            the block size is at least 64. */
    void prepare (double sampleRate, int samplesPerBlock);

    /** The host's thread for releaseResources. Stops playback; nothing
            renders until prepare is called again, whatever else is called. */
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
    /** Message thread. Stops playback and keeps the position. Never waits
            for the audio thread. */
    void pause();
    /** Message thread. Stops playback and rewinds to 0. */
    void stop();
    /** Message thread. Moves both streams to the position, clamped to
            0 .. duration; every stream with audio there plays again. Does
            not change the playing state. */
    void seek (double seconds);

    /** Any thread. */
    bool isLoaded() const noexcept { return loaded.load(); }
    /** Any thread. */
    bool isPlaying() const noexcept { return (playState.load() & 1u) != 0; }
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

    /** Any thread; the VST3 wrapper calls it on the audio thread. Offline
            rendering (a host's bounce, the command-line bounce) reads the
            files synchronously on the rendering thread, so no block misses
            audio; real time takes from the read-ahead FIFOs. Takes effect at
            the next block. */
    void setOfflineRendering (bool shouldRenderOffline) noexcept { offlineRendering = shouldRenderOffline; }

    /** Any thread. The prepared output rate and block size. */
    double getSampleRate() const noexcept { return sampleRate.load(); }
    int getBlockSize() const noexcept { return blockSize.load(); }
    /** Any thread. The longest block rendered, in samples: max(8,192,
            4 x the prepared block size); longer blocks are left silent. */
    int getScratchCapacity() const noexcept { return maxBlock.load(); }

private:
    bool load (const juce::File& first, const juce::File& second, bool pairMode, juce::String& error);
    void replaceSet (std::unique_ptr<PreviewStreamSet> set);
    void setPlaying (bool shouldPlay) noexcept;
    PreviewStreamSet* takeSetForRender() noexcept;
    void startNewPlaybackCount() noexcept;
    void countPlayed (std::uint64_t countAtBlockStart, int numSamples) noexcept;

    juce::AudioFormatManager formatManager;
    ReaderOpener openReader;
    std::atomic<int> stopTimeoutMs { 4000 };

    // The set the message thread loaded last (null when empty), and the set
    // the audio thread renders; the read-ahead thread frees any other.
    std::atomic<PreviewStreamSet*> loadedSet { nullptr };
    std::atomic<PreviewStreamSet*> renderedSet { nullptr };
    PreviewStreamSet* activeSet = nullptr; // audio thread
    PreviewReadAheadThread readAhead { loadedSet, renderedSet };

    juce::CriticalSection fileNameLock;
    juce::File firstFile, secondFile;

    // Bit 0: playing. The bits above count play() calls, so that the audio
    // thread, clearing the bit at the end of the streams, never undoes a
    // play() that came meanwhile.
    std::atomic<std::uint32_t> playState { 0 };
    std::atomic<bool> loaded { false }, prepared { false };
    std::atomic<bool> offlineRendering { false };
    std::atomic<double> durationSeconds { 0.0 };
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<int> blockSize { 512 }, maxBlock { 8192 };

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
