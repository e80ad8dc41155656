#include "ui/HarluneAudioProcessorEditor.h"

#include <benchmark/benchmark.h>

// The editor's cost on the message thread: a full repaint of the window at
// its default size through JUCE's software renderer (what a host does after
// a resize or when the window is uncovered), and one 10 Hz status tick while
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

void BM_EditorIdleTick (benchmark::State& state)
{
    EditorUnderTest e;
    for (auto _ : state)
        e.editor.refreshNow();
}
BENCHMARK (BM_EditorIdleTick)->Unit (benchmark::kMicrosecond);
} // namespace
