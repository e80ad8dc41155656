#pragma once

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cmath>

#include <functional>

namespace hrl::bench
{
/** Small measurements shared by the benchmarks. Any thread. */
class BenchSupport
{
public:
    /** Writes a stereo 24-bit WAV at 44.1 kHz holding a sine of the given
            frequency at 0.3 for the given seconds; returns the file. */
    static juce::File writeSine (const juce::File& file, double frequency, double seconds)
    {
        constexpr double rate = 44100.0;
        file.deleteFile();
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
        stream.release();
        juce::AudioBuffer<float> buffer (2, (int) (rate * seconds));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return file;
    }

    /** A "kB" field of /proc/self/status (for example "VmRSS:"), 0 when
            it is not there. */
    static juce::int64 readProcStatusKb (const char* field)
    {
        const auto status = juce::File ("/proc/self/status").loadFileAsString();
        for (auto& line : juce::StringArray::fromLines (status))
            if (line.startsWith (field))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        return 0;
    }

    /** Samples the resident set every 10 ms while `busy` returns true and
            gives its largest growth over `baselineKb`, in MB. */
    static double peakRssGrowthMbWhile (const std::function<bool()>& busy, juce::int64 baselineKb)
    {
        auto peakKb = baselineKb;
        while (busy())
        {
            peakKb = juce::jmax (peakKb, readProcStatusKb ("VmRSS:"));
            juce::Thread::sleep (10);
        }
        return (double) (peakKb - baselineKb) / 1024.0;
    }

    /** Follows a job's status text while `busy` returns true, polling every
            millisecond (faster than the editor does, so the figure is the
            bridge's own delay). `delayOf` gives a new text's delay in ms from
            the time stamp the fake engine wrote into it, or -1 for a text
            without one. Sets the counters lines_seen, worst_latency_ms and
            mean_latency_ms. */
    static void recordStatusLatency (benchmark::State& state,
                                     const std::function<bool()>& busy,
                                     const std::function<juce::String()>& statusText,
                                     const std::function<juce::int64 (const juce::String&)>& delayOf)
    {
        juce::String lastText;
        juce::int64 worstMs = 0, totalMs = 0;
        int seen = 0;
        while (busy())
        {
            const auto text = statusText();
            if (text != lastText)
            {
                if (const auto delay = delayOf (text); delay >= 0)
                {
                    worstMs = juce::jmax (worstMs, delay);
                    totalMs += delay;
                    ++seen;
                }
            }
            lastText = text;
            juce::Thread::sleep (1);
        }

        state.counters["lines_seen"] = seen;
        state.counters["worst_latency_ms"] = (double) worstMs;
        state.counters["mean_latency_ms"] = seen > 0 ? (double) totalMs / seen : -1.0;
    }

    /** recordStatusLatency for one of the engine bridges. */
    template <typename Bridge>
    static void recordStatusLatency (benchmark::State& state, Bridge& bridge, const std::function<juce::int64 (const juce::String&)>& delayOf)
    {
        recordStatusLatency (
            state, [&bridge]
            { return bridge.isBusy(); },
            [&bridge]
            { return bridge.getStatusText(); },
            delayOf);
    }

    /** The delay of a fake engine's "t<epoch ms>" status text, or -1 for any
            other text. */
    static juce::int64 delayOfTimeStampedText (const juce::String& text)
    {
        return text.startsWith ("t") ? juce::Time::currentTimeMillis() - text.substring (1).getLargeIntValue() : -1;
    }
};
} // namespace hrl::bench
