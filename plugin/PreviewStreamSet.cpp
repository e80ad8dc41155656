/*
 * Plays one preview load of one or two PreviewStreams on the audio thread, takes seeks from the
 * message thread and is filled from the read-ahead thread. A seek uses counters: requestSeek
 * stores the target and raises seekRequests. takeSeek on the audio thread copies that count into
 * seekTaken and seekAnswered, and the position and end queries report the target until the counts
 * match. render mixes the streams through per-stream gain ramps under a master ramp. It fades the
 * master out before applying a seek or leaving, and in real time it holds silence until the FIFOs
 * can supply the audio.
 */
#include "plugin/PreviewStreamSet.h"

#include <cmath>

namespace hrl
{
PreviewStreamSet::PreviewStreamSet (std::unique_ptr<PreviewStream> firstStream,
                                    std::unique_ptr<PreviewStream> secondStream,
                                    const juce::File& first_,
                                    const juce::File& second_,
                                    double duration,
                                    std::uint32_t serial)
    : first (std::move (firstStream)),
      second (std::move (secondStream)),
      firstFile (first_),
      secondFile (second_),
      durationSeconds (duration),
      loadSerial (serial)
{
}

void PreviewStreamSet::requestSeek (double seconds) noexcept
{
    // The target is stored before the counter is raised with release order, so a reader that
    // acquires the new count sees this target or a later one.
    seekTarget.store (seconds);
    seekRequests.fetch_add (1, std::memory_order_release);
}

double PreviewStreamSet::getPositionSeconds() const noexcept
{
    // While a request is unanswered, the message thread is given the target as the position rather
    // than the stale published one.
    if (seekRequests.load() != seekAnswered.load())
        return seekTarget.load();
    return first->getPublishedPosition();
}

bool PreviewStreamSet::isStreamAtEnd (int index) const noexcept
{
    // Any index other than 0 selects the second stream, which may be null; a missing stream never
    // counts as at its end.
    const auto* stream = index == 0 ? first.get() : second.get();
    if (stream == nullptr)
        return false;
    if (seekRequests.load() != seekAnswered.load())
        return seekTarget.load() >= stream->getLengthSeconds();
    return stream->hasPublishedEnd();
}

bool PreviewStreamSet::fillAhead()
{
    auto worked = first->fillAhead();
    if (second != nullptr)
        worked = second->fillAhead() || worked;
    return worked;
}

bool PreviewStreamSet::hasEnded() const noexcept
{
    return first->hasEnded() && (second == nullptr || second->hasEnded());
}

bool PreviewStreamSet::takeSeek (double& seconds) noexcept
{
    // Several requests between renders collapse into one: only the latest target is taken, and
    // acquire makes it at least as new as the counted request.
    const auto requests = seekRequests.load (std::memory_order_acquire);
    if (requests == seekTaken)
        return false;
    seconds = seekTarget.load();
    seekTaken = requests;
    seekAnswered.store (requests);
    return true;
}

bool PreviewStreamSet::canRender (int numOutput, double firstRatio, double secondRatio, bool resuming) const noexcept
{
    return first->canRender (numOutput, firstRatio, resuming)
           && (second == nullptr || second->canRender (numOutput, secondRatio, resuming));
}

int PreviewStreamSet::render (juce::AudioBuffer<float>& buffer, int startSample, int numChannels, const Request& request, bool& bufferCleared, int& heardFrames) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto offline = request.offline;

    // Ramp lengths and per-stream targets follow the request on every block; a missing second
    // stream ramps to 0.
    for (auto* ramp : { &master, &firstGain, &secondGain })
        ramp->setLength (request.rampSamples);
    firstGain.setTarget (request.firstGain);
    secondGain.setTarget (second != nullptr ? request.secondGain : 0.0f);

    if (offline != wasOffline)
    {
        // Back in real time after offline rendering: the FIFOs lag behind,
        // so they start over where the offline reads stopped. There is no
        // audio to fade out with, so the output stops at once.
        if (! offline)
        {
            first->restartFifoHere();
            if (second != nullptr)
                second->restartFifoHere();
            holding = true;
            master.jumpTo (0.0f);
        }
        wasOffline = offline;
    }

