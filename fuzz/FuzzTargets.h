#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace hrl::fuzz
{
using TargetFunction = void (*) (const std::uint8_t* data, std::size_t size);

struct Target
{
    const char* name;
    TargetFunction run;
};

/** Stops the run with a message when an expectation on the code under test
    does not hold; libFuzzer then keeps the input as a crash. */
void expect (bool condition, const char* what);

/** Engine output as the bridges receive it: the bytes go through the shared
    output collector (UTF-8 decoding, line cutting) and come back as lines. */
juce::StringArray collectLines (const std::uint8_t* data, std::size_t size);

/** The same lines joined with "\n": arbitrary bytes as a valid text. */
juce::String decodeText (const std::uint8_t* data, std::size_t size);

// Line handlers of the three bridges and the shared field helper.
void fuzzLineFields (const std::uint8_t* data, std::size_t size);
void fuzzEngineLines (const std::uint8_t* data, std::size_t size);
void fuzzMidiLines (const std::uint8_t* data, std::size_t size);
void fuzzVoiceCloneLines (const std::uint8_t* data, std::size_t size);

// Readers of files and network answers.
void fuzzEngineManifest (const std::uint8_t* data, std::size_t size);
void fuzzUpdateManifest (const std::uint8_t* data, std::size_t size);
void fuzzVersionCompare (const std::uint8_t* data, std::size_t size);
void fuzzStemTimeline (const std::uint8_t* data, std::size_t size);
void fuzzSourceFile (const std::uint8_t* data, std::size_t size);
} // namespace hrl::fuzz
