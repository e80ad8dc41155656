/*
 * Runs the editor's workflow from source song to stems, preview, voice clone and MIDI.
 * timerCallback polls the processor on each tick: it adopts restored settings, loads the stem
 * preview once per result, feeds the waveform, updates the clone gate and then reruns every
 * refresh method. Labels, enablement and step colours are therefore derived anew from processor
 * state rather than stored. User actions call into the processor and post a line in the status
 * label, which holds only until the next tick's refreshStatusLine rewrites it. Busy checks on the
 * engine, voice-clone and MIDI bridges decide which actions may start.
 */
#include "ui/HarluneAudioProcessorEditor.h"

#include "ui/EditorFrameLayout.h"
#include "ui/EditorStatusLines.h"

using hrl::EditorTexts;

namespace
{
// Background of a step label whose step has nothing yet; litStep marks a step that has.
const juce::Colour dimStep { 0x0CFFFFFF };

const juce::Colour litStep { 0x1CFFFFFF };

bool exists (const juce::File& f)
{
    return f.existsAsFile();
}
} // namespace

bool HarluneAudioProcessorEditor::isSupportedAudioFile (const juce::File& file)
{
    static const juce::StringArray extensions { ".wav", ".wave", ".mp3", ".flac", ".aif", ".aiff" };
    // Compared in lower case, so "Song.FLAC" yields ".flac" and is accepted.
    return extensions.contains (file.getFileExtension().toLowerCase());
}

juce::String HarluneAudioProcessorEditor::formatTime (double seconds)
{
    return hrl::EditorStatusLines::formatTime (seconds);
}

bool HarluneAudioProcessorEditor::resultsExist() const
{
    const auto results = processor.engineBridge.getResultFiles();
    // Analysis counts as done only when both of the first two result files exist.
    return exists (results[0]) && exists (results[1]);
}

void HarluneAudioProcessorEditor::showMessage (const juce::String& text)
{
    // Stays until the next tick rewrites the status line.
    statusLabel.setText (text, juce::dontSendNotification);
}

//==============================================================================
void HarluneAudioProcessorEditor::timerCallback()
{
    // The engine bridge, named vocal here as in the other methods of this file.
    auto& vocal = processor.engineBridge;

    // A restored project brings its window settings along.
    if (processor.session.getEditorSettingsGeneration() != adoptedSettingsGeneration)
        adoptSavedSettings();

    // A job that appeared without this window (a restore) gets its own
    // preview attempt.
    if (const auto job = vocal.getResultFiles()[2]; job != shownJobFolder)
    {
        // Remembering the job folder means the attempt flag is reset only once per new job, not on
        // every tick.
        shownJobFolder = job;
        stemPreviewAttempted = false;
    }

    const auto haveResults = resultsExist();

    if (haveResults && ! processor.stemPreview.isLoaded() && ! stemPreviewAttempted)
    {
        // Tried once per result; a failure waits for a new source or job.
        stemPreviewAttempted = true;
        juce::String error;
        processor.loadStemPreview (error);
    }

    // Brings the processor's song into the waveform, also for a window
    // opened while a song was already loaded.
    const auto source = processor.getCurrentSourceFile();
    // Compared with the last shown file, so the waveform reloads only when the song changes.
    if (source.existsAsFile() && source != shownSourceFile)
    {
        shownSourceFile = source;
        waveform.setSourceFile (source);
    }

    // A finished analysis with its files present shows as complete; any other state shows the
    // bridge's live progress and busy flag.
    if (haveResults && vocal.getState() == hrl::EngineBridge::complete)
    {
        waveform.setEngineCompleted();
    }
    else
    {
        waveform.setEngineProgress (vocal.getProgress());
        waveform.setEngineRunning (vocal.isBusy());
    }

    // Runs before the refresh calls so the clone captions and status read the gate as updated on
    // this tick.
    updateCloneGate();

    refreshControls();
    refreshPreviewTransport();
    refreshSourceInfo();
    refreshSystemLine();
    refreshUpdateStatus();
    refreshVoiceClone();
    refreshMidi();

    hostLabel.setText (tr (EditorTexts::hostPrefix) + processor.getHostDescription() + " | "
                           + tr (processor.isHostPlaying() ? EditorTexts::hostPlaying : EditorTexts::hostStopped),
                       juce::dontSendNotification);

    // One bar serves all jobs: a running clone wins, then a running MIDI extraction, else the
    // engine's progress.
    progressValue = processor.voiceCloneBridge.isBusy() ? processor.voiceCloneBridge.getProgress()
                    : processor.midiBridge.isBusy()     ? processor.midiBridge.getProgress()
                                                        : vocal.getProgress();
    progressBar.refresh();

    // Runs after the other refreshes and ends in showMessage, so any message an action posted is
    // replaced here.
    refreshStatusLine();
    backendLabel.setText (tr (EditorTexts::backendPrefix) + vocal.getEngineDescription(), juce::dontSendNotification);
    refreshResultLine();
    // Rerun on every tick because captions such as the MIDI and analysis buttons change with job
    // state.
    refreshAccessibleTitles();
}

