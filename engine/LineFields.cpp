#include "engine/LineFields.h"

#include <limits>

namespace hrl
{
juce::StringArray LineFields::split (const juce::String& line, juce::juce_wchar separator)
{
    // One pass over the UTF-8 text: searching from an index would walk the
    // text from its start for every field.
    juce::StringArray fields;
    auto fieldStart = line.getCharPointer();

    for (auto p = fieldStart;;)
    {
        const auto c = *p;
        if (c == 0 || c == separator)
        {
            fields.add (juce::String (fieldStart, p));
            if (c == 0)
                return fields;

            ++p;
            fieldStart = p;
        }
        else
        {
            ++p;
        }
    }
}

int LineFields::leadingInteger (const juce::String& text) noexcept
{
    auto p = text.getCharPointer();

    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');

    // Any value past the int range saturates, so the sum stops growing there.
    constexpr auto limit = (juce::int64) std::numeric_limits<int>::max() + 1;
    juce::int64 value = 0;
    while (*p >= '0' && *p <= '9')
        value = juce::jmin (limit, value * 10 + (juce::int64) (p.getAndAdvance() - '0'));

    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                               (juce::int64) std::numeric_limits<int>::max(),
                               negative ? -value : value);
}
} // namespace hrl
