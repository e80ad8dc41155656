#pragma once

#include "analysis/WaveformData.h"
#include "platform/AudioFormatRegistry.h"
#include "platform/DetachableThread.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace hrl
{
/** The panel that shows the loaded song as a frequency-coloured waveform.

        It starts grey and fills with colour from left to right as the vocal
        extraction advances, so the picture doubles as the job's progress: while
        the job runs a violet light sweeps through the coloured part and a thin
        playhead marks the progress point. Without a song it shows a faint
        decorative wave and a prompt.

        The song is analysed on the component's own low-priority thread ("HRL
        source waveform analysis"), which publishes the result and its status
        text under the display lock; painting copies them under the same lock
        and draws from the copies. Engine progress, the running flag and the
        repaint countdown are atomics because setEngineCompleted may come from
        any thread. A 24 Hz timer moves the sweep and repaints for about two
        seconds after completion.
    */
class AnalysisWaveformComponent : public juce::Component,
                                  public juce::Timer
{
public:
    /** Timer ticks that still repaint after the engine completed. */
    static constexpr int completionRepaints = 48;

    /** Message thread. */
    AnalysisWaveformComponent();

    /** Message thread. Stops the analysis (waiting up to 3 s) first. */
    ~AnalysisWaveformComponent() override;

    /** Message thread. Discards a running analysis and starts one for
            `file`; the new waveform starts grey (engine progress 0). */
    void setSourceFile (const juce::File& file);

    /** Message thread. Stops the analysis and empties the panel back to
            the drop prompt. */
    void clearSource();

    /** Message thread. Shows `data` at once, as if an analysis had just
            published it with `statusText`; a running analysis is discarded.
            Used where the data is already at hand, such as offline rendering. */
    void setWaveformData (WaveformData data, const juce::String& statusText);

    /** Message thread. The share of the width drawn in colour, clamped to
            0..1. */
    void setEngineProgress (float progress);

    /** Message thread. Whether the engine job runs, which animates the
            sweep and the playhead. */
    void setEngineRunning (bool running);

    /** Any thread. The job completed: full colour, no animation, then a
            short run of repaints. A second call does nothing. */
    void setEngineCompleted();

    /** Shows or hides the empty panel's prompt text (shown by default). The
        editor hides it while its own drop hint covers the panel, so the two
        prompts never overlap. Message thread. */
    void setPromptShown (bool shown);

    // Read-only queries. Any thread.
    float getEngineProgress() const noexcept { return engineProgress.load(); }
    bool isEngineRunning() const noexcept { return engineRunning.load(); }
    bool isBuildingWaveform() const noexcept { return buildingWaveform.load(); }
    int getRepaintCountdown() const noexcept { return repaintCountdown.load(); }
    bool hasWaveform() const;
    juce::String getStatusText() const;

    /** The area inside the panel's frame in which everything is drawn.
            Any thread. */
    static juce::Rectangle<float> getInnerArea (juce::Rectangle<float> bounds);

    /** How many bars a pass draws over an area `width` pixels wide: one per
            1.3 pixels, at least 48 and at most 1500. Any thread. */
    static int getBarCount (float width);

    /** The coloured-pass colour of a column: red from the low band, green
            from the low-mid band, blue from the two high bands, scaled so the
            loudest band reaches 164 + 90 × amplitude. Any thread. */
    static juce::Colour getColumnColour (float amplitude, float low, float lowMid, float highMid, float high);

    /** Draws one pass of bars over `area`, grey or coloured, clipped to the
            left `fraction` of the area below 0.999; returns how many bars were
            drawn (silent columns are skipped). Message thread, or any thread
            drawing into its own image. */
    static int drawWaveformPass (juce::Graphics& g, juce::Rectangle<float> area, const WaveformData& data, bool coloured, float fraction);

    /** Message thread. Whether painting reuses images of the parts that
            only change with the size or the waveform (frame, grid, grey and
            coloured bars). On by default; at 1:1 pixel scale the pixels are
            the same either way. */
    void setLayerCacheEnabled (bool enabled);

    /** Message thread. */
    void paint (juce::Graphics& g) override;

    /** Message thread. True while an analysis runs. */
    bool isAnalysing() const;

    /** Message thread. Shortens or restores (3000 ms) how long a stop waits
            for the analysis before letting it go (tests). */
    void setStopTimeout (int milliseconds) noexcept { analysisThread.setStopTimeout (milliseconds); }

    /** Message thread, before setSourceFile. Replaces how the analyses open
            their reader (tests give readers that fail or stall); null restores
            the default. */
    void setReaderOpener (AudioFormatRegistry::ReaderOpener opener);

    /** Message thread, 24 Hz. */
    void timerCallback() override;

private:
    void stopAnalysis();
    // The analysis thread, inside its publish step (the component is alive).
    void publishAnalysis (const juce::File& file, bool ok, WaveformData data, const juce::String& error);
    void repaintFromAnyThread();
    void wakeTimer();
    void resetDisplay (const juce::File& file, const juce::String& status, bool building);
    static juce::Rectangle<int> getPassClip (juce::Rectangle<float> area, float fraction);
    static void drawFrame (juce::Graphics& g, juce::Rectangle<float> bounds);
    static void drawBaseLayer (juce::Graphics& g, juce::Rectangle<float> bounds, const WaveformData& data);
    bool canPaintFromLayers() const;
    void paintFromLayers (juce::Graphics& g, const WaveformData& data, juce::uint32 version, float progress);
    void drawEmptyPanel (juce::Graphics& g, juce::Rectangle<float> inner, const juce::String& text) const;
    void drawEngineAnimation (juce::Graphics& g, juce::Rectangle<float> inner, float progress) const;

    AudioFormatRegistry::ReaderOpener readerOpener = AudioFormatRegistry::defaultOpener(); // message thread

    mutable juce::CriticalSection displayLock;
    juce::File requestedFile; // guarded by displayLock
    WaveformData waveform; // guarded by displayLock
    juce::String statusText; // guarded by displayLock
    juce::uint32 waveformVersion = 0; // guarded by displayLock; changes with the waveform
    std::atomic<bool> buildingWaveform { false };

    std::atomic<float> engineProgress { 0.0f };
    std::atomic<bool> engineRunning { false };
    std::atomic<juce::int32> repaintCountdown { 0 };
    float sweepPhase = 0.0f; // message thread only
    bool promptShown = true; // message thread only

    // The panel as last painted, in physical pixels and without its
    // animation: frame, grid and grey pass, and the same with the full
    // coloured pass on top; and the waveform version they show. Message
    // thread only.
    bool layerCacheEnabled = true;
    juce::Image baseLayer, colouredLayer;
    juce::uint32 layersVersion = 0;

    // Made on the message thread, copied by the analysis thread to post its
    // repaint safely.
    juce::Component::SafePointer<AnalysisWaveformComponent> safeThis;

    // "HRL source waveform analysis", low priority. A stop waits at most
    // 3000 ms; an analysis stuck in one read past that is let go (it owns
    // its reader and buffers, publishes nothing and ends when the read
    // returns) rather than killed. Last, so it stops before the rest goes.
    DetachableThread analysisThread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnalysisWaveformComponent)
};
} // namespace hrl