//==============================================================================
void HarluneAudioProcessorEditor::refreshControls()
{
    const auto engineBusy = processor.engineBridge.isBusy();
    const auto cloneBusy = processor.voiceCloneBridge.isBusy();
    const auto midiBusy = processor.midiBridge.isBusy();
    const auto sourceExists = processor.getCurrentSourceFile().existsAsFile();
    const auto haveResults = resultsExist();

    // A new song cannot be chosen while any of the three jobs runs.
    chooseFileButton.setEnabled (! engineBusy && ! cloneBusy && ! midiBusy);
    openSourceButton.setEnabled (sourceExists && ! cloneBusy && ! midiBusy);
    refreshEngineButton.setButtonText (tr (engineBusy ? EditorTexts::cancelAnalysis : EditorTexts::refreshEngine));
    // Stays enabled while the engine runs, since its caption then switches to cancelling the
    // analysis.
    refreshEngineButton.setEnabled (engineBusy || (! cloneBusy && ! midiBusy));

    for (auto* drag : { &vocalsDragButton, &instrumentalDragButton })
    {
        drag->setVisible (true);
        drag->setEnabled (haveResults);
    }
    for (juce::Component* c : { (juce::Component*) &vocalGainSlider, (juce::Component*) &instrumentalGainSlider, (juce::Component*) &vocalMuteButton, (juce::Component*) &vocalSoloButton, (juce::Component*) &instrumentalMuteButton, (juce::Component*) &instrumentalSoloButton })
        c->setEnabled (haveResults);
    // Enabled while MIDI runs so the button can cancel it; otherwise it needs stems and no
    // analysis or clone job.
    midiButton.setEnabled (midiBusy || (haveResults && ! engineBusy && ! cloneBusy));

    const auto lit = [] (bool on)
    { return on ? litStep : dimStep; };
    const auto fullClone = processor.voiceCloneBridge.getResultFiles()[5];
    const auto completeMidi = processor.midiBridge.getResultFiles()[6];
    // One colour per workflow step; a step whose job is running gets its own colour instead of dim
    // or lit, so at most five step labels are coloured.
    const juce::Colour stepColours[5] = {
        lit (sourceExists),
        engineBusy ? juce::Colour (0xFFB054FF) : lit (haveResults),
        processor.stemPreview.isPlaying() ? juce::Colour (0xFF4A8EE8) : lit (haveResults),
        cloneBusy ? juce::Colour (0xFFE241B8) : lit (exists (fullClone) || haveResults),
        midiBusy ? juce::Colour (0xFF1FABDC) : lit (exists (completeMidi) || haveResults),
    };
    // Colours are set only when they differ, so an unchanged tick leaves the labels untouched.
    for (size_t i = 0; i < stepLabels.size(); ++i)
        if (stepLabels[i].findColour (juce::Label::backgroundColourId) != stepColours[i])
            stepLabels[i].setColour (juce::Label::backgroundColourId, stepColours[i]);
}

