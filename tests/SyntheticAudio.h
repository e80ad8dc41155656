#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

// Deterministic test signals for the analysis tests and benchmarks, written as
// WAV files through the framework's own writer.
namespace hrl::synthetic
{
/** Writes `audio` as a 24-bit WAV file; false when the writer refuses. */
inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample = 24)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bitsPerSample, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // owned by the writer now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

/** A drum loop at `bpm`: kick on beats 1 and 3, snare on 2 and 4, a closed
        hi-hat on every eighth note, over a quiet bass drone so the signal is
        never digitally silent between hits. `offBeat` places the second hat
        of each beat, as a share of the beat: 0.5 straight, 2/3 swung. */
inline juce::AudioBuffer<float> makeDrumPattern (double bpm, double seconds, double sampleRate, int channels = 2, juce::int64 seed = 1, double offBeat = 0.5)
{
    const auto length = (int) std::llround (seconds * sampleRate);
    juce::AudioBuffer<float> audio (channels, length);
    audio.clear();

    juce::Random random (seed);
    const auto beat = 60.0 / bpm;
    auto* mono = audio.getWritePointer (0);

    for (int i = 0; i < length; ++i)
        mono[i] = 0.02f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * i / sampleRate);

    const auto addHit = [&] (double time, int kind)
    {
        const auto start = (int) std::llround (time * sampleRate);
        const auto hitLength = (int) (sampleRate * (kind == 0 ? 0.25 : kind == 1 ? 0.18
                                                                                 : 0.05));
        double phase = 0.0;
        for (int k = 0; k < hitLength && start + k < length; ++k)
        {
            const auto t = k / sampleRate;
            float value = 0.0f;
            if (kind == 0) // kick: falling sine sweep
            {
                const auto frequency = 50.0 + 90.0 * std::exp (-t * 30.0);
                phase += 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;
                value = 0.9f * (float) (std::sin (phase) * std::exp (-t * 14.0));
            }
            else if (kind == 1) // snare: tone plus noise
            {
                const auto tone = std::sin (2.0 * juce::MathConstants<double>::pi * 190.0 * t);
                value = (float) ((0.3 * tone + 0.5 * (random.nextDouble() * 2.0 - 1.0)) * std::exp (-t * 22.0));
            }
            else // hi-hat: short noise burst
            {
                value = (float) (0.18 * (random.nextDouble() * 2.0 - 1.0) * std::exp (-t * 90.0));
            }
            mono[start + k] += value;
        }
    };

    for (int n = 0; n * beat < seconds; ++n)
    {
        addHit (n * beat, n % 2 == 0 ? 0 : 1);
        addHit (n * beat, 2);
        addHit ((n + offBeat) * beat, 2);
    }

    for (int c = 1; c < channels; ++c)
        audio.copyFrom (c, 0, audio, 0, 0, length);
    return audio;
}

/** Drum loops played one after another, each at its own tempo for its own
        number of seconds, as a band without a click track drifts. */
inline juce::AudioBuffer<float> makeDrumSections (const std::vector<std::pair<double, double>>& bpmAndSeconds, double sampleRate, int channels = 2)
{
    int total = 0;
    std::vector<juce::AudioBuffer<float>> parts;
    for (const auto& [bpm, seconds] : bpmAndSeconds)
    {
        parts.push_back (makeDrumPattern (bpm, seconds, sampleRate, channels, (juce::int64) parts.size() + 1));
        total += parts.back().getNumSamples();
    }

    juce::AudioBuffer<float> audio (channels, total);
    int offset = 0;
    for (const auto& part : parts)
    {
        for (int c = 0; c < channels; ++c)
            audio.copyFrom (c, offset, part, c, 0, part.getNumSamples());
        offset += part.getNumSamples();
    }
    return audio;
}

/** A steady sine of `frequency` Hz and peak `level` in every channel. */
inline juce::AudioBuffer<float> makeSine (double frequency, double seconds, double sampleRate, int channels = 1, float level = 0.5f)
{
    const auto length = (int) std::llround (seconds * sampleRate);
    juce::AudioBuffer<float> audio (channels, length);
    for (int i = 0; i < length; ++i)
    {
        const auto value = level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate);
        for (int c = 0; c < channels; ++c)
            audio.setSample (c, i, value);
    }
    return audio;
}

/** Silence of the given length. */
inline juce::AudioBuffer<float> makeSilence (double seconds, double sampleRate, int channels = 2)
{
    juce::AudioBuffer<float> audio (channels, (int) std::llround (seconds * sampleRate));
    audio.clear();
    return audio;
}
} // namespace hrl::synthetic
