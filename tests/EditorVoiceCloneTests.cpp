#include "tests/EditorFixture.h"

using hrl::test::EditorFixture;

namespace
{
// A test render that resolves the automatic register to one octave down.
const char* resolvingScenario = R"({"outputWavSeconds": 12, "lines": ["VOICE_OCTAVE_SELECTION|{\"appliedOctaves\": -1, \"semiToneShift\": -12, \"registerDeltaSemitones\": -11.44}"]})";

struct VoiceCloneEditor : EditorFixture
{
    juce::File reference = temp.folder.getChildFile ("voice.wav");

    void SetUp() override
    {
        EditorFixture::SetUp();
        ASSERT_TRUE (hrl::test::TestAudio::writeSine (reference, 44100.0, 1, 3.0, 220.0));
        editor->languageButton.onClick();
        extract();
    }

    juce::String action() { return editor->voiceCloneActionButton.getButtonText(); }

    // A click, its message checked before the next tick rewrites the
    // status line, then that tick.
    void click (juce::Button& button, const char* expectedMessage = nullptr)
    {
        button.onClick();
        if (expectedMessage != nullptr)
        {
            EXPECT_EQ (editor->statusLabel.getText(), expectedMessage);
        }
        editor->refreshNow();
    }

    void setConsent (bool on)
    {
        editor->consentToggle.setToggleState (on, juce::dontSendNotification);
        click (editor->consentToggle);
    }

    void waitForClone()
    {
        ASSERT_TRUE (waitFor ([&]
                              { return ! processor->voiceCloneBridge.isBusy(); },
                              30000));
        editor->refreshNow();
    }

    // Plays the test and moves its position past six seconds; a seek counts.
    void listen()
    {
        ASSERT_EQ (action(), "PLAY 12s TEST");
        click (editor->voiceCloneActionButton, "Playing the 12-second test. Listen for at least 6 seconds, then explicitly approve it.");
        EXPECT_EQ (editor->resultStatusLabel.getText(), "VOICE CLONE TEST | 12-second test preview - stem duration check not applicable");
        editor->positionSlider.setValue (5.9, juce::sendNotificationSync);
        editor->refreshNow();
        EXPECT_EQ (action(), "PLAY 12s TEST");
        editor->positionSlider.setValue (6.0, juce::sendNotificationSync);
        editor->refreshNow();
        EXPECT_EQ (action(), "EXPLICITLY APPROVE TEST");
    }

    // The arguments of the runner's last run, once it has recorded them.
    juce::StringArray lastRunArguments (int runs)
    {
        const auto record = engineRoot.getChildFile ("recorded_args.json");
        juce::var all;
        waitFor ([&]
                 {
                     all = juce::JSON::parse (record);
                     return all.size() >= runs; });
        juce::StringArray args;
        if (all.size() >= runs)
            if (auto* last = all[runs - 1].getArray())
                for (const auto& a : *last)
                    args.add (a.toString());
        return args;
    }
};
} // namespace

