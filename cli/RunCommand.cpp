/*
 * Runs the whole workflow for one song: it loads the source, extracts stems, optionally extracts
 * MIDI, and optionally renders a voice-clone test, with the tempo analysis reported alongside.
 * Each job is started through the processor and followed by polling its bridge with
 * ConsoleProgress. A failure sets exitCode, which skips the later stages, and a user cancel sets a
 * file-scope flag that does the same. Results collect in a summary object and a list of readable
 * lines, and one of the two is printed at the end. Exit codes are 0 done, 1 failed or cancelled, 2
 * bad arguments, and 3 for missing consent or a full render awaiting approval.
 */
#include "cli/RunCommand.h"

#include "cli/BpmCommand.h"
#include "cli/CommandLineArgs.h"
#include "cli/ConsoleProgress.h"
#include "cli/JsonText.h"
#include "plugin/HarluneAudioProcessor.h"
#include "plugin/VoiceCloneGate.h"

#include <cstdio>
#include <functional>

namespace hrl
{
namespace
{
    int refuse (const juce::String& text)
    {
        std::fprintf (stderr, "harlune run: %s\n", text.toRawUTF8());
        return 2;
    }

    // A default-constructed File marks a result that does not exist; it is reported as an empty
    // string rather than a path.
    juce::String pathOrEmpty (const juce::File& f)
    {
        return f == juce::File() ? juce::String() : f.getFullPathName();
    }

    // One job as the editor drives it: start through the processor, then
    // poll the bridge from the message loop with a live progress bar.
    struct JobWatch
    {
        // Polled while the job runs; follow turns it into the "done" predicate by negating it.
        std::function<bool()> busy;
        std::function<float()> progress;
        std::function<juce::String()> status;
        // Called when the user interrupts, after the file-scope cancel flag is set.
        std::function<void()> cancel;
    };

    // Set by any followed job's cancel callback and never reset, so once the user cancels, every
    // later stage is skipped and the exit code is at least 1.
    bool cancelledByUser = false;

    // Hands ConsoleProgress a done predicate and a cancel callback. The callback records the
    // user's cancel before forwarding it to the job.
    void follow (const JobWatch& job)
    {
        ConsoleProgress::followJob ([&]
                                    { return ! job.busy(); },
                                    job.progress,
                                    job.status,
                                    [&]
                                    {
                                        cancelledByUser = true;
                                        job.cancel();
                                    });
    }

