/*
 * Saves and restores the plugin's session: the song, a finished job's stems, MIDI files and
 * voice-clone renders, and the window settings. A save writes what the processor holds now, or the
 * state being restored while a restore that names work is still checked. It marks that job folder
 * as kept. A restore raises the generation and queues a copy of the element. One worker drains the
 * requests, checks each into a Plan and posts it to the message thread, where applyPlan drops it
 * unless its generation is current and no bridge is busy. The report lists what came back and what
 * is missing, in German and English.
 */
#include "plugin/SessionRecall.h"

#include "engine/EngineBridge.h"
#include "engine/JobWorkspace.h"
#include "engine/MidiExtractionBridge.h"
#include "engine/StemTimelineValidator.h"
#include "engine/VoiceCloneBridge.h"
#include "plugin/HarluneAudioProcessor.h"

namespace hrl
{
namespace
{
    // One phrase per language; the German literals hold non-ASCII text and are read as UTF-8
    // wherever they become juce::String.
    struct Words
    {
        const char* german;
        const char* english;
    };

    // The report's words, German first. "%" stands for a file name.
    namespace words
    {
        const Words restored { "Projekt wiederhergestellt: ", "Project restored: " };
        const Words nothingRestored { "Aus dem Projekt wurde nichts wiederhergestellt außer den Einstellungen.",
                                      "Nothing was restored from the project but its settings." };
        const Words settingsOnly { "Projekt geladen: nur Einstellungen gespeichert, kein Song.",
                                   "Project loaded: only settings were saved, no song." };
        const Words missing { " Fehlt: ", " Missing: " };
        const Words song { "Song", "song" };
        const Words stems { "Stems", "stems" };
        // The count matches the five MIDI files that captureCurrent saves and check requires.
        const Words midi { "5 MIDI-Dateien", "5 MIDI files" };
        const Words cloneTest { "Voice-Clone-Test", "voice clone test" };
        const Words cloneFull { "Voice Clone", "voice clone" };
        const Words songMissing { "der Song wurde verschoben oder gelöscht (%)", "the song was moved or deleted (%)" };
        const Words songUnreadable { "der Song ist nicht mehr lesbar (%)", "the song can no longer be read (%)" };
        const Words foreignJob { "der Job-Ordner liegt nicht im Jobs-Ordner dieses Computers", "the job folder is not in this computer's jobs folder" };
        const Words stemsMissing { "die Stems wurden gelöscht", "the stems were deleted" };
        const Words stemsMismatch { "die Stems passen nicht mehr zum Song", "the stems no longer match the song" };
        const Words midiMissing { "die MIDI-Dateien wurden gelöscht", "the MIDI files were deleted" };
        const Words cloneMissing { "die Voice-Clone-Dateien wurden gelöscht", "the voice clone files were deleted" };
        const Words referenceMissing { "die Referenzstimme fehlt (%)", "the reference voice is missing (%)" };
        const Words unreadable { "Die gespeicherte Sitzung war unlesbar; nur die Einstellungen wurden geladen.",
                                 "The saved session could not be read; only the settings were loaded." };
        const Words jobRunning { "Projekt nicht wiederhergestellt: ein Job lief gerade.",
                                 "Project not restored: a job was running." };
    } // namespace words

    // Each call adds to the German and English lists together, so the lists of one kind always
    // have the same length in both languages.
    struct ReportBuilder
    {
        juce::StringArray restoredDe, restoredEn, missingDe, missingEn;

        void restored (const Words& w)
        {
            restoredDe.add (w.german);
            restoredEn.add (w.english);
        }

        // Each "%" in the phrase becomes name; without a name it is simply removed.
        void missing (const Words& w, const juce::String& name = {})
        {
            missingDe.add (juce::String::fromUTF8 (w.german).replace ("%", name));
            missingEn.add (juce::String (w.english).replace ("%", name));
        }

