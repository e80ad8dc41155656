#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A minimal window shown until the full editor exists: it names the product
    and gives the host a resizable surface. */
class PlaceholderEditor : public juce::AudioProcessorEditor
{
public:
    /** Message thread. */
    explicit PlaceholderEditor (juce::AudioProcessor& processor);

    /** Message thread. */
    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlaceholderEditor)
};
