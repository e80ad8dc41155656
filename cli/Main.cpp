/*
 * Entry point of the command-line tool. It converts the arguments to UTF-8 strings and answers
 * help and version itself. Otherwise it looks up the first word in a fixed table of commands and
 * passes the remaining arguments to that command's run function, whose result becomes the exit
 * code. The JUCE GUI runtime is started only once a known command is found, so help, version and
 * unknown commands never start it.
 */
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "cli/BpmCommand.h"
#include "cli/CloneCommand.h"
#include "cli/EngineCommand.h"
#include "cli/ExtractCommand.h"
#include "cli/JobsCommand.h"
#include "cli/MidiCommand.h"
#include "cli/MonitorCommand.h"
#include "cli/PreviewCommand.h"
#include "cli/RunCommand.h"
#include "cli/ScreenshotCommand.h"
#include "cli/UpdateCheckCommand.h"
#include "cli/WaveformCommand.h"

#include <cstdio>

namespace
{
// One table row: name is compared exactly with the first argument, and summary follows it in the
// usage text.
struct Command
{
    const char* name;
    int (*run) (const juce::StringArray&);
    const char* summary;
};

// The order here is the order in which usage lists the commands.
const Command commands[] = {
    { "preview", hrl::PreviewCommand::run, "VOCALS.wav INSTRUMENTAL.wav --out MIX.wav [options]  bounce the preview offline" },
    { "engine", hrl::EngineCommand::run, "[--json]  describe the engine installation" },
    { "extract", hrl::ExtractCommand::run, "SONG [--midi] [--fresh] [--json]  separate vocals and instrumental (reuses a finished job of the same audio unless --fresh)" },
    { "bpm", hrl::BpmCommand::run, "SONG [--json] [--timeout SECONDS]  estimate the tempo (gives up after 120 s by default)" },
    { "waveform", hrl::WaveformCommand::run, "SONG [--json] [--timeout SECONDS] [--png OUT.png [--width W --height H] [--progress P]]  analyse and draw the waveform (gives up after 300 s by default)" },
    { "midi", hrl::MidiCommand::run, "SONG --job JOB_FOLDER [--json]  extract MIDI from a vocal job" },
    { "clone", hrl::CloneCommand::run, "--job JOB_FOLDER --reference VOICE.wav (--test [--auto-octave] | --full --consent [--approve]) [--semitones N] [--lang en|de] [--json]" },
    { "run", hrl::RunCommand::run, "SONG [--midi] [--reference VOICE.wav [--octave auto|-3..3] [--full --consent]] [--lang en|de] [--fresh] [--json]  the whole workflow" },
    { "jobs", hrl::JobsCommand::run, "[--json] | --remove ID  list the job folders (size, age, kept and why) or delete one" },
    { "update-check", hrl::UpdateCheckCommand::run, "[--json]  ask the update server" },
    { "monitor", hrl::MonitorCommand::run, "[--seconds N]  print CPU, memory and GPU load" },
    { "screenshot", hrl::ScreenshotCommand::run, "OUT.png [--lang en|de] [--size WxH] [--scale S] [--ui-scale 75|100|125|150]  render the editor into a PNG" },
};

void printUsage()
{
    std::fprintf (stderr, "usage: harlune --version | harlune COMMAND [ARGS]\n");
    for (const auto& c : commands)
        std::fprintf (stderr, "  harlune %s %s\n", c.name, c.summary);
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    // argv[0], the program path, is skipped.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h")
    {
        printUsage();
        // No arguments at all is a usage error (2); an explicit --help or -h succeeds (0).
        return args.isEmpty() ? 2 : 0;
    }

    if (args[0] == "--version")
    {
        std::printf ("Harlune 0.9.16\n");
        return 0;
    }

    // Names are compared case-sensitively, and the first matching row wins.
    for (const auto& c : commands)
    {
        if (args[0] == c.name)
        {
            // The workers publish through the message loop's world (timers,
            // async calls), so the tool runs them with a live message manager.
            juce::ScopedJuceInitialiser_GUI juce;
            // The command name is removed so each run function sees only its own arguments.
            args.remove (0);
            return c.run (args);
        }
    }

    // An unknown word exits with 2 after the usage text.
    std::fprintf (stderr, "harlune: unknown command: %s\n", args[0].toRawUTF8());
    printUsage();
    return 2;
}
