#pragma once

namespace hrl
{
/** A gain that moves to a new target in a straight line over a fixed number
        of samples, so that no change of level, mute, solo or transport state
        steps the output abruptly. Owned and used by the audio thread only. */
class PreviewGainRamp
{
public:
    /** Audio thread. Samples a full change takes; at least 1. Applies to the
            next change of target. */
    void setLength (int samples) noexcept { length = samples > 0 ? samples : 1; }

    /** Audio thread. Starts a ramp from the current value to `newTarget`
            when the target changes. */
    void setTarget (float newTarget) noexcept
    {
        if (newTarget == target)
            return;
        target = newTarget;
        remaining = length;
        step = (target - current) / (float) remaining;
    }

    /** Audio thread. The gain for the next sample. */
    float next() noexcept
    {
        if (remaining > 0)
        {
            current += step;
            if (--remaining == 0)
                current = target;
        }
        return current;
    }

    /** Audio thread. Jumps to a value at once (no ramp). */
    void jumpTo (float value) noexcept
    {
        current = target = value;
        remaining = 0;
    }

    /** Audio thread. True when the gain is 0 and stays there. */
    bool isSilent() const noexcept { return current == 0.0f && target == 0.0f; }
    /** Audio thread. Samples left until the target is reached. */
    int getRemaining() const noexcept { return remaining; }
    /** Audio thread. */
    float getTarget() const noexcept { return target; }

private:
    float current = 0.0f, target = 0.0f, step = 0.0f;
    int length = 1, remaining = 0;
};
} // namespace hrl
