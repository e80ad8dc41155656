/*
 * Enforces an ordered gate before a whole song is rendered in a cloned voice: a chosen reference,
 * consent, a published test, enough of that test heard in the preview player, and an approval,
 * with mayRenderFull as the last check. The gate keeps FileIdentity snapshots of the tested
 * reference and the test output. update, run at every refresh, compares them by stat, while
 * approve and mayRenderFull compare content hashes. Any mismatch goes through drop, which clears
 * the test and sets a notice. A JSON record in the job folder lets a test rendered elsewhere be
 * adopted, and the static helpers let a caller with no gate write and check that record.
 */
#include "plugin/VoiceCloneGate.h"

#include "platform/RegularFile.h"

namespace hrl
{
namespace
{
    const char* const recordFileName = "voice_clone_gate.json";
} // namespace

//==============================================================================
void VoiceCloneGate::chooseReference (const juce::File& newReference)
{
    reference = newReference;
    // Consent belongs to one reference, so a new voice needs a new statement.
    consent = false;
    forgetTest();
    // Clearing this lets update consider the test file now in the results again, this time against
    // the new reference.
    recordConsidered = juce::File();
}

bool VoiceCloneGate::hasReference() const
{
    // A reference is opened (hashed) only as a regular file: a pipe would block.
    return reference != juce::File() && RegularFile::isRegular (reference);
}

void VoiceCloneGate::setConsent (bool given)
{
    consent = given;
    // The interval already running began under the old setting, so it never counts; update re-arms
    // intervalCounts from consent only at its end.
    intervalCounts = false;
    if (! given)
    {
        // Turning consent back on restores neither the heard seconds nor the approval: both start
        // again from zero.
        heardSeconds = 0.0;
        approved = false;
    }
}

void VoiceCloneGate::registerChanged()
{
    forgetTest();
}

void VoiceCloneGate::forgetTest()
{
    testedReference = {};
    testedRegister = {};
    testPending = false;
    testPublished = false;
    testIdentity = {};
    appliedShift = VoiceCloneBridge::shiftNotResolved;
    // With this false, the next update takes the load current at publication as one that must not
    // count, so a fresh test never inherits an earlier load's playback.
    publicationLoadKnown = false;
    heardSeconds = 0.0;
    approved = false;
    // drop relies on this reset happening before it sets its own notice.
    currentNotice = Notice::none;
}

void VoiceCloneGate::drop (Notice why)
{
    forgetTest();
    currentNotice = why;
}

void VoiceCloneGate::testStarted (const Register& testRegister)
{
    forgetTest();
    // Passing true reads the content for its hash, so later full checks and the written record can
    // compare content and not just stat data.
    testedReference = FileIdentity::of (reference, true);
    testedRegister = testRegister;
    testPending = true;
}

bool VoiceCloneGate::adoptRecordedTest (const juce::File& jobFolder, const juce::File& testFile)
{
    // Only a record that names this very test file and the chosen reference,
    // both still with the content they had, brings a test back.
    TestRecord record;
    // The cheap path comparisons run first, so the two hashing reads happen only for a record that
    // names these files.
    if (! readRecord (jobFolder, record) || record.testFile.getFile() != testFile || record.reference.getFile() != reference
        || ! FileIdentity::of (reference, true).sameContent (record.reference)
        || ! FileIdentity::of (testFile, true).sameContent (record.testFile))
        return false;

    forgetTest();
    testedReference = record.reference;
    testedRegister = record.testRegister;
    testIdentity = record.testFile;
    appliedShift = record.appliedShift;
    // forgetTest left heardSeconds at zero and approved false, so an adopted test must be heard
    // and approved again.
    testPublished = true;
    return true;
}

//==============================================================================
void VoiceCloneGate::update (const VoiceCloneBridge& bridge, const StemPreviewPlayer& preview, const Register& currentRegister)
{
    const auto results = bridge.getResultFiles();
    const auto count = preview.getPlaybackCount();

    // Once the bridge is idle, the pending test always ends here; a failed render or a missing
    // output leaves it unpublished without a notice.
    if (testPending && ! bridge.isBusy())
    {
        testPending = false;
        const auto testFile = results[VoiceCloneBridge::testOutputEntry];
        if (bridge.getState() == VoiceCloneBridge::testComplete && testFile != juce::File() && testFile.existsAsFile())
        {
            // A reference rewritten while the test rendered: the engine may
            // have read either voice, so the test cannot stand for the file.
            if (! FileIdentity::of (reference, false).sameStat (testedReference))
            {
                drop (Notice::referenceChanged);
            }
            else
            {
                testIdentity = FileIdentity::of (testFile, true);
                // An identity that could not be taken leaves the test unpublished, and no record
                // is written.
                testPublished = testIdentity.isValid();
                appliedShift = bridge.getAppliedSemitoneShift();
                // Marking the file as considered stops the adoption branch of a later update from
                // re-reading the record just written.
                recordConsidered = testFile;

                // The record in the job folder lets a later window (a reopened
                // editor, a reloaded project) and the tool know this test.
                if (testPublished)
                    writeRecord (results[VoiceCloneBridge::testManifestEntry].getParentDirectory(),
                                 { testedReference, testIdentity, testedRegister, appliedShift });
            }
        }
    }
    else if (! testPending && ! testPublished)
    {
        // A test this gate did not see rendered (the window was closed, or a
        // project brought it back) counts once its record still matches; it
        // starts unheard and unapproved. Each test file is considered once,
        // so a dropped test never comes back by itself.
        const auto testFile = results[VoiceCloneBridge::testOutputEntry];
        // Comparing with recordConsidered makes each test file considered at most once, whether
        // adoption succeeds or not.
        if (testFile != juce::File() && testFile != recordConsidered && testFile.existsAsFile())
        {
            recordConsidered = testFile;
            adoptRecordedTest (results[VoiceCloneBridge::testManifestEntry].getParentDirectory(), testFile);
        }
    }

    if (testPublished)
    {
        const auto entry = results[VoiceCloneBridge::testOutputEntry];
        // An empty entry or a different output file means the published test is no longer in the
        // results.
        if (entry == juce::File() || entry != testIdentity.getFile())
            forgetTest(); // the results were reset or belong to another job
        else if (const auto why = quickMismatch (currentRegister); why != Notice::none)
            drop (why);
    }

    if (testPublished && ! publicationLoadKnown)
    {
        // Whatever is loaded now was loaded before the test existed.
        loadAtPublication = count.loadSerial;
        publicationLoadKnown = true;
    }

    double played = 0.0;
    // Example: the last count was load 3 at 4.0 s and this one is load 3 at 6.5 s, giving 2.5 s;
    // if the load became 4 at 1.2 s, all 1.2 s count. jmax keeps a counter that went backwards
    // from subtracting time.
    if (playbackSeen && count.loadSerial == lastCount.loadSerial)
        played = juce::jmax (0.0, count.playedSeconds - lastCount.playedSeconds);
    else
        played = count.playedSeconds; // a new load: all of it was played since
    lastCount = count;
    playbackSeen = true;

    // Playback adds up only with a published test, consent through the whole interval, a load
    // other than the one at publication, and the test file as the preview's first file.
    if (testPublished && intervalCounts && count.loadSerial != loadAtPublication && preview.getFirstFile() == testIdentity.getFile())
        heardSeconds += played;
    // Set after counting, so an interval counts only when consent was on at its start and no
    // setConsent call cleared the flag during it.
    intervalCounts = consent;
}

VoiceCloneGate::Notice VoiceCloneGate::quickMismatch (const Register& currentRegister) const
{
    // The order sets which notice wins when several things changed: reference, then register, then
    // test file.
    if (! FileIdentity::of (reference, false).sameStat (testedReference))
        return Notice::referenceChanged;
    if (currentRegister != testedRegister)
        return Notice::registerChanged;
    if (! FileIdentity::of (testIdentity.getFile(), false).sameStat (testIdentity))
        return Notice::testChanged;
    return Notice::none;
}

VoiceCloneGate::Notice VoiceCloneGate::fullMismatch (const Register& currentRegister) const
{
    // Same order as quickMismatch but with content hashes, so a rewrite that keeps the size and
    // modification time is still caught.
    if (! FileIdentity::of (reference, true).sameContent (testedReference))
        return Notice::referenceChanged;
    if (currentRegister != testedRegister)
        return Notice::registerChanged;
    if (! FileIdentity::of (testIdentity.getFile(), true).sameContent (testIdentity))
        return Notice::testChanged;
    return Notice::none;
}

bool VoiceCloneGate::approve (const Register& currentRegister)
{
    // Neither the notice nor the test changes when approval is refused for lack of consent or
    // listening.
    if (! consent || ! isListened())
        return false;
    if (const auto why = fullMismatch (currentRegister); why != Notice::none)
    {
        drop (why);
        return false;
    }
    approved = true;
    return true;
}

bool VoiceCloneGate::mayRenderFull (const Register& currentRegister)
{
    // Consent is checked again, because switching it off after approval also cleared approved.
    if (! consent || ! isListened() || ! approved)
        return false;
    if (const auto why = fullMismatch (currentRegister); why != Notice::none)
    {
        drop (why);
        return false;
    }
    return true;
}

//==============================================================================
int VoiceCloneGate::TestRecord::resolvedShift() const noexcept
{
    // The shift must be read this way because Register equality ignores semitones for an automatic
    // register.
    return testRegister.automatic ? appliedShift : testRegister.semitones;
}

juce::File VoiceCloneGate::recordFile (const juce::File& jobFolder)
{
    return jobFolder.getChildFile (recordFileName);
}

bool VoiceCloneGate::writeRecord (const juce::File& jobFolder, const TestRecord& record)
{
    // Once wrapped in the var below, the object is reference-counted and freed with it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("reference", record.reference.toVar());
    object->setProperty ("test", record.testFile.toVar());
    object->setProperty ("automatic", record.testRegister.automatic);
    object->setProperty ("semitones", record.testRegister.semitones);
    object->setProperty ("appliedShift", record.appliedShift);
    return recordFile (jobFolder).replaceWithText (juce::JSON::toString (juce::var (object)) + "\n");
}

bool VoiceCloneGate::readRecord (const juce::File& jobFolder, TestRecord& record)
{
    const auto file = recordFile (jobFolder);
    // The record is a few hundred bytes; anything large is not ours.
    if (! RegularFile::isRegular (file) || file.getSize() > 64 * 1024)
        return false;
    const auto value = juce::JSON::parse (file.loadFileAsString());
    if (value.getDynamicObject() == nullptr)
        return false;

    record.reference = FileIdentity::fromVar (value.getProperty ("reference", {}));
    record.testFile = FileIdentity::fromVar (value.getProperty ("test", {}));
    const auto automatic = value.getProperty ("automatic", {});
    const auto semitones = value.getProperty ("semitones", {});
    const auto applied = value.getProperty ("appliedShift", {});
    // A missing property reads as a void var, which fails these type tests, so an incomplete
    // record is refused as a whole.
    if (! record.reference.isValid() || ! record.testFile.isValid() || ! automatic.isBool() || ! semitones.isInt() || ! applied.isInt())
        return false;
    record.testRegister = { (bool) automatic, (int) semitones };
    record.appliedShift = (int) applied;
    return true;
}

bool VoiceCloneGate::recordFinishedTest (const juce::File& jobFolder,
                                         const FileIdentity& referenceAtStart,
                                         const Register& testRegister,
                                         const VoiceCloneBridge& bridge)
{
    const auto testFile = bridge.getResultFiles()[VoiceCloneBridge::testOutputEntry];
    // The reference is hashed again, so a record is written only when the content is still what
    // the test started from.
    if (bridge.getState() != VoiceCloneBridge::testComplete || testFile == juce::File()
        || ! FileIdentity::of (referenceAtStart.getFile(), true).sameContent (referenceAtStart))
        return false;

    TestRecord record;
    record.reference = referenceAtStart;
    record.testFile = FileIdentity::of (testFile, true);
    record.testRegister = testRegister;
    record.appliedShift = bridge.getAppliedSemitoneShift();
    return record.testFile.isValid() && writeRecord (jobFolder, record);
}

VoiceCloneGate::Notice VoiceCloneGate::checkRecord (const TestRecord& record, const juce::File& fullReference, int fullShift)
{
    if (! FileIdentity::of (fullReference, true).sameContent (record.reference))
        return Notice::referenceChanged;
    // An automatic test whose engine reported no shift resolves to shiftNotResolved and never
    // allows a full render, whatever fullShift is.
    if (record.resolvedShift() == VoiceCloneBridge::shiftNotResolved || record.resolvedShift() != fullShift)
        return Notice::registerChanged;
    if (! FileIdentity::of (record.testFile.getFile(), true).sameContent (record.testFile))
        return Notice::testChanged;
    return Notice::none;
}
} // namespace hrl
