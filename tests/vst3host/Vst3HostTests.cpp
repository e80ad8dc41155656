/*
 * These tests load the plug-in through JUCE's VST3 hosting and check what a host sees of it: one
 * description in the bundle, eight leading parameters with their names, ranges and texts, a state
 * round trip, the bus layouts it accepts, a first processed block and the editor size. Each test
 * builds fresh instances through instantiate, which scans the loadable file again through
 * describe. main brings up JUCE's GUI side around the whole run, since the editor test needs a
 * message manager.
 */
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

// Loads the built bundle from disk through JUCE's VST3 hosting, the way a DAW
// does, and checks what a host sees of the plug-in. HARLUNE_VST3_BUNDLE names
// another bundle to load (an installed one) in place of the build's own.

namespace
{
// The environment variable wins when it is set; otherwise the compile-time HARLUNE_VST3_PATH is
// used.
const juce::File bundle { juce::SystemStats::getEnvironmentVariable ("HARLUNE_VST3_BUNDLE", HARLUNE_VST3_PATH) };

#if JUCE_WINDOWS
// JUCE's Windows host loads the library inside the bundle by its own path.
const juce::File loadable = bundle.getChildFile ("Contents")
                                .getChildFile (sizeof (void*) == 8 ? "x86_64-win" : "x86-win")
                                .getChildFile ("Harlune.vst3");
#else
// On other platforms the bundle directory itself is what the format scans and loads.
const juce::File loadable = bundle;
#endif

// Expects exactly one plug-in type in the file; when the scan finds none it returns an empty
// description, so a broken bundle shows up as failed expectations rather than as indexing into an
// empty array.
juce::PluginDescription describe()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, loadable.getFullPathName());
    EXPECT_EQ (found.size(), 1) << loadable.getFullPathName();
    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

// A null instance is returned after the error text is recorded, so every caller asserts on the
// result before using it.
std::unique_ptr<juce::AudioPluginInstance> instantiate (double rate = 48000.0, int block = 512)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (describe(), rate, block, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}
} // namespace

TEST (Vst3Host, DescriptionSeenByAHost)
{
    ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
#if JUCE_WINDOWS
    ASSERT_TRUE (loadable.existsAsFile()) << loadable.getFullPathName();
#endif
    const auto d = describe();
    EXPECT_EQ (d.name, "Harlune");
    EXPECT_EQ (d.manufacturerName, "Orlemark");
    EXPECT_EQ (d.version, "0.9.16");
    EXPECT_EQ (d.category, "Instrument|Synth");
    EXPECT_TRUE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 0);
    EXPECT_EQ (d.numOutputChannels, 2);
    EXPECT_EQ (d.pluginFormatName, "VST3");
}

TEST (Vst3Host, EightParametersWithNamesRangesDefaultsAndUnits)
{
    auto plugin = instantiate();
    ASSERT_NE (plugin, nullptr);

    struct Expected
    {
        const char* name;
        bool isFloat;
    };
    const Expected expected[] = {
        { "Monitor Gain", true },
        { "Vocal Preview Gain", true },
        { "Instrumental Preview Gain", true },
        { "Vocal Mute", false },
        { "Instrumental Mute", false },
        { "Vocal Solo", false },
        { "Instrumental Solo", false },
        { "Follow Host Transport", false },
    };

    // The VST3 wrapper may add a bypass parameter of its own; ours come first.
    ASSERT_GE (plugin->getParameters().size(), 8);
    for (int i = 0; i < 8; ++i)
    {
        auto* p = plugin->getParameters()[i];
        const auto& e = expected[i];
        SCOPED_TRACE (e.name);
        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_TRUE (p->isAutomatable());
        if (e.isFloat)
        {
            EXPECT_EQ (p->getLabel(), "dB");
            // Normalised 0 reads -24 dB and 1 reads +12 dB, a 36 dB span, so the default of 24/36
            // is 0 dB and the midpoint 0.5 is -24 + 18 = -6 dB.
            EXPECT_NEAR (p->getDefaultValue(), 24.0f / 36.0f, 1e-4f);
            EXPECT_EQ (p->getText (0.0f, 100), "-24.0");
            EXPECT_EQ (p->getText (1.0f, 100), "12.0");
            EXPECT_EQ (p->getText (24.0f / 36.0f, 100), "0.0");
            EXPECT_EQ (p->getText (0.5f, 100), "-6.0");
        }
        else
        {
            // The switches have no unit, start off and have two steps.
            EXPECT_EQ (p->getLabel(), "");
            EXPECT_EQ (p->getDefaultValue(), 0.0f);
            EXPECT_EQ (p->getNumSteps(), 2);
        }
    }
}

