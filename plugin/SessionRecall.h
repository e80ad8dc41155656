#pragma once

#include <juce_core/juce_core.h>

#include "platform/DetachableThread.h"
#include "platform/SystemEnvironment.h"
#include "plugin/SessionState.h"

#include <atomic>
#include <memory>

class HarluneAudioProcessor;

namespace hrl
{
/** Brings a DAW project back as the user left it: writes the session element
    (song, finished job, MIDI files, voice-clone renders, window) into the
    saved state, and restores one from a loaded state.

    A host may restore on any thread, with or without the window open, so a
    restore never blocks its caller: the worker thread "HRL Session Restore"
    re-checks the song, checks the stems against it with the stem timeline
    check, checks the MIDI files and renders, and then hands what passed to
    the message thread, which gives it to the processor's workers (results
    only: the voice-clone consent and approval belong to the window and start
    cleared). A job folder is used only when it is a job folder directly inside
    this computer's jobs root; every other file a state names is only read,
    and only when it sits where a finished job leaves it. What was restored and
    what is missing is published as a report in both languages.

    The window's own settings (size, language, scale, reference voice,
    register) are plain values kept here for the editor, which reads them when
    it opens and writes them when the user changes them.

    Threads: see each member. Every value is guarded by one lock; the worker
    never calls into the processor. The worker runs on a DetachableThread: a
    check stuck in one read of a song or stem (a stalled share) past the
    4000 ms stop is let go, never killed; it works on its own copies and
    hands nothing over once let go.
*/
class SessionRecall
{
public:
    /** A status line in both languages; empty when there is nothing to say. */
    struct Report
    {
        juce::String german, english;
        bool isEmpty() const { return english.isEmpty(); }
    };

    /** Message thread (the processor's constructor). */
    SessionRecall (HarluneAudioProcessor& owner, SystemEnvironment environment);
    /** Message thread. Stops the worker with a bounded wait. */
    ~SessionRecall();

    /** Any thread (hosts save on their message or a worker thread). Adds
        the session element to a state's root: the work the processor holds
        now, or, while a restore is still being checked, the session being
        restored. A job folder named in it is marked as kept, so the job
        cleanup never deletes what a saved project needs. */
    void addSessionElement (juce::XmlElement& root);

    /** Any thread, never blocks. Starts restoring from a state's session
        element; null stands for an older state that holds only parameters.
        The window settings apply at once, the rest after the background
        check. A newer restore replaces an older one still being checked. */
    void restore (const juce::XmlElement* element);

    /** Message thread. Forgets a restore not yet applied and the report: a
        new song or job replaces whatever it would have brought back. */
    void forgetRestore();

    /** Any thread. True from restore until its results are applied. */
    bool isRestoring() const;
    /** Any thread. What the last restore brought back and what was missing. */
    Report getReport() const;

    /** Any thread. The window settings. */
    SessionState::EditorSettings getEditorSettings() const;
    /** Message thread (the editor). Stores the window settings. */
    void setEditorSettings (const SessionState::EditorSettings& settings);
    /** Any thread. Counts restores that set the window settings, so an open
        window knows when to adopt them. */
    int getEditorSettingsGeneration() const noexcept { return editorGeneration.load(); }

private:
    struct Plan
    {
        juce::uint64 generation = 0;
        SessionState saved;
        bool sourceOk = false;
        double sourceSeconds = 0.0;
        juce::File jobFolder; ///< accepted (inside the jobs root), else empty
        bool stemsOk = false;
        juce::Array<juce::File> midiFiles; ///< five checked files, else empty
        juce::File testOutput, fullOutput;
        Report report;
    };

    // The worker's loop: takes requests until none waits, checks each, and
    // hands the latest plan over. Touches this object only inside publish.
    void serveRequests (DetachableThread::Context& context);
    static Plan check (const SystemEnvironment& environment, const SessionState& saved, bool readable, juce::uint64 generation);
    void applyPlan(); // message thread
    SessionState captureCurrent() const;

    HarluneAudioProcessor& processor;
    const SystemEnvironment environment;

    mutable juce::CriticalSection lock;
    // Guarded by lock.
    juce::uint64 generation = 0;
    bool requestWaiting = false, workerActive = false, restoring = false;
    bool restoringWork = false; // the restore names a song or job, which a save meanwhile keeps
    std::unique_ptr<juce::XmlElement> requestElement;
    SessionState restoringState;
    std::unique_ptr<Plan> checkedPlan;
    Report report;
    SessionState::EditorSettings editorSettings;
    juce::File lastMarkedJob;

    std::atomic<int> editorGeneration { 0 };
    // Cleared by the destructor on the message thread, where the hand-over
    // to the message thread runs too, so a late hand-over finds it false.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    DetachableThread worker { "HRL Session Restore", 4000 }; // last: stopped first

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SessionRecall)
};
} // namespace hrl
