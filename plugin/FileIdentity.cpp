/*
 * Builds, compares and serialises snapshots of a file. `of` reads the size and the modification
 * time through std::filesystem and can add a SHA-256 of the content. `sameStat` compares path,
 * size and time, and `sameContent` also requires matching hashes. `toVar` and `fromVar` carry a
 * snapshot through a JSON-style object. Whenever any step fails, size stays at -1 and the identity
 * is invalid, so every comparison involving it is false.
 */
#include "plugin/FileIdentity.h"

#include "platform/RegularFile.h"
#include "plugin/Sha256.h"

#include <filesystem>

namespace hrl
{
FileIdentity FileIdentity::of (const juce::File& file, bool withContent)
{
    FileIdentity identity;
    identity.file = file;
    // Only a regular file is read: a named pipe or a device would block.
    if (file == juce::File() || ! RegularFile::isRegular (file))
        return identity;

    // The framework reports whole seconds on Linux; the standard library
    // gives the file system's full resolution.
    std::error_code error;
    // The path is handed over as UTF-8, so names outside ASCII reach the file system unchanged.
    const auto path = std::filesystem::u8path (file.getFullPathName().toStdString());
    const auto modified = std::filesystem::last_write_time (path, error);
    if (error)
        return identity;
    const auto size = std::filesystem::file_size (path, error);
    if (error)
        return identity;
    // With withContent false the hash stays empty, so sameContent is never true for this identity,
    // while sameStat still can be.
    if (withContent && ! Sha256::ofFile (file, identity.contentHash))
        return identity;
    // Size and time are stored only after every check has passed, so each early return above
    // leaves size at -1 and the identity invalid.
    identity.modifiedTicks = (juce::int64) modified.time_since_epoch().count();
    identity.size = (juce::int64) size;
    return identity;
}

bool FileIdentity::sameStat (const FileIdentity& other) const
{
    return isValid() && other.isValid() && file == other.file && size == other.size && modifiedTicks == other.modifiedTicks;
}

bool FileIdentity::sameContent (const FileIdentity& other) const
{
    // An empty hash on this side is refused, so two identities taken without content never count
    // as the same content.
    return sameStat (other) && contentHash.isNotEmpty() && contentHash == other.contentHash;
}

juce::var FileIdentity::toVar() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("path", file.getFullPathName());
    object->setProperty ("size", size);
    object->setProperty ("modifiedTicks", modifiedTicks);
    object->setProperty ("sha256", contentHash);
    return juce::var (object);
}

FileIdentity FileIdentity::fromVar (const juce::var& value)
{
    FileIdentity identity;
    if (value.getDynamicObject() == nullptr)
        return identity;
    const auto path = value.getProperty ("path", {}).toString();
    const auto size = value.getProperty ("size", {});
    const auto modified = value.getProperty ("modifiedTicks", {});
    const auto hash = value.getProperty ("sha256", {}).toString();
    // Only an absolute path, integer size and time, and exactly 64 lowercase hex digits are
    // accepted. An identity serialised without a hash therefore comes back invalid.
    if (! juce::File::isAbsolutePath (path) || ! (size.isInt() || size.isInt64()) || ! (modified.isInt() || modified.isInt64())
        || hash.length() != 64 || ! hash.containsOnly ("0123456789abcdef"))
        return identity;

    identity.file = juce::File (path);
    identity.size = (juce::int64) size;
    identity.modifiedTicks = (juce::int64) modified;
    identity.contentHash = hash;
    return identity;
}
} // namespace hrl
