/*
 * Parses all arguments in one pass in the constructor, stopping at the first bad one with error
 * set, so isValid is false and the collected values may be partial. The numeric getters check the
 * stored text themselves and report through their own error text.
 */
#include "cli/CommandLineArgs.h"

namespace hrl
{
CommandLineArgs::CommandLineArgs (const juce::StringArray& args,
                                  const juce::StringArray& valueOptions,
                                  const juce::StringArray& flagOptions)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Any argument not starting with "--", including a single-dash one, is positional; a value
        // taken by a preceding option is skipped by the ++i below and never lands here.
        if (! arg.startsWith ("--"))
        {
            positional.add (arg);
            continue;
        }

        // Only the part before the first "=" is the name: "--out=a=b" gives name "--out" and value
        // "a=b".
        auto name = arg.upToFirstOccurrenceOf ("=", false, false);
        const auto hasInlineValue = arg.containsChar ('=');

        if (valueOptions.contains (name))
        {
            // A repeated value option keeps its last value, since set overwrites; a repeated flag
            // is stored once.
            if (hasInlineValue)
                values.set (name, arg.fromFirstOccurrenceOf ("=", false, false));
            else if (i + 1 < args.size())
                values.set (name, args[++i]);
            else
            {
                error = "Option " + name + " needs a value.";
                return;
            }
        }
        else if (flagOptions.contains (name) && ! hasInlineValue)
        {
            flags.addIfNotAlreadyThere (name);
        }
        else
        {
            error = "Unknown option: " + arg;
            return;
        }
    }
}

juce::String CommandLineArgs::getValue (const juce::String& name, const juce::String& fallback) const
{
    return values.containsKey (name) ? values[name] : fallback;
}

bool CommandLineArgs::getDouble (const juce::String& name, double& target, juce::String& errorText) const
{
    if (! hasValue (name))
        return true;

    const auto text = values[name].trim();
    // Only the characters are checked, after trimming spaces, so forms such as "1.5e3" or "+2" are
    // accepted.
    if (text.isEmpty() || ! text.containsOnly ("0123456789+-.eE"))
    {
        errorText = "Option " + name + " needs a number, got: " + values[name];
        return false;
    }
    target = text.getDoubleValue();
    return true;
}

bool CommandLineArgs::getInt (const juce::String& name, int& target, juce::String& errorText) const
{
    if (! hasValue (name))
        return true;

    const auto text = values[name].trim();
    const auto digits = text.trimCharactersAtStart ("+-");
    // Example: "--5" trims to digits "5", but two sign characters were removed, so it is refused;
    // "-5" removes one and passes. A sign after the digits stays in digits and fails the digit
    // check.
    if (digits.isEmpty() || ! digits.containsOnly ("0123456789") || text.length() - digits.length() > 1)
    {
        errorText = "Option " + name + " needs a whole number, got: " + values[name];
        return false;
    }
    target = text.getIntValue();
    return true;
}
} // namespace hrl
