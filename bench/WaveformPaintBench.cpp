#include "ui/AnalysisWaveformComponent.h"

#include <benchmark/benchmark.h>

#include <cmath>

// One frame of the waveform panel at the editor's size (738 x 303) through
// JUCE's software renderer, with a full song's waveform (1600 columns) and the
// engine halfway: the grey pass, the coloured pass over the left half and, in
// the running variants, the sweep light and the playhead. The 24 Hz animation
// while a job runs paints one such frame every 41 ms.
namespace
{
hrl::WaveformData makeSongLikeData()
{
    constexpr int columns = 1600;
    hrl::WaveformData data;
    data.resize (columns);
    juce::Random random (7);
    for (int i = 0; i < columns; ++i)
    {
        const auto t = (double) i / columns;
        const auto low = 0.4 + 0.3 * std::sin (t * 31.0) + 0.2 * random.nextDouble();
        const auto mid = 0.4 + 0.3 * std::sin (t * 17.0 + 1.0) + 0.2 * random.nextDouble();
        const auto high = 0.2 + 0.15 * std::sin (t * 53.0 + 2.0) + 0.1 * random.nextDouble();
        const auto sum = low + mid + high;
        data.amplitude[(size_t) i] = (float) juce::jlimit (0.02, 1.0, 0.55 + 0.3 * std::sin (t * 23.0) + 0.25 * (random.nextDouble() - 0.5));
        data.lowBand[(size_t) i] = (float) (low / sum);
        data.lowMidBand[(size_t) i] = (float) (mid / sum);
        data.highMidBand[(size_t) i] = (float) (high * 0.6 / sum);
        data.highBand[(size_t) i] = (float) (high * 0.4 / sum);
    }
    return data;
}

void BM_WaveformPanelPaint (benchmark::State& state)
{
    hrl::AnalysisWaveformComponent panel;
    panel.setSize (738, 303);
    panel.setWaveformData (makeSongLikeData(), "song.wav");
    panel.setEngineProgress (0.5f);
    panel.setEngineRunning (state.range (0) != 0);
    panel.setLayerCacheEnabled (state.range (1) != 0);

    const auto scale = (float) state.range (2) / 100.0f;
    juce::Image frame (juce::Image::ARGB, juce::roundToInt (738 * scale), juce::roundToInt (303 * scale), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (frame);
        g.addTransform (juce::AffineTransform::scale (scale));
        panel.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (frame.getPixelAt (369, 151));
    }
    state.SetLabel (std::string (state.range (0) != 0 ? "engine running" : "engine idle")
                    + (state.range (1) != 0 ? ", cached layers" : ", everything drawn")
                    + ", scale " + std::to_string (state.range (2)) + " %");
}
} // namespace

// Arguments: engine running, cached layers, display scale in percent. The
// variant without layers shows what they save.
BENCHMARK (BM_WaveformPanelPaint)
    ->Args ({ 0, 1, 100 })
    ->Args ({ 1, 1, 100 })
    ->Args ({ 1, 1, 150 })
    ->Args ({ 1, 0, 100 })
    ->Unit (benchmark::kMillisecond);