TEST_F (VoiceCloneEditor, TheWholeGateSequence)
{
    EXPECT_EQ (action(), "START 12s TEST");
    EXPECT_FALSE (editor->voiceCloneActionButton.isEnabled());
    EXPECT_FALSE (editor->consentToggle.isEnabled());
    EXPECT_EQ (editor->referenceLabel.getText(), "No reference voice selected");
    EXPECT_EQ (editor->registerHintLabel.getText(), juce::String::fromUTF8 ("Auto analyses the 12s test and recommends 0 to ±3 octaves."));

    editor->referenceChosen (reference);
    EXPECT_EQ (editor->statusLabel.getText(), "Voice reference loaded. Confirm rights/consent and start the 12-second test.");
    EXPECT_EQ (editor->referenceLabel.getText(), "REFERENCE: voice.wav");
    EXPECT_TRUE (editor->consentToggle.isEnabled());
    EXPECT_FALSE (editor->voiceCloneActionButton.isEnabled());

    setConsent (true);
    EXPECT_EQ (action(), "START 12s TEST");
    EXPECT_TRUE (editor->voiceCloneActionButton.isEnabled());

    setVoiceCloneScenario (resolvingScenario);
    click (editor->voiceCloneActionButton, "12-second voice-reference system test started.");
    waitForClone();
    EXPECT_TRUE (lastRunArguments (1).contains ("--auto-octave-shift"));
    EXPECT_EQ (editor->registerHintLabel.getText(), "AUTO: 1 octave lower (-12 st) | gap 11.4 st");
    snapshot ("stage-5-voice-clone-test-ready");

    listen();
    click (editor->voiceCloneActionButton, "12-second test explicitly approved. The full-song render can now be started.");
    EXPECT_EQ (action(), "START FULL SONG");
    EXPECT_FALSE (processor->stemPreview.isPlaying());

    // Consent off drops the approval; on again, the test must be heard again.
    setConsent (false);
    EXPECT_EQ (action(), "START 12s TEST");
    EXPECT_FALSE (editor->voiceCloneActionButton.isEnabled());
    setConsent (true);
    listen();
    click (editor->voiceCloneActionButton);
    ASSERT_EQ (action(), "START FULL SONG");

    // The automatic register renders with the shift the test applied.
    click (editor->voiceCloneActionButton, "Full-song Voice Clone started.");
    waitForClone();
    const auto args = lastRunArguments (2);
    ASSERT_TRUE (args.contains ("--semi-tone-shift"));
    EXPECT_EQ (args[args.indexOf ("--semi-tone-shift") + 1], "-12");
    EXPECT_EQ (action(), "PREVIEW NEW VOICE");
    EXPECT_TRUE (editor->voiceCloneDragButton.isEnabled());
    EXPECT_EQ (editor->resultStatusLabel.getText(), "VOICE CLONE READY | preview or Finished Voice Clone");
    EXPECT_EQ (editor->stepLabels[3].findColour (juce::Label::backgroundColourId), juce::Colour (0x1CFFFFFF));

    click (editor->voiceCloneActionButton, "Previewing the new voice with the instrumental.");
    EXPECT_TRUE (processor->stemPreview.isPlaying());

    // A register change drops the results and asks for a new test.
    editor->registerBox.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (editor->statusLabel.getText(), "Voice register changed: 1 octave lower (-12 semitones). A new 12-second test is required.");
    editor->refreshNow();
    EXPECT_EQ (action(), "START 12s TEST");
    EXPECT_FALSE (editor->voiceCloneDragButton.isEnabled());
    EXPECT_EQ (editor->registerHintLabel.getText(), "1 octave lower (-12 st)");
}

TEST_F (VoiceCloneEditor, ResetsAndIgnoredChanges)
{
    editor->registerBox.setSelectedId (7, juce::sendNotificationSync); // 2 octaves higher
    editor->referenceChosen (reference);
    setConsent (true);
    setVoiceCloneScenario (R"({"outputWavSeconds": 12})");
    click (editor->voiceCloneActionButton);
    waitForClone();
    const auto args = lastRunArguments (1);
    EXPECT_FALSE (args.contains ("--auto-octave-shift"));
    EXPECT_EQ (args[args.indexOf ("--semi-tone-shift") + 1], "24");
    listen();
    click (editor->voiceCloneActionButton);
    ASSERT_EQ (action(), "START FULL SONG");

    // The same reference chosen again still resets everything.
    editor->referenceChosen (reference);
    editor->refreshNow();
    EXPECT_FALSE (editor->consentToggle.getToggleState());
    EXPECT_EQ (action(), "START 12s TEST");
    EXPECT_FALSE (processor->voiceCloneBridge.getResultFiles()[1].existsAsFile());

    // A register change while a job runs is ignored.
    setConsent (true);
    setVoiceCloneScenario (R"({"hang": true})");
    click (editor->voiceCloneActionButton);
    ASSERT_TRUE (processor->voiceCloneBridge.isBusy());
    EXPECT_EQ (action(), "CANCEL VOICE CLONE");
    EXPECT_FALSE (editor->registerBox.isEnabled());
    editor->statusLabel.setText ("before", juce::dontSendNotification);
    editor->registerBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (editor->statusLabel.getText(), "before");
    EXPECT_TRUE (processor->voiceCloneBridge.isBusy());

    click (editor->voiceCloneActionButton);
    waitForClone();
    EXPECT_EQ (action(), "START 12s TEST");

    // An unsupported or missing reference changes nothing.
    const auto text = temp.folder.getChildFile ("voice.txt");
    ASSERT_TRUE (text.replaceWithText ("not a voice"));
    editor->referenceChosen (text);
    editor->referenceChosen (temp.folder.getChildFile ("missing.wav"));
    EXPECT_EQ (editor->referenceLabel.getText(), "REFERENCE: voice.wav");
}
