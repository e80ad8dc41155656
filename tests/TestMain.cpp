#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The product's workers rely on a live message manager (timers, async calls),
// so the whole suite runs inside one JUCE initialiser, as the plug-in does.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
