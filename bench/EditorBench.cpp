#include "ui/HarluneAudioProcessorEditor.h"

#include <benchmark/benchmark.h>

// The editor's cost on the message thread: a full repaint of the window at
// its default size through JUCE's software renderer (what a host does after
// a resize or when the window is uncovered), one frame of the waveform
// panel's animation, and one 10 Hz status tick while
// nothing runs. The tick's figure times 10 is its share of a core per second.
namespace
{
struct EditorUnderTest
{
    HarluneAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> holder { processor.createEditorIfNeeded() };
    HarluneAudioProcessorEditor& editor = dynamic_cast<HarluneAudioProcessorEditor&> (*holder);
};

void BM_EditorFullRepaint (benchmark::State& state)
{
    EditorUnderTest e;
    e.editor.refreshNow();
    juce::Image image (juce::Image::ARGB, e.editor.getWidth(), e.editor.getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        e.editor.paintEntireComponent (g, true);
    }
    state.counters["width"] = e.editor.getWidth();
    state.counters["height"] = e.editor.getHeight();
}
BENCHMARK (BM_EditorFullRepaint)->Unit (benchmark::kMillisecond);

// One frame of the waveform panel's animation during a job: the panel's
// rounded corners are see-through, so the window repaints what lies behind
// the panel's whole area too.
void BM_EditorWaveformFrame (benchmark::State& state)
{
    EditorUnderTest e;
    e.editor.refreshNow();
    juce::Image image (juce::Image::ARGB, e.editor.getWidth(), e.editor.getHeight(), true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        e.editor.paintEntireComponent (g, true);
    }
    const auto area = e.editor.waveform.getBoundsInParent();
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.reduceClipRegion (area);
        e.editor.paintEntireComponent (g, true);
    }
    state.counters["width"] = area.getWidth();
    state.counters["height"] = area.getHeight();
}
BENCHMARK (BM_EditorWaveformFrame)->Unit (benchmark::kMillisecond);

void BM_EditorIdleTick (benchmark::State& state)
{
    EditorUnderTest e;
    for (auto _ : state)
        e.editor.refreshNow();
}
BENCHMARK (BM_EditorIdleTick)->Unit (benchmark::kMicrosecond);
} // namespace
