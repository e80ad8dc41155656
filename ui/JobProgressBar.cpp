#include "ui/JobProgressBar.h"

namespace hrl
{
JobProgressBar::JobProgressBar (double& value) : juce::ProgressBar (value), bound (value)
{
    shown = juce::jlimit (0.0, 1.0, bound);
}

void JobProgressBar::refresh()
{
    const auto next = juce::jlimit (0.0, 1.0, bound);
    // The bridges' progress only moves when a job reports, so an idle editor
    // sees the same value on every tick and the bar never repaints.
    if (next == shown)
        return;

    shown = next;
    repaint();
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

void JobProgressBar::paint (juce::Graphics& g)
{
    const auto text = juce::String (juce::roundToInt (shown * 100.0)) + "%";
    getLookAndFeel().drawProgressBar (g, *this, getWidth(), getHeight(), shown, text);
}
} // namespace hrl
