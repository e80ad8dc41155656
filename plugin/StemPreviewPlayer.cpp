#include "plugin/StemPreviewPlayer.h"

#include "platform/AudioFormatRegistry.h"

#include <cmath>

namespace hrl
{
namespace
{
    constexpr int readAheadSamples = 65536;
    constexpr int maxStreamChannels = 2;
    constexpr int minimumScratchSamples = 8192;
    constexpr int readAheadStopTimeoutMs = 4000;

    double lengthInSeconds (const juce::AudioFormatReader& reader)
    {
        return (double) reader.lengthInSamples / juce::jmax (reader.sampleRate, 1.0);
    }
} // namespace

StemPreviewPlayer::StemPreviewPlayer()
{
    hrl::AudioFormatRegistry::registerFormats (formatManager);
    scratch.setSize (2, minimumScratchSamples);
    readAheadThread.startThread();
}

StemPreviewPlayer::~StemPreviewPlayer()
{
    playing = false;
    loaded = false;
    durationSeconds = 0.0;
    releaseSources();
    {
        const juce::ScopedLock sl (fileNameLock);
        firstFile = juce::File();
        secondFile = juce::File();
    }
    readAheadThread.stopThread (readAheadStopTimeoutMs);
}

void StemPreviewPlayer::prepare (double newSampleRate, int samplesPerBlock)
{
    const auto rate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    const auto block = juce::jmax (64, samplesPerBlock);
    sampleRate = rate;
    blockSize = block;

    const auto scratchSamples = juce::jmax (minimumScratchSamples, 4 * block);
    if (scratch.getNumChannels() != 2 || scratch.getNumSamples() != scratchSamples)
        scratch.setSize (2, scratchSamples);

    firstTransport.prepareToPlay (block, rate);
    secondTransport.prepareToPlay (block, rate);
}

void StemPreviewPlayer::release()
{
    playing = false;
    firstTransport.releaseResources();
    secondTransport.releaseResources();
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

    std::unique_ptr<juce::AudioFormatReader> firstReader (formatManager.createReaderFor (first));
    std::unique_ptr<juce::AudioFormatReader> secondReader;
    if (second.existsAsFile())
        secondReader.reset (formatManager.createReaderFor (second));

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

    playing = false;
    loaded = false;
    releaseSources();

    attachStream (firstTransport, firstSource, std::move (firstReader));
    if (secondReader != nullptr)
    {
        attachStream (secondTransport, secondSource, std::move (secondReader));
        hasSecondStream = true;
    }

    {
        const juce::ScopedLock sl (fileNameLock);
        firstFile = first;
        secondFile = secondSource != nullptr ? second : juce::File();
    }

    startNewPlaybackCount();
    durationSeconds = duration;
    loaded = true;
    error.clear();
    return true;
}

void StemPreviewPlayer::attachStream (juce::AudioTransportSource& transport,
                                      std::unique_ptr<juce::AudioFormatReaderSource>& holder,
                                      std::unique_ptr<juce::AudioFormatReader> reader)
{
    const auto fileRate = reader->sampleRate;
    holder = std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true);
    holder->setLooping (false);
    if (offlineRendering)
        transport.setSource (holder.get(), 0, nullptr, fileRate, maxStreamChannels);
    else
        transport.setSource (holder.get(), readAheadSamples, &readAheadThread, fileRate, maxStreamChannels);
    transport.setPosition (0.0);
}

void StemPreviewPlayer::releaseSources()
{
    hasSecondStream = false;
    firstTransport.setSource (nullptr);
    secondTransport.setSource (nullptr);
    firstSource.reset();
    secondSource.reset();
}

void StemPreviewPlayer::unload()
{
    playing = false;
    loaded = false;
    durationSeconds = 0.0;
    releaseSources();
    startNewPlaybackCount();
    const juce::ScopedLock sl (fileNameLock);
    firstFile = juce::File();
    secondFile = juce::File();
}

bool StemPreviewPlayer::streamFinished (const juce::AudioTransportSource& transport) noexcept
{
    return transport.hasStreamFinished();
}

void StemPreviewPlayer::play()
{
    if (! loaded)
        return;

    const auto second = hasSecondStream.load();
    if (streamFinished (firstTransport) || (second && streamFinished (secondTransport)))
    {
        firstTransport.setPosition (0.0);
        if (second)
            secondTransport.setPosition (0.0);
    }

    firstTransport.start();
    if (second)
        secondTransport.start();
    playing = true;
}

// Pausing and stopping only close the gate that renderNextBlock checks
// first. juce::AudioTransportSource::stop() would wait up to a second per
// transport for an audio callback to acknowledge it, and with the gate
// closed (or a host that has suspended processing) that callback never
// comes: the message thread would freeze. A transport that is not called
// does not advance, so the gate is a true pause.
void StemPreviewPlayer::pause()
{
    playing = false;
}

void StemPreviewPlayer::stop()
{
    playing = false;
    firstTransport.setPosition (0.0);
    secondTransport.setPosition (0.0);
}

void StemPreviewPlayer::seek (double seconds)
{
    if (! loaded)
        return;

    const auto target = juce::jlimit (0.0, juce::jmax (0.0, durationSeconds.load()), seconds);
    firstTransport.setPosition (target);
    if (hasSecondStream)
        secondTransport.setPosition (target);
}

double StemPreviewPlayer::getPositionSeconds() const
{
    return loaded ? firstTransport.getCurrentPosition() : 0.0;
}

static_assert (std::atomic<std::uint64_t>::is_always_lock_free, "the playback count is read and written by the audio thread");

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
    const auto micros = (std::uint64_t) ((double) numSamples * 1.0e6 / rate);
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
    if (! loaded.load() || ! playing.load() || (requireHostPlaying && ! hostPlaying))
        return false;

    const auto numSamples = buffer.getNumSamples();
    const auto channelsUsed = juce::jmin (buffer.getNumChannels(), 2);
    if (numSamples <= 0 || channelsUsed <= 0 || numSamples > scratch.getNumSamples())
        return false;

    const auto countAtBlockStart = playbackCount.load();
    const auto firstWasPlaying = ! streamFinished (firstTransport);

    buffer.clear();
    firstTransport.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, numSamples));

    const auto second = hasSecondStream.load();
    if (second)
    {
        scratch.clear (0, numSamples);
        secondTransport.getNextAudioBlock (juce::AudioSourceChannelInfo (&scratch, 0, numSamples));
    }

    const auto anySolo = firstSolo || (second && secondSolo);
    const auto firstSounds = anySolo ? firstSolo : ! firstMute;
    const auto secondSounds = anySolo ? (second && secondSolo) : (second && ! secondMute);

    if (firstSounds)
        buffer.applyGain (0, numSamples, firstGain);
    else
        buffer.clear();

    if (firstSounds && firstGain > 0.0f && firstWasPlaying)
        countPlayed (countAtBlockStart, numSamples);

    if (secondSounds)
        for (int ch = 0; ch < channelsUsed; ++ch)
            buffer.addFrom (ch, 0, scratch, ch, 0, numSamples, secondGain);

    // A stem is an engine's output and may hold NaN or infinite samples
    // (a muted stem too: its gain of 0 keeps NaN). They must never reach the
    // host's mix bus, where one NaN silences or breaks everything after us.
    for (int ch = 0; ch < channelsUsed; ++ch)
    {
        auto* samples = buffer.getWritePointer (ch);
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }

    if (streamFinished (firstTransport) && (! second || streamFinished (secondTransport)))
        playing = false;

    return true;
}
} // namespace hrl
