#pragma once

#include <juce_core/juce_core.h>

namespace hrl
{
/** The two ways the engine bridges read their output lines: a line cut into
        fields at a separator, and an integer read from the start of a field.
        Each bridge keeps its own tags, texts and rules on top of these.

        Pure functions of their arguments; any thread may call them. They
        accept every text (engine output is untrusted) and run in time
        proportional to its length.
    */
class LineFields
{
public:
    /** Any thread. Cuts line at every separator. Empty fields are kept, there
            is no quoting, and a line without the separator is one field. */
    static juce::StringArray split (const juce::String& line, juce::juce_wchar separator);

    /** Any thread. The integer at the start of text, read the way the C
            library's atoi reads it: optional white space (blank, tab, line
            feed, carriage return, vertical tab, form feed), an optional sign,
            then decimal digits up to the first other character; 0 when there
            are none. Saturates at the int range instead of overflowing. */
    static int leadingInteger (const juce::String& text) noexcept;
};
} // namespace hrl