        SessionRecall::Report build() const
        {
            SessionRecall::Report r;
            // The English list decides emptiness for both. With song and stems restored and the
            // MIDI files missing, English reads "Project restored: song, stems. Missing: the MIDI
            // files were deleted."
            if (restoredEn.isEmpty())
            {
                r.german = juce::String::fromUTF8 (words::nothingRestored.german);
                r.english = words::nothingRestored.english;
            }
            else
            {
                r.german = juce::String::fromUTF8 (words::restored.german) + restoredDe.joinIntoString (", ") + ".";
                r.english = juce::String (words::restored.english) + restoredEn.joinIntoString (", ") + ".";
            }
            if (! missingEn.isEmpty())
            {
                r.german << juce::String::fromUTF8 (words::missing.german) << missingDe.joinIntoString ("; ") << ".";
                r.english << words::missing.english << missingEn.joinIntoString ("; ") << ".";
            }
            return r;
        }
    };

    SessionRecall::Report fixedReport (const Words& w)
    {
        return { juce::String::fromUTF8 (w.german), w.english };
    }

    // A render counts only as an existing file of at least VoiceCloneBridge::minimumOutputBytes,
    // so a missing or truncated output is rejected.
    bool isRender (const juce::File& file)
    {
        return file.existsAsFile() && file.getSize() >= VoiceCloneBridge::minimumOutputBytes;
    }