void HarluneAudioProcessorEditor::refreshPreviewTransport()
{
    auto& preview = processor.stemPreview;
    const auto loaded = preview.isLoaded();
    playPauseButton.setButtonText (tr (preview.isPlaying() ? EditorTexts::pausePreview : EditorTexts::playPreview));
    for (juce::Component* c : { (juce::Component*) &playPauseButton, (juce::Component*) &stopButton, (juce::Component*) &positionSlider })
        c->setEnabled (loaded);

    const auto duration = preview.getDurationSeconds();
    const auto position = preview.getPositionSeconds();
    // Raised so positionSliderMoved ignores any value change made here and only a user move seeks
    // the preview.
    positionSliderUpdating = true;
    // At least one second, so a preview with no duration still gets a range of 0 to 1.
    const auto maximum = juce::jmax (duration, 1.0);
    if (positionSlider.getMaximum() != maximum)
        positionSlider.setRange (0.0, maximum, 0.01);
    // Clamped into range: a position of -0.5 shows as 0, and one past the end shows as the
    // maximum.
    positionSlider.setValue (position < 0.0 ? 0.0 : juce::jmin (maximum, position), juce::dontSendNotification);
    positionSliderUpdating = false;

    previewTimeLabel.setText (formatTime (position) + " / " + formatTime (duration), juce::dontSendNotification);
}

void HarluneAudioProcessorEditor::refreshSourceInfo()
{
    const auto source = processor.getCurrentSourceFile();
    const auto sourceExists = source.existsAsFile();
    sourceInfoLabel.setText (sourceExists ? tr (EditorTexts::sourcePrefix) + source.getFileName() + " | " + formatTime (processor.getSourceDurationSeconds())
                                          : tr (EditorTexts::noSource),
                             juce::dontSendNotification);

    const auto tempo = hrl::EditorStatusLines::tempoLine (processor.tempoAnalyser.getResult(), sourceExists, english);
    tempoLabel.setText (tempo.text, juce::dontSendNotification);
    tempoLabel.setColour (juce::Label::textColourId, tempo.colour);

    // While the drop hint shows, it replaces the panel's own prompt and the
    // upload badge is painted over the panel.
    waveform.setPromptShown (sourceExists);
    // Visibility equal to sourceExists means the hint is out of date; only the analysis card is
    // repainted when it flips.
    if (dropHintLabel.isVisible() == sourceExists)
    {
        dropHintLabel.setVisible (! sourceExists);
        repaint (hrl::EditorFrameLayout::compute (getLocalBounds()).analysisCard);
    }
    openSourceButton.setEnabled (sourceExists);
    // Clearing needs a source and no running job, the same rule clearSource checks.
    clearButton.setEnabled (processor.hasSourceFile() && ! processor.engineBridge.isBusy() && ! processor.voiceCloneBridge.isBusy() && ! processor.midiBridge.isBusy());
}

void HarluneAudioProcessorEditor::refreshSystemLine()
{
    auto& vocal = processor.engineBridge;
    const auto busy = vocal.isBusy();
    // Seconds since the engine's last output are passed only while it runs; otherwise 0.
    systemLabel.setText (hrl::EditorStatusLines::systemLine (systemMonitor.getSnapshot(),
                                                             processor.voiceCloneBridge.getDeviceName(),
                                                             busy,
                                                             busy ? vocal.getSecondsSinceLastOutput() : 0.0,
                                                             english),
                         juce::dontSendNotification);
}

