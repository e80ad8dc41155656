#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/HarluneAudioProcessor.h"
#include "plugin/VoiceCloneGate.h"
#include "services/SystemActivityMonitor.h"
#include "ui/AnalysisWaveformComponent.h"
#include "ui/EditorTexts.h"
#include "ui/JobProgressBar.h"
#include "ui/PluginLookAndFeel.h"
#include "ui/StemDragButton.h"

#include <array>
#include <memory>

/** The plug-in's window. It holds no job logic: a 10 Hz timer polls the
    processor and its workers and turns what it reads into captions, enabled
    states and status lines, and the handlers turn clicks and file drops into
    the processor's operations. Everything it shows lives in the processor, so
    a new editor shows a running job at once; only the language, the chosen
    reference voice and the voice-clone gate (consent, listen, approval) are
    the window's own.

    The class spans several source files by concern: this one (construction),
    ...Layout (frame, `resized`, `paint`), ...Texts (language and captions),
    ...Workflow (timer, refreshes, handlers, drops) and ...VoiceClone.

    Every member runs on the message thread.
*/
class HarluneAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::FileDragAndDropTarget,
                                    public juce::Timer
{
public:
    /** Message thread. Builds the window at 1420 x 900, in German. */
    explicit HarluneAudioProcessorEditor (HarluneAudioProcessor& processor);
    /** Message thread. */
    ~HarluneAudioProcessorEditor() override;

    /** Message thread. */
    void paint (juce::Graphics& g) override;
    /** Message thread. */
    void resized() override;
    /** Message thread. The upload badge, which sits over the waveform
        panel while the drop hint shows. */
    void paintOverChildren (juce::Graphics& g) override;

    /** Message thread. File drops onto any part of the window. */
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** Message thread. Adopts a song exactly as a drop does: refused while
        the extraction or a voice clone runs, otherwise loaded, shown and
        analysed at once. The Standalone's command line comes here too. */
    void loadSource (const juce::File& file);

    /** Message thread. Starts the vocal extraction of the current song; true
        when it runs (or already ran) afterwards. */
    bool startAutomaticAnalysis();

    /** Message thread. The selected interface language. */
    bool isEnglish() const noexcept { return english; }

    /** Message thread. One timer tick, for tests and the Standalone that
        need the window current without waiting for the timer. */
    void refreshNow() { timerCallback(); }

    /** Message thread. The window scale the user chose, one of 75, 100, 125
        and 150 percent (others snap to the nearest); it multiplies the
        host's own display scale and is saved with the state. */
    void setWindowScale (int percent);
    /** Message thread. */
    int getWindowScale() const noexcept { return windowScalePercent; }
    /** Message thread. The host's display scale; the window scale is
        applied on top of it. */
    void setScaleFactor (float newScale) override;

    /** Message thread. Replaces the header logo; an invalid image leaves
        only the painted circle. */
    void setHeaderImage (const juce::Image& image);

    /** A supported song file: ".wav", ".wave", ".mp3", ".flac", ".aif" or
        ".aiff", in any letter case. Any thread. */
    static bool isSupportedAudioFile (const juce::File& file);

    /** "m:ss" for a number of seconds; anything negative or not finite
        counts as 0. Any thread. */
    static juce::String formatTime (double seconds);

    /** The register name for an octave count in the given language, for
        example "1 octave lower". Any thread. */
    static juce::String registerName (int octaves, bool english);

    //==============================================================================
    // The components, public so that tests and the Standalone can read and
    // press them as a user would. Message thread only.
    HarluneAudioProcessor& processor;

private:
    PluginLookAndFeel lookAndFeel;
    juce::Image headerImage;

public:
    hrl::AnalysisWaveformComponent waveform;
    hrl::SystemActivityMonitor systemMonitor;

    juce::Label subtitleLabel, hostLabel, updateStatusLabel;
    juce::TextButton checkUpdateButton, languageButton, windowScaleButton;
    std::array<juce::Label, 5> stepLabels;
    juce::Label dropHintLabel;
    juce::TextButton chooseFileButton, openSourceButton, clearButton, refreshEngineButton;
    juce::Label sourceInfoLabel, tempoLabel;
    double progressValue = 0.0;
    hrl::JobProgressBar progressBar { progressValue };
    juce::Label backendLabel, systemLabel, statusLabel;
    juce::Label resultHeadingLabel, previewTimeLabel, resultStatusLabel;
    juce::TextButton playPauseButton, stopButton;
    juce::Slider positionSlider;
    juce::Label vocalsLabel;
    juce::Slider vocalGainSlider;
    juce::TextButton vocalMuteButton, vocalSoloButton;
    StemDragButton vocalsDragButton;
    juce::Label instrumentalLabel;
    juce::Slider instrumentalGainSlider;
    juce::TextButton instrumentalMuteButton, instrumentalSoloButton;
    StemDragButton instrumentalDragButton;
    juce::Label voiceCloneLabel;
    juce::TextButton referenceButton, voiceCloneActionButton;
    StemDragButton voiceCloneDragButton;
    juce::Label referenceLabel, voiceCloneStatusLabel, registerCaptionLabel;
    juce::ComboBox registerBox;
    juce::Label registerHintLabel;
    juce::ToggleButton consentToggle;
    juce::Label midiStatusLabel;
    double midiProgressValue = 0.0;
    hrl::JobProgressBar midiProgressBar { midiProgressValue };
    juce::TextButton midiButton;
    StemDragButton drumsMidiButton, bassMidiButton, melodyMidiButton, chordsMidiButton, completeMidiButton;

    /** The five MIDI file buttons in the order drums, bass, melody, chords,
        complete (the order of their texts and result entries). */
    std::array<StemDragButton*, 5> getMidiButtons() noexcept;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    std::unique_ptr<SliderAttachment> vocalGainAttachment, instrumentalGainAttachment;
    std::unique_ptr<ButtonAttachment> vocalMuteAttachment, vocalSoloAttachment, instrumentalMuteAttachment, instrumentalSoloAttachment;

    // Shows the tooltips the controls carry; the host gives plug-ins none.
    juce::TooltipWindow tooltipWindow { this, 600 };

    std::unique_ptr<juce::FileChooser> sourceChooser, referenceChooser;

    // The window's own state; everything else is read from the processor.
    bool english = false;
    juce::File shownSourceFile;
    bool stemPreviewAttempted = false;
    bool fileDragOver = false;
    bool positionSliderUpdating = false;
    // The reference voice, the consent and the test's listen and approval,
    // each bound to the files that were tested.
    hrl::VoiceCloneGate cloneGate;
    juce::File shownJobFolder;

    // The window settings kept in the processor's session: adopted when the
    // window opens and after a restore, stored when the user changes them.
    // True while adopting, so the adoption's own resize stores nothing.
    bool adoptingSettings = true;
    int adoptedSettingsGeneration = -1;
    int windowScalePercent = 100;
    float hostScale = 1.0f;
    void adoptSavedSettings();
    void storeSettings();
    void applyScale();
    void showWindowScaleMenu();

    //==============================================================================
    // Construction (HarluneAudioProcessorEditor.cpp; the saved settings in
    // ...Settings.cpp)
    void setUpComponents();
    void setUpLabel (juce::Label& label, float height, juce::Justification justification);
    void setUpStemRow (juce::Slider& gain, juce::TextButton& mute, juce::TextButton& solo);
    void setUpMidiButton (StemDragButton& button, std::function<juce::File()> provider);
    void loadHeaderImage();

    // Layout (HarluneAudioProcessorEditorLayout.cpp)
    // What paint draws behind the children depends only on these, so it is
    // kept as an image: the 24 Hz waveform panel (which has rounded, see-
    // through corners) and the ticking labels repaint over a copy of it
    // instead of filling the card gradients again on every frame.
    struct BackgroundKey
    {
        int width = 0, height = 0;
        float scale = 0.0f;
        bool english = false, dragOver = false;
        int logoVersion = 0;

        bool operator== (const BackgroundKey& other) const noexcept;
    };
    juce::Image backgroundImage;
    BackgroundKey backgroundKey;
    int logoVersion = 0;
    void paintBackground (juce::Graphics& g);

    // Texts (HarluneAudioProcessorEditorTexts.cpp)
public:
    /** Message thread. The German or the English text of a pair. */
    juce::String tr (const hrl::TextPair& text) const;
    /** Message thread. The same for two literals (German first). */
    juce::String tr (const char* german, const char* english) const;
    /** Message thread. Re-sets every static text in the current language,
        then runs every refresh. */
    void refreshTexts();

private:
    void toggleLanguage();
    void refreshAccessibleTitles();
    void rebuildRegisterBox();

    // Workflow (HarluneAudioProcessorEditorWorkflow.cpp)
public:
    /** Message thread. The 10 Hz refresh of everything the window shows. */
    void timerCallback() override;

private:
    void refreshControls();
    void refreshPreviewTransport();
    void refreshSourceInfo();
    void refreshSystemLine();
    void refreshUpdateStatus();
    void refreshMidi();
    void refreshStatusLine();
    void refreshResultLine();
    void chooseSourceFile();
    void clearSource();
    void refreshEngine();
    void togglePlayback();
    void toggleMidiExtraction();
    void checkOrDownloadUpdate();
    void positionSliderMoved();
    void showMessage (const juce::String& text);
    bool resultsExist() const;

    // Voice clone (HarluneAudioProcessorEditorVoiceClone.cpp)
public:
    /** Message thread. Adopts a reference voice as the chooser's completion
        does (tests and the chooser share it). */
    void referenceChosen (const juce::File& file);

    /** Message thread. The voice-clone gate, for tests and a session
        restore. */
    hrl::VoiceCloneGate& getVoiceCloneGate() noexcept { return cloneGate; }

private:
    void chooseVoiceCloneTarget();
    void refreshVoiceClone();
    void refreshRegisterHint();
    void updateCloneGate();
    hrl::VoiceCloneGate::Register currentRegister() const;
    void showGateNotice();
    void consentClicked();
    void registerChanged();
    void voiceCloneActionClicked();
    bool isAutomaticRegister() const;
    int registerOctaves() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HarluneAudioProcessorEditor)
};
