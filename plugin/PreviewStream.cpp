#include "plugin/PreviewStream.h"

#include <cmath>

namespace hrl
{
namespace
{
    // Decoded per read by the read-ahead thread, and the least room worth a
    // read: fewer, larger reads keep up best with a slow disk.
    constexpr int readFrames = 8192;
    constexpr int leastWorthwhileRead = 4096;
    // What the FIFO must hold before playback resumes after it ran dry or
    // started over: enough to ride over a few slow reads.
    constexpr juce::int64 resumeMarginFrames = 16384;
} // namespace

PreviewStream::PreviewStream (std::unique_ptr<juce::AudioFormatReader> readAhead,
                              std::unique_ptr<juce::AudioFormatReader> offline)
    : readAheadReader (std::move (readAhead)),
      offlineReader (std::move (offline)),
      fileRate (readAheadReader->sampleRate),
      lengthFrames (juce::jmax ((juce::int64) 0, readAheadReader->lengthInSamples))
{
    fifoBuffer.clear();
    chunk.clear();
}

bool PreviewStream::fillAhead()
{
    bool worked = false;
    const auto wanted = wantGeneration.load (std::memory_order_acquire);
    if (wanted != readyGeneration.load (std::memory_order_relaxed))
    {
        // The audio thread reads nothing from the FIFO until it sees the
        // answer, so it may be emptied here.
        fifo.reset();
        feedFrame = wantFrame.load (std::memory_order_relaxed);
        readyGeneration.store (wanted, std::memory_order_release);
        worked = true;
    }

    for (;;)
    {
        if (wantGeneration.load (std::memory_order_acquire) != readyGeneration.load (std::memory_order_relaxed))
            return true; // asked to start over meanwhile: come back at once

        const auto left = lengthFrames - feedFrame;
        if (left <= 0)
            break;

        const auto room = (juce::int64) fifo.getFreeSpace();
        const auto count = (int) juce::jmin (left, room, (juce::int64) readFrames);
        if (count < juce::jmin (left, (juce::int64) leastWorthwhileRead))
            break;

        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToWrite (count, start1, size1, start2, size2);
        readAheadReader->read (&fifoBuffer, start1, size1, feedFrame, true, true);
        if (size2 > 0)
            readAheadReader->read (&fifoBuffer, start2, size2, feedFrame + size1, true, true);
        fifo.finishedWrite (size1 + size2);
        feedFrame += size1 + size2;
        worked = true;
    }
    return worked;
}

void PreviewStream::jumpTo (juce::int64 frame, bool offline) noexcept
{
    frame = juce::jlimit ((juce::int64) 0, lengthFrames, frame);
    playFrame = frame;
    fetchPosition = frame;
    fraction = 0.0;
    chunkPosition = chunkLength = 0;
    framesToPrime = 3;
    for (auto& channel : history)
        for (auto& value : channel)
            value = 0.0f;

    if (! offline)
    {
        wantFrame.store (frame, std::memory_order_relaxed);
        wantGeneration.store (wantGeneration.load (std::memory_order_relaxed) + 1, std::memory_order_release);
    }
}

void PreviewStream::restartFifoHere() noexcept
{
    wantFrame.store (fetchPosition, std::memory_order_relaxed);
    wantGeneration.store (wantGeneration.load (std::memory_order_relaxed) + 1, std::memory_order_release);
}

int PreviewStream::availableInFifo() const noexcept
{
    if (readyGeneration.load (std::memory_order_acquire) != wantGeneration.load (std::memory_order_relaxed))
        return -1;
    return fifo.getNumReady();
}

bool PreviewStream::canRender (int numOutput, double ratio, bool resuming) const noexcept
{
    if (hasEnded())
        return true;

    const auto available = availableInFifo();
    if (available < 0)
        return false;

    const auto leftInFile = lengthFrames - fetchPosition;
    const auto taken = (juce::int64) framesToPrime + (juce::int64) (fraction + numOutput * ratio) + 2;
    auto needed = juce::jmin (leftInFile, taken - (chunkLength - chunkPosition));
    if (resuming)
        needed = juce::jmax (needed, juce::jmin (leftInFile, resumeMarginFrames));
    // A huge block at an extreme rate ratio may need more than the FIFO can
    // hold; asking for half of it keeps such a block playing.
    needed = juce::jmin (needed, (juce::int64) fifoFrames / 2);
    return (juce::int64) available >= needed;
}

bool PreviewStream::refillChunk (bool offline) noexcept
{
    const auto leftInFile = lengthFrames - fetchPosition;
    if (leftInFile <= 0)
        return false;

    auto count = (int) juce::jmin (leftInFile, (juce::int64) chunkFrames);
    if (offline)
    {
        offlineReader->read (&chunk, 0, count, fetchPosition, true, true);
    }
    else
    {
        count = juce::jmin (count, availableInFifo());
        if (count <= 0)
            return false; // ran dry; the caller's check makes this rare

        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToRead (count, start1, size1, start2, size2);
        // Raw pointers only: AudioBuffer's copy functions read the source's
        // "is clear" flag, which the read-ahead thread writes.
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* dest = chunk.getWritePointer (ch);
            juce::FloatVectorOperations::copy (dest, fifoBuffer.getReadPointer (ch, start1), size1);
            if (size2 > 0)
                juce::FloatVectorOperations::copy (dest + size1, fifoBuffer.getReadPointer (ch, start2), size2);
        }
        fifo.finishedRead (size1 + size2);
    }