void HarluneAudioProcessorEditor::refreshUpdateStatus()
{
    const auto view = hrl::EditorStatusLines::updateView (processor.updateChecker.getStatus(), english);
    updateStatusLabel.setText (view.label, juce::dontSendNotification);
    // A view without a colour leaves the colour set on an earlier tick.
    if (view.labelColour.has_value())
        updateStatusLabel.setColour (juce::Label::textColourId, *view.labelColour);
    checkUpdateButton.setButtonText (view.button);
    checkUpdateButton.setEnabled (view.buttonEnabled);
    if (view.buttonColour.has_value())
        checkUpdateButton.setColour (juce::TextButton::buttonColourId, *view.buttonColour);
}

void HarluneAudioProcessorEditor::refreshMidi()
{
    auto& midi = processor.midiBridge;
    const auto busy = midi.isBusy();
    const auto progress = midi.getProgress();
    const auto files = midi.getResultFiles();
    // Ready needs the complete state and every result file from index 2 to 6 on disk; one missing
    // file disables all MIDI buttons.
    auto ready = midi.getState() == hrl::MidiExtractionBridge::complete;
    for (int i = 2; i <= 6; ++i)
        ready = ready && exists (files[i]);

    // Read by midiProgressBar when it refreshes, so it is set first.
    midiProgressValue = progress;
    midiProgressBar.refresh();
    midiButton.setButtonText (tr (busy ? EditorTexts::midiCancel : EditorTexts::midiStart));

    const auto line = hrl::EditorStatusLines::midiLine (busy, progress, ready, midi.getState() == hrl::MidiExtractionBridge::failed, resultsExist(), english);
    midiStatusLabel.setText (line.text, juce::dontSendNotification);
    midiStatusLabel.setColour (juce::Label::textColourId, line.colour);

    for (auto* button : getMidiButtons())
        button->setEnabled (ready);
}

void HarluneAudioProcessorEditor::refreshStatusLine()
{
    auto& vocal = processor.engineBridge;
    auto& midi = processor.midiBridge;
    auto& clone = processor.voiceCloneBridge;
    const auto cloneState = clone.getState();
    juce::String text;

    // First match wins: a running clone, a gate notice, running or failed MIDI, playing preview,
    // project restore, a session report while the engine is idle, a finished or failed clone, then
    // engine states.
    if (clone.isBusy())
        text = clone.getStatusText();
    else if (cloneGate.notice() != hrl::VoiceCloneGate::Notice::none)
        text = tr (EditorTexts::gateNotices[(int) cloneGate.notice()]);
    else if (midi.isBusy())
        text = tr (EditorTexts::midiRunningPrefix) + juce::String (juce::roundToInt (midi.getProgress() * 100.0f)) + "%";
    else if (midi.getState() == hrl::MidiExtractionBridge::failed)
        text = midi.getStatusText();
    else if (processor.stemPreview.isPlaying())
        text = tr (EditorTexts::previewPlaying);
    else if (processor.session.isRestoring())
        text = tr (EditorTexts::restoringProject);
    else if (const auto report = processor.session.getReport(); ! report.isEmpty() && ! vocal.isBusy())
        text = english ? report.english : report.german;
    else if (cloneState == hrl::VoiceCloneBridge::fullComplete || cloneState == hrl::VoiceCloneBridge::failed)
        text = clone.getStatusText();
    else if (vocal.isBusy())
        text = vocal.getStatusText();
    else if (vocal.getState() == hrl::EngineBridge::ready)
        text = tr (processor.hasSourceFile() ? EditorTexts::readyWithSong : EditorTexts::readyNoSong);
    else if (vocal.getState() == hrl::EngineBridge::complete && vocal.wasReused())
        text = tr (EditorTexts::extractionReused);
    else
        text = vocal.getStatusText();

    showMessage (text);
}

