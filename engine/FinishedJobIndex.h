#pragma once

#include <juce_core/juce_core.h>

#include <functional>

#include "platform/SystemEnvironment.h"

namespace hrl
{
/** Finds a finished vocal extraction of the same audio, so a song dropped
    again (under any name) gets its stems at once instead of a new engine run.

    A song is known by its content key: a 128-bit hash of the file's bytes
    (cheap, no decoding), the byte count, and the decoded length and rate,
    never its path. The same song under another name has the same key; an
    edited song does not. Each finished job records the key of its song, the
    engine version and the model in "hrl_job_source.json"; a job counts for a
    song only when all of these match and its stems still pass the stem
    timeline check against the song.

    Stateless; every function may run on any thread (the extraction bridge's
    worker calls them).
*/
class FinishedJobIndex
{
public:
    /** The record's file name inside a job folder. */
    static constexpr const char* recordFileName = "hrl_job_source.json";

    /** What identifies a song's audio. */
    struct ContentKey
    {
        juce::String hash; ///< 32 lowercase hexadecimal digits
        juce::int64 bytes = 0;
        juce::int64 decodedLength = 0;
        double sampleRate = 0.0;

        bool isValid() const { return hash.isNotEmpty() && decodedLength > 0; }
        bool operator== (const ContentKey& other) const;
    };

    /** The song's content key; an invalid key when the file cannot be read
        or opened as audio, or when `shouldStop` (may be null) turns true
        while the bytes are read. */
    static ContentKey computeKey (const juce::File& song, const std::function<bool()>& shouldStop = nullptr);

    /** Writes the record of a finished job; the song's file name is kept
        for people listing their jobs. False when it could not be written. */
    static bool record (const juce::File& jobFolder, const ContentKey& key, const juce::String& engineVersion, const juce::String& modelId, const juce::String& songName);

    /** The newest job folder directly in the jobs root (other than `except`)
        whose record matches the key, engine version and model and whose
        stems pass the stem timeline check against `song`; an empty file when
        there is none. */
    static juce::File findFinishedJob (const SystemEnvironment& environment,
                                       const juce::File& song,
                                       const ContentKey& key,
                                       const juce::String& engineVersion,
                                       const juce::String& modelId,
                                       const juce::File& except = {});

    /** The content key a job's record holds; invalid without a record. */
    static ContentKey readKey (const juce::File& jobFolder, juce::String* engineVersion = nullptr, juce::String* modelId = nullptr);
};
} // namespace hrl