    // Two stems that agree with each other: used when the song is gone, so
    // the stems can still come back for preview and drag.
    bool stemsAgree (const juce::File& vocals, const juce::File& instrumental)
    {
        const auto a = StemTimelineValidator::readTimeline (vocals);
        const auto b = StemTimelineValidator::readTimeline (instrumental);
        // Both must open and be non-empty, with equal lengths in samples and rates within the
        // tolerance; no song is consulted.
        return a.opened && b.opened && a.lengthInSamples > 0 && a.lengthInSamples == b.lengthInSamples
               && std::abs (a.sampleRate - b.sampleRate) < StemTimelineValidator::sampleRateTolerance;
    }
} // namespace

SessionRecall::SessionRecall (HarluneAudioProcessor& owner, SystemEnvironment environmentToUse)
    : processor (owner), environment (std::move (environmentToUse))
{
}

SessionRecall::~SessionRecall()
{
    // alive goes false before the stop, so a hand-over already posted to the message thread finds
    // it false and does nothing.
    alive->store (false);
    worker.stop();
}

//==============================================================================
SessionState SessionRecall::captureCurrent() const
{
    SessionState s;
    s.sourceFile = processor.getCurrentSourceFile();

    // Results are set only once a job has passed its checks, so a running
    // job saves nothing of itself.
    const auto vocal = processor.engineBridge.getResultFiles();
    // All three result files must be set before anything is saved; the third entry is saved as the
    // job folder.
    if (vocal[0] != juce::File() && vocal[1] != juce::File() && vocal[2] != juce::File())
    {
        s.jobFolder = vocal[2];

        // MIDI files are saved only after extraction is complete, in index order from drumsFile to
        // completeFile.
        if (processor.midiBridge.getState() == MidiExtractionBridge::complete)
        {
            const auto midi = processor.midiBridge.getResultFiles();
            for (int i = MidiExtractionBridge::drumsFile; i <= MidiExtractionBridge::completeFile; ++i)
                s.midiFiles.add (midi[i]);
        }

        // Clone outputs are saved as the bridge holds them, empty or not; check decides on a later
        // restore whether they still count.
        const auto clone = processor.voiceCloneBridge.getResultFiles();
        s.cloneTestOutput = clone[VoiceCloneBridge::testOutputEntry];
        s.cloneFullOutput = clone[VoiceCloneBridge::fullOutputEntry];
        s.appliedSemitoneShift = processor.voiceCloneBridge.getAppliedSemitoneShift();
        s.registerDeltaSemitones = processor.voiceCloneBridge.getRegisterDeltaSemitones();
    }
    return s;
}

void SessionRecall::addSessionElement (juce::XmlElement& root)
{
    SessionState state;
    bool stillRestoring = false;
    {
        const juce::ScopedLock sl (lock);
        // A restore that names work is saved as it stands until applied, so saving during the
        // check keeps it; a settings-only restore lets the current work be saved.
        stillRestoring = restoring && restoringWork;
        state = restoringState;
    }

    // The workers are asked without holding the lock.
    if (! stillRestoring)
        state = captureCurrent();

    bool markJob = false;
    {
        const juce::ScopedLock sl (lock);
        state.editor = editorSettings;
        // A folder is marked only when it differs from the last one marked, so repeated saves of
        // the same job write the kept mark once.
        markJob = state.jobFolder != juce::File() && state.jobFolder != lastMarkedJob;
        if (markJob)
            lastMarkedJob = state.jobFolder;
    }

    // Only a folder inside the jobs root is ever written to.
    if (markJob && JobWorkspace::isJobFolderInRoot (state.jobFolder, JobWorkspace::getJobsRoot (environment)))
        JobWorkspace::markJobKept (state.jobFolder.getChildFile (EngineBridge::logFileName), JobWorkspace::KeepReason::savedInProject);

    SessionState::takeFrom (root);
    root.addChildElement (state.toXml().release());
}

//==============================================================================
void SessionRecall::restore (const juce::XmlElement* element)
{
    bool startWorker = false;
    {
        const juce::ScopedLock sl (lock);
        // A new generation makes any plan checked for an earlier request stale; a plan already
        // waiting is dropped at once.
        ++generation;
        checkedPlan.reset();
        restoring = true;
        requestWaiting = true;
        // A copy is queued, replacing any request the worker has not taken yet, so the newest
        // restore wins.
        requestElement = element != nullptr ? std::make_unique<juce::XmlElement> (*element) : nullptr;

        // The window settings are plain values: they apply at once, so a
        // window opened right after the restore already has its size.
        bool readable = false;
        // An unreadable element leaves the window settings as they are and restoringWork false.
        restoringState = element != nullptr ? SessionState::fromXml (*element, readable) : SessionState();
        if (readable)
        {
            editorSettings = restoringState.editor;
            ++editorGeneration;
        }
        restoringWork = readable && restoringState.namesWork();

        // workerActive is set under the lock, so only one caller starts the worker; a running
        // worker takes the new request on its next loop pass.
        if (! workerActive)
            workerActive = startWorker = true;
    }

    if (startWorker)
    {
        // A worker that has just given up its last request may still be
        // returning; it holds nothing, so the stop inside start is momentary.
        worker.start ([this] (DetachableThread::Context& context)
                      { serveRequests (context); },
                      juce::Thread::Priority::low);
    }
}

void SessionRecall::serveRequests (DetachableThread::Context& context)
{
    const auto env = environment; // const, copied while the owner is sure to live
    // The token is copied into each posted call, so a call that runs after the destructor sees
    // false instead of touching this object.
    const auto token = alive;
    for (;;)
    {
        std::unique_ptr<juce::XmlElement> element;
        juce::uint64 requestGeneration = 0;
        bool taken = false;
        // When no request waits, workerActive is cleared under the same lock that restore uses, so
        // a restore arriving afterwards starts a new worker rather than being missed.
        context.publish ([&]
                         {
                             const juce::ScopedLock sl (lock);
                             if (! requestWaiting)
                             {
                                 workerActive = false;
                                 return;
                             }
                             requestWaiting = false;
                             element = std::move (requestElement);
                             requestGeneration = generation;
                             taken = true; });
        if (! taken)
            return; // no request left, or the owner stopped the worker

        bool readable = false;
        // The check works on its own copies outside the lock, so a slow file read holds up no
        // other thread.
        const auto saved = element != nullptr ? SessionState::fromXml (*element, readable) : SessionState();
        // A null element passes as readable, so check runs on an empty state.
        auto plan = std::make_unique<Plan> (check (env, saved, element == nullptr || readable, requestGeneration));
        // For an unreadable element check returned early with nothing accepted; only the fixed
        // unreadable report is added here.
        if (element != nullptr && ! readable)
            plan->report = fixedReport (words::unreadable);

        context.publish ([&]
                         {
                             const juce::ScopedLock sl (lock);
                             // A plan for a superseded request is discarded; the newer request is
                             // served on the next loop pass.
                             if (requestGeneration != generation)
                                 return;
                             checkedPlan = std::move (plan);
                             // applyPlan takes checkedPlan itself under the lock, so a second
                             // posted call finds it empty and does nothing.
                             juce::MessageManager::callAsync ([this, token]
                                                              {
                                                                  if (token->load())
                                                                      applyPlan(); }); });
    }
}

SessionRecall::Plan SessionRecall::check (const SystemEnvironment& environment, const SessionState& saved, bool readable, juce::uint64 planGeneration)
{
    Plan plan;
    plan.generation = planGeneration;
    plan.saved = saved;

    // An unreadable state yields a plan with nothing accepted and no report; the caller sets the
    // report.
    if (! readable)
        return plan;
    if (! saved.namesWork())
    {
        plan.report = fixedReport (words::settingsOnly);
        return plan;
    }

    ReportBuilder found;

    if (saved.sourceFile != juce::File())
    {
        juce::String error;
        // The check also yields the song's length in sourceSeconds, which applyPlan passes to the
        // processor.
        plan.sourceOk = HarluneAudioProcessor::checkSourceFile (saved.sourceFile, plan.sourceSeconds, error);
        // A song that still exists but fails the check is reported as unreadable, one that is gone
        // as moved or deleted.
        if (plan.sourceOk)
            found.restored (words::song);
        else
            found.missing (saved.sourceFile.existsAsFile() ? words::songUnreadable : words::songMissing, saved.sourceFile.getFileName());
    }

    if (saved.jobFolder != juce::File())
    {
        const auto job = saved.jobFolder;
        // A folder outside this computer's jobs root ends the check: nothing of the job is used or
        // marked, and the report holds what was found so far.
        if (! JobWorkspace::isJobFolderInRoot (job, JobWorkspace::getJobsRoot (environment)))
        {
            found.missing (words::foreignJob);
            plan.report = found.build();
            return plan;
        }

        const auto stems = job.getChildFile ("stems");
        const auto vocals = stems.getChildFile (EngineBridge::vocalsStemName);
        const auto instrumental = stems.getChildFile (EngineBridge::instrumentalStemName);
        juce::String failure, timeline;
        // Both stems must exist; a song that passed then validates their timeline, and without one
        // they only have to agree with each other.
        if (! vocals.existsAsFile() || ! instrumental.existsAsFile())
        {
            found.missing (words::stemsMissing);
        }
        else if (plan.sourceOk ? StemTimelineValidator::validateStemTimeline (saved.sourceFile, vocals, instrumental, failure, timeline)
                               : stemsAgree (vocals, instrumental))
        {
            plan.stemsOk = true;
            found.restored (words::stems);
        }
        else
        {
            found.missing (words::stemsMismatch);
        }

        // Results only count where a finished job leaves them; each comes
        // back on its own, whatever else is missing.
        plan.jobFolder = job;
        // MIDI counts only when all five saved paths equal those a finished extraction in this job
        // leaves and each is valid MIDI; any other saved count is passed over without a report.
        if (saved.midiFiles.size() == 5)
        {
            const auto expected = MidiExtractionBridge::expectedMidiFiles (job.getChildFile ("midi_extraction"));
            bool allThere = true;
            for (int i = 0; i < 5; ++i)
                allThere = allThere && saved.midiFiles[i] == expected[i] && MidiExtractionBridge::isValidMidiFile (expected[i]);
            if (allThere)
            {
                plan.midiFiles = expected;
                found.restored (words::midi);
            }
            else
            {
                found.missing (words::midiMissing);
            }
        }

        if (saved.cloneTestOutput != juce::File() || saved.cloneFullOutput != juce::File())
        {
            // Each render must be the exact output path for its mode in this job and pass
            // isRender; a render that passes comes back even when the other one does not.
            const auto test = VoiceCloneBridge::getJobPaths (VoiceCloneBridge::systemTest, job).outputWav;
            const auto full = VoiceCloneBridge::getJobPaths (VoiceCloneBridge::fullSong, job).outputWav;
            if (saved.cloneTestOutput == test && isRender (test))
                plan.testOutput = test;
            if (saved.cloneFullOutput == full && isRender (full))
                plan.fullOutput = full;

            if (plan.testOutput != juce::File())
                found.restored (words::cloneTest);
            if (plan.fullOutput != juce::File())
                found.restored (words::cloneFull);
            // One missing line covers either saved render that did not pass.
            if ((saved.cloneTestOutput != juce::File() && plan.testOutput == juce::File())
                || (saved.cloneFullOutput != juce::File() && plan.fullOutput == juce::File()))
                found.missing (words::cloneMissing);

            // The reference voice is only reported, never required: renders come back even when it
            // is gone.
            const auto reference = saved.editor.referenceVoice;
            if (reference != juce::File() && ! reference.existsAsFile())
                found.missing (words::referenceMissing, reference.getFileName());
        }

        // The saved project needs this job: the cleanup keeps it from now on.
        JobWorkspace::markJobKept (job.getChildFile (EngineBridge::logFileName), JobWorkspace::KeepReason::savedInProject);
    }

    plan.report = found.build();
    return plan;
}

//==============================================================================
void SessionRecall::applyPlan()
{
    std::unique_ptr<Plan> plan;
    {
        const juce::ScopedLock sl (lock);
        plan = std::move (checkedPlan);
        // A plan from an older generation, or one already taken or forgotten, does nothing; the
        // lock is released before the bridges are touched.
        if (plan == nullptr || plan->generation != generation)
            return;
    }

    auto& vocal = processor.engineBridge;
    auto& midi = processor.midiBridge;
    auto& clone = processor.voiceCloneBridge;

    // While any bridge is busy the whole plan is dropped and the restore ends with the job-running
    // report.
    if (vocal.isBusy() || midi.isBusy() || clone.isBusy())
    {
        const juce::ScopedLock sl (lock);
        restoring = false;
        report = fixedReport (words::jobRunning);
        return;
    }

    const auto& saved = plan->saved;
    // The processor already holds this work when its song and job equal what the plan accepted, or
    // are empty where the plan rejected them; then nothing is reloaded.
    const auto sameWork = processor.getCurrentSourceFile() == (plan->sourceOk ? saved.sourceFile : juce::File())
                          && vocal.getResultFiles()[2] == (plan->stemsOk ? plan->jobFolder : juce::File());

    // A state that names work replaces what the processor holds; one with
    // parameters only leaves it as it is, as it always did.
    if (saved.namesWork() && ! sameWork)
    {
        // Preview and all three bridges are reset before the source is adopted, so no result of
        // the previous work remains beside the restored ones.
        processor.stemPreview.stop();
        processor.stemPreview.unload();
        vocal.clearResults();
        midi.resetToReady();
        clone.resetResults();
        processor.adoptRestoredSource (plan->sourceOk ? saved.sourceFile : juce::File(), plan->sourceSeconds);

        if (plan->stemsOk)
        {
            // The job is restored with the song only when the song passed, otherwise with an empty
            // file.
            vocal.restoreFinishedJob (plan->sourceOk ? saved.sourceFile : juce::File(), plan->jobFolder);
            juce::String error;
            processor.loadStemPreview (error);
        }
        // MIDI and renders come back on their own even when the stems failed, since jobFolder is
        // set whenever the job lies inside the jobs root.
        if (plan->midiFiles.size() == 5)
            midi.restoreFinishedJob (plan->jobFolder.getChildFile ("midi_extraction"), plan->midiFiles);
        if (plan->testOutput != juce::File() || plan->fullOutput != juce::File())
            clone.restoreFinishedRenders (plan->jobFolder, plan->testOutput, plan->fullOutput, saved.editor.referenceVoice, saved.appliedSemitoneShift, saved.registerDeltaSemitones);
    }

    const juce::ScopedLock sl (lock);
    // The report is published even when sameWork meant nothing was reloaded.
    restoring = false;
    report = plan->report;
}

void SessionRecall::forgetRestore()
{
    const juce::ScopedLock sl (lock);
    // The new generation makes any plan still being checked or already posted be discarded when it
    // arrives; editor settings already applied stay.
    ++generation;
    requestWaiting = false;
    requestElement.reset();
    checkedPlan.reset();
    restoring = false;
    report = {};
}

bool SessionRecall::isRestoring() const
{
    const juce::ScopedLock sl (lock);
    return restoring;
}

SessionRecall::Report SessionRecall::getReport() const
{
    const juce::ScopedLock sl (lock);
    return report;
}

SessionState::EditorSettings SessionRecall::getEditorSettings() const
{
    const juce::ScopedLock sl (lock);
    return editorSettings;
}

// editorGeneration is left unchanged: only restores raise it, so an open window does not adopt its
// own writes again.
void SessionRecall::setEditorSettings (const SessionState::EditorSettings& settings)
{
    const juce::ScopedLock sl (lock);
    editorSettings = settings;
}
} // namespace hrl
