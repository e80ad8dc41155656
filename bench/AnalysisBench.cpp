#include "analysis/BpmAnalyzer.h"
#include "analysis/RealFft.h"
#include "analysis/SpectralFlux.h"
#include "analysis/WaveformAnalysis.h"
#include "platform/AudioFormatRegistry.h"
#include "tests/SyntheticAudio.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

// Tempo and waveform analysis of 44.1 kHz stereo songs (3 minutes as WAV and
// as MP3, encoded with the `lame` tool when it is installed; 1 minute as WAV
// for the tempo). Each iteration is one complete analysis of the file, on the
// calling thread. The whole process against aubio's tempo command is timed
// by bench/tempo_vs_aubio.py.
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

    juce::File wav, mp3, wav1Min;
    bool hasMp3 = false;

private:
    BenchSongs()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("hrl_analysis_bench", "", false);
        folder.createDirectory();

        wav = folder.getChildFile ("song.wav");
        hrl::synthetic::writeWav (wav, hrl::synthetic::makeDrumPattern (120.0, 180.0, 44100.0, 2), 44100.0, 16);
        wav1Min = folder.getChildFile ("song_1min.wav");
        hrl::synthetic::writeWav (wav1Min, hrl::synthetic::makeDrumPattern (120.0, 60.0, 44100.0, 2), 44100.0, 16);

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
    hrl::AudioFormatRegistry::registerFormats (formats);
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

static void TempoAnalysis_Wav1Min (benchmark::State& state)
{
    tempo (state, BenchSongs::get().wav1Min);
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

BENCHMARK (TempoAnalysis_Wav1Min)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (TempoAnalysis_Wav3Min)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (TempoAnalysis_Mp3_3Min)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (WaveformAnalysis_Wav3Min)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (WaveformAnalysis_Mp3_3Min)->Unit (benchmark::kMillisecond)->Iterations (3);

// One 2048-point magnitude spectrum, the unit of work of both analyses
// (about 13,800 per tempo analysis of a long song, at most 1600 per waveform):
// the framework's transform (used before) against the real-input transform
// the analyses use now, each for the bins the tempo analysis needs (2..557)
// and for all of them (the waveform). Copying the frame in is part of the
// framework's work too: it transforms in place.
namespace
{
std::vector<float> benchFrame()
{
    std::vector<float> frame (2048);
    juce::Random random (3);
    for (auto& v : frame)
        v = random.nextFloat() - 0.5f;
    return frame;
}
} // namespace

static void Spectrum2048_Framework (benchmark::State& state)
{
    juce::dsp::FFT fft (11);
    const auto source = benchFrame();
    std::vector<float> frame (4096);
    for (auto _ : state)
    {
        std::copy (source.begin(), source.end(), frame.begin());
        fft.performFrequencyOnlyForwardTransform (frame.data(), true);
        benchmark::DoNotOptimize (frame.data());
    }
}

static void Spectrum2048_RealFft (benchmark::State& state)
{
    hrl::RealFft fft (11);
    const auto source = benchFrame();
    std::vector<float> magnitudes (1025);
    const auto lastBin = (int) state.range (0);
    for (auto _ : state)
    {
        fft.performMagnitudes (source.data(), magnitudes.data(), lastBin == 1024 ? 1 : 2, lastBin);
        benchmark::DoNotOptimize (magnitudes.data());
    }
}

// The flux of one 2048-sample frame: window, spectrum, log levels and rises.
static void SpectralFlux2048 (benchmark::State& state)
{
    hrl::SpectralFlux flux (2048, 557);
    const auto a = benchFrame();
    auto b = a;
    std::reverse (b.begin(), b.end());
    bool odd = false;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (flux.process ((odd = ! odd) ? a.data() : b.data()));
    }
}

BENCHMARK (Spectrum2048_Framework)->Unit (benchmark::kMicrosecond);
BENCHMARK (Spectrum2048_RealFft)->Arg (557)->Arg (1024)->Unit (benchmark::kMicrosecond);
BENCHMARK (SpectralFlux2048)->Unit (benchmark::kMicrosecond);
