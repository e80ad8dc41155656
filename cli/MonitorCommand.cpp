/*
 * Implements the monitor command: it reads an optional --seconds count (default 5), creates a
 * SystemActivityMonitor and, once per second, runs the message loop and prints the monitor's
 * latest snapshot as one line of CPU, RAM and GPU figures.
 */
#include "cli/MonitorCommand.h"

#include "cli/CommandLineArgs.h"
#include "services/SystemActivityMonitor.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace hrl
{
namespace
{
    juce::String formatSnapshot (const ActivitySnapshot& s)
    {
        juce::String line;
        // A negative figure means the value was not measured; RAM is judged by its total.
        line << "CPU " << (s.cpuPercent >= 0 ? juce::String (s.cpuPercent, 1) + " %" : juce::String ("not measured"));
        line << " | RAM " << (s.ramTotalGb >= 0 ? juce::String (s.ramUsedGb, 1) + " / " + juce::String (s.ramTotalGb, 1) + " GB" : juce::String ("not measured"));
        line << " | GPU ";
        // The GPU part is decided by gpuPercent alone and then also shows VRAM and the device
        // name.
        if (s.gpuPercent >= 0)
            line << juce::String (s.gpuPercent, 0) << " %, VRAM " << juce::String (s.vramUsedGb, 1) << " / "
                 << juce::String (s.vramTotalGb, 1) << " GB (" << s.gpuName << ")";
        else
            line << "not measured";
        return line;
    }
} // namespace

int MonitorCommand::run (const juce::StringArray& args)
{
    const CommandLineArgs parsed (args, { "--seconds" }, {});
    int seconds = 5;
    juce::String error;
    // A stray positional or a count below 1 is refused as well as a parse failure.
    if (! parsed.isValid() || ! parsed.getPositional().isEmpty() || ! parsed.getInt ("--seconds", seconds, error) || seconds < 1)
    {
        // The message follows the first failing check: the parse error, then getInt's own text,
        // then the range message.
        const auto why = ! parsed.isValid() ? parsed.getError()
                                            : (error.isNotEmpty() ? error : juce::String ("--seconds needs a whole number of at least 1"));
        std::fprintf (stderr, "harlune monitor: %s\nusage: harlune monitor [--seconds N]\n", why.toRawUTF8());
        return 2;
    }

    SystemActivityMonitor monitor;

    // One line per second, each the latest published snapshot.
    for (int i = 1; i <= seconds; ++i)
    {
        // The message loop runs for one second instead of the thread sleeping, so work the monitor
        // does on the message thread can run between lines.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
        std::printf ("%3ds  %s\n", i, formatSnapshot (monitor.getSnapshot()).toRawUTF8());
        // Each line is flushed so output arrives live through a pipe.
        std::fflush (stdout);
    }
    return 0;
}
} // namespace hrl
