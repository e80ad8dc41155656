#pragma once

#include <functional>
#include <map>

#include <juce_core/juce_core.h>

namespace hrl
{
/** A value read from the registry (Windows) or a stand-in for it. */
struct RegistryValue
{
    /** True when the key and the value exist and the value is of string
            or expandable-string type. */
    bool found = false;

    /** True for an expandable string (REG_EXPAND_SZ). */
    bool isExpandable = false;

    /** The value's text as stored, without its terminator. */
    juce::String text;
};

/** The outcome of expanding environment references in a text. */
struct ExpansionResult
{
    /** False when the expansion itself failed. */
    bool ok = false;

    /** The expanded text (meaningful when ok is true and the length fits). */
    juce::String text;

    /** The length of the expanded text including its terminator, as the
            Windows call reports it: larger than the buffer when the result
            did not fit, 0 on failure. */
    int lengthIncludingTerminator = 0;
};

/** The process environment as the engine search and the job workspace see
        it: environment variables, the registry and environment-string
        expansion.

        It is a plain value holding three functions, so the product uses
        systemDefault() while tests build fakes that never touch the real
        environment. Copies are cheap. The functions of systemDefault() may be
        called from any thread; a fake is as thread-safe as the functions put
        into it.
    */
class SystemEnvironment
{
public:
    /** Returns the raw value of an environment variable, or an empty text
            when it is not set. */
    using EnvironmentReader = std::function<juce::String (const juce::String& name)>;

    /** Reads a value under HKEY_LOCAL_MACHINE in the 64-bit (view64 true)
            or 32-bit registry view. */
    using RegistryReader = std::function<RegistryValue (bool view64, const juce::String& keyPath, const juce::String& valueName)>;

    /** Expands environment references (%NAME%) in a text. */
    using Expander = std::function<ExpansionResult (const juce::String& text)>;

    /** The registry read buffer in bytes, and the expansion buffer in
            characters (terminator included). */
    static constexpr int registryBufferBytes = 65536;
    static constexpr int expansionBufferChars = 32768;

    EnvironmentReader getEnv;
    RegistryReader readRegistry;
    Expander expand;

    /** An environment with nothing set, no registry, and an expansion that
            returns the text unchanged. Any thread. */
    SystemEnvironment();

    /** The real environment of this process: juce::SystemStats for the
            variables, the registry and ExpandEnvironmentStringsW on Windows.
            Elsewhere there is no registry (every read is "missing") and
            expansion replaces %NAME% references from the environment.
            Any thread. */
    static SystemEnvironment systemDefault();

    /** A fake environment for tests: the given variables, no registry, and
            %NAME% expansion from those variables. Any thread. */
    static SystemEnvironment withVariables (const std::map<juce::String, juce::String>& variables);

    /** The variable's value trimmed of white space; empty when unset or
            blank, which callers treat alike. Any thread (see class note). */
    juce::String getTrimmedVariable (const juce::String& name) const;

    /** Expands %NAME% references the way Windows does: a name that is not
            set, or a lone '%', stays as written. Pure; any thread. */
    static ExpansionResult expandPercentReferences (const juce::String& text, const EnvironmentReader& reader);
};
} // namespace hrl
