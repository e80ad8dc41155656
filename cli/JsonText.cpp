#include "cli/JsonText.h"

namespace hrl
{
juce::String JsonText::quote (const juce::String& text)
{
    juce::String out ("\"");
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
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
} // namespace hrl
