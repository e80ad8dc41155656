#include "plugin/StemPreviewPlayer.h"

#include "platform/AudioFormatRegistry.h"

#include <cmath>

namespace hrl
{
namespace
{
    constexpr int minimumAcceptedBlock = 8192;
    // Every change of gain or transport state takes this long.
    constexpr double rampSeconds = 0.004;

    double lengthInSeconds (const juce::AudioFormatReader& reader)
    {
        return (double) reader.lengthInSamples / juce::jmax (reader.sampleRate, 1.0);
    }
} // namespace

StemPreviewPlayer::StemPreviewPlayer (ReaderOpener opener)
    : openReader (std::move (opener))
{
    hrl::AudioFormatRegistry::registerFormats (formatManager);
    if (! openReader)
        // Only regular files: opening a named pipe or a device would block
        // the thread that opens it.
        openReader = [this] (const juce::File& file)
        { return hrl::AudioFormatRegistry::openRegularFile (formatManager, file); };
    readAhead.start();
}

StemPreviewPlayer::~StemPreviewPlayer()
{
    setPlaying (false);
    loaded = false;
    prepared = false;
    durationSeconds = 0.0;
    {
        const juce::ScopedLock sl (fileNameLock);
        firstFile = juce::File();
        secondFile = juce::File();
    }
    readAhead.stop (stopTimeoutMs.load());
}

void StemPreviewPlayer::prepare (double newSampleRate, int samplesPerBlock)
{
    const auto rate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    const auto block = juce::jmax (64, samplesPerBlock);
    sampleRate = rate;
    blockSize = block;
    maxBlock = juce::jmax (minimumAcceptedBlock, 4 * block);
    prepared = true;
}

void StemPreviewPlayer::release()
{
    setPlaying (false);
    prepared = false;
}

void StemPreviewPlayer::setPlaying (bool shouldPlay) noexcept
{
    auto state = playState.load();
    for (;;)
    {
        const auto next = shouldPlay ? ((state + 2u) | 1u) : (state & ~1u);
        if (playState.compare_exchange_weak (state, next))
            return;
    }
}

bool StemPreviewPlayer::loadPair (const juce::File& first, const juce::File& second, juce::String& error)
{
    return load (first, second, true, error);
}

bool StemPreviewPlayer::loadSingle (const juce::File& file, juce::String& error)
{
    return load (file, juce::File(), false, error);
}

bool StemPreviewPlayer::load (const juce::File& first, const juce::File& second, bool pairMode, juce::String& error)
{
    if (! first.existsAsFile() || (pairMode && ! second.existsAsFile()))
    {
        error = pairMode ? "The preview vocal/instrumental WAV files are missing."
                         : "The Voice Clone preview WAV file is missing.";
        return false;
    }

    auto firstReader = openReader (first);
    std::unique_ptr<juce::AudioFormatReader> secondReader;
    if (second.existsAsFile())
        secondReader = openReader (second);

    if (firstReader == nullptr || (pairMode && secondReader == nullptr))
    {
        error = "The preview audio could not be opened.";
        return false;
    }

    const auto firstLength = lengthInSeconds (*firstReader);
    auto duration = firstLength;
    if (secondReader != nullptr)
    {
        const auto secondLength = lengthInSeconds (*secondReader);
        if (secondLength <= 0.0)
        {
            error = "The instrumental preview has no playable audio duration.";
            return false;
        }
        duration = juce::jmin (firstLength, secondLength);
    }

    if (firstLength <= 0.0)
    {
        error = "The preview vocal file has no playable audio duration.";
        return false;
    }

    // The offline path reads through readers of its own, so the read-ahead
    // thread and the rendering thread never share one.
    auto firstOfflineReader = openReader (first);
    std::unique_ptr<juce::AudioFormatReader> secondOfflineReader;
    if (secondReader != nullptr)
        secondOfflineReader = openReader (second);
    if (firstOfflineReader == nullptr || (secondReader != nullptr && secondOfflineReader == nullptr))
    {
        error = "The preview audio could not be opened.";
        return false;
    }

    auto firstStream = std::make_unique<PreviewStream> (std::move (firstReader), std::move (firstOfflineReader));
    std::unique_ptr<PreviewStream> secondStream;
    if (secondReader != nullptr)
        secondStream = std::make_unique<PreviewStream> (std::move (secondReader), std::move (secondOfflineReader));
    const auto secondStored = secondStream != nullptr ? second : juce::File();

    setPlaying (false);
    startNewPlaybackCount();
    replaceSet (std::make_unique<PreviewStreamSet> (std::move (firstStream), std::move (secondStream), first, secondStored, duration, loadSerial));

    {
        const juce::ScopedLock sl (fileNameLock);
        firstFile = first;
        secondFile = secondStored;
    }

    durationSeconds = duration;
    loaded = true;
    error.clear();
    return true;
}

void StemPreviewPlayer::replaceSet (std::unique_ptr<PreviewStreamSet> set)
{
    // Published first, handed to the read-ahead thread second: a set it
    // finds in neither pointer is one it may free.
    loadedSet.store (set.get());
    if (set != nullptr)
        readAhead.adopt (std::move (set));
}

void StemPreviewPlayer::unload()
{
    setPlaying (false);
    loaded = false;
    durationSeconds = 0.0;
    startNewPlaybackCount();
    replaceSet (nullptr);
    const juce::ScopedLock sl (fileNameLock);
    firstFile = juce::File();
    secondFile = juce::File();
}

void StemPreviewPlayer::play()
{
    auto* set = loadedSet.load();
    if (set == nullptr)
        return;

    if (set->isStreamAtEnd (0) || set->isStreamAtEnd (1))
        set->requestSeek (0.0);
    setPlaying (true);
}

// Pausing and stopping only close the gate that the render checks; the
// render fades out and keeps the position. Nothing here waits for the audio
// thread, which may not be called at all while the host is suspended.
void StemPreviewPlayer::pause()
{
    setPlaying (false);
}

void StemPreviewPlayer::stop()
{
    setPlaying (false);
    if (auto* set = loadedSet.load())
        set->requestSeek (0.0);
}

void StemPreviewPlayer::seek (double seconds)
{
    auto* set = loadedSet.load();
    if (set == nullptr)
        return;

    set->requestSeek (juce::jlimit (0.0, juce::jmax (0.0, set->getDurationSeconds()), seconds));
}

double StemPreviewPlayer::getPositionSeconds() const
{
    const auto* set = loadedSet.load();
    return set != nullptr ? set->getPositionSeconds() : 0.0;
}

static_assert (std::atomic<std::uint64_t>::is_always_lock_free, "the playback count is read and written by the audio thread");
static_assert (std::atomic<PreviewStreamSet*>::is_always_lock_free, "the audio thread takes its set through an atomic pointer");

void StemPreviewPlayer::startNewPlaybackCount() noexcept
{
    loadSerial = (loadSerial + 1) & (std::uint32_t) (std::uint64_t (-1) >> playedBits);
    playbackCount.store ((std::uint64_t) loadSerial << playedBits);
}

StemPreviewPlayer::PlaybackCount StemPreviewPlayer::getPlaybackCount() const noexcept
{
    const auto value = playbackCount.load();
    return { (std::uint32_t) (value >> playedBits), (double) (value & playedMask) / 1.0e6 };
}

void StemPreviewPlayer::countPlayed (std::uint64_t countAtBlockStart, int numSamples) noexcept
{
    const auto rate = sampleRate.load();
    const auto micros = (std::uint64_t) std::llround ((double) numSamples * 1.0e6 / rate);
    if ((countAtBlockStart & playedMask) + micros > playedMask)
        return;
    // Fails, and so counts nothing, when a load replaced the set meanwhile.
    auto expected = countAtBlockStart;
    playbackCount.compare_exchange_strong (expected, countAtBlockStart + micros);
}

juce::File StemPreviewPlayer::getFirstFile() const
{
    const juce::ScopedLock sl (fileNameLock);
    return firstFile;
}

juce::File StemPreviewPlayer::getSecondFile() const
{
    const juce::ScopedLock sl (fileNameLock);
    return secondFile;
}

PreviewStreamSet* StemPreviewPlayer::takeSetForRender() noexcept
{
    auto* wanted = loadedSet.load();
    if (wanted == activeSet || (activeSet != nullptr && ! activeSet->isSilent()))
        return activeSet; // the old set fades out first

    // Announce the set before using it, then check it is still the loaded
    // one: the read-ahead thread frees only sets in neither pointer, so a
    // set that passes this check stays alive while it is announced.
    renderedSet.store (wanted);
    if (loadedSet.load() != wanted)
    {
        renderedSet.store (nullptr);
        activeSet = nullptr;
        return nullptr;
    }
    activeSet = wanted;
    return activeSet;
}

bool StemPreviewPlayer::renderNextBlock (juce::AudioBuffer<float>& buffer,
                                         bool hostPlaying,
                                         bool requireHostPlaying,
                                         float firstGain,
                                         float secondGain,
                                         bool firstMute,
                                         bool secondMute,
                                         bool firstSolo,
                                         bool secondSolo) noexcept
{
    // Between release and the next prepare nothing renders, whatever the
    // host calls in between.
    if (! prepared.load())
        return false;

    const auto numSamples = buffer.getNumSamples();
    const auto channelsUsed = juce::jmin (buffer.getNumChannels(), 2);
    if (numSamples <= 0 || channelsUsed <= 0 || numSamples > maxBlock.load())
        return false;

    const auto state = playState.load();
    const auto countAtBlockStart = playbackCount.load();
    const auto countSerial = (std::uint32_t) (countAtBlockStart >> playedBits);
    const auto outputRate = sampleRate.load();
    const auto offline = offlineRendering.load();

    // A set being replaced fades out first; the new one starts where it
    // fell silent, within the same block.
    bool cleared = false;
    int heardFrames = 0;
    int done = 0;
    PreviewStreamSet* set = nullptr;
    while (done < numSamples)
    {
        auto* next = takeSetForRender();
        if (next == nullptr || next == set)
            break;
        set = next;

        const auto second = set->hasSecondStream();
        const auto anySolo = firstSolo || (second && secondSolo);
        const auto firstSounds = anySolo ? firstSolo : ! firstMute;
        const auto secondSounds = anySolo ? (second && secondSolo) : (second && ! secondMute);

        PreviewStreamSet::Request request;
        request.outputRate = outputRate;
        request.rampSamples = juce::jmax (1, (int) std::lround (rampSeconds * outputRate));
        request.offline = offline;
        request.playing = (state & 1u) != 0 && ! (requireHostPlaying && ! hostPlaying);
        request.leaving = set != loadedSet.load();
        request.firstGain = firstSounds && std::isfinite (firstGain) ? firstGain : 0.0f;
        request.secondGain = secondSounds && std::isfinite (secondGain) ? secondGain : 0.0f;
        request.firstAudible = firstSounds && firstGain > 0.0f;

        int heard = 0;
        done = set->render (buffer, done, channelsUsed, request, cleared, heard);
        if (set->getLoadSerial() == countSerial)
            heardFrames += heard;
    }

    if (set == nullptr || ! cleared)
        return false;

    if (heardFrames > 0)
        countPlayed (countAtBlockStart, heardFrames);

    // A stem is an engine's output and may hold NaN or infinite samples, and
    // a large gain may overflow; they must never reach the host's mix bus,
    // where one NaN silences or breaks everything after us.
    for (int ch = 0; ch < channelsUsed; ++ch)
    {
        auto* samples = buffer.getWritePointer (ch);
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }

    // Only the play() this block saw is ended: a play() that came meanwhile
    // changed the count and so stays.
    if ((state & 1u) != 0 && set == loadedSet.load() && set->hasEnded())
    {
        auto expected = state;
        playState.compare_exchange_strong (expected, state & ~1u);
    }

    return true;
}
} // namespace hrl
