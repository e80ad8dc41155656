#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

// How long a host waits when it opens Harlune's window: the built VST3 bundle
// is loaded once through JUCE's VST3 hosting, as a DAW does, then each
// iteration creates the editor view and destroys it again.

namespace
{
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, juce::File (HARLUNE_VST3_PATH).getFullPathName());
    if (found.isEmpty())
    {
        error = juce::String ("no plug-in found in ") + HARLUNE_VST3_PATH;
        return nullptr;
    }
    return format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
}

void BM_OpenEditorInHost (benchmark::State& state)
{
    juce::String error;
    auto plugin = loadPlugin (error);
    if (plugin == nullptr)
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        benchmark::DoNotOptimize (editor.get());
        state.PauseTiming();
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        state.ResumeTiming();
    }
}
BENCHMARK (BM_OpenEditorInHost)->Unit (benchmark::kMillisecond)->Iterations (10);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
