#pragma once

#include <juce_core/juce_core.h>

namespace hrl
{
/** The voice-clone runner's tagged output lines and the bilingual status
        texts built from them, kept free of threads and locks so that every
        rule can be driven directly.

        The static functions are pure: they read only their arguments and may
        be called from any thread. `VoiceCloneBridge` feeds each output line
        to interpretLine on its worker thread and applies the outcome to its
        published state under its own locks.

        An instance adds the failure-reason tracking: it remembers, line by
        line, the decisive line of a run (the last tagged error line, else the
        last meaningful line), so that the failure text is exact even though
        the bridge keeps only a bounded tail of the output in memory. An
        instance belongs to one thread at a time (the bridge's worker).
    */
class VoiceCloneLineProtocol
{
public:
    /** What a line asks the bridge to do. */
    enum class Action
    {
        none, ///< the line only goes to the log
        setStatus, ///< state R, `progress` and `statusText` through setStatus (clears the device flag)
        heartbeat ///< state R and `progress`; the device flag, device text and seconds are kept and `statusText` shows
    };

    /** The values a line is interpreted against, as the bridge reads them
            at that moment. */
    struct Context
    {
        float currentProgress = 0.0f;
        bool interfaceEnglish = false;
        bool jobEnglish = false;
    };

    /** The effect of one line. Fields that an action does not use keep
            their defaults. */
    struct Outcome
    {
        Action action = Action::none;
        float progress = 0.0f;
        juce::String statusText;

        /** A device name to publish when not empty. With
                deviceNameOnlyIfEmpty it replaces only an empty name. */
        juce::String deviceName;
        bool deviceNameOnlyIfEmpty = false;

        /** Set by an octave-selection line. */
        bool hasOctaveSelection = false;
        int appliedSemitoneShift = 999;
        double registerDeltaSemitones = 0.0;

        /** Set by a heartbeat line: what the bridge keeps for re-rendering. */
        juce::String heartbeatDevice;
        int heartbeatSeconds = 0;
    };

    /** Any thread. Interprets one output line (it is trimmed here; an
            empty or untagged line gives Action::none). */
    static Outcome interpretLine (const juce::String& line, const Context& context);

    /** Any thread. "Singer replacement is running on GPU/CUDA | active for 42 s"
            and its German form; the label is GPU/CUDA only for the device "cuda". */
    static juce::String deviceText (const juce::String& device, int seconds, bool english);

    /** Any thread. The generic running text with dots, shown when the
            runner's own messages are in the other language. */
    static juce::String processingText (bool english);

    /** Any thread. "original register", "1 octave lower", "2 Oktaven höher", ... */
    static juce::String registerWords (int appliedOctaves, bool english);

    /** Any thread. The status text after a language switch, or the current
            text when the switch leaves it alone. deviceFlag and the kept
            device and seconds describe the last heartbeat; busy is the bridge's
            busy state. */
    static juce::String textAfterLanguageSwitch (const juce::String& currentText,
                                                 bool deviceFlag,
                                                 const juce::String& keptDevice,
                                                 int keptSeconds,
                                                 bool busy,
                                                 bool newEnglish,
                                                 bool jobEnglish);

    /** Any thread. A semitone shift limited to -36 .. 36. */
    static int clampShift (int semitones) noexcept;

    /** Any thread. The failure text of a whole log, for callers that hold
            it in full (the streaming form below gives the same result). */
    static juce::String buildFailureText (const juce::String& logText, int exitCode);

    //==============================================================================
    /** Worker thread. Forgets the lines of an earlier run. */
    void resetFailureTracking();

    /** Worker thread. Notes one line of the output, in order. Lines may
            still carry "\r" separators; they are split here as the full log
            would be. */
    void noteOutputLine (const juce::String& line);

    /** Worker thread. The failure text from the lines noted so far. */
    juce::String failureText (int exitCode) const;

private:
    static juce::String reasonFromErrorLine (const juce::String& trimmedLine);
    static juce::String reasonFromMeaningfulLine (const juce::String& trimmedLine);
    static bool isErrorLine (const juce::String& trimmedLine);
    static bool isProtocolLine (const juce::String& trimmedLine);
    static juce::String composeFailureText (const juce::String& reason, int exitCode);
    void noteSingleLine (const juce::String& line);

    juce::String lastErrorReason, lastMeaningfulReason;
};
} // namespace hrl