TEST (Vst3Host, StateRestoresAllValuesAndIgnoresForeignBlobs)
{
    auto source = instantiate();
    ASSERT_NE (source, nullptr);
    // The three gains get distinct values and all five switches are turned on, so a restore that
    // dropped any of them would show.
    const float values[] = { 0.1f, 0.9f, 0.25f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    for (int i = 0; i < 8; ++i)
        source->getParameters()[i]->setValueNotifyingHost (values[i]);

    juce::MemoryBlock blob;
    source->getStateInformation (blob);

    auto restored = instantiate();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (blob.getData(), (int) blob.getSize());
    // The tolerance of 1/360 of the normalised range is a tenth of a dB on the 36 dB gain span.
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR (restored->getParameters()[i]->getValue(), values[i], 1.0f / 360.0f) << i;

    auto fresh = instantiate();
    ASSERT_NE (fresh, nullptr);
    juce::MemoryBlock foreign;
    // A well-formed XML blob under another root tag; the fresh instance must keep its defaults, so
    // Vocal Preview Gain stays at 0 dB and Vocal Mute stays off.
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("OTHER_STATE"), foreign);
    fresh->setStateInformation (foreign.getData(), (int) foreign.getSize());
    EXPECT_NEAR (fresh->getParameters()[1]->getValue(), 24.0f / 36.0f, 1e-4f);
    EXPECT_EQ (fresh->getParameters()[3]->getValue(), 0.0f);
}

TEST (Vst3Host, BusLayoutsAndSilentFirstBlock)
{
    auto plugin = instantiate();
    ASSERT_NE (plugin, nullptr);

    // An instrument with one output bus: 5.1 out and any input bus are refused, while stereo and
    // mono outputs are accepted.
    juce::AudioProcessor::BusesLayout surround;
    surround.outputBuses.add (juce::AudioChannelSet::create5point1());
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (surround));

    juce::AudioProcessor::BusesLayout withInput;
    withInput.inputBuses.add (juce::AudioChannelSet::stereo());
    withInput.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (withInput));

    juce::AudioProcessor::BusesLayout stereo;
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (stereo));
    juce::AudioProcessor::BusesLayout mono;
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (mono));

    plugin->prepareToPlay (48000.0, 512);
    // The buffer is prefilled with 0.5, so a zero magnitude afterwards proves the block wrote
    // silence instead of leaving the input in place, even with a note-on at sample 3; the MIDI
    // buffer must also come back empty.
    juce::AudioBuffer<float> buffer (2, 512);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.9f), 3);
    plugin->processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
    EXPECT_TRUE (midi.isEmpty());
    plugin->releaseResources();
}

TEST (Vst3Host, EditorOpensAtItsDefaultSizeAndCloses)
{
    auto plugin = instantiate();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());
    // Two rounds check that an editor can be opened again after the first one is deleted; the
    // dispatch loop lets pending messages run for 150 ms in between.
    for (int round = 0; round < 2; ++round)
    {
        // The unique_ptr deletes the editor at the end of each round.
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), 1420);
        EXPECT_EQ (editor->getHeight(), 900);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
    }
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    // The initialiser lives across RUN_ALL_TESTS, so the message manager exists for every test.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
