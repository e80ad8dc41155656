/*
 * Fuzzes the line parsers of the three engine bridges and the shared field helper. Every target
 * decodes the input with collectLines or decodeText as the bridges would, then checks ranges and
 * consistency of what the parsers return. fuzzLineFields compares leadingInteger with a local
 * reference. fuzzVoiceCloneLines takes its context and exit code from the first byte and checks
 * that line-by-line failure tracking matches a reading of the whole log.
 */
#include "fuzz/FuzzTargets.h"

#include "engine/EngineBridge.h"
#include "engine/LineFields.h"
#include "engine/MidiExtractionBridge.h"
#include "engine/VoiceCloneLineProtocol.h"

#include <climits>
#include <cmath>

namespace hrl::fuzz
{
namespace
{
    // atoi on the ASCII prefix, saturated: the reference the helper must match.
    int referenceLeadingInteger (const juce::String& text)
    {
        // Reading at the end of a juce::String gives 0, which is neither space, sign nor digit, so
        // every loop below stops there.
        int i = 0;
        const auto isSpace = [] (juce::juce_wchar c)
        { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };

        while (isSpace (text[i]))
            ++i;

        bool negative = false;
        if (text[i] == '-' || text[i] == '+')
            negative = text[i++] == '-';

        long double value = 0;
        while (text[i] >= '0' && text[i] <= '9')
            value = std::fmin (value * 10 + (text[i++] - '0'), 1.0e12L);

        value = negative ? -value : value;
        return (int) std::fmax ((long double) INT_MIN, std::fmin ((long double) INT_MAX, value));
    }
} // namespace

void fuzzLineFields (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;

    // The first byte picks one of four separators, including U+FFFD, the replacement character.
    const juce::juce_wchar separators[] = { '|', ':', ',', 0xfffd };
    const auto separator = separators[data[0] % 4];
    const auto text = decodeText (data + 1, size - 1);

    const auto fields = LineFields::split (text, separator);
    expect (fields.size() >= 1, "split gives at least one field");
    // The join round trip means empty fields are kept. "a||b" split on '|' must give "a", "", "b".
    expect (fields.joinIntoString (juce::String::charToString (separator)) == text, "fields join back to the line");
    for (const auto& f : fields)
        expect (! f.containsChar (separator), "no field holds the separator");

    expect (LineFields::leadingInteger (text) == referenceLeadingInteger (text), "leadingInteger reads like atoi");
}

void fuzzEngineLines (const std::uint8_t* data, std::size_t size)
{
    for (const auto& line : collectLines (data, size))
    {
        float fraction = -1.0f;
        juce::String message;
        if (EngineBridge::parseProgressLine (line, fraction, message))
        {
            expect (fraction >= 0.0f && fraction <= 1.0f, "progress stays within 0..1");
            expect (message.isNotEmpty(), "a progress line always has a message");
        }
    }

    const auto output = decodeText (data, size);
    // Exit codes from -150 to 149 come from the size. 10 bytes give -140.
    const auto failure = EngineBridge::buildFailureText ((int) (size % 300) - 150, output);
    expect (failure.isNotEmpty(), "a failure always has a text");
}

void fuzzMidiLines (const std::uint8_t* data, std::size_t size)
{
    for (const auto& line : collectLines (data, size))
    {
        const auto reading = MidiExtractionBridge::readLine (line);
        expect (reading.heartbeatSeconds >= -1, "heartbeat seconds are -1 or more");
        expect (reading.percent < 0 || reading.heartbeatSeconds == -1, "a line is progress or heartbeat, not both");
    }

    const auto log = decodeText (data, size);
    const auto failure = MidiExtractionBridge::buildFailureText (log, "Stage", (int) size);
    // "Stage failed (exit N): " + at most 280 characters and "...".
    expect (failure.length() <= 320, "the quoted line is cut");
}

void fuzzVoiceCloneLines (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;

    VoiceCloneLineProtocol::Context context;
    // Bit 0 and bit 1 set the two language flags. The upper six bits, 0 to 63, divided by 63, give
    // a progress from 0 to 1. Byte 0xFF gives both flags and progress 1.0.
    context.interfaceEnglish = (data[0] & 1) != 0;
    context.jobEnglish = (data[0] & 2) != 0;
    context.currentProgress = (float) (data[0] >> 2) / 63.0f;

    VoiceCloneLineProtocol tracker;
    const auto lines = collectLines (data + 1, size - 1);

    for (const auto& line : lines)
    {
        const auto outcome = VoiceCloneLineProtocol::interpretLine (line, context);
        expect (outcome.progress >= 0.0f && outcome.progress <= 1.0f, "progress stays within 0..1");
        if (outcome.action != VoiceCloneLineProtocol::Action::none)
            expect (outcome.statusText.isNotEmpty(), "a status change has a text");
        if (outcome.hasOctaveSelection)
            expect (outcome.appliedSemitoneShift >= -36 && outcome.appliedSemitoneShift <= 36, "the applied shift is limited");
        // The tracker sees every line, in order. These are the same lines that are joined for the
        // whole-log text below.
        tracker.noteOutputLine (line);
    }

    // The streaming failure tracking must agree with reading the whole log.
    const auto exitCode = (int) data[0] - 128;
    expect (tracker.failureText (exitCode) == VoiceCloneLineProtocol::buildFailureText (lines.joinIntoString ("\n"), exitCode),
            "streamed and whole-log failure texts agree");
}
} // namespace hrl::fuzz
