/*
 * Feeds raw fuzzer bytes to the file and manifest readers: the engine search over a written
 * manifest, the update manifest reader, version comparison, the stem timeline checks and the
 * song-file check with its format readers. Numeric fields are cut from the front of the input with
 * take, which zero-fills a value when the input runs short, so inputs of any size are usable.
 * Written files go into one scratch folder shared by the process. Every property is checked with
 * expect, which aborts, so libFuzzer keeps the input that broke it.
 */
#include "fuzz/FuzzTargets.h"

#include "engine/EngineLocation.h"
#include "engine/StemTimelineValidator.h"
#include "platform/AudioFormatRegistry.h"
#include "platform/SystemEnvironment.h"
#include "plugin/HarluneAudioProcessor.h"
#include "services/PluginUpdateChecker.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace hrl::fuzz
{
namespace
{
    // One scratch folder per process, removed at exit.
    const juce::File& scratchFolder()
    {
        // Both statics are set up on the first call only. The TemporaryFile just names a path, so
        // the directory itself is made once, by the second static.
        static const juce::TemporaryFile folder ("harlune_fuzz");
        static const bool made = folder.getFile().createDirectory().wasOk();
        juce::ignoreUnused (made);
        return folder.getFile();
    }

    // Reads consecutive fields because data and size advance through the references. For example,
    // with 3 bytes left and Value a double, 3 bytes are copied, the other 5 stay zero from v {},
    // and size drops to 0. Every later take then returns zero.
    template <typename Value>
    Value take (const std::uint8_t*& data, std::size_t& size)
    {
        Value v {};
        const auto n = juce::jmin (sizeof (Value), size);
        std::memcpy (&v, data, n);
        data += n;
        size -= n;
        return v;
    }

    // Consumes 17 bytes: one flag byte, 8 raw bytes of rate and 8 of length.
    StemTimelineValidator::AudioTimeline takeTimeline (const std::uint8_t*& data, std::size_t& size)
    {
        StemTimelineValidator::AudioTimeline t;
        // Only the low bit counts, so every byte value gives a valid flag.
        t.opened = (take<std::uint8_t> (data, size) & 1) != 0;
        t.sampleRate = take<double> (data, size);
        // Readers report lengths of 0 or more; rates are whatever a header
        // holds (an AIFF rate is an 80-bit float: NaN, infinities, 1e4000).
        t.lengthInSamples = take<juce::int64> (data, size) & std::numeric_limits<juce::int64>::max();
        return t;
    }
} // namespace

// Writes the whole input as the manifest inside an "engine" folder that holds nothing else.
// locateEngine has to read the manifest but can never find the rest of an engine there.
void fuzzEngineManifest (const std::uint8_t* data, std::size_t size)
{
    const auto root = scratchFolder().getChildFile ("engine");
    root.createDirectory();
    root.getChildFile ("engine_manifest.json").replaceWithData (data, size);

    SystemEnvironment environment;
    // Only the engine root variable is answered, with the folder path. Every other name gets an
    // empty string, so nothing from the real environment reaches the search.
    environment.getEnv = [root] (const juce::String& name)
    { return name == EngineLocation::engineRootVariable ? root.getFullPathName() : juce::String(); };

    EngineLocation location;
    juce::String error;
    const bool found = location.locateEngine (environment, error);
    // Because the folder has no runtime, every manifest text must be refused, and the refusal must
    // carry a reason.
    expect (! found && error.isNotEmpty(), "an engine without a runtime is refused with a reason");
    expect (location.buildDescription (found).isNotEmpty(), "a description is always given");
}

void fuzzUpdateManifest (const std::uint8_t* data, std::size_t size)
{
    // Passes the bytes through the same decoding as engine output, so the reader always gets valid
    // text.
    const auto body = decodeText (data, size);
    PluginUpdateChecker::ManifestReading reading;
    juce::String error;

    // The version arguments are constants, so only the manifest body varies between runs.
    if (PluginUpdateChecker::readManifest (body, "0.9.16", "2.6.75", "2.6.75", reading, error))
    {
        expect (error.isEmpty() && reading.message.isNotEmpty(), "a read manifest gives a message");
        expect (reading.latestPluginVersion.isNotEmpty(), "a read manifest names the latest plug-in");
    }
    else
    {
        expect (error.isNotEmpty(), "a refused manifest gives a reason");
    }
}

void fuzzVersionCompare (const std::uint8_t* data, std::size_t size)
{
    const auto text = decodeText (data, size);
    // Splits at the first newline. "1.2\n1.10" gives a = "1.2" and b = "1.10". With no newline, a
    // is the whole text and b is empty.
    const auto a = text.upToFirstOccurrenceOf ("\n", false, false);
    const auto b = text.fromFirstOccurrenceOf ("\n", false, false);

    // Checks that the comparison never calls a version newer than itself and never calls each of
    // two versions newer than the other.
    expect (! PluginUpdateChecker::isVersionNewer (a, a), "no version is newer than itself");
    expect (! (PluginUpdateChecker::isVersionNewer (a, b) && PluginUpdateChecker::isVersionNewer (b, a)),
            "of two versions at most one is newer");
}

void fuzzStemTimeline (const std::uint8_t* data, std::size_t size)
{
    // Uses 52 bytes: a flag byte, then three timelines of 17 bytes each. Shorter input leaves the
    // later fields zero.
    const bool compressed = (take<std::uint8_t> (data, size) & 1) != 0;
    const auto source = takeTimeline (data, size);
    const auto vocals = takeTimeline (data, size);
    const auto instrumental = takeTimeline (data, size);

    juce::String failure, report;
    if (StemTimelineValidator::evaluateTimeline (source, compressed, vocals, instrumental, failure, report))
        expect (failure.isEmpty() && report.startsWith ("STEM_TIMELINE|PASS|"), "a pass gives the report line");
    else
        expect (failure.isNotEmpty() && report.isEmpty(), "a failure gives a sentence and no report");

    // The rate here is the raw value taken from the bytes, so NaN and infinities reach the
    // formatter too.
    expect (StemTimelineValidator::formatSampleRate (vocals.sampleRate).isNotEmpty(), "every rate has a text");
}

void fuzzSourceFile (const std::uint8_t* data, std::size_t size)
{
    // An empty input has no byte to pick the name with.
    if (size == 0)
        return;

    // The first byte picks the name, so each format's reader sees the bytes.
    const char* const names[] = { "song.wav", "song.aiff", "song.flac", "song.mp3", "song.ogg", "song.aif" };
    // For example, a first byte of 7 gives 7 % 6 = 1, "song.aiff". The rest of the bytes become
    // the file contents.
    const auto file = scratchFolder().getChildFile (names[data[0] % 6]);
    file.replaceWithData (data + 1, size - 1);

    double duration = 0.0;
    juce::String error;
    if (HarluneAudioProcessor::checkSourceFile (file, duration, error))
    {
        expect (std::isfinite (duration) && duration > 0.0, "an accepted song has a duration");

        // Decode the first seconds through the format's reader, as every
        // consumer of the song does (hostile headers may claim hours).
        juce::AudioFormatManager formats;
        // Uses the same format list as the product, so the readers fuzzed here are the ones songs
        // are read with.
        hrl::AudioFormatRegistry::registerFormats (formats);
        if (std::unique_ptr<juce::AudioFormatReader> reader { formats.createReaderFor (file) })
        {
            // The block has at most 8 channels and 4096 samples. Each read fills it again.
            juce::AudioBuffer<float> block ((int) juce::jmin (8u, reader->numChannels), 4096);
            // Reading stops at two seconds or at the claimed length, whichever comes first. At
            // 44100 Hz, end is 88200: that makes 22 reads, the last one of 88200 - 21 × 4096 =
            // 2184 samples.
            const auto end = juce::jmin (reader->lengthInSamples, (juce::int64) (2.0 * reader->sampleRate));
            for (juce::int64 position = 0; position < end; position += block.getNumSamples())
                reader->read (&block, 0, (int) juce::jmin ((juce::int64) block.getNumSamples(), end - position), position, true, true);
        }
    }
    else
    {
        expect (error.isNotEmpty(), "a refused song has a reason");
    }

    // readTimeline runs on accepted and refused files alike. Its result is not checked; the run
    // only has to return.
    const auto timeline = StemTimelineValidator::readTimeline (file);
    juce::ignoreUnused (timeline);
    // Removed so that the folder holds no song left from an earlier input under one of the six
    // names.
    file.deleteFile();
}
} // namespace hrl::fuzz
