/*
 * Builds SystemEnvironment values whose three functions read variables, read the registry and
 * expand %NAME% references. The default constructor gives an inert environment; systemDefault and
 * withVariables start from it and replace only the functions they need. Outside Windows the
 * registry read keeps the one that finds nothing, and expansion runs expandPercentReferences over
 * a copy of the variable reader.
 */
#include "platform/SystemEnvironment.h"

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace hrl
{
namespace
{
#if JUCE_WINDOWS
    RegistryValue readRegistryFromSystem (bool view64, const juce::String& keyPath, const juce::String& valueName)
    {
        RegistryValue result;
        HKEY key = nullptr;
        // The WOW64 flag picks the 64-bit or the 32-bit view whatever this process's own bitness.
        const REGSAM access = KEY_READ | (view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY);

        if (RegOpenKeyExW (HKEY_LOCAL_MACHINE, keyPath.toWideCharPointer(), 0, access, &key) != ERROR_SUCCESS)
            return result;

        // One extra wide character beyond the read size guarantees a
        // terminator even when the stored string lacks one.
        juce::HeapBlock<char> buffer ((size_t) SystemEnvironment::registryBufferBytes + sizeof (wchar_t), true);
        DWORD type = 0;
        // size goes in as the buffer's capacity and comes back as the number of bytes actually
        // stored.
        DWORD size = (DWORD) SystemEnvironment::registryBufferBytes;
        const auto status = RegQueryValueExW (key, valueName.toWideCharPointer(), nullptr, &type, reinterpret_cast<LPBYTE> (buffer.get()), &size);
        RegCloseKey (key);

        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
            return result;

        const auto* chars = reinterpret_cast<const wchar_t*> (buffer.get());
        const auto maxChars = (size_t) size / sizeof (wchar_t);
        size_t length = 0;

        // Stops at the first terminator or at the stored size, so a value stored without a
        // terminator, or with trailing ones, still yields only its text.
        while (length < maxChars && chars[length] != 0)
            ++length;

        result.found = true;
        result.isExpandable = (type == REG_EXPAND_SZ);
        result.text = juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (chars)), length);
        return result;
    }

    ExpansionResult expandFromSystem (const juce::String& text)
    {
        ExpansionResult result;
        juce::HeapBlock<wchar_t> buffer ((size_t) SystemEnvironment::expansionBufferChars, true);
        const auto length = ExpandEnvironmentStringsW (text.toWideCharPointer(), buffer.get(), (DWORD) SystemEnvironment::expansionBufferChars);

        result.ok = (length != 0);
        // The reported length counts the terminator and, when the buffer is too small, is the size
        // needed; it is clamped so it fits an int.
        result.lengthIncludingTerminator = (int) juce::jmin ((DWORD) 0x7fffffff, length);

        // A result needing 40000 characters exceeds the 32768-character buffer: ok stays true but
        // text stays empty, and the caller sees 40000 as the length.
        if (result.ok && length <= (DWORD) SystemEnvironment::expansionBufferChars)
            result.text = juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (buffer.get())));

        return result;
    }
#endif

    RegistryValue noRegistry (bool, const juce::String&, const juce::String&)
    {
        return {};
    }
} // namespace

SystemEnvironment::SystemEnvironment()
    : getEnv ([] (const juce::String&)
              { return juce::String(); }),
      readRegistry (noRegistry),
      expand ([] (const juce::String& text)
              {
              ExpansionResult result;
              result.ok = true;
              result.text = text;
              result.lengthIncludingTerminator = text.length() + 1;
              return result; })
{
}

SystemEnvironment SystemEnvironment::systemDefault()
{
    SystemEnvironment environment;
    environment.getEnv = [] (const juce::String& name)
    { return juce::SystemStats::getEnvironmentVariable (name, {}); };

#if JUCE_WINDOWS
    environment.readRegistry = readRegistryFromSystem;
    environment.expand = expandFromSystem;
#else
    // No registry here; expansion still understands %NAME% so that values
    // written for Windows behave the same way.
    const auto reader = environment.getEnv;
    // reader is a copy of getEnv, so assigning environment.getEnv later does not change what this
    // expansion reads.
    environment.expand = [reader] (const juce::String& text)
    { return expandPercentReferences (text, reader); };
#endif
    return environment;
}

SystemEnvironment SystemEnvironment::withVariables (const std::map<juce::String, juce::String>& variables)
{
    SystemEnvironment environment;
    // The map is captured by value, so the fake stays valid after the caller's map is gone.
    environment.getEnv = [variables] (const juce::String& name)
    {
        const auto found = variables.find (name);
        return found != variables.end() ? found->second : juce::String();
    };
    const auto reader = environment.getEnv;
    environment.expand = [reader] (const juce::String& text)
    { return expandPercentReferences (text, reader); };
    return environment;
}

juce::String SystemEnvironment::getTrimmedVariable (const juce::String& name) const
{
    // getEnv is public and may be emptied; an empty function counts as every variable being unset.
    if (! getEnv)
        return {};

    return getEnv (name).trim();
}

ExpansionResult SystemEnvironment::expandPercentReferences (const juce::String& text, const EnvironmentReader& reader)
{
    juce::String expanded;
    int position = 0;

    while (position < text.length())
    {
        const auto open = text.indexOfChar (position, '%');

        if (open < 0)
        {
            expanded += text.substring (position);
            break;
        }

        expanded += text.substring (position, open);
        const auto close = text.indexOfChar (open + 1, '%');

        // A '%' with no partner is kept literally together with the rest of the text: "50%" stays
        // "50%".
        if (close < 0)
        {
            expanded += text.substring (open);
            break;
        }

        const auto name = text.substring (open + 1, close);
        const auto value = (name.isNotEmpty() && reader) ? reader (name) : juce::String();

        // A variable set to an empty text counts as unknown, just like an unset one.
        if (value.isNotEmpty())
        {
            expanded += value;
            position = close + 1;
        }
        else
        {
            // Windows keeps an unknown reference as written and resumes at
            // the closing '%', which may open the next reference.
            expanded += text.substring (open, close);
            // Example: "%A%B%" with A unset and B set to "2" keeps "%A", resumes at the second
            // '%', expands "%B%" and gives "%A2".
            position = close;
        }
    }

    ExpansionResult result;
    result.ok = true;
    result.text = expanded;
    result.lengthIncludingTerminator = expanded.length() + 1;
    return result;
}
} // namespace hrl
