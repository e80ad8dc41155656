/*
 * Builds the plug-in window. The constructor loads the header image, creates and wires every
 * control, writes the texts, applies saved settings, asks the processor for an update check and
 * starts a 10 Hz timer. Buttons call editor methods or the processor; drag buttons get their files
 * from a bridge's result list each time they are used. Gain, mute and solo controls are bound to
 * processor parameters through attachments. Afterwards, no child takes keyboard focus from a
 * click.
 */
#include "ui/HarluneAudioProcessorEditor.h"

#include "HarluneResources.h"

// The processor creates its editor here rather than in plugin/, so that the
// processor's sources never include the window's headers.
juce::AudioProcessorEditor* HarluneAudioProcessor::createEditor()
{
    // The JUCE framework takes ownership of the returned editor and deletes it when the window
    // closes.
    return new HarluneAudioProcessorEditor (*this);
}

namespace
{
const juce::Colour labelTextColour { 0xFFE8EBF4 };
const juce::Colour violetButton { 0xFF9D4DFF };
} // namespace

HarluneAudioProcessorEditor::HarluneAudioProcessorEditor (HarluneAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    // Set before any child is created, so every control added later draws with this look-and-feel.
    setLookAndFeel (&lookAndFeel);
    setResizable (true, true);
    // The start size of 1420 by 900 lies inside these limits (1240 to 1800 wide, 780 to 1200
    // high).
    setResizeLimits (1240, 780, 1800, 1200);
    setSize (1420, 900);
    loadHeaderImage();
    // Components must exist before refreshTexts writes into them, and before saved settings are
    // applied to them.
    setUpComponents();
    refreshTexts();
    adoptSavedSettings();
    processor.requestUpdateCheck (true);
    // Ten callbacks a second, one every 100 ms.
    startTimerHz (10);
}

HarluneAudioProcessorEditor::~HarluneAudioProcessorEditor()
{
    // Stopped first so no timer callback runs against members that are being torn down.
    stopTimer();
    sourceChooser.reset();
    referenceChooser.reset();
    // The look-and-feel member is destroyed along with the editor, so the editor detaches from it
    // before that happens.
    setLookAndFeel (nullptr);
}

void HarluneAudioProcessorEditor::loadHeaderImage()
{
    headerImage = juce::ImageFileFormat::loadFrom (HarluneResources::Harlune_Round_Header_png,
                                                   (size_t) HarluneResources::Harlune_Round_Header_pngSize);
}

void HarluneAudioProcessorEditor::setHeaderImage (const juce::Image& image)
{
    headerImage = image;
    // Bumps the counter so the new image counts as a fresh logo, then redraws only the 90 by 82
    // area at the top left that holds it.
    ++logoVersion;
    repaint (0, 0, 90, 82);
}

void HarluneAudioProcessorEditor::setUpLabel (juce::Label& label, float height, juce::Justification justification)
{
    label.setFont (juce::Font (height, juce::Font::plain));
    label.setJustificationType (justification);
    // Text may be squeezed down to 70% of its width before the label truncates it.
    label.setMinimumHorizontalScale (0.7f);
    label.setColour (juce::Label::textColourId, labelTextColour);
}

void HarluneAudioProcessorEditor::setUpStemRow (juce::Slider& gain, juce::TextButton& mute, juce::TextButton& solo)
{
    gain.setSliderStyle (juce::Slider::LinearHorizontal);
    // The value box sits right of the slider at 68 by 22 pixels and stays editable, so a gain can
    // be typed.
    gain.setTextBoxStyle (juce::Slider::TextBoxRight, false, 68, 22);
    gain.setTextValueSuffix (" dB");
    // Toggling makes mute and solo latch on and off; the attachments made later bind these toggle
    // states to parameters.
    mute.setClickingTogglesState (true);
    solo.setClickingTogglesState (true);
}

void HarluneAudioProcessorEditor::setUpMidiButton (StemDragButton& button, std::function<juce::File()> provider)
{
    button.setFileProvider (std::move (provider));
    // The reference stays valid because every button passed in is a member of this editor.
    button.onClick = [&button]
    { button.revealProvidedFile(); };
    button.setColour (juce::TextButton::buttonColourId, PluginLookAndFeel::surfaceRaised());
    addAndMakeVisible (button);
}

std::array<StemDragButton*, 5> HarluneAudioProcessorEditor::getMidiButtons() noexcept
{
    return { &drumsMidiButton, &bassMidiButton, &melodyMidiButton, &chordsMidiButton, &completeMidiButton };
}

