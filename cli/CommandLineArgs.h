#pragma once

#include <juce_core/juce_core.h>

namespace hrl
{
/** Parses a sub-command's arguments: positional values, options that take
        a value ("--out FILE" or "--out=FILE") and plain flags. Anything that
        starts with "--" and was not declared is an error. Main thread of the
        command-line tool only.
    */
class CommandLineArgs
{
public:
    /** Declares the options that take a value and the plain flags, then
            parses. On a bad argument isValid() is false and getError() says why. */
    CommandLineArgs (const juce::StringArray& args,
                     const juce::StringArray& valueOptions,
                     const juce::StringArray& flagOptions);

    bool isValid() const noexcept { return error.isEmpty(); }
    const juce::String& getError() const noexcept { return error; }

    const juce::StringArray& getPositional() const noexcept { return positional; }
    bool hasFlag (const juce::String& name) const { return flags.contains (name); }
    bool hasValue (const juce::String& name) const { return values.containsKey (name); }
    juce::String getValue (const juce::String& name, const juce::String& fallback = {}) const;

    /** Reads a numeric option; false (with an error text) when the value is
            not a number. Absent options leave the target unchanged. */
    bool getDouble (const juce::String& name, double& target, juce::String& errorText) const;
    bool getInt (const juce::String& name, int& target, juce::String& errorText) const;

private:
    juce::StringArray positional, flags;
    juce::StringPairArray values;
    juce::String error;
};
} // namespace hrl
