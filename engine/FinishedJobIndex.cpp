/*
 * Implements the content key and the lookup of finished jobs. computeKey opens the song as audio
 * only to read its length and rate, then streams its raw bytes in 1 MiB blocks through a two-lane
 * hash. record writes the key, engine version, model and song name as a JSON record in the job
 * folder, and readKey parses it back. findFinishedJob scans the job folders of the jobs root,
 * keeps those whose record matches, tries them newest first and returns the first whose stems pass
 * a size check and the stem timeline check.
 */
#include "engine/FinishedJobIndex.h"

#include "engine/EngineBridge.h"
#include "engine/JobWorkspace.h"
#include "engine/StemTimelineValidator.h"
#include "platform/AudioFormatRegistry.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace hrl
{
namespace
{
    // A record file larger than this counts as no record, so a stray large file is never loaded
    // into memory.
    constexpr juce::int64 maxRecordBytes = 64 * 1024;

    // Two 64-bit FNV-1a passes with different offsets and primes, mixed at
    // the end: 128 bits, enough that two different songs of the same size
    // and decoded length never meet by chance. (Not a defence against a
    // crafted file; the stems are checked against the song anyway.)
    struct ContentHash
    {
        // The lanes start from different values, so they differ from the first byte on.
        juce::uint64 a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;

        void add (const juce::uint8* data, size_t size) noexcept
        {
            for (size_t i = 0; i < size; ++i)
            {
                a = (a ^ data[i]) * 0x100000001b3ull;
                // Unlike lane a, lane b also adds a constant after each multiply, so the two lanes
                // do not move in step.
                b = (b ^ data[i]) * 0x00000100000001b3ull + 0x9e3779b97f4a7c15ull;
            }
        }

        // Mixes the bits of a lane before output, so a change in the high bits also reaches the
        // low hex digits.
        static juce::uint64 finish (juce::uint64 x) noexcept
        {
            x ^= x >> 33;
            x *= 0xff51afd7ed558ccdull;
            x ^= x >> 33;
            x *= 0xc4ceb9fe1a85ec53ull;
            x ^= x >> 33;
            return x;
        }

        juce::String toString() const
        {
            // Each half is padded to 16 digits, so the string always has the 32 characters that
            // readKey requires; the second half mixes b with a.
            return juce::String::toHexString ((juce::int64) finish (a)).paddedLeft ('0', 16)
                   + juce::String::toHexString ((juce::int64) finish (b ^ a)).paddedLeft ('0', 16);
        }
    };
} // namespace

bool FinishedJobIndex::ContentKey::operator== (const ContentKey& other) const
{
    // Rates within 0.001 of each other count as equal, so a rate read back from the JSON record
    // still matches one read from the file.
    return hash == other.hash && bytes == other.bytes && decodedLength == other.decodedLength
           && std::abs (sampleRate - other.sampleRate) < 0.001;
}

FinishedJobIndex::ContentKey FinishedJobIndex::computeKey (const juce::File& song, const std::function<bool()>& shouldStop)
{
    ContentKey key;

    juce::AudioFormatManager formats;
    AudioFormatRegistry::registerFormats (formats);
    {
        auto reader = AudioFormatRegistry::openRegularFile (formats, song);
        // Unreadable audio, a rate that is not finite or not positive, and zero length all give an
        // invalid key.
        if (reader == nullptr || ! std::isfinite (reader->sampleRate) || reader->sampleRate <= 0.0 || reader->lengthInSamples <= 0)
            return {};
        key.decodedLength = reader->lengthInSamples;
        key.sampleRate = reader->sampleRate;
    }

    juce::FileInputStream stream (song);
    if (! stream.openedOk())
        return {};

    ContentHash hash;
    juce::HeapBlock<juce::uint8> block (1 << 20);
    for (;;)
    {
        // Checked before each block, so a stop request takes effect within one 1 MiB read.
        if (shouldStop != nullptr && shouldStop())
            return {};
        const auto n = stream.read (block.get(), 1 << 20);
        if (n <= 0)
            break;
        hash.add (block.get(), (size_t) n);
        key.bytes += n;
    }

    key.hash = hash.toString();
    return key;
}

bool FinishedJobIndex::record (const juce::File& jobFolder, const ContentKey& key, const juce::String& engineVersion, const juce::String& modelId, const juce::String& songName)
{
    if (! key.isValid() || ! jobFolder.isDirectory())
        return false;

    // Wrapped in a var below, which then holds the object.
    auto* object = new juce::DynamicObject();
    object->setProperty ("contentHash", key.hash);
    object->setProperty ("bytes", key.bytes);
    object->setProperty ("decodedLength", key.decodedLength);
    object->setProperty ("sampleRate", key.sampleRate);
    object->setProperty ("engineVersion", engineVersion);
    object->setProperty ("modelId", modelId);
    object->setProperty ("songName", songName);
    // Written without a byte-order mark and with "\n" line endings; false when the file could not
    // be replaced.
    return jobFolder.getChildFile (recordFileName).replaceWithText (juce::JSON::toString (juce::var (object)) + "\n", false, false, "\n");
}

FinishedJobIndex::ContentKey FinishedJobIndex::readKey (const juce::File& jobFolder, juce::String* engineVersion, juce::String* modelId)
{
    const auto file = jobFolder.getChildFile (recordFileName);
    // A missing or oversized record gives an invalid key.
    if (! file.existsAsFile() || file.getSize() > maxRecordBytes)
        return {};

    const auto json = juce::JSON::parse (file.loadFileAsString());
    if (! json.isObject())
        return {};

    ContentKey key;
    key.hash = json["contentHash"].toString();
    key.bytes = (juce::int64) json["bytes"];
    key.decodedLength = (juce::int64) json["decodedLength"];
    key.sampleRate = (double) json["sampleRate"];
    if (engineVersion != nullptr)
        *engineVersion = json["engineVersion"].toString();
    if (modelId != nullptr)
        *modelId = json["modelId"].toString();
    // Any record whose hash is not exactly 32 characters gives an invalid key, even though the
    // version and model outputs were already set.
    return key.hash.length() == 32 ? key : ContentKey {};
}

juce::File FinishedJobIndex::findFinishedJob (const SystemEnvironment& environment,
                                              const juce::File& song,
                                              const ContentKey& key,
                                              const juce::String& engineVersion,
                                              const juce::String& modelId,
                                              const juce::File& except)
{
    if (! key.isValid())
        return {};

    const auto root = JobWorkspace::getJobsRoot (environment);
    std::vector<juce::File> candidates;
    for (const auto& folder : root.findChildFiles (juce::File::findDirectories, false, "job_*"))
    {
        juce::String version, model;
        // A folder counts only when it is a real job folder directly in the root and its version
        // and model match exactly, not just its key.
        if (folder != except && JobWorkspace::isJobFolderInRoot (folder, root)
            && readKey (folder, &version, &model) == key && version == engineVersion && model == modelId)
            candidates.push_back (folder);
    }

    // Newest first by modification time, so the most recent matching job wins.
    std::sort (candidates.begin(), candidates.end(), [] (const juce::File& x, const juce::File& y)
               { return x.getLastModificationTime() > y.getLastModificationTime(); });

    for (const auto& folder : candidates)
    {
        const auto stems = folder.getChildFile ("stems");
        const auto vocals = stems.getChildFile (EngineBridge::vocalsStemName);
        const auto instrumental = stems.getChildFile (EngineBridge::instrumentalStemName);
        juce::String failure, report;
        // A missing stem has size 0 and fails the size check, so validateStemTimeline is never
        // called for it.
        if (vocals.getSize() >= EngineBridge::minimumFileBytes && instrumental.getSize() >= EngineBridge::minimumFileBytes
            && StemTimelineValidator::validateStemTimeline (song, vocals, instrumental, failure, report))
            return folder;
    }
    return {};
}
} // namespace hrl