    // Ratios are file samples per output sample: a 48000 Hz file played at 44100 Hz gives about
    // 1.088.
    const auto firstRatio = first->getFileRate() / request.outputRate;
    const auto secondRatio = second != nullptr ? second->getFileRate() / request.outputRate : 1.0;
    const auto rampSeconds = (double) request.rampSamples / request.outputRate;
    // The end fade spans the ramp time in file samples, at least 1: 64 ramp samples at 44100 Hz on
    // a 48000 Hz file give about 69.7.
    const auto firstEndFade = juce::jmax (1.0, rampSeconds * first->getFileRate());
    const auto secondEndFade = second != nullptr ? juce::jmax (1.0, rampSeconds * second->getFileRate()) : 1.0;

    auto* left = buffer.getWritePointer (0);
    auto* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;

    int done = startSample;
    while (done < numSamples)
    {
        // Streams that have all ended give silence: nothing to fade.
        if (hasEnded())
            master.jumpTo (0.0f);

        // A seek waits until the streams are faded out, then jumps.
        if (master.isSilent())
        {
            double target = 0.0;
            if (takeSeek (target))
            {
                first->jumpTo ((juce::int64) std::llround (target * first->getFileRate()), offline);
                if (second != nullptr)
                    second->jumpTo ((juce::int64) std::llround (target * second->getFileRate()), offline);
                // In real time the set holds after a jump until the stricter resuming check
                // passes; offline it plays on at once.
                holding = ! offline;
            }
        }

        const auto remaining = numSamples - done;
        auto ready = true;
        if (! offline)
        {
            if (holding && canRender (remaining, firstRatio, secondRatio, true))
                holding = false;
            ready = ! holding && canRender (remaining, firstRatio, secondRatio, false);
        }

        // A seek posted after takeSeek keeps the set fading out, so it is taken on a later pass
        // once silent.
        const auto seekWaiting = seekRequests.load (std::memory_order_acquire) != seekTaken;
        const auto sounds = request.playing && ! request.leaving && ! seekWaiting && ready;
        master.setTarget (sounds ? 1.0f : 0.0f);
        if (! ready && request.playing)
            holding = true; // ran dry: fade out now, resume with a margin

        if (master.isSilent())
        {
            if (request.leaving)
                return done; // faded out: the next set takes over here
            break;
        }

        auto count = remaining;
        // A running ramp limits the run to its remaining samples, so each pass starts at a ramp
        // boundary and re-reads targets and seeks.
        if (master.getRemaining() > 0)
            count = juce::jmin (count, master.getRemaining());
        if (! offline && ! canRender (count, firstRatio, secondRatio, false))
        {
            // Not even the audio for a fade-out has arrived: stop at once
            // rather than wait for the disk.
            master.jumpTo (0.0f);
            holding = true;
            continue;
        }

        // The flag is shared by sets rendering into one block: when another set wrote earlier, its
        // samples before startSample are kept.
        if (! bufferCleared)
            buffer.clear();
        bufferCleared = true;
        for (int i = done; i < done + count; ++i)
        {
            const auto gain = master.next();
            const auto gain1 = firstGain.next();
            const auto gain2 = secondGain.next();

            // A frame counts as heard whenever the master gain is above zero and the first stream
            // is audible and not ended, whatever its own gain.
            if (gain > 0.0f && request.firstAudible && ! first->hasEnded())
                ++heardFrames;

            float l = 0.0f, r = 0.0f;
            first->renderFrame (firstRatio, offline, firstEndFade, l, r);
            auto outLeft = gain1 * l, outRight = gain1 * r;
            if (second != nullptr)
            {
                second->renderFrame (secondRatio, offline, secondEndFade, l, r);
                outLeft += gain2 * l;
                outRight += gain2 * r;
            }
            left[i] = gain * outLeft;
            if (right != nullptr)
                right[i] = gain * outRight;
        }
        done += count;
    }

    // Positions and end flags are published once per block for the message thread's queries, also
    // after a silent break.
    first->publish();
    if (second != nullptr)
        second->publish();
    return numSamples;
}
} // namespace hrl
