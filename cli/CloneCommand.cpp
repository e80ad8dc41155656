/*
 * Runs the clone sub-command: checks the arguments, applies the full-render gate, starts a test or
 * full render on a VoiceCloneBridge, follows it on the console until its worker has ended, records
 * a finished test through VoiceCloneGate and reports as text or JSON. The gate needs --consent,
 * then a recorded test of the same reference and shift that is unchanged since it was rendered,
 * then --approve; a missing or stale record makes a --full run render that test instead. The test
 * record written after a --test run is what a later --full --approve run in the same job folder
 * checks. Exit codes are 0 when done, 1 when the job did not start or did not complete, 2 for bad
 * arguments and 3 when the gate holds the full render back.
 */
#include "cli/CloneCommand.h"

#include "cli/CommandLineArgs.h"
#include "cli/ConsoleProgress.h"
#include "cli/JsonText.h"
#include "engine/VoiceCloneBridge.h"
#include "plugin/VoiceCloneGate.h"

#include <cstdio>

namespace hrl
{
namespace
{
    // Exit code 2 marks a usage error, apart from 1 (the job itself failed) and gateClosed (3).
    int badArguments (const juce::String& message)
    {
        std::fprintf (stderr, "harlune clone: %s\n", message.toRawUTF8());
        return 2;
    }

    // The exit code of a full render that the gate holds back: no consent,
    // or a test that still has to be heard and approved.
    constexpr int gateClosed = 3;

    const char* const consentMissingText =
        "--full renders the whole song in the reference voice and needs --consent: "
        "confirm that you have the rights to this voice or its owner's consent";

    // Only states the reason; the caller appends what happens next. The caller also passes none
    // when the job has no test record at all, so that case shares the default text.
    juce::String whyNewTest (VoiceCloneGate::Notice why)
    {
        switch (why)
        {
            case VoiceCloneGate::Notice::referenceChanged:
                return "the voice reference is not the file of the job's 12-second test";
            case VoiceCloneGate::Notice::registerChanged:
                return "the job's 12-second test was rendered with another shift";
            case VoiceCloneGate::Notice::testChanged:
                return "the job's 12-second test file was replaced or removed after it was rendered";
            case VoiceCloneGate::Notice::none:
            default:
                return "the job has no finished 12-second test of this voice reference";
        }
    }

    // A default-constructed File marks a result the bridge has not produced; it becomes an empty
    // string, so every result key is still present in the JSON.
    juce::String pathOrEmpty (const juce::File& file)
    {
        return file == juce::File() ? juce::String() : file.getFullPathName();
    }

    // The names of the nine result entries, in the bridge's order.
    const char* const resultNames[VoiceCloneBridge::resultCount] = {
        "targetVoice",
        "testOutput",
        "testRawSeedVc",
        "testSourceExcerpt",
        "testManifest",
        "fullOutput",
        "fullAlignedPerformance",
        "fullManifest",
        "log",
    };

    // The DynamicObject is reference-counted and owned by the var built from it at the end. The
    // "error" key appears only when a refusal text is given, that is, when the job did not start.
    juce::String toJson (const VoiceCloneBridge& bridge, const juce::String& refusal = {})
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("state", VoiceCloneBridge::getStateName (bridge.getState()));
        object->setProperty ("statusText", bridge.getStatusText());
        object->setProperty ("deviceName", bridge.getDeviceName());
        object->setProperty ("appliedSemitoneShift", bridge.getAppliedSemitoneShift());
        object->setProperty ("registerDeltaSemitones", bridge.getRegisterDeltaSemitones());

        const auto results = bridge.getResultFiles();
        // Depends on resultNames listing resultCount names in the same order as the bridge's
        // result array.
        for (int i = 0; i < VoiceCloneBridge::resultCount; ++i)
            object->setProperty (resultNames[i], pathOrEmpty (results[i]));

        if (refusal.isNotEmpty())
            object->setProperty ("error", refusal);

        return JsonText::fromVar (juce::var (object));
    }
} // namespace