void HarluneAudioProcessorEditor::setUpComponents()
{
    const auto cL = juce::Justification::centredLeft;
    const auto cR = juce::Justification::centredRight;
    const auto secondary = PluginLookAndFeel::textSecondary();

    // setUpLabel sets the default colour and 0.7 scale, and this helper then overrides them with
    // the given values. For example, voiceCloneStatusLabel ends up at a 0.55 scale.
    auto label = [this] (juce::Label& l, float height, juce::Justification j, juce::Colour colour = labelTextColour, float scale = 0.7f)
    {
        setUpLabel (l, height, j);
        l.setColour (juce::Label::textColourId, colour);
        l.setMinimumHorizontalScale (scale);
        addAndMakeVisible (l);
    };

    // Header
    label (subtitleLabel, 11.5f, cL, secondary);
    subtitleLabel.setText ("VST PLUGIN 0.9.16 | WINDOWS x86 | FILE PROCESSOR", juce::dontSendNotification);
    label (hostLabel, 11.5f, cR, juce::Colour (0xFFA7B3C8));
    hostLabel.setText ("Host: " + processor.getHostDescription(), juce::dontSendNotification);
    label (updateStatusLabel, 10.5f, cR, juce::Colour (0xFFA7B3C8));
    addAndMakeVisible (checkUpdateButton);
    checkUpdateButton.onClick = [this]
    { checkOrDownloadUpdate(); };
    languageButton.setColour (juce::TextButton::buttonColourId, PluginLookAndFeel::surfaceRaised());
    languageButton.onClick = [this]
    { toggleLanguage(); };
    addAndMakeVisible (languageButton);
    windowScaleButton.setColour (juce::TextButton::buttonColourId, PluginLookAndFeel::surfaceRaised());
    windowScaleButton.onClick = [this]
    { showWindowScaleMenu(); };
    addAndMakeVisible (windowScaleButton);

    // Sidebar
    for (auto& step : stepLabels)
        label (step, 12.5f, cL);

    // Analysis card
    addAndMakeVisible (waveform);
    label (dropHintLabel, 16.5f, juce::Justification::centred, juce::Colour (0xDCF7FAFF));
    // The hint sits over the drop area; ignoring the mouse lets clicks and drags reach the
    // components beneath it.
    dropHintLabel.setInterceptsMouseClicks (false, false);
    chooseFileButton.setColour (juce::TextButton::buttonColourId, PluginLookAndFeel::accentViolet());
    chooseFileButton.onClick = [this]
    { chooseSourceFile(); };
    openSourceButton.onClick = [this]
    {
        const auto source = processor.getCurrentSourceFile();
        // Does nothing when no source is loaded or its file has gone, instead of opening the file
        // manager on a missing path.
        if (source.existsAsFile())
            source.revealToUser();
    };
    clearButton.onClick = [this]
    { clearSource(); };
    refreshEngineButton.onClick = [this]
    { refreshEngine(); };
    for (auto* b : { &chooseFileButton, &openSourceButton, &clearButton, &refreshEngineButton })
        addAndMakeVisible (b);

    // Processing card
    label (sourceInfoLabel, 11.5f, cL, juce::Colour (0xFFA3B3CD));
    label (tempoLabel, 11.5f, cL, juce::Colour (0xFF9BD3FF));
    progressBar.setPercentageDisplay (true);
    addAndMakeVisible (progressBar);

    // Engine card
    label (backendLabel, 9.8f, cL, juce::Colour (0xFF969CB4));
    label (systemLabel, 10.0f, cL, juce::Colour (0xFF96CAE2));
    label (statusLabel, 13.5f, cL);

    // Result card
    label (resultHeadingLabel, 12.5f, cL);
    label (previewTimeLabel, 10.5f, cR, juce::Colour (0xFFAEB3C4));
    label (resultStatusLabel, 10.5f, cL, juce::Colour (0xFFA0A8C0));
    playPauseButton.setColour (juce::TextButton::buttonColourId, violetButton);
    playPauseButton.onClick = [this]
    { togglePlayback(); };
    stopButton.onClick = [this]
    {
        processor.stopPreview();
        refreshPreviewTransport();
    };
    addAndMakeVisible (playPauseButton);
    addAndMakeVisible (stopButton);
    positionSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    positionSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // The slider runs from 0 to 1 in steps of 0.01, giving 101 positions; each move is handled by
    // positionSliderMoved.
    positionSlider.setRange (0.0, 1.0, 0.01);
    positionSlider.onValueChange = [this]
    { positionSliderMoved(); };
    addAndMakeVisible (positionSlider);

    label (vocalsLabel, 11.5f, cL);
    vocalsLabel.setText ("VOCALS", juce::dontSendNotification);
    setUpStemRow (vocalGainSlider, vocalMuteButton, vocalSoloButton);
    vocalsDragButton.setColour (juce::TextButton::buttonColourId, violetButton);
    label (instrumentalLabel, 11.5f, cL);
    instrumentalLabel.setText ("INSTRUMENTAL", juce::dontSendNotification);
    setUpStemRow (instrumentalGainSlider, instrumentalMuteButton, instrumentalSoloButton);
    instrumentalDragButton.setColour (juce::TextButton::buttonColourId, violetButton);
    // Each entry is cast to juce::Component* so the list has one element type.
    for (juce::Component* c : { (juce::Component*) &vocalGainSlider, (juce::Component*) &vocalMuteButton, (juce::Component*) &vocalSoloButton, (juce::Component*) &vocalsDragButton, (juce::Component*) &instrumentalGainSlider, (juce::Component*) &instrumentalMuteButton, (juce::Component*) &instrumentalSoloButton, (juce::Component*) &instrumentalDragButton })
        addAndMakeVisible (c);

    // Each provider reads the bridge's list afresh, so a drag always offers
    // the current job's file, or nothing while there is none.
    vocalsDragButton.setFileProvider ([this]
                                      { return processor.engineBridge.getResultFiles()[0]; });
    // A click reveals the provided file; dragging goes through the provider set just above.
    vocalsDragButton.onClick = [this]
    { vocalsDragButton.revealProvidedFile(); };
    instrumentalDragButton.setFileProvider ([this]
                                            { return processor.engineBridge.getResultFiles()[1]; });
    instrumentalDragButton.onClick = [this]
    { instrumentalDragButton.revealProvidedFile(); };

    label (voiceCloneLabel, 11.5f, cL, juce::Colour (0xFFF27CD6));
    voiceCloneLabel.setText ("VOICE CLONE", juce::dontSendNotification);
    referenceButton.onClick = [this]
    { chooseVoiceCloneTarget(); };
    voiceCloneActionButton.setColour (juce::TextButton::buttonColourId, violetButton);
    voiceCloneActionButton.onClick = [this]
    { voiceCloneActionClicked(); };
    voiceCloneDragButton.setColour (juce::TextButton::buttonColourId, violetButton);
    voiceCloneDragButton.setFileProvider ([this]
                                          { return processor.voiceCloneBridge.getResultFiles()[5]; });
    voiceCloneDragButton.onClick = [this]
    { voiceCloneDragButton.revealProvidedFile(); };
    for (auto* b : { &referenceButton, &voiceCloneActionButton })
        addAndMakeVisible (b);
    addAndMakeVisible (voiceCloneDragButton);
    label (referenceLabel, 10.5f, cL, juce::Colour (0xFFAEB8CD));
    // The smaller 0.55 scale lets long status text shrink further before it is cut.
    label (voiceCloneStatusLabel, 10.2f, cL, juce::Colour (0xFF96CAE2), 0.55f);
    label (registerCaptionLabel, 10.2f, cL, juce::Colour (0xFFCED6E8));
    registerBox.onChange = [this]
    { registerChanged(); };
    addAndMakeVisible (registerBox);
    label (registerHintLabel, 9.8f, cL, juce::Colour (0xFF9FD9E4), 0.45f);
    consentToggle.onClick = [this]
    { consentClicked(); };
    addAndMakeVisible (consentToggle);

    // MIDI card
    label (midiStatusLabel, 10.2f, cL, juce::Colour (0xFF9BD3FF), 0.55f);
    midiProgressBar.setPercentageDisplay (true);
    addAndMakeVisible (midiProgressBar);
    midiButton.setColour (juce::TextButton::buttonColourId, violetButton);
    midiButton.onClick = [this]
    { toggleMidiExtraction(); };
    addAndMakeVisible (midiButton);
    const auto midiButtons = getMidiButtons();
    // Each button reads slot 2 + i of the MIDI bridge's list. Following getMidiButtons' order,
    // drums (i = 0) reads slot 2 and the complete file (i = 4) reads slot 6. The loop runs to 5,
    // matching the array's size.
    for (int i = 0; i < 5; ++i)
        setUpMidiButton (*midiButtons[(size_t) i], [this, i]
                         { return processor.midiBridge.getResultFiles()[2 + i]; });

    // The attachments follow the controls they serve, so they go first.
    auto& state = processor.parameters;
    // Each attachment ties a control to the named parameter in processor.parameters, keeping both
    // in step in either direction.
    vocalGainAttachment = std::make_unique<SliderAttachment> (state, "vocalPreviewGainDb", vocalGainSlider);
    instrumentalGainAttachment = std::make_unique<SliderAttachment> (state, "instrumentalPreviewGainDb", instrumentalGainSlider);
    vocalMuteAttachment = std::make_unique<ButtonAttachment> (state, "vocalMute", vocalMuteButton);
    vocalSoloAttachment = std::make_unique<ButtonAttachment> (state, "vocalSolo", vocalSoloButton);
    instrumentalMuteAttachment = std::make_unique<ButtonAttachment> (state, "instrumentalMute", instrumentalMuteButton);
    instrumentalSoloAttachment = std::make_unique<ButtonAttachment> (state, "instrumentalSolo", instrumentalSoloButton);

    // The host keeps the keyboard (its transport keys): no control takes
    // focus from a click. Only a gain value typed into its text box does,
    // while the user edits it.
    setWantsKeyboardFocus (false);
    // Covers only the children present at this point; any component added later keeps its default
    // focus behaviour.
    for (auto* child : getChildren())
    {
        child->setWantsKeyboardFocus (false);
        child->setMouseClickGrabsKeyboardFocus (false);
    }
}