    // A stem is an engine's output and may hold NaN or infinite samples;
    // they must not spread through the interpolation.
    for (int ch = 0; ch < 2; ++ch)
    {
        auto* samples = chunk.getWritePointer (ch);
        for (int i = 0; i < count; ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }

    chunkPosition = 0;
    chunkLength = count;
    fetchPosition += count;
    return true;
}

void PreviewStream::fetchFrame (bool offline, float& left, float& right) noexcept
{
    if (chunkPosition >= chunkLength && ! refillChunk (offline))
    {
        left = right = 0.0f;
        return;
    }
    left = chunk.getSample (0, chunkPosition);
    right = chunk.getSample (1, chunkPosition);
    ++chunkPosition;
}

void PreviewStream::renderFrame (double ratio, bool offline, double endFadeFrames, float& left, float& right) noexcept
{
    const auto shiftIn = [this, offline]
    {
        float l = 0.0f, r = 0.0f;
        fetchFrame (offline, l, r);
        for (int ch = 0; ch < 2; ++ch)
        {
            history[ch][0] = history[ch][1];
            history[ch][1] = history[ch][2];
            history[ch][2] = history[ch][3];
        }
        history[0][3] = l;
        history[1][3] = r;
    };

    for (; framesToPrime > 0; --framesToPrime)
        shiftIn();

    if (hasEnded())
    {
        left = right = 0.0f;
        return;
    }

    // Cubic Lagrange interpolation through the frames before and after the
    // position; at a fraction of 0 it gives the frame itself exactly, so a
    // file at the output rate plays bit for bit.
    const auto t = (float) fraction;
    const auto wMinus = -t * (t - 1.0f) * (t - 2.0f) * (1.0f / 6.0f);
    const auto w0 = (t + 1.0f) * (t - 1.0f) * (t - 2.0f) * 0.5f;
    const auto w1 = -(t + 1.0f) * t * (t - 2.0f) * 0.5f;
    const auto w2 = (t + 1.0f) * t * (t - 1.0f) * (1.0f / 6.0f);
    left = history[0][1] * w0 + history[0][0] * wMinus + history[0][2] * w1 + history[0][3] * w2;
    right = history[1][1] * w0 + history[1][0] * wMinus + history[1][2] * w1 + history[1][3] * w2;

    const auto framesLeft = (double) (lengthFrames - playFrame) - fraction;
    if (framesLeft < endFadeFrames)
    {
        const auto fade = (float) (framesLeft / endFadeFrames);
        left *= fade;
        right *= fade;
    }

    fraction += ratio;
    while (fraction >= 1.0)
    {
        fraction -= 1.0;
        ++playFrame;
        shiftIn();
    }
}

void PreviewStream::publish() noexcept
{
    publishedPosition.store (((double) playFrame + fraction) / juce::jmax (fileRate, 1.0));
    publishedEnd.store (hasEnded());
}
} // namespace hrl
