#pragma once

#include <juce_core/juce_core.h>

namespace hrl
{
/** What a file was at one moment: its full path, size, modification time
        and the SHA-256 of its bytes. Comparing a later identity with it tells
        whether the file is still the one that was checked, even when another
        file was written to the same path. A value type; any thread.
    */
class FileIdentity
{
public:
    /** An empty identity: it matches no file. */
    FileIdentity() = default;

    /** Any thread. The identity of the file now; with withContent the whole
            file is read for its hash. A missing or unreadable file gives an
            identity that is not valid. */
    static FileIdentity of (const juce::File& file, bool withContent = true);

    /** Any thread. True when the file existed and (if asked for) was read. */
    bool isValid() const noexcept { return size >= 0; }

    /** Any thread. Same path, size and modification time: the cheap check
            that needs no reading. */
    bool sameStat (const FileIdentity& other) const;

    /** Any thread. sameStat and the same content hash. */
    bool sameContent (const FileIdentity& other) const;

    /** Any thread. The file this identity names. */
    const juce::File& getFile() const noexcept { return file; }
    juce::int64 getSize() const noexcept { return size; }
    /** Any thread. The modification time in the file system clock's own
            ticks (nanoseconds where the system keeps them), so that a rewrite
            within the same second is seen. */
    juce::int64 getModifiedTicks() const noexcept { return modifiedTicks; }
    const juce::String& getContentHash() const noexcept { return contentHash; }

    /** Any thread. As a JSON object ("path", "size", "modifiedTicks",
            "sha256") and back; fromVar gives an invalid identity for anything
            that is not such an object. */
    juce::var toVar() const;
    static FileIdentity fromVar (const juce::var& value);

private:
    juce::File file;
    juce::int64 size = -1;
    juce::int64 modifiedTicks = 0;
    juce::String contentHash;
};
} // namespace hrl
