#include "ui/HarluneAudioProcessorEditor.h"

using hrl::EditorTexts;

// The voice clone is gated: reference, consent, a 12-second test that the
// user must hear for six seconds and then approve, and only then the full
// song. The rules live in VoiceCloneGate, which binds each step to the files
// that were tested; one action button walks through the steps, its caption
// derived from the gate and the bridge's results, never stored.

namespace
{
// Octave shift of each register box id (1 = automatic, 2 = original).
constexpr int octavesOfItem[9] = { 0, 0, 0, -1, -2, -3, 1, 2, 3 };

// The bridge's "no shift resolved yet".
constexpr int unresolvedShift = 999;
} // namespace

bool HarluneAudioProcessorEditor::isAutomaticRegister() const
{
    return registerBox.getSelectedId() == 1;
}

int HarluneAudioProcessorEditor::registerOctaves() const
{
    const auto id = registerBox.getSelectedId();
    return id >= 1 && id <= 8 ? octavesOfItem[id] : 0;
}

hrl::VoiceCloneGate::Register HarluneAudioProcessorEditor::currentRegister() const
{
    return { isAutomaticRegister(), isAutomaticRegister() ? 0 : registerOctaves() * 12 };
}

void HarluneAudioProcessorEditor::showGateNotice()
{
    if (cloneGate.notice() != hrl::VoiceCloneGate::Notice::none)
        showMessage (tr (EditorTexts::gateNotices[(int) cloneGate.notice()]));
}

void HarluneAudioProcessorEditor::refreshVoiceClone()
{
    auto& clone = processor.voiceCloneBridge;
    const auto analysed = resultsExist();
    const auto hasReference = cloneGate.hasReference();
    const auto busy = clone.isBusy();
    const auto files = clone.getResultFiles();
    // Only a test the gate saw published, and still the same file, counts.
    const auto testExists = cloneGate.hasTest() && files[1].existsAsFile();
    const auto fullExists = files[5].existsAsFile();

    referenceLabel.setText (hasReference ? tr (EditorTexts::referencePrefix) + cloneGate.getReference().getFileName() : tr (EditorTexts::referenceNone),
                            juce::dontSendNotification);

    juce::String status;
    if (! analysed)
        status = tr (EditorTexts::cloneBeforeAnalysis);
    else if (busy)
        status = juce::String (juce::roundToInt (clone.getProgress() * 100.0f)) + "% | " + clone.getStatusText();
    else if (cloneGate.notice() != hrl::VoiceCloneGate::Notice::none)
        status = tr (EditorTexts::gateNotices[(int) cloneGate.notice()]);
    else if (clone.isBackendAvailable())
        status = clone.getStatusText();
    else
        status = tr (EditorTexts::cloneRuntimeMissing);
    voiceCloneStatusLabel.setText (status, juce::dontSendNotification);

    referenceButton.setEnabled (analysed);
    consentToggle.setEnabled (analysed && hasReference && ! busy);
    registerBox.setEnabled (analysed && hasReference && ! busy);
    voiceCloneDragButton.setVisible (true);
    voiceCloneDragButton.setEnabled (fullExists);

    refreshRegisterHint();

    struct Caption
    {
        bool applies;
        const hrl::TextPair& text;
        bool enabled;
    };
    const Caption captions[] = {
        { busy, EditorTexts::cloneCancel, true },
        { ! analysed, EditorTexts::cloneAfterAnalysis, false },
        { ! hasReference, EditorTexts::cloneStartTest, false },
        { ! cloneGate.hasConsent(), EditorTexts::cloneStartTest, false },
        { fullExists, EditorTexts::clonePreviewNewVoice, true },
        { ! testExists, EditorTexts::cloneStartTest, true },
        { ! cloneGate.isListened(), EditorTexts::clonePlayTest, true },
        { ! cloneGate.isApproved(), EditorTexts::cloneApproveTest, true },
        { true, EditorTexts::cloneStartFull, true },
    };
    for (const auto& caption : captions)
    {
        if (caption.applies)
        {
            voiceCloneActionButton.setButtonText (tr (caption.text));
            voiceCloneActionButton.setEnabled (caption.enabled);
            break;
        }
    }
}