void HarluneAudioProcessorEditor::refreshResultLine()
{
    const auto cloneFiles = processor.voiceCloneBridge.getResultFiles();
    const auto vocalFiles = processor.engineBridge.getResultFiles();
    auto& preview = processor.stemPreview;
    const auto loaded = preview.isLoaded();
    const auto firstFile = preview.getFirstFile();
    const auto haveResults = exists (vocalFiles[0]) && exists (vocalFiles[1]);

    hrl::EditorStatusLines::Line line;
    // A finished full clone outranks everything; the test line shows only while the loaded preview
    // is the test file itself.
    if (exists (cloneFiles[5]))
        line = { tr (EditorTexts::cloneReadyLine), juce::Colour (0xFFF27CD6) };
    else if (exists (cloneFiles[1]) && loaded && firstFile == cloneFiles[1])
        line = { tr (EditorTexts::cloneTestLine), juce::Colour (0xFFF27CD6) };
    else if (haveResults && loaded)
        line = hrl::EditorStatusLines::durationLine (preview.getDurationSeconds(), processor.getSourceDurationSeconds(), firstFile == vocalFiles[0], english);
    else if (processor.engineBridge.isBusy())
        line = { tr (EditorTexts::extractionRunning), juce::Colour (0xFFA0BCE6) };
    else if (! haveResults)
        line = { tr (EditorTexts::noStems), juce::Colour (0xFFA0A8C0) };
    else
        line = { tr (EditorTexts::resultsPreparing), juce::Colour (0xFFA0BCE6) };

    resultStatusLabel.setText (line.text, juce::dontSendNotification);
    resultStatusLabel.setColour (juce::Label::textColourId, line.colour);
}

//==============================================================================
void HarluneAudioProcessorEditor::loadSource (const juce::File& file)
{
    // A new song is refused while analysis or a voice clone runs; a MIDI job is not checked here.
    if (processor.engineBridge.isBusy() || processor.voiceCloneBridge.isBusy())
    {
        showMessage (tr (EditorTexts::sourceChangeRefused));
        return;
    }

    juce::String error;
    if (! processor.loadSourceFile (file, error))
    {
        showMessage (tr (EditorTexts::sourceLoadFailed) + error);
        return;
    }

    // Recorded here so the next tick does not load the same song into the waveform again.
    shownSourceFile = file;
    waveform.setSourceFile (file);
    stemPreviewAttempted = false;
    // A voice-clone test made from the previous song no longer counts.
    cloneGate.forgetTest();
    refreshSourceInfo();
    // startAutomaticAnalysis refreshes the controls itself on success, so only a failure needs it
    // here.
    if (! startAutomaticAnalysis())
        refreshControls();
}

bool HarluneAudioProcessorEditor::startAutomaticAnalysis()
{
    // An analysis already running counts as started; no second one is launched.
    if (processor.engineBridge.isBusy())
        return true;

    juce::String error;
    if (processor.startVocalExtraction (error))
    {
        waveform.setEngineProgress (0.0f);
        waveform.setEngineRunning (true);
        stemPreviewAttempted = false;
        showMessage (tr (EditorTexts::analysisStarted));
        refreshControls();
        return true;
    }

    waveform.setEngineRunning (false);
    waveform.setEngineProgress (0.0f);
    showMessage (tr (EditorTexts::analysisStartFailed) + error);
    return false;
}

void HarluneAudioProcessorEditor::chooseSourceFile()
{
    sourceChooser = std::make_unique<juce::FileChooser> (tr (EditorTexts::songChooserTitle), juce::File(), EditorTexts::chooserPattern, true);
    // The safe pointer turns into null if the editor is deleted while the dialog is open, and the
    // callback then does nothing.
    juce::Component::SafePointer<HarluneAudioProcessorEditor> safeThis (this);
    sourceChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                [safeThis] (const juce::FileChooser& chooser)
                                {
                                    if (safeThis == nullptr)
                                        return;
                                    const auto result = chooser.getResult();
                                    // A cancelled dialog yields a file that does not exist, so
                                    // nothing is loaded.
                                    if (result.existsAsFile())
                                        safeThis->loadSource (result);
                                });
}

