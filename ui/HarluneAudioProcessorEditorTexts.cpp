/*
 * Switches the editor's text between German and English. Each text is a hrl::TextPair of UTF-8
 * strings, and tr picks one side by the editor's english flag. toggleLanguage flips that flag and
 * rewrites every caption through refreshTexts. refreshTexts sets the fixed captions and tooltips,
 * rebuilds the register box, reruns the refresh methods that compose state-dependent lines, and
 * finally renames controls for screen readers.
 */
#include "ui/HarluneAudioProcessorEditor.h"

using hrl::EditorTexts;

juce::String HarluneAudioProcessorEditor::tr (const hrl::TextPair& text) const
{
    return tr (text.german, text.english);
}

juce::String HarluneAudioProcessorEditor::tr (const char* german, const char* englishText) const
{
    // The tables are UTF-8; juce::String's plain char constructor is not.
    return juce::String::fromUTF8 (english ? englishText : german);
}

// Takes the language as an argument instead of reading the english flag, so a phrase can be built
// for either language.
juce::String HarluneAudioProcessorEditor::registerName (int octaves, bool inEnglish)
{
    const auto pick = [inEnglish] (const hrl::TextPair& t)
    { return juce::String::fromUTF8 (inEnglish ? t.english : t.german); };
    if (octaves == 0)
        return pick (EditorTexts::registerOriginal);
    // The sign picks the direction and the magnitude the count: -2 gives "2", the plural octave
    // text and the lower text; 1 gives "1", the singular text and the higher text.
    const auto count = std::abs (octaves);
    return juce::String (count) + pick (count == 1 ? EditorTexts::registerOctave : EditorTexts::registerOctaves)
           + pick (octaves < 0 ? EditorTexts::registerLower : EditorTexts::registerHigher);
}

void HarluneAudioProcessorEditor::toggleLanguage()
{
    english = ! english;
    processor.voiceCloneBridge.setUiLanguage (english);
    refreshTexts();
    repaint();
    storeSettings();
}

void HarluneAudioProcessorEditor::refreshTexts()
{
    processor.voiceCloneBridge.setUiLanguage (english);

    // The button names the language it switches to.
    languageButton.setButtonText (english ? "DE" : "EN");
    languageButton.setTooltip (tr (EditorTexts::languageTooltip));
    windowScaleButton.setTooltip (tr (EditorTexts::windowScaleTooltip));

    // Indexes EditorTexts::steps in step-label order, so that table needs at least one entry per
    // step label.
    for (size_t i = 0; i < stepLabels.size(); ++i)
        stepLabels[i].setText (tr (EditorTexts::steps[i]), juce::dontSendNotification);
    dropHintLabel.setText (tr (EditorTexts::dropHint), juce::dontSendNotification);

    // Mute and solo captions are shared by both stems; refreshAccessibleTitles gives each button a
    // name that tells the stems apart.
    const std::pair<juce::Button*, const hrl::TextPair*> captions[] = {
        { &chooseFileButton, &EditorTexts::chooseFile },
        { &openSourceButton, &EditorTexts::openSource },
        { &clearButton, &EditorTexts::clear },
        { &refreshEngineButton, &EditorTexts::refreshEngine },
        { &stopButton, &EditorTexts::stop },
        { &vocalMuteButton, &EditorTexts::mute },
        { &instrumentalMuteButton, &EditorTexts::mute },
        { &vocalSoloButton, &EditorTexts::solo },
        { &instrumentalSoloButton, &EditorTexts::solo },
        { &vocalsDragButton, &EditorTexts::finishedVocals },
        { &instrumentalDragButton, &EditorTexts::finishedInstrumental },
        { &voiceCloneDragButton, &EditorTexts::finishedVoiceClone },
        { &referenceButton, &EditorTexts::referenceVoice },
        { &consentToggle, &EditorTexts::consent },
    };
    for (const auto& [button, text] : captions)
        button->setButtonText (tr (*text));
    resultHeadingLabel.setText (tr (EditorTexts::resultHeading), juce::dontSendNotification);
    // Depends on whether the MIDI bridge is busy, so refreshMidi sets it again on every refresh.
    midiButton.setButtonText (tr (processor.midiBridge.isBusy() ? EditorTexts::midiCancel : EditorTexts::midiStart));

    const auto midiButtons = getMidiButtons();
    for (size_t i = 0; i < midiButtons.size(); ++i)
    {
        midiButtons[i]->setButtonText (tr (EditorTexts::midiCaptions[i]));
        midiButtons[i]->setTooltip (tr (EditorTexts::midiTooltips[i]));
    }

    registerCaptionLabel.setText (tr (EditorTexts::voiceRegister), juce::dontSendNotification);
    rebuildRegisterBox();

    // These compose their lines with tr, so they run after the flag has changed and show the new
    // language at once.
    refreshControls();
    refreshPreviewTransport();
    refreshSourceInfo();
    refreshUpdateStatus();
    refreshVoiceClone();
    refreshMidi();
    refreshAccessibleTitles();
}

void HarluneAudioProcessorEditor::rebuildRegisterBox()
{
    // Rebuilt in the new language with the same selection, silently, so a
    // language switch never counts as a register change.
    const auto selected = registerBox.getSelectedId();
    registerBox.clear (juce::dontSendNotification);
    // Ids 1 to 8 map to registerItems[0] to [7]; a combo box treats id 0 as no selection.
    for (int id = 1; id <= 8; ++id)
        registerBox.addItem (tr (EditorTexts::registerItems[id - 1]), id);
    // A selection of 0, as on the first build when the box is still empty, falls back to id 1.
    registerBox.setSelectedId (selected < 1 ? 1 : selected, juce::dontSendNotification);
    registerBox.setTooltip (tr (EditorTexts::registerTooltip));
}

void HarluneAudioProcessorEditor::refreshAccessibleTitles()
{
    // A screen reader announces a control by its title. Buttons with a
    // caption are named by it; the others get a name that says what they do.
    for (auto* child : getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child))
            button->setTitle (button->getButtonText());

    // Set after the caption loop, so these names replace the captions for the listed controls,
    // such as a mute button whose bare caption does not say which stem it mutes.
    const std::pair<juce::Component*, const hrl::TextPair*> named[] = {
        { &languageButton, &EditorTexts::languageTitle },
        { &windowScaleButton, &EditorTexts::windowScaleTitle },
        { &positionSlider, &EditorTexts::positionTitle },
        { &vocalGainSlider, &EditorTexts::vocalGainTitle },
        { &instrumentalGainSlider, &EditorTexts::instrumentalGainTitle },
        { &vocalMuteButton, &EditorTexts::vocalMuteTitle },
        { &vocalSoloButton, &EditorTexts::vocalSoloTitle },
        { &instrumentalMuteButton, &EditorTexts::instrumentalMuteTitle },
        { &instrumentalSoloButton, &EditorTexts::instrumentalSoloTitle },
        { &registerBox, &EditorTexts::voiceRegister },
    };
    for (const auto& [component, text] : named)
        component->setTitle (tr (*text));
}