int CloneCommand::run (const juce::StringArray& args)
{
    // The first list takes values, the second are plain flags; anything else starting with "--"
    // makes the parse fail.
    const CommandLineArgs parsed (args,
                                  { "--job", "--reference", "--semitones", "--lang" },
                                  { "--test", "--full", "--auto-octave", "--json", "--consent", "--approve" });
    if (! parsed.isValid())
        return badArguments (parsed.getError());
    if (! parsed.getPositional().isEmpty())
        return badArguments ("unexpected argument: " + parsed.getPositional()[0]);
    if (! parsed.hasValue ("--job") || ! parsed.hasValue ("--reference"))
        return badArguments ("--job JOB_FOLDER and --reference VOICE.wav are required");

    const bool test = parsed.hasFlag ("--test");
    const bool full = parsed.hasFlag ("--full");
    // Catches both cases at once: neither flag given, and both given.
    if (test == full)
        return badArguments ("give exactly one of --test and --full");
    if (full && parsed.hasFlag ("--auto-octave"))
        return badArguments ("--auto-octave belongs to --test; a full render takes --semitones");
    if (test && parsed.hasFlag ("--approve"))
        return badArguments ("--approve belongs to --full: it approves the job's heard 12-second test");

    int semitones = 0;
    juce::String error;
    // Without --semitones the shift stays 0, because getInt leaves its target untouched for an
    // absent option.
    if (! parsed.getInt ("--semitones", semitones, error))
        return badArguments (error);

    const auto language = parsed.getValue ("--lang", "en");
    if (language != "en" && language != "de")
        return badArguments ("--lang must be en or de");
    const bool english = language == "en";

    const auto jobFolder = juce::File::getCurrentWorkingDirectory().getChildFile (parsed.getValue ("--job"));
    const auto reference = juce::File::getCurrentWorkingDirectory().getChildFile (parsed.getValue ("--reference"));
    // The vocals are read from a fixed place inside the job folder; a job without them is refused
    // before any render starts.
    const auto vocals = jobFolder.getChildFile ("stems").getChildFile ("vocals_ai_final.wav");
    if (! jobFolder.isDirectory())
        return badArguments ("job folder not found: " + jobFolder.getFullPathName());
    if (! vocals.existsAsFile())
        return badArguments ("the job folder has no extracted vocals: " + vocals.getFullPathName());
    if (! reference.existsAsFile())
        return badArguments ("voice reference not found: " + reference.getFullPathName());

    const bool json = parsed.hasFlag ("--json");

    // The gate of the full render: consent, then a finished test of this very
    // reference and shift in the job, heard and approved by the user. Without
    // such a test, that test is rendered instead and the tool stops.
    bool runTest = test;
    juce::String gateText;
    if (full)
    {
        if (! parsed.hasFlag ("--consent"))
        {
            std::fprintf (stderr, "harlune clone: %s\n", consentMissingText);
            return gateClosed;
        }

        VoiceCloneGate::TestRecord record;
        auto why = VoiceCloneGate::Notice::none;
        // checkRecord is only consulted when a record was read; without one, why stays none and
        // the test is rendered.
        const auto haveRecord = VoiceCloneGate::readRecord (jobFolder, record);
        if (haveRecord)
            why = VoiceCloneGate::checkRecord (record, reference, semitones);

        // Either no test record or one that no longer matches: the full render is turned into a
        // test render of this reference and shift, and gateText keeps the reason for the final
        // message.
        if (! haveRecord || why != VoiceCloneGate::Notice::none)
        {
            runTest = true;
            gateText = whyNewTest (haveRecord ? why : VoiceCloneGate::Notice::none) + ": the 12-second test is rendered first.";
        }
        else if (! parsed.hasFlag ("--approve"))
        {
            // The test matches but is not approved: nothing is rendered, the user is pointed at
            // the test file and the command ends with gateClosed.
            const auto message = "listen to the 12-second test " + record.testFile.getFile().getFullPathName()
                                 + ", then run the same command with --approve to render the full song";
            std::fprintf (stderr, "harlune clone: %s\n", message.toRawUTF8());
            if (json)
            {
                auto* object = new juce::DynamicObject();
                object->setProperty ("state", "awaitingApproval");
                object->setProperty ("testOutput", record.testFile.getFile().getFullPathName());
                std::printf ("%s\n", JsonText::fromVar (juce::var (object)).toRawUTF8());
            }
            return gateClosed;
        }
    }

    VoiceCloneBridge bridge;
    bridge.setUiLanguage (english);

    // Octave detection only applies to an explicit --test; a test rendered in place of a full
    // render uses the given --semitones, so its record matches the later --full --approve run with
    // the same shift.
    const bool automatic = test && parsed.hasFlag ("--auto-octave");
    // An automatic test records shift 0 because its shift is resolved by the render, not given by
    // the user.
    const VoiceCloneGate::Register testRegister { automatic, automatic ? 0 : semitones };
    // Taken before rendering, so recordFinishedTest can tell whether the reference file changed
    // while the test ran.
    const auto referenceAtStart = FileIdentity::of (reference, true);

    // runTest is true for --test and for a --full run sent back by the gate.
    const bool started = runTest ? bridge.startSystemTest (jobFolder, vocals, reference, english, automatic, semitones, error)
                                 : bridge.startFullSong (jobFolder, vocals, reference, english, semitones, error);
    if (! started)
    {
        std::fprintf (stderr, "harlune clone: %s\n", error.toRawUTF8());
        if (json)
            std::printf ("%s\n", toJson (bridge, error).toRawUTF8());
        return 1;
    }

    // Waits for the worker thread as well as for the bridge to leave its busy state, stricter than
    // followBridge's default, so the result files and state are final before they are read below.
    ConsoleProgress::followBridge (bridge, [&]
                                   { return ! bridge.isBusy() && ! bridge.isWorkerRunning(); });

    const auto finalState = bridge.getState();
    const bool complete = finalState == VoiceCloneBridge::testComplete || finalState == VoiceCloneBridge::fullComplete;

    // A finished test is kept with the identities of its reference and its
    // output, so that a later full render can check it was this test.
    if (runTest && complete && ! VoiceCloneGate::recordFinishedTest (jobFolder, referenceAtStart, testRegister, bridge))
        std::fprintf (stderr, "harlune clone: the voice reference changed while the test rendered; this test cannot be approved\n");

    // JSON output is printed for complete and failed jobs alike; the text summary is printed only
    // when the job completed.
    if (json)
    {
        std::printf ("%s\n", toJson (bridge).toRawUTF8());
    }
    else if (complete)
    {
        const auto results = bridge.getResultFiles();
        const auto output = results[runTest ? VoiceCloneBridge::testOutputEntry : VoiceCloneBridge::fullOutputEntry];
        std::printf ("%s\n", bridge.getStatusText().toRawUTF8());
        std::printf ("output: %s\n", output.getFullPathName().toRawUTF8());
        // shiftNotResolved is the bridge's marker for no known shift; the line is skipped in that
        // case.
        if (bridge.getAppliedSemitoneShift() != VoiceCloneBridge::shiftNotResolved)
            std::printf ("applied shift: %d semitones (register delta %.2f)\n",
                         bridge.getAppliedSemitoneShift(),
                         bridge.getRegisterDeltaSemitones());
        if (bridge.getDeviceName().isNotEmpty())
            std::printf ("device: %s\n", bridge.getDeviceName().toRawUTF8());
        std::printf ("log: %s\n", results[VoiceCloneBridge::logEntry].getFullPathName().toRawUTF8());
    }

    if (! complete)
    {
        std::fprintf (stderr, "harlune clone: %s\n", bridge.getStatusText().toRawUTF8());
        return 1;
    }

    // The render succeeded but was the gate's test, not the requested full song, so the exit code
    // is still gateClosed and the user is told to listen and re-run with --approve.
    if (full && runTest)
    {
        const auto message = gateText + " Listen to it: " + bridge.getResultFiles()[VoiceCloneBridge::testOutputEntry].getFullPathName()
                             + " - then run the same command with --approve to render the full song.";
        std::fprintf (stderr, "harlune clone: %s\n", message.toRawUTF8());
        return gateClosed;
    }
    return 0;
}
} // namespace hrl
