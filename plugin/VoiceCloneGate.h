#pragma once

#include <juce_core/juce_core.h>

#include "engine/VoiceCloneBridge.h"
#include "plugin/FileIdentity.h"
#include "plugin/StemPreviewPlayer.h"

namespace hrl
{
/** The permission to render a whole song in another person's voice: a
        chosen reference voice, the user's statement of rights or consent, a
        12-second test of that very reference in that very register, at least
        six seconds of that test actually heard, and an explicit approval.

        The gate binds every step to what was tested. A test start records the
        reference's identity (path, size, modification time, content hash) and
        the register; the test's output is recorded the same way when the
        bridge publishes it. When the reference or the test file changes on
        disk, or the register differs, the test no longer counts: listening
        and approval are dropped and notice() says why until the user acts.

        Listening is counted from the preview player's playback count, so only
        audio actually played from the current test adds up; seeking adds
        nothing.

        The window drives one gate; it and the command-line tool keep the same
        record of a finished test in the job folder (readRecord, writeRecord).
        A test the gate did not see rendered (a reopened window, a reloaded
        project) counts again when that record still matches the chosen
        reference and the test file: published, not heard, not approved.

        Not thread-safe: every member runs on its owner's thread (the message
        thread in the plug-in, the main thread in the tool).
    */
class VoiceCloneGate
{
public:
    /** The seconds of the test a user must hear before approving it. */
    static constexpr double requiredListeningSeconds = 6.0;

    /** A voice register as the test was asked for it: automatic (the engine
            picks the octave) or a fixed shift in semitones. */
    struct Register
    {
        bool automatic = true;
        int semitones = 0;

        bool operator== (const Register& other) const noexcept
        {
            return automatic == other.automatic && (automatic || semitones == other.semitones);
        }
        bool operator!= (const Register& other) const noexcept { return ! (*this == other); }
    };

    /** Why the gate dropped the listen and approval, shown until the user
            acts (a new reference, test or register clears it). */
    enum class Notice
    {
        none,
        referenceChanged, ///< the reference file is not the tested one any more
        registerChanged, ///< the register differs from the tested one
        testChanged ///< the test file was replaced or removed after it was published
    };

    //==============================================================================
    /** A new reference: everything is dropped, consent too. */
    void chooseReference (const juce::File& reference);
    /** The chosen reference (may no longer exist). */
    const juce::File& getReference() const noexcept { return reference; }
    /** The chosen reference exists as a file. */
    bool hasReference() const;

    /** The user's statement of rights or consent. Switching it off drops the
            listen and the approval; on again, both are needed again. */
    void setConsent (bool given);
    bool hasConsent() const noexcept { return consent; }

    /** The register was changed by the user: the test no longer counts. */
    void registerChanged();

    /** The test and its flags are forgotten without a notice (a new song, a
            new analysis: the results were reset on purpose). The reference and
            the consent stay. */
    void forgetTest();

    /** A test was started for the chosen reference and this register: their
            identity is recorded (the reference is read for its hash) and any
            earlier test, listen and approval are dropped. */
    void testStarted (const Register& testRegister);

    /** Polls the bridge and the preview player; call it at every refresh.
            Records the test when the bridge publishes it, drops it when the
            reference, the register or the test file no longer match (cheap
            checks: path, size, modification time), and counts the playback
            of the current test while consent is given. */
    void update (const VoiceCloneBridge& bridge, const StemPreviewPlayer& preview, const Register& currentRegister);

    /** A test started through this gate is still rendering. */
    bool isTestPending() const noexcept { return testPending; }
    /** A test of the current reference and register is published and
            still the file it was. */
    bool hasTest() const noexcept { return testPublished; }
    /** The seconds of the current test heard since it was published (or
            since consent was given again). */
    double getHeardSeconds() const noexcept { return heardSeconds; }
    /** At least six seconds of the current test were heard with consent. */
    bool isListened() const noexcept { return testPublished && heardSeconds >= requiredListeningSeconds; }
    bool isApproved() const noexcept { return approved; }
    /** The semitone shift the published test applied (VoiceCloneBridge's
            shiftNotResolved when the engine reported none). */
    int getAppliedShift() const noexcept { return appliedShift; }
    /** The register the current test was rendered with. */
    const Register& getTestedRegister() const noexcept { return testedRegister; }

    /** Approves the heard test after checking the reference and the test
            file in full (content hashes). False when it is not heard yet or
            the check fails; the check's notice is set then. */
    bool approve (const Register& currentRegister);

    /** The last check before a full render: consent, heard, approved, and the
            reference, register and test file still the tested ones (content
            hashes). A mismatch drops listen and approval and sets the notice. */
    bool mayRenderFull (const Register& currentRegister);

    /** Why the listen and approval were dropped; none when nothing happened. */
    Notice notice() const noexcept { return currentNotice; }

    //==============================================================================
    /** A finished test as the command-line tool keeps it in the job folder:
            the reference's and the test file's identities, the register asked
            for and the shift the engine applied. */
    struct TestRecord
    {
        FileIdentity reference;
        FileIdentity testFile;
        Register testRegister;
        int appliedShift = VoiceCloneBridge::shiftNotResolved;

        /** The shift a full render of this test uses: the applied one for an
                automatic register, else the one asked for. */
        int resolvedShift() const noexcept;
    };

    /** The record file inside a job folder. */
    static juce::File recordFile (const juce::File& jobFolder);
    /** Writes the record (replacing the earlier one); false on a write error. */
    static bool writeRecord (const juce::File& jobFolder, const TestRecord& record);
    /** Reads the record; false when there is none or it is not readable. */
    static bool readRecord (const juce::File& jobFolder, TestRecord& record);
    /** After the bridge finished a test in jobFolder: writes its record when
            the reference is still the file identified when the test started
            (referenceAtStart, with its hash). False, and no record, otherwise. */
    static bool recordFinishedTest (const juce::File& jobFolder,
                                    const FileIdentity& referenceAtStart,
                                    const Register& testRegister,
                                    const VoiceCloneBridge& bridge);
    /** Why a record does not allow a full render of this reference with this
            shift (content hashes compared): none when it does. */
    static Notice checkRecord (const TestRecord& record, const juce::File& reference, int fullShift);

private:
    void drop (Notice why);
    bool adoptRecordedTest (const juce::File& jobFolder, const juce::File& testFile);
    Notice quickMismatch (const Register& currentRegister) const;
    Notice fullMismatch (const Register& currentRegister) const;

    juce::File reference;
    bool consent = false;

    FileIdentity testedReference;
    Register testedRegister;
    bool testPending = false;
    bool testPublished = false;
    FileIdentity testIdentity;
    int appliedShift = VoiceCloneBridge::shiftNotResolved;

    // Playback: the load that was current when the test was published does
    // not count (it was loaded before); the last count seen, to add deltas.
    bool publicationLoadKnown = false;
    std::uint32_t loadAtPublication = 0;
    bool playbackSeen = false;
    StemPreviewPlayer::PlaybackCount lastCount;
    // Whether the playback since the last update may count: only when consent
    // was given all through it (a switch in between voids the interval).
    bool intervalCounts = false;
    double heardSeconds = 0.0;

    bool approved = false;
    Notice currentNotice = Notice::none;

    // The test file whose record was written or read already.
    juce::File recordConsidered;
};
} // namespace hrl
