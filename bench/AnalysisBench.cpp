#include "analysis/BpmAnalyzer.h"
#include "analysis/WaveformAnalysis.h"
#include "tests/SyntheticAudio.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

// Tempo and waveform analysis of a 3-minute 44.1 kHz stereo song, as WAV and
// as MP3 (encoded with the `lame` tool when it is installed). Each iteration
// is one complete analysis of the file, on the calling thread.
namespace
{
class BenchSongs
{
public:
    static BenchSongs& get()
    {
        static BenchSongs songs;
        return songs;
    }

    juce::File wav, mp3;
    bool hasMp3 = false;

private:
    BenchSongs()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("hrl_analysis_bench", "", false);
        folder.createDirectory();

        wav = folder.getChildFile ("song.wav");
        hrl::synthetic::writeWav (wav, hrl::synthetic::makeDrumPattern (120.0, 180.0, 44100.0, 2), 44100.0, 16);

        mp3 = folder.getChildFile ("song.mp3");
        juce::ChildProcess lame;
        if (lame.start (juce::StringArray { "lame", "--quiet", "-b", "192", wav.getFullPathName(), mp3.getFullPathName() }))
        {
            lame.waitForProcessToFinish (120000);
            hasMp3 = lame.getExitCode() == 0 && mp3.getSize() > 0;
        }
    }

    ~BenchSongs() { folder.deleteRecursively(); }

    juce::File folder;
};

void tempo (benchmark::State& state, const juce::File& file)
{
    for (auto _ : state)
    {
        hrl::TempoResult result;
        hrl::BpmAnalyzer::analyseSource (file, result, []
                                         { return false; });
        if (result.state != hrl::TempoResult::detected)
            state.SkipWithError ("no tempo detected");
        benchmark::DoNotOptimize (result.bpm);
    }
}

void waveform (benchmark::State& state, const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (auto _ : state)
    {
        hrl::WaveformData data;
        juce::String error;
        if (! hrl::WaveformAnalysis::computeWaveform (formats, file, data, error, []
                                                      { return false; }))
            state.SkipWithError (error.toRawUTF8());
        benchmark::DoNotOptimize (data.amplitude.data());
    }
}
} // namespace

static void TempoAnalysis_Wav3Min (benchmark::State& state)
{
    tempo (state, BenchSongs::get().wav);
}

static void TempoAnalysis_Mp3_3Min (benchmark::State& state)
{
    if (! BenchSongs::get().hasMp3)
        state.SkipWithError ("lame is not installed: no MP3 to analyse");
    else
        tempo (state, BenchSongs::get().mp3);
}

static void WaveformAnalysis_Wav3Min (benchmark::State& state)
{
    waveform (state, BenchSongs::get().wav);
}

static void WaveformAnalysis_Mp3_3Min (benchmark::State& state)
{
    if (! BenchSongs::get().hasMp3)
        state.SkipWithError ("lame is not installed: no MP3 to analyse");
    else
        waveform (state, BenchSongs::get().mp3);
}

// One 2048-point magnitude spectrum, the unit of work of both analyses
// (about 13,800 per tempo analysis of a long song, at most 1600 per waveform).
static void Fft2048_Magnitudes (benchmark::State& state)
{
    juce::dsp::FFT fft (11);
    std::vector<float> source (2048), frame (4096);
    juce::Random random (3);
    for (auto& v : source)
        v = random.nextFloat() - 0.5f;

    // Copying the frame in is part of the real work too.
    for (auto _ : state)
    {
        std::copy (source.begin(), source.end(), frame.begin());
        fft.performFrequencyOnlyForwardTransform (frame.data(), true);
        benchmark::DoNotOptimize (frame.data());
    }
}

BENCHMARK (TempoAnalysis_Wav3Min)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (TempoAnalysis_Mp3_3Min)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (WaveformAnalysis_Wav3Min)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (WaveformAnalysis_Mp3_3Min)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (Fft2048_Magnitudes)->Unit (benchmark::kMicrosecond);

// The transform alone, without the magnitudes, to show how the spectrum cost
// splits between the two.
static void Fft2048_TransformOnly (benchmark::State& state)
{
    juce::dsp::FFT fft (11);
    std::vector<float> source (2048), frame (4096);
    juce::Random random (3);
    for (auto& v : source)
        v = random.nextFloat() - 0.5f;

    for (auto _ : state)
    {
        std::copy (source.begin(), source.end(), frame.begin());
        fft.performRealOnlyForwardTransform (frame.data(), true);
        benchmark::DoNotOptimize (frame.data());
    }
}

BENCHMARK (Fft2048_TransformOnly)->Unit (benchmark::kMicrosecond);
