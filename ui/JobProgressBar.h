#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace hrl
{
/** A juce::ProgressBar that rests while its value stands still.

        The framework's bar polls its bound value on a 33 Hz timer for as long as
        it is visible, and keeps repainting while the value is 1.0 (its finished
        animation), so an idle editor with a finished job would never rest. This
        bar has no timer: its owner calls refresh() from its own refresh tick,
        and the bar repaints only when the value has changed.
        A full job shows the full bar and "100%".

        It always shows the value as a percentage. The bound value stays the one
        that accessibility readers query.

        Message thread only.
    */
class JobProgressBar : public juce::ProgressBar
{
public:
    /** Message thread. Binds the bar to the owner's value, as the framework
            bar does; the value must outlive the bar. */
    explicit JobProgressBar (double& value);

    /** Message thread. Takes over the bound value (clamped to 0..1) and
            repaints only if it differs from the value shown. */
    void refresh();

    /** Message thread. The value the bar currently shows (0..1). */
    double getShownValue() const noexcept { return shown; }

protected:
    void paint (juce::Graphics&) override;
    // The framework bar starts its polling timer here; this one has none.
    void visibilityChanged() override {}

private:
    double& bound;
    double shown = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JobProgressBar)
};
} // namespace hrl
