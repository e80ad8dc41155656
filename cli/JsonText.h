#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace hrl
{
/** Strict JSON text for the tool's --json output. The framework's writer
        emits "\a" for a bell character, which strict parsers reject; here every
        control character becomes \u00XX and non-ASCII text stays UTF-8.
        Any thread. */
class JsonText
{
public:
    /** One JSON string literal, quotes included. */
    static juce::String quote (const juce::String& text);

    /** Any value (objects, arrays, texts, numbers, booleans) on one line;
            a number that is not finite becomes null. */
    static juce::String fromVar (const juce::var& value);

    /** A flat object on one line from names and already-encoded values. */
    static juce::String object (const std::vector<std::pair<juce::String, juce::String>>& members);
};
} // namespace hrl
