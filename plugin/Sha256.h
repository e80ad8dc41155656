#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace hrl
{
/** SHA-256 of a byte stream (FIPS 180-4), for telling whether a file's
        content is still the content that was checked earlier. Plain C++ so that
        no extra framework module is needed. Any thread; one instance per use.
    */
class Sha256
{
public:
    /** Any thread. */
    Sha256();

    /** Any thread. Adds bytes to the message. */
    void update (const void* data, size_t numBytes);

    /** Any thread. Ends the message; the hash as 64 lowercase hex digits.
            The instance is spent afterwards. */
    juce::String finishHex();

    /** Any thread. The hash of a whole file, read in blocks; false (and an
            empty hex) when the file cannot be read to its end. */
    static bool ofFile (const juce::File& file, juce::String& hex);

private:
    void processBlock (const std::uint8_t* block);

    std::array<std::uint32_t, 8> state {};
    std::array<std::uint8_t, 64> buffer {};
    size_t buffered = 0;
    std::uint64_t totalBytes = 0;
};
} // namespace hrl