    // Pairs names and files by index. juce::Array returns a default File for an index past its
    // end, so a missing entry comes out as an empty string.
    juce::var filesToVar (const juce::StringArray& names, const juce::Array<juce::File>& files)
    {
        auto* object = new juce::DynamicObject();
        for (int i = 0; i < names.size(); ++i)
            object->setProperty (names[i], pathOrEmpty (files[i]));
        // The var takes a reference-counted hold on the object, which keeps it alive after this
        // function returns.
        return juce::var (object);
    }
} // namespace

int RunCommand::run (const juce::StringArray& rawArgs)
{
    const CommandLineArgs args (rawArgs, { "--reference", "--octave", "--lang" }, { "--midi", "--full", "--json", "--consent", "--fresh" });
    if (! args.isValid())
        return refuse (args.getError());
    if (args.getPositional().size() != 1)
        return refuse ("expected one SONG");

    const auto song = juce::File::getCurrentWorkingDirectory().getChildFile (args.getPositional()[0]);
    if (! song.existsAsFile())
        return refuse ("file not found: " + song.getFullPathName());

    // Defaults to English, which also sets the voice-clone bridge's UI language.
    const auto language = args.getValue ("--lang", "en");
    if (language != "en" && language != "de")
        return refuse ("--lang must be en or de");
    const auto english = language == "en";

    // Stays a default File when --reference is absent; that value is what later skips the
    // voice-clone stage.
    juce::File reference;
    if (args.hasValue ("--reference"))
    {
        reference = juce::File::getCurrentWorkingDirectory().getChildFile (args.getValue ("--reference"));
        if (! reference.existsAsFile())
            return refuse ("reference voice not found: " + reference.getFullPathName());
    }
    else if (args.hasValue ("--octave") || args.hasFlag ("--full"))
    {
        return refuse ("--octave and --full need --reference VOICE.wav");
    }

    const auto octaveText = args.getValue ("--octave", "auto");
    const auto automaticOctave = octaveText == "auto";
    int octave = 0;
    if (! automaticOctave)
    {
        // For example, "+2" passes the digit check and gives 2. "1.5" fails because '.' is not a
        // digit, and "5" fails the range check.
        const auto digits = octaveText.trimCharactersAtStart ("+-");
        if (digits.isEmpty() || ! digits.containsOnly ("0123456789") || octaveText.getIntValue() < -3 || octaveText.getIntValue() > 3)
            return refuse ("--octave must be auto or a whole number from -3 to 3");
        octave = octaveText.getIntValue();
    }

    // A full render in another person's voice needs the user's statement of
    // rights or consent before anything runs, and a test the user heard and
    // approved: this command renders that test and stops there.
    if (args.hasFlag ("--full") && ! args.hasFlag ("--consent"))
    {
        std::fprintf (stderr, "harlune run: --full renders the whole song in the reference voice and needs --consent: "
                              "confirm that you have the rights to this voice or its owner's consent\n");
        // Returns 3 before any processor exists, so nothing runs without consent.
        return 3;
    }

    // Installed before the processor and any job start.
    ConsoleProgress::installInterruptHandler();
    const auto wantJson = args.hasFlag ("--json");
    HarluneAudioProcessor processor;
    processor.voiceCloneBridge.setUiLanguage (english);
    // With --fresh, finished jobs are not reused and extraction runs again.
    processor.engineBridge.setReuseFinishedJobs (! args.hasFlag ("--fresh"));

    // summaryVar holds the reference count, so the raw pointer stays valid for the rest of the
    // function.
    auto* summary = new juce::DynamicObject();
    juce::var summaryVar (summary);
    juce::StringArray lines;
    int exitCode = 0;
    bool awaitingApproval = false;

    // Every stage after a failure is gated on exitCode being 0, so failedStage and error name the
    // one stage that failed.
    const auto fail = [&] (const juce::String& stage, const juce::String& text)
    {
        std::fprintf (stderr, "harlune run: %s: %s\n", stage.toRawUTF8(), text.toRawUTF8());
        summary->setProperty ("failedStage", stage);
        summary->setProperty ("error", text);
        exitCode = 1;
    };

    juce::String error;
    if (! processor.loadSourceFile (song, error))
    {
        fail ("source", error);
    }
    else if (! processor.startVocalExtraction (error))
    {
        fail ("extraction", error);
    }
    else
    {
        auto& engine = processor.engineBridge;
        // Blocks until extraction stops being busy, showing progress; an interrupt cancels the
        // extraction.
        follow ({ [&]
                  { return engine.isBusy(); },
                  [&]
                  { return engine.getProgress(); },
                  [&]
                  { return engine.getStatusText(); },
                  [&]
                  { processor.cancelVocalExtraction(); } });
        // The indexes follow the names given below: 0 vocals, 1 instrumental, 2 job folder, 3 log.
        const auto stems = engine.getResultFiles();
        summary->setProperty ("extraction", filesToVar ({ "vocals", "instrumental", "jobFolder", "log" }, stems));
        // reused is reported true only for a completed extraction.
        summary->setProperty ("reused", engine.getState() == EngineBridge::complete && engine.wasReused());
        if (engine.getState() != EngineBridge::complete)
            fail ("extraction", engine.getStatusText());
        else
            lines.add (juce::String (engine.wasReused() ? "Stems (reused): " : "Stems: ") + stems[0].getFullPathName() + " | " + stems[1].getFullPathName());
    }

    // The tempo analysis started with the song; it runs beside the jobs.
    if (processor.hasSourceFile())
    {
        // Tempo runs whenever the source loaded, even after a failed extraction. The wait ends
        // once the result leaves the analysing state, and an interrupt clears the analyser.
        ConsoleProgress::pumpUntil ([&]
                                    { return processor.tempoAnalyser.getResult().state != TempoResult::analysing; },
                                    [&]
                                    { processor.tempoAnalyser.clear(); });
        const auto tempo = processor.tempoAnalyser.getResult();
        // Inserted at the front so the tempo line prints before the stem lines.
        lines.insert (0, BpmCommand::describe (tempo));
        auto* tempoObject = new juce::DynamicObject();
        tempoObject->setProperty ("state", TempoResult::getStateName (tempo.state));
        tempoObject->setProperty ("bpm", tempo.bpm);
        tempoObject->setProperty ("confidence", tempo.confidence);
        tempoObject->setProperty ("variable", tempo.variable);
        tempoObject->setProperty ("text", BpmCommand::describe (tempo));
        summary->setProperty ("tempo", juce::var (tempoObject));
    }

    // MIDI runs only when --midi is given, the stems succeeded and the user has not cancelled.
    if (exitCode == 0 && args.hasFlag ("--midi") && ! cancelledByUser)
    {
        auto& midi = processor.midiBridge;
        if (! processor.startMidiExtraction (error))
        {
            fail ("midi", error);
        }
        else
        {
            follow ({ [&]
                      { return midi.isBusy(); },
                      [&]
                      { return midi.getProgress(); },
                      [&]
                      { return midi.getStatusText(); },
                      [&]
                      { processor.cancelMidiExtraction(); } });
            const auto files = midi.getResultFiles();
            summary->setProperty ("midi", filesToVar ({ "midiJobFolder", "midiFolder", "drums", "bass", "vocalMelody", "chords", "complete", "log" }, files));
            if (midi.getState() != MidiExtractionBridge::complete)
                fail ("midi", midi.getStatusText());
            else
                for (int i = MidiExtractionBridge::drumsFile; i <= MidiExtractionBridge::completeFile; ++i)
                    lines.add ("MIDI: " + files[i].getFullPathName());
        }
    }

    // The voice-clone test runs only when a reference was given, nothing has failed and nothing
    // was cancelled.
    if (exitCode == 0 && reference != juce::File() && ! cancelledByUser)
    {
        auto& clone = processor.voiceCloneBridge;
        const JobWatch watch { [&]
                               { return clone.isBusy(); },
                               [&]
                               { return clone.getProgress(); },
                               [&]
                               { return clone.getStatusText(); },
                               [&]
                               { processor.cancelVoiceClone(); } };

        // The reference's identity is taken before the test starts so that recordFinishedTest can
        // compare it once the test finishes.
        const auto referenceAtStart = FileIdentity::of (reference, true);
        // Automatic octave records 0 semitones; otherwise the octave becomes semitones, so
        // --octave -1 gives -12.
        const VoiceCloneGate::Register testRegister { automaticOctave, automaticOctave ? 0 : octave * 12 };
        if (! processor.startVoiceCloneTest (reference, english, automaticOctave, octave * 12, error))
        {
            fail ("voiceCloneTest", error);
        }
        else
        {
            follow (watch);
            // Any end state other than testComplete counts as a failure, including one reached
            // through a cancel.
            if (clone.getState() != VoiceCloneBridge::testComplete)
            {
                fail ("voiceCloneTest", clone.getStatusText());
            }
            else
            {
                const auto testFile = clone.getResultFiles()[VoiceCloneBridge::testOutputEntry];
                lines.add ("Voice Clone test: " + testFile.getFullPathName() + " | shift " + juce::String (clone.getAppliedSemitoneShift()) + " semitones");

                // The full render waits for the user: the test must be heard
                // and approved first, which `harlune clone --full --approve`
                // does on this job once the test is recorded here.
                const auto jobFolder = processor.engineBridge.getResultFiles()[2];
                // Records the finished test in the job folder. A false result leads to the
                // "reference changed" message below, and no follow-up command is offered.
                const auto recorded = VoiceCloneGate::recordFinishedTest (jobFolder, referenceAtStart, testRegister, clone);
                if (args.hasFlag ("--full") && ! cancelledByUser)
                {
                    // A path holding a space, a quote, $, a backtick or a backslash is wrapped in
                    // single quotes, so the printed command can be pasted into a shell.
                    const auto quoted = [] (const juce::File& f)
                    {
                        const auto path = f.getFullPathName();
                        return path.containsAnyOf (" \"'$`\\") ? path.quoted ('\'') : path;
                    };
                    // The shift comes from a TestRecord built from this test's register and
                    // applied shift. When nothing was recorded, the command carries the bridge's
                    // shiftNotResolved value.
                    const auto shift = recorded ? VoiceCloneGate::TestRecord { {}, {}, testRegister, clone.getAppliedSemitoneShift() }.resolvedShift()
                                                : VoiceCloneBridge::shiftNotResolved;
                    const auto next = "harlune clone --job " + quoted (jobFolder) + " --reference " + quoted (reference)
                                      + " --full --semitones " + juce::String (shift) + " --consent --approve";
                    const auto message = recorded ? "listen to the 12-second test " + testFile.getFullPathName()
                                                        + ", then render the full song with: " + next
                                                  : juce::String ("the voice reference changed while the test rendered; run the test again");
                    std::fprintf (stderr, "harlune run: %s\n", message.toRawUTF8());
                    lines.add ("Voice Clone full song: waiting for your approval of the 12-second test");
                    summary->setProperty ("awaitingApproval", true);
                    if (recorded)
                        summary->setProperty ("nextCommand", next);
                    // This turns a successful run's exit code into 3 below.
                    awaitingApproval = true;
                }
            }
        }

        // Exported even after a failed or cancelled test; entries the bridge lacks come out as
        // empty strings.
        summary->setProperty ("voiceClone",
                              filesToVar ({ "targetVoice", "testOutput", "testRawSeedVc", "testSourceExcerpt", "testManifest", "fullOutput", "fullAlignedPerformance", "fullManifest", "log" },
                                          clone.getResultFiles()));
        summary->setProperty ("appliedSemitoneShift", clone.getAppliedSemitoneShift());
        summary->setProperty ("deviceName", clone.getDeviceName());
    }

    // A failure keeps 1, a cancel turns 0 into 1, and a wait for approval turns 0 into 3. A failed
    // stage caused by a cancel is reported as "cancelled".
    if (cancelledByUser && exitCode == 0)
        exitCode = 1;
    if (awaitingApproval && exitCode == 0)
        exitCode = 3;
    summary->setProperty ("ok", exitCode == 0);
    summary->setProperty ("state", exitCode == 0 ? "complete" : exitCode == 3 ? "awaitingApproval"
                                                                              : (cancelledByUser ? "cancelled" : "failed"));

    // In JSON mode only the summary is printed and the readable lines are dropped; errors were
    // already written to stderr.
    if (wantJson)
        std::printf ("%s\n", JsonText::fromVar (summaryVar).toRawUTF8());
    else
        for (const auto& line : lines)
            std::printf ("%s\n", line.toRawUTF8());
    // Flushed so everything printed reaches stdout before the exit code is returned.
    std::fflush (stdout);
    return exitCode;
}
} // namespace hrl
