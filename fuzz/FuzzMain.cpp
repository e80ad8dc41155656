/*
 * Holds libFuzzer's entry points and the helpers the targets share. LLVMFuzzerInitialize reads
 * --target=NAME once and stores the matching function; LLVMFuzzerTestOneInput then passes every
 * input to it. collectLines and decodeText turn bytes into text through the engine output
 * collector, and expect turns a broken property into a crash.
 */
#include "fuzz/FuzzTargets.h"

#include "engine/EngineOutputCollector.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hrl::fuzz
{
namespace
{
    // The names that --target= is matched against. The usage text lists them in this order.
    const Target targets[] = {
        { "line_fields", fuzzLineFields },
        { "engine_lines", fuzzEngineLines },
        { "midi_lines", fuzzMidiLines },
        { "voice_clone_lines", fuzzVoiceCloneLines },
        { "engine_manifest", fuzzEngineManifest },
        { "update_manifest", fuzzUpdateManifest },
        { "version_compare", fuzzVersionCompare },
        { "stem_timeline", fuzzStemTimeline },
        { "source_file", fuzzSourceFile },
    };

    // Set only by LLVMFuzzerInitialize. LLVMFuzzerTestOneInput calls it unchecked, which relies on
    // initialization exiting whenever no target matched.
    TargetFunction chosen = nullptr;
} // namespace

void expect (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "harlune_fuzz: expectation failed: %s\n", what);
        // abort rather than exit, so libFuzzer treats the run as a crash and saves the input.
        std::abort();
    }
}

juce::StringArray collectLines (const std::uint8_t* data, std::size_t size)
{
    EngineOutputCollector collector;
    juce::StringArray lines;

    // Two reads, so that a character or a line split between reads is covered.
    const auto half = size / 2;
    collector.addOutput (data, half);
    collector.takeCompleteLines (lines);
    collector.addOutput (data + half, size - half);
    collector.takeCompleteLines (lines);
    // Called after both reads, so lines the collector still holds at the end of input are added as
    // well.
    collector.finishOutput (lines);
    return lines;
}

juce::String decodeText (const std::uint8_t* data, std::size_t size)
{
    return collectLines (data, size).joinIntoString ("\n");
}
} // namespace hrl::fuzz

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    const char* name = nullptr;
    // When --target= appears more than once, the last one wins.
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp ((*argv)[i], "--target=", 9) == 0)
            name = (*argv)[i] + 9;

    // A missing option leaves name null, so nothing matches and the usage text follows.
    for (const auto& t : hrl::fuzz::targets)
        if (name != nullptr && std::strcmp (name, t.name) == 0)
            hrl::fuzz::chosen = t.run;

    if (hrl::fuzz::chosen == nullptr)
    {
        std::fprintf (stderr, "usage: harlune_fuzz --target=NAME [libFuzzer options] [CORPUS...]\ntargets:");
        for (const auto& t : hrl::fuzz::targets)
            std::fprintf (stderr, " %s", t.name);
        std::fprintf (stderr, "\n");
        std::exit (2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    hrl::fuzz::chosen (data, size);
    return 0;
}
