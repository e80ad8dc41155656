/*
 * Builds strict JSON text by hand: quote escapes one string, object joins member values that are
 * already encoded into a flat object, and fromVar walks a juce::var recursively and uses quote for
 * every name and text. All output stays on one line.
 */
#include "cli/JsonText.h"

#include <cmath>
#include <cstdio>

namespace hrl
{
juce::String JsonText::quote (const juce::String& text)
{
    juce::String out ("\"");
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // Quote and backslash get a backslash; newline, carriage return and tab use their short
        // escapes.
        if (c == '"' || c == '\\')
            out << "\\" << juce::String::charToString (c);
        else if (c == '\n')
            out << "\\n";
        else if (c == '\r')
            out << "\\r";
        else if (c == '\t')
            out << "\\t";
        else if (c < 0x20 || c == 0x7f)
            out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
        else
            out << juce::String::charToString (c);
    }
    return out + "\"";
}

juce::String JsonText::object (const std::vector<std::pair<juce::String, juce::String>>& members)
{
    juce::StringArray parts;
    for (const auto& m : members)
        parts.add (quote (m.first) + ": " + m.second);
    return "{" + parts.joinIntoString (", ") + "}";
}

juce::String JsonText::fromVar (const juce::var& value)
{
    if (auto* object = value.getDynamicObject())
    {
        juce::StringArray parts;
        for (const auto& property : object->getProperties())
            parts.add (quote (property.name.toString()) + ": " + fromVar (property.value));
        return "{" + parts.joinIntoString (", ") + "}";
    }

    if (const auto* array = value.getArray())
    {
        juce::StringArray parts;
        for (const auto& element : *array)
            parts.add (fromVar (element));
        return "[" + parts.joinIntoString (", ") + "]";
    }

    if (value.isBool())
        return (bool) value ? "true" : "false";

    if (value.isInt() || value.isInt64())
        return juce::String ((juce::int64) value);

    if (value.isDouble())
    {
        // JSON has no NaN or infinity.
        const auto d = (double) value;
        if (! std::isfinite (d))
            return "null";
        char text[32];
        // %.15g keeps up to 15 significant digits, so 0.1 prints as 0.1 and 2.0 prints as 2.
        std::snprintf (text, sizeof (text), "%.15g", d);
        return text;
    }

    if (value.isString())
        return quote (value.toString());

    // Any other kind of var, such as void, becomes null.
    return "null";
}
} // namespace hrl