void HarluneAudioProcessorEditor::refreshRegisterHint()
{
    juce::String hint;
    if (isAutomaticRegister())
    {
        const auto shift = processor.voiceCloneBridge.getAppliedSemitoneShift();
        if (shift == unresolvedShift)
        {
            hint = tr (EditorTexts::registerAutoUnresolved);
        }
        else
        {
            // Halves round away from zero, as std::round does.
            const auto octaves = juce::jlimit (-3, 3, (int) std::round (shift / 12.0));
            const auto gapSemitones = std::abs (processor.voiceCloneBridge.getRegisterDeltaSemitones());
            hint = tr (EditorTexts::registerAutoPrefix) + registerName (octaves, english) + tr (EditorTexts::registerBracket)
                   + juce::String (shift) + tr (EditorTexts::registerAutoMiddle) + juce::String (gapSemitones, 1) + tr (EditorTexts::registerAutoUnit);
        }
    }
    else
    {
        const auto octaves = registerOctaves();
        hint = registerName (octaves, english) + tr (EditorTexts::registerBracket) + juce::String (octaves * 12) + tr (EditorTexts::registerManualUnit);
    }
    registerHintLabel.setText (hint, juce::dontSendNotification);
}

void HarluneAudioProcessorEditor::updateCloneGate()
{
    // Records a published test, drops it when its files changed, and counts
    // the seconds of it actually played (a seek adds nothing).
    cloneGate.update (processor.voiceCloneBridge, processor.stemPreview, currentRegister());
}

void HarluneAudioProcessorEditor::chooseVoiceCloneTarget()
{
    if (processor.voiceCloneBridge.isBusy())
    {
        showMessage (tr (EditorTexts::cloneAlreadyRunning));
        return;
    }
    if (! processor.engineBridge.getResultFiles()[0].existsAsFile())
    {
        showMessage (tr (EditorTexts::referenceWithoutAnalysis));
        return;
    }

    referenceChooser = std::make_unique<juce::FileChooser> (tr (EditorTexts::referenceChooserTitle), juce::File(), EditorTexts::chooserPattern, true);
    juce::Component::SafePointer<HarluneAudioProcessorEditor> safeThis (this);
    referenceChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                   [safeThis] (const juce::FileChooser& chooser)
                                   {
                                       if (safeThis != nullptr)
                                           safeThis->referenceChosen (chooser.getResult());
                                   });
}

void HarluneAudioProcessorEditor::referenceChosen (const juce::File& file)
{
    // A cancelled dialog changes nothing.
    if (! file.existsAsFile())
        return;

    // The dialog does not block the window: a job may have started while it
    // was open, and its results must keep the reference they were made from.
    if (processor.voiceCloneBridge.isBusy())
    {
        showMessage (tr (EditorTexts::cloneAlreadyRunning));
        return;
    }

    // An unsupported file changes nothing.
    if (! isSupportedAudioFile (file))
        return;

    // Even the same file again drops the earlier results and asks for
    // consent anew: the consent belongs to a choice, not to a path.
    processor.stopPreview();
    processor.voiceCloneBridge.resetResults();
    cloneGate.chooseReference (file);
    consentToggle.setToggleState (false, juce::dontSendNotification);
    showMessage (tr (EditorTexts::referenceLoaded));
    storeSettings();
    refreshVoiceClone();
    refreshControls();
}

void HarluneAudioProcessorEditor::consentClicked()
{
    // Off drops the listen and the approval; on again needs both again.
    cloneGate.setConsent (consentToggle.getToggleState());
    refreshVoiceClone();
}

