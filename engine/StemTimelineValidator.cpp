/*
 * Checks that a separation's vocal and instrumental files share one timeline, with each other and
 * with the source track. readTimeline opens a file only for its sample rate and length.
 * validateStemTimeline reads the stems first and the source only when the stems agree.
 * evaluateTimeline then decides from those readings alone. A pass leaves an empty failure text and
 * a single "STEM_TIMELINE|PASS|..." report line; a failure leaves a fixed sentence and an empty
 * report.
 */
#include "engine/StemTimelineValidator.h"

#include "platform/AudioFormatRegistry.h"

#include <cmath>

#include <juce_audio_formats/juce_audio_formats.h>

namespace hrl
{
namespace
{
    bool ratesEqual (double a, double b)
    {
        // Rates closer than sampleRateTolerance count as equal, so small floating-point
        // differences in header rates do not fail a pair.
        return std::abs (a - b) < StemTimelineValidator::sampleRateTolerance;
    }

    // Both outputs are always set, so a caller never sees text from an earlier call.
    bool fail (const char* text, juce::String& failureText, juce::String& report)
    {
        failureText = text;
        report.clear();
        return false;
    }

    bool pass (const juce::String& line, juce::String& failureText, juce::String& report)
    {
        failureText.clear();
        report = line;
        return true;
    }
} // namespace

StemTimelineValidator::AudioTimeline StemTimelineValidator::readTimeline (const juce::File& file)
{
    AudioTimeline timeline;
    // A fresh format manager for each read, so concurrent calls share no reader state.
    juce::AudioFormatManager formats;
    hrl::AudioFormatRegistry::registerFormats (formats);

    // Only a regular file is opened: a stem that became a pipe would block.
    if (auto reader = hrl::AudioFormatRegistry::openRegularFile (formats, file))
    {
        timeline.opened = true;
        timeline.sampleRate = reader->sampleRate;
        timeline.lengthInSamples = reader->lengthInSamples;
    }

    return timeline;
}

bool StemTimelineValidator::isCompressedSource (const juce::File& source)
{
    // Lowercased first, so ".MP3" matches too; any other extension counts as uncompressed, and its
    // length must then match exactly.
    const auto extension = source.getFileExtension().toLowerCase();
    return extension == ".mp3" || extension == ".ogg" || extension == ".m4a" || extension == ".aac";
}

juce::String StemTimelineValidator::formatSampleRate (double sampleRate)
{
    if (std::isnan (sampleRate))
        return "nan";

    // Whole thousandths, so the text never depends on the C locale's
    // decimal separator. Rates far beyond any file's are clamped first, so
    // that the thousandths always fit.
    const auto clamped = juce::jlimit (-9.0e15, 9.0e15, sampleRate);
    // For example, 44100.0 gives 44100000 thousandths and prints "44100.000", while 48000.0004
    // rounds to "48000.000". An infinite rate is clamped to 9e15, giving 9e18 thousandths, which
    // still fits in int64.
    const auto thousandths = (juce::int64) std::llround (clamped * 1000.0);
    // The sign is printed separately because the whole part of -0.5 is 0; without this, "-0.500"
    // would lose its minus.
    const auto magnitude = thousandths < 0 ? -thousandths : thousandths;
    return juce::String (thousandths < 0 ? "-" : "")
           + juce::String (magnitude / 1000) + "."
           + juce::String (magnitude % 1000).paddedLeft ('0', 3);
}

bool StemTimelineValidator::evaluateTimeline (const AudioTimeline& source,
                                              bool sourceIsCompressed,
                                              const AudioTimeline& vocals,
                                              const AudioTimeline& instrumental,
                                              juce::String& failureText,
                                              juce::String& report)
{
    // A stem whose header gives no playable rate (NaN, infinite, 0 or
    // less) is as unusable as one that does not open.
    const auto playable = [] (const AudioTimeline& t)
    { return t.opened && std::isfinite (t.sampleRate) && t.sampleRate > 0.0; };

    if (! playable (vocals) || ! playable (instrumental))
        return fail ("Stem timeline validation failed because a generated WAV could not be opened.", failureText, report);

    if (! ratesEqual (vocals.sampleRate, instrumental.sampleRate) || vocals.lengthInSamples != instrumental.lengthInSamples)
        return fail ("Stem timeline validation failed: vocals and instrumental do not have the same sample rate and sample count.", failureText, report);

    const auto rate = formatSampleRate (vocals.sampleRate);

    // A source that cannot be opened does not fail the check: the pair alone passes, marked
    // stem_pair_only.
    if (! source.opened)
        return pass ("STEM_TIMELINE|PASS|stem_pair_only|stem_samples=" + juce::String (vocals.lengthInSamples)
                         + "|sample_rate=" + rate,
                     failureText,
                     report);

    if (! ratesEqual (source.sampleRate, vocals.sampleRate))
        return fail ("Stem timeline validation failed: generated stems do not match the original track sample rate.", failureText, report);

    // A compressed source may differ in length because of codec padding. An .mp3 of 441000 samples
    // against stems of 442105 passes with sample_delta=1105 and compressed_codec_padding=1, while
    // a rate mismatch still fails.
    if (source.lengthInSamples != vocals.lengthInSamples && ! sourceIsCompressed)
        return fail ("Stem timeline validation failed: generated stems do not match the decoded original track timeline.", failureText, report);

    return pass ("STEM_TIMELINE|PASS|source_samples=" + juce::String (source.lengthInSamples)
                     + "|stem_samples=" + juce::String (vocals.lengthInSamples)
                     + "|sample_delta=" + juce::String (vocals.lengthInSamples - source.lengthInSamples)
                     + "|compressed_codec_padding=" + (sourceIsCompressed ? "1" : "0")
                     + "|sample_rate=" + rate,
                 failureText,
                 report);
}

bool StemTimelineValidator::validateStemTimeline (const juce::File& source,
                                                  const juce::File& vocals,
                                                  const juce::File& instrumental,
                                                  juce::String& failureText,
                                                  juce::String& report)
{
    const auto vocalsTimeline = readTimeline (vocals);
    const auto instrumentalTimeline = readTimeline (instrumental);

    // The source is opened only once the stems agree with each other.
    AudioTimeline sourceTimeline;

    // These are the same conditions as evaluateTimeline's pair check, so a mismatched pair fails
    // without the source ever being opened.
    if (vocalsTimeline.opened && instrumentalTimeline.opened
        && ratesEqual (vocalsTimeline.sampleRate, instrumentalTimeline.sampleRate)
        && vocalsTimeline.lengthInSamples == instrumentalTimeline.lengthInSamples)
    {
        sourceTimeline = readTimeline (source);
    }

    return evaluateTimeline (sourceTimeline, isCompressedSource (source), vocalsTimeline, instrumentalTimeline, failureText, report);
}
} // namespace hrl
