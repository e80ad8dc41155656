#include "ui/HarluneAudioProcessorEditor.h"

using hrl::EditorTexts;

// The window's settings live in the processor's session, so a reopened
// window and a reloaded project show the size, language, scale, reference
// voice and register the user left. The consent and the test approval are
// never among them: a restored window always asks again.

namespace
{
constexpr int minimumWidth = 1240, minimumHeight = 780, maximumWidth = 1800, maximumHeight = 1200;
} // namespace

void HarluneAudioProcessorEditor::adoptSavedSettings()
{
    adoptingSettings = true;
    adoptedSettingsGeneration = processor.session.getEditorSettingsGeneration();
    const auto saved = processor.session.getEditorSettings();

    if (saved.width > 0 && saved.height > 0)
        setSize (juce::jlimit (minimumWidth, maximumWidth, saved.width), juce::jlimit (minimumHeight, maximumHeight, saved.height));

    windowScalePercent = hrl::SessionState::nearestWindowScale (saved.scalePercent);
    applyScale();

    // A restored test of this reference comes back through the gate's own
    // record in the job folder, unheard and unapproved.
    cloneGate.chooseReference (saved.referenceVoice.existsAsFile() && isSupportedAudioFile (saved.referenceVoice) ? saved.referenceVoice : juce::File());
    consentToggle.setToggleState (false, juce::dontSendNotification);

    english = saved.english;
    refreshTexts();
    if (saved.registerChoice >= 1 && saved.registerChoice <= registerBox.getNumItems())
        registerBox.setSelectedId (saved.registerChoice, juce::dontSendNotification);
    refreshVoiceClone();
    repaint();

    adoptingSettings = false;
    storeSettings();
}

void HarluneAudioProcessorEditor::storeSettings()
{
    if (adoptingSettings)
        return;

    hrl::SessionState::EditorSettings settings;
    settings.width = getWidth();
    settings.height = getHeight();
    settings.english = english;
    settings.scalePercent = windowScalePercent;
    settings.referenceVoice = cloneGate.getReference();
    settings.registerChoice = registerBox.getSelectedId();
    processor.session.setEditorSettings (settings);
}

void HarluneAudioProcessorEditor::setScaleFactor (float newScale)
{
    hostScale = newScale > 0.0f ? newScale : 1.0f;
    applyScale();
}

void HarluneAudioProcessorEditor::applyScale()
{
    windowScaleButton.setButtonText (juce::String (windowScalePercent) + " %");
    juce::AudioProcessorEditor::setScaleFactor (hostScale * (float) windowScalePercent / 100.0f);
}

void HarluneAudioProcessorEditor::setWindowScale (int percent)
{
    windowScalePercent = hrl::SessionState::nearestWindowScale (percent);
    applyScale();
    storeSettings();
}

void HarluneAudioProcessorEditor::showWindowScaleMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader (tr (EditorTexts::windowScaleMenuTitle));
    for (auto percent : hrl::SessionState::windowScales)
        menu.addItem (percent, juce::String (percent) + " %", true, percent == windowScalePercent);

    juce::Component::SafePointer<HarluneAudioProcessorEditor> safeThis (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&windowScaleButton),
                        [safeThis] (int chosen)
                        {
                            if (safeThis != nullptr && chosen > 0)
                                safeThis->setWindowScale (chosen);
                        });
}
