/*
 * Fills a 640 by 360 window with a dark colour and centres the product name and version in white.
 */
#include "plugin/PlaceholderEditor.h"

PlaceholderEditor::PlaceholderEditor (juce::AudioProcessor& processor)
    : AudioProcessorEditor (processor)
{
    setSize (640, 360);
}

void PlaceholderEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff101820));
    g.setColour (juce::Colours::white);
    g.setFont (28.0f);
    // The text box is the whole component, so the text stays centred at any size.
    g.drawText ("Harlune 0.9.16", getLocalBounds(), juce::Justification::centred);
}