void HarluneAudioProcessorEditor::registerChanged()
{
    if (processor.voiceCloneBridge.isBusy())
        return;

    processor.stopPreview();
    processor.voiceCloneBridge.resetResults();
    cloneGate.registerChanged();
    storeSettings();

    if (isAutomaticRegister())
    {
        showMessage (tr (EditorTexts::registerAutomaticSelected));
    }
    else
    {
        const auto octaves = registerOctaves();
        showMessage (tr (EditorTexts::registerChangedPrefix) + registerName (octaves, english) + tr (EditorTexts::registerBracket)
                     + juce::String (octaves * 12) + tr (EditorTexts::registerChangedEnd));
    }
    refreshVoiceClone();
}

void HarluneAudioProcessorEditor::voiceCloneActionClicked()
{
    auto& clone = processor.voiceCloneBridge;
    juce::String error;

    if (clone.isBusy())
    {
        processor.cancelVoiceClone();
        showMessage (tr (EditorTexts::cancellingClone));
        refreshVoiceClone();
        return;
    }
    if (! processor.engineBridge.getResultFiles()[0].existsAsFile())
    {
        showMessage (tr (EditorTexts::actionWithoutAnalysis));
        return;
    }
    if (! cloneGate.hasReference())
    {
        chooseVoiceCloneTarget();
        return;
    }
    if (! cloneGate.hasConsent())
    {
        showMessage (tr (EditorTexts::consentMissing));
        return;
    }

    const auto files = clone.getResultFiles();
    const auto testExists = cloneGate.hasTest() && files[1].existsAsFile();

    if (files[5].existsAsFile())
    {
        if (processor.loadFullVoiceClonePreview (error) && processor.togglePreviewPlayback (error))
            showMessage (tr (EditorTexts::newVoicePreview));
        else
            showMessage (tr (EditorTexts::newVoicePreviewFailed) + error);
        refreshPreviewTransport();
        return;
    }

    if (testExists && ! cloneGate.isListened())
    {
        if (processor.loadVoiceCloneTestPreview (error) && processor.togglePreviewPlayback (error))
            showMessage (tr (EditorTexts::testPlaying));
        else
            showMessage (tr (EditorTexts::testPreviewFailed) + error);
        refreshPreviewTransport();
        return;
    }

    if (testExists && ! cloneGate.isApproved())
    {
        processor.stopPreview();
        // The approval reads the reference and the test file in full: it is
        // given only to the very files that were heard.
        if (cloneGate.approve (currentRegister()))
            showMessage (tr (EditorTexts::testApproved));
        else
            showGateNotice();
        refreshVoiceClone();
        return;
    }

    if (testExists)
    {
        processor.stopPreview();
        if (! cloneGate.mayRenderFull (currentRegister()))
        {
            showGateNotice();
            refreshVoiceClone();
            return;
        }
        auto shift = registerOctaves() * 12;
        if (isAutomaticRegister())
        {
            // The full render uses the shift the test resolved.
            shift = cloneGate.getAppliedShift();
            if (shift == unresolvedShift)
            {
                showMessage (tr (EditorTexts::autoRegisterUnresolved));
                return;
            }
        }
        if (processor.startVoiceCloneFull (cloneGate.getReference(), english, shift, error))
            showMessage (tr (EditorTexts::fullStarted));
        else
            showMessage (tr (EditorTexts::fullStartFailed) + error);
        refreshVoiceClone();
        refreshControls();
        return;
    }

    processor.stopPreview();
    const auto testRegister = currentRegister();
    if (processor.startVoiceCloneTest (cloneGate.getReference(), english, testRegister.automatic, testRegister.semitones, error))
    {
        cloneGate.testStarted (testRegister);
        showMessage (tr (EditorTexts::testStarted));
    }
    else
    {
        cloneGate.forgetTest();
        showMessage (tr (EditorTexts::testStartFailed) + error);
    }
    refreshVoiceClone();
    refreshControls();
}