bool HarluneAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // One supported file among the dragged ones is enough to accept the drag.
    for (const auto& path : files)
        if (isSupportedAudioFile (juce::File (path)))
            return true;
    return false;
}

void HarluneAudioProcessorEditor::fileDragEnter (const juce::StringArray& files, int, int)
{
    fileDragOver = isInterestedInFileDrag (files);
    repaint();
}

void HarluneAudioProcessorEditor::fileDragExit (const juce::StringArray&)
{
    fileDragOver = false;
    repaint();
}

void HarluneAudioProcessorEditor::filesDropped (const juce::StringArray& files, int, int)
{
    fileDragOver = false;
    // Only the first supported file is loaded; the rest of the drop is ignored.
    for (const auto& path : files)
    {
        const juce::File file (path);
        if (isSupportedAudioFile (file))
        {
            loadSource (file);
            break;
        }
    }
    repaint();
}

void HarluneAudioProcessorEditor::clearSource()
{
    // Returns without a message while any job runs; refreshSourceInfo keeps the clear button
    // disabled in that case.
    if (processor.engineBridge.isBusy() || processor.voiceCloneBridge.isBusy() || processor.midiBridge.isBusy())
        return;

    processor.clearSourceFile();
    shownSourceFile = juce::File();
    waveform.clearSource();
    stemPreviewAttempted = false;
    showMessage (tr (EditorTexts::sourceCleared));
    refreshSourceInfo();
    refreshControls();
}

void HarluneAudioProcessorEditor::refreshEngine()
{
    auto& vocal = processor.engineBridge;
    if (vocal.isBusy())
    {
        processor.cancelVocalExtraction();
        showMessage (tr (EditorTexts::cancellingAnalysis));
        return;
    }

    // Rechecks the engine first, so an engine that became ready since the last check can start the
    // analysis at once.
    vocal.refreshEngineStatus();
    if (processor.hasSourceFile())
    {
        if (vocal.isReady())
        {
            startAutomaticAnalysis();
            refreshControls();
            return;
        }
        showMessage (tr (EditorTexts::engineNotReady) + vocal.getStatusText());
    }
    else
    {
        showMessage (tr (EditorTexts::engineRechecked));
    }
    refreshControls();
}

void HarluneAudioProcessorEditor::togglePlayback()
{
    juce::String error;
    if (! processor.togglePreviewPlayback (error))
        showMessage (tr (EditorTexts::previewFailed) + error);
    refreshPreviewTransport();
}

void HarluneAudioProcessorEditor::positionSliderMoved()
{
    // Ignores changes made by refreshPreviewTransport and moves while no preview is loaded.
    if (positionSliderUpdating || ! processor.stemPreview.isLoaded())
        return;
    processor.seekPreview (positionSlider.getValue());
}

void HarluneAudioProcessorEditor::toggleMidiExtraction()
{
    if (processor.midiBridge.isBusy())
    {
        processor.cancelMidiExtraction();
        showMessage (tr (EditorTexts::cancellingMidi));
    }
    else
    {
        juce::String error;
        if (processor.startMidiExtraction (error))
            showMessage (tr (EditorTexts::midiStarted));
        else
            showMessage (tr (EditorTexts::midiStartFailed) + error);
    }
    refreshMidi();
    refreshControls();
}

void HarluneAudioProcessorEditor::checkOrDownloadUpdate()
{
    const auto status = processor.updateChecker.getStatus();
    // When either kind of update is known, the button opens the download instead of checking
    // again.
    if (status.updateAvailable || status.engineUpdateAvailable)
    {
        juce::String error;
        if (processor.updateChecker.openDownload (error))
            showMessage (tr (EditorTexts::updateDownloadOpened));
        else
            showMessage (error);
        return;
    }

    // Only starts the check; its result is shown later by refreshUpdateStatus on the timer.
    processor.requestUpdateCheck (true);
    showMessage (tr (EditorTexts::updateCheckStarted));
}
