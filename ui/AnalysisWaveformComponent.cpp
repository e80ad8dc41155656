/*
 * Paints a song's waveform panel: a frame with a grid, grey bars over the whole song, a coloured
 * pass of the same bars revealed from the left by the engine's progress, and a sweep with a
 * playhead while an engine runs. setSourceFile starts a background job that computes the waveform
 * and hands it back through publishAnalysis, while setWaveformData and clearSource replace the
 * display directly. The waveform, status text and a version counter are guarded by displayLock and
 * copied out at the start of paint; progress, the running flag and a repaint countdown are
 * atomics. A 24 Hz timer drives the sweep and completion repaints and stops itself when idle. From
 * 64 pixels on, paint copies from two cached images that are rebuilt only when the size or the
 * version changes.
 */
#include "ui/AnalysisWaveformComponent.h"

#include "analysis/WaveformAnalysis.h"
#include "platform/AudioFormatRegistry.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace hrl
{
namespace
{
    const char* const analysisThreadName = "HRL source waveform analysis";
    const char* const initialPrompt = "Drop an audio file here";
    const char* const clearedPrompt = "Drop a WAV, MP3, FLAC or AIFF file here";
    const char* const analysingStatus = "Building RGB frequency waveform...";
    const char* const analysingCaption = "Building source waveform...";
    const char* const failurePrefix = "Waveform unavailable: ";

    constexpr int stopTimeoutMs = 3000;
    constexpr int timerHz = 24;
    // At 24 ticks a second a step of 0.01 takes the sweep across once every 100 ticks, about 4.2
    // s.
    constexpr float sweepStep = 0.01f;
    // Progress changes no larger than this trigger no repaint, and progress no larger than this
    // counts as none.
    constexpr float progressEpsilon = 0.0001f;
    // From this fraction on, a pass is drawn unclipped and the engine counts as already complete.
    constexpr float unclippedFraction = 0.999f;
    constexpr float cornerSize = 11.0f;
    constexpr int cornerPixels = 12; // the rounded corner's partly covered pixels

    // From this size on, bars and grid keep clear of the corner squares: the
    // bars start 2.5 % of the inner height below its top edge.
    constexpr int minLayeredSize = 64;

    const juce::Colour backgroundTop { 5, 9, 15 };
    const juce::Colour backgroundBottom { 11, 18, 29 };
    const juce::Colour borderColour { 45, 61, 84 };
    const juce::Colour majorGridColour = juce::Colour (102, 116, 137).withAlpha ((juce::uint8) 54);
    const juce::Colour minorGridColour = juce::Colour (75, 88, 107).withAlpha ((juce::uint8) 24);
    const juce::Colour decorativeColour = juce::Colour (112, 126, 148).withAlpha ((juce::uint8) 82);
    const juce::Colour captionColour { 157, 170, 192 };
    const juce::Colour greyBarColour { 82, 96, 118 };
    const juce::Colour silentBandsColour { 72, 86, 108 };
    const juce::Colour centreLineColour = juce::Colour (3, 7, 12).withAlpha ((juce::uint8) 222);
    const juce::Colour sweepColour = juce::Colour (192, 132, 252).withAlpha ((juce::uint8) 72);
    const juce::Colour playheadGlowColour = juce::Colour (192, 132, 252).withAlpha ((juce::uint8) 80);
    const juce::Colour playheadColour { 255, 239, 224 };

    /** Glow and core of a bar: alpha and line thickness per pass. */
    struct BarStroke
    {
        float alpha;
        float thickness;
    };

    // Each bar is drawn twice: a wide faint glow first, then a thin, nearly opaque core on top of
    // it.
    const BarStroke greyStrokes[] = { { 0.14f, 2.0f }, { 0.52f, 0.85f } };
    const BarStroke colouredStrokes[] = { { 0.2f, 2.0f }, { 0.96f, 0.85f } };

    // Both halves of a bar in one path: the same outline as two drawLine
    // calls (they never touch, the gap keeps them apart), so the same pixels,
    // with one rasterisation instead of two.
    void fillBarLines (juce::Graphics& g, juce::Path& path, float x, float midY, float gap, float half, float thickness)
    {
        path.clear();
        path.addLineSegment ({ x, midY - gap, x, midY - half }, thickness);
        path.addLineSegment ({ x, midY + gap, x, midY + half }, thickness);
        g.fillPath (path);
    }

    // Halves to even, as the clip and text areas are rounded.
    int roundHalfEven (float value)
    {
        // std::nearbyint follows the current rounding mode, which by default rounds ties to even:
        // 2.5 gives 2 and 3.5 gives 4.
        return (int) std::nearbyint (value);
    }

    juce::Rectangle<int> roundedHalfEven (juce::Rectangle<float> r)
    {
        return { roundHalfEven (r.getX()), roundHalfEven (r.getY()), roundHalfEven (r.getWidth()), roundHalfEven (r.getHeight()) };
    }

    juce::uint8 colourByte (double value)
    {
        // Clamps after rounding: 300.2 gives 255 and -3 gives 0.
        return (juce::uint8) juce::jlimit (0, 255, (int) std::round (value));
    }
} // namespace

// The timer starts at once; with nothing due, the first tick stops it again. safeThis lets posted
// callbacks detect that the component is gone.
AnalysisWaveformComponent::AnalysisWaveformComponent()
    : statusText (initialPrompt),
      safeThis (this),
      analysisThread (analysisThreadName, stopTimeoutMs)
{
    setOpaque (false);
    startTimerHz (timerHz);
}

AnalysisWaveformComponent::~AnalysisWaveformComponent()
{
    // The timer goes first so no tick repaints while the analysis is being stopped.
    stopTimer();
    stopAnalysis();
}

void AnalysisWaveformComponent::stopAnalysis()
{
    analysisThread.stop();
}

bool AnalysisWaveformComponent::isAnalysing() const { return analysisThread.isRunning(); }

void AnalysisWaveformComponent::setReaderOpener (AudioFormatRegistry::ReaderOpener opener)
{
    // A null opener falls back to the registry default. Jobs capture the opener when they start,
    // so a change reaches only the next setSourceFile.
    readerOpener = opener != nullptr ? std::move (opener) : AudioFormatRegistry::defaultOpener();
}

void AnalysisWaveformComponent::setSourceFile (const juce::File& file)
{
    // building = true makes paint show the analysing caption while the waveform is still empty.
    resetDisplay (file, analysingStatus, true);

    // The job owns its file, opener, reader and buffers; it touches this
    // component only inside publish, which a stop shuts out, so a job let go
    // after a stalled read never reaches a component that is gone.
    analysisThread.start ([this, file, opener = readerOpener] (DetachableThread::Context& context)
                          {
                              WaveformData data;
                              juce::String error;
                              // The shouldExit callback lets a stop end a long read early; ok and
                              // error are handed on unchanged whether or not the analysis
                              // succeeded.
                              const auto ok = WaveformAnalysis::computeWaveform (opener, file, data, error, [&context]
                                                                                 { return context.shouldExit(); });

                              // A newer source or the destructor asked us to stop: publish nothing.
                              context.publish ([&]
                                               { publishAnalysis (file, ok, std::move (data), error); }); },
                          juce::Thread::Priority::low);
}

void AnalysisWaveformComponent::clearSource()
{
    resetDisplay ({}, clearedPrompt, false);
}

// Bumping the version makes paintFromLayers rebuild both images. Zeroing the countdown ends
// completion repaints left over from the previous song, and zeroing progress makes the new song
// start grey.
void AnalysisWaveformComponent::resetDisplay (const juce::File& file, const juce::String& status, bool building)
{
    // Any running analysis is stopped first, so its result can never land on
    // the new song; the new song starts grey.
    stopAnalysis();
    {
        const juce::ScopedLock lock (displayLock);
        requestedFile = file;
        waveform.clear();
        ++waveformVersion;
        statusText = status;
    }
    buildingWaveform = building;
    engineProgress = 0.0f;
    repaintCountdown = 0;
    repaint();
}

void AnalysisWaveformComponent::setWaveformData (WaveformData data, const juce::String& newStatusText)
{
    // Stops any job so an analysis of an earlier file cannot overwrite the data given here; unlike
    // resetDisplay, it keeps the engine progress and the repaint countdown.
    stopAnalysis();
    {
        const juce::ScopedLock lock (displayLock);
        requestedFile = juce::File();
        waveform = std::move (data);
        ++waveformVersion;
        statusText = newStatusText;
    }
    buildingWaveform = false;
    repaint();
}

void AnalysisWaveformComponent::setEngineProgress (float progress)
{
    // Out-of-range reports are clamped, so 1.3 is stored as 1.0. Repaints happen only when the
    // stored value moves by more than progressEpsilon, so repeated reports of the same value cost
    // nothing.
    const auto clamped = juce::jlimit (0.0f, 1.0f, progress);
    const auto previous = engineProgress.exchange (clamped);
    if (std::abs (clamped - previous) > progressEpsilon)
        repaint();
}

void AnalysisWaveformComponent::setEngineRunning (bool running)
{
    // A starting engine clears the countdown and wakes the timer so the sweep animates; a repaint
    // follows only a real change of state.
    const auto previous = engineRunning.exchange (running);
    if (running)
    {
        repaintCountdown = 0;
        wakeTimer();
    }
    if (previous != running)
        repaint();
}

void AnalysisWaveformComponent::setEngineCompleted()
{
    // Both flags are forced into their finished state. When progress was already at least 0.999
    // and the engine was not running, nothing is queued; otherwise the timer is given
    // completionRepaints extra repaints.
    const auto previousProgress = engineProgress.exchange (1.0f);
    const auto wasRunning = engineRunning.exchange (false);

    if (previousProgress < unclippedFraction || wasRunning)
    {
        repaintCountdown = completionRepaints;
        repaintFromAnyThread();
    }
}

void AnalysisWaveformComponent::repaintFromAnyThread()
{
    // On the message thread it acts at once. From any other thread it posts the work, and the
    // SafePointer yields null if the component was deleted before the message ran.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        wakeTimer();
        repaint();
        return;
    }

    juce::MessageManager::callAsync ([safe = safeThis]
                                     {
                                         if (auto* component = safe.getComponent())
                                         {
                                             component->wakeTimer();
                                             component->repaint();
                                         } });
}

bool AnalysisWaveformComponent::hasWaveform() const
{
    const juce::ScopedLock lock (displayLock);
    return ! waveform.isEmpty();
}

juce::String AnalysisWaveformComponent::getStatusText() const
{
    const juce::ScopedLock lock (displayLock);
    return statusText;
}

void AnalysisWaveformComponent::publishAnalysis (const juce::File& file, bool ok, WaveformData data, const juce::String& error)
{
    {
        // This can run on the worker thread; the lock keeps paint from copying a waveform and a
        // status that do not belong together. A failure shows failurePrefix followed by the error
        // text.
        const juce::ScopedLock lock (displayLock);
        if (ok)
        {
            waveform = std::move (data);
            statusText = file.getFileName();
        }
        else
        {
            waveform.clear();
            statusText = failurePrefix + error;
        }
        // The bump makes the cached layers rebuild from the new data.
        ++waveformVersion;
    }
    buildingWaveform = false;
    repaintFromAnyThread();
}

void AnalysisWaveformComponent::timerCallback()
{
    auto due = false;

    if (engineRunning)
    {
        sweepPhase += sweepStep;
        // The phase wraps within [0, 1): 0.995 + 0.01 = 1.005 becomes 0.005.
        if (sweepPhase >= 1.0f)
            sweepPhase -= 1.0f;
        due = true;
    }

    auto remaining = repaintCountdown.load();
    // A compare-exchange loop takes one repaint off the countdown without losing a concurrent
    // reset from setEngineCompleted; a failed exchange reloads remaining, and a countdown of 0 is
    // left at 0.
    while (remaining > 0 && ! repaintCountdown.compare_exchange_weak (remaining, remaining - 1))
    {
    }
    if (remaining > 0)
        due = true;

    if (due)
        repaint();
    else
        stopTimer(); // nothing to animate; a running job or a completion wakes it
}

void AnalysisWaveformComponent::wakeTimer()
{
    if (! isTimerRunning())
        startTimerHz (timerHz);
}

juce::Rectangle<float> AnalysisWaveformComponent::getInnerArea (juce::Rectangle<float> bounds)
{
    // Margins of 12 px at the sides and 11 px at top and bottom, clamped so a panel narrower than
    // 24 px gets a width of 0 rather than a negative one.
    return { bounds.getX() + 12.0f, bounds.getY() + 11.0f, std::max (bounds.getWidth() - 24.0f, 0.0f), std::max (bounds.getHeight() - 22.0f, 0.0f) };
}

int AnalysisWaveformComponent::getBarCount (float width)
{
    // One bar per 1.3 px, held within 48 to 1500: a width of 260 gives 200 bars, 50 gives 48 and
    // 2600 gives 1500.
    return juce::jlimit (48, 1500, (int) std::floor (width / 1.3f));
}

juce::Colour AnalysisWaveformComponent::getColumnColour (float amplitude, float low, float lowMid, float highMid, float high)
{
    // Red comes from the low band, green from low-mid and blue from high-mid plus high, each
    // clamped to 0..1.
    const auto r = (double) juce::jlimit (0.0f, 1.0f, low);
    const auto g = (double) juce::jlimit (0.0f, 1.0f, lowMid);
    const auto b = (double) juce::jlimit (0.0f, 1.0f, highMid + high);
    const auto loudest = std::max ({ r, g, b });

    if (loudest <= 1e-8)
        return silentBandsColour;

    // The loudest channel is scaled to 164 + 90 × amplitude. At amplitude 1 with bands 0.25, 0.5,
    // 0.125 and 0.125, blue is 0.25 and the scale is 254 / 0.5 = 508, giving (127, 254, 127).
    const auto scale = ((double) amplitude * 90.0 + 164.0) / loudest;
    return { colourByte (r * scale), colourByte (g * scale), colourByte (b * scale) };
}

int AnalysisWaveformComponent::drawWaveformPass (juce::Graphics& g, juce::Rectangle<float> area, const WaveformData& data, bool coloured, float fraction)
{
    // The series are equally long after an analysis; a record built
    // elsewhere is read no further than its shortest series.
    auto n = data.getNumColumns();
    if (coloured)
        for (const auto* series : { &data.lowBand, &data.lowMidBand, &data.highMidBand, &data.highBand })
            n = std::min (n, (int) series->size());

    // Returns the number of bars drawn; an empty or mismatched-empty record draws nothing at all,
    // not even the centre line.
    if (n == 0)
        return 0;

    const juce::Graphics::ScopedSaveState saved (g);

    if (fraction < unclippedFraction)
        g.reduceClipRegion (getPassClip (area, fraction));

    const auto x = area.getX();
    const auto w = area.getWidth();
    const auto bars = getBarCount (w);
    const auto midY = area.getY() + area.getHeight() * 0.5f;
    const auto maxHalf = area.getHeight() * 0.475f;
    // The gap is 0.65 % of the height, within 1.05 to 1.75 px: 200 px gives 1.3.
    const auto gap = juce::jlimit (1.05f, 1.75f, area.getHeight() * 0.0065f);
    const auto& strokes = coloured ? colouredStrokes : greyStrokes;

    juce::Path path;
    int drawn = 0;
    for (int i = 0; i < bars; ++i)
    {
        // Bars sample the columns evenly: with 1000 columns and 200 bars, bar i reads column 5i.
        // The clamp keeps k within the series.
        const auto k = (size_t) juce::jlimit (0, n - 1, (int) std::floor ((double) n * i / bars));
        const auto a = data.amplitude[k];
        if (a <= 0.004f)
            continue;

        // Dividing by bars - 1 puts the first bar on the left edge and the last on the right; bars
        // is at least 48, so the divisor is never zero.
        const auto barX = x + w * (float) i / (float) (bars - 1);
        // Quiet bars get a minimum half of gap + 0.45 so they still reach past the gap; loud ones
        // are capped at maxHalf when the amplitude exceeds 1.
        const auto half = gap + 0.45f > a * maxHalf ? gap + 0.45f : std::min (maxHalf, a * maxHalf);
        const auto colour = coloured ? getColumnColour (a, data.lowBand[k], data.lowMidBand[k], data.highMidBand[k], data.highBand[k])
                                     : greyBarColour;

        for (const auto& stroke : strokes)
        {
            g.setColour (colour.withAlpha (stroke.alpha));
            fillBarLines (g, path, barX, midY, gap, half, stroke.thickness);
        }
        ++drawn;
    }

    g.setColour (centreLineColour);
    g.fillRect (juce::Rectangle<float> (x, std::floor (midY), w, 1.0f));
    return drawn;
}

void AnalysisWaveformComponent::setLayerCacheEnabled (bool enabled)
{
    // Dropping both images forces a rebuild on the next layered paint.
    layerCacheEnabled = enabled;
    baseLayer = {};
    colouredLayer = {};
}

juce::Rectangle<int> AnalysisWaveformComponent::getPassClip (juce::Rectangle<float> area, float fraction)
{
    // The left part of the area by fraction, clamped to 0..1: a width of 400 at 0.25 gives 100,
    // then rounded half to even.
    return roundedHalfEven (area.withWidth (std::max (area.getWidth() * juce::jlimit (0.0f, 1.0f, fraction), 0.0f)));
}

void AnalysisWaveformComponent::drawFrame (juce::Graphics& g, juce::Rectangle<float> bounds)
{
    g.setGradientFill (juce::ColourGradient (backgroundTop, bounds.getTopLeft(), backgroundBottom, bounds.getBottomRight(), false));
    g.fillRoundedRectangle (bounds, cornerSize);
    g.setColour (borderColour);
    g.drawRoundedRectangle (bounds.reduced (0.5f), cornerSize, 1.0f);
}

void AnalysisWaveformComponent::drawBaseLayer (juce::Graphics& g, juce::Rectangle<float> bounds, const WaveformData& data)
{
    const auto inner = getInnerArea (bounds);
    drawFrame (g, bounds);

    for (int i = 1; i < 24; ++i)
    {
        g.setColour (i % 4 == 0 ? majorGridColour : minorGridColour);
        g.drawVerticalLine ((int) std::round (inner.getX() + (float) i * inner.getWidth() / 24.0f), inner.getY(), inner.getBottom());
    }

    drawWaveformPass (g, inner, data, false, 1.0f);
}

bool AnalysisWaveformComponent::canPaintFromLayers() const
{
    // Off or below 64 px in either direction, paint draws everything directly every time.
    return layerCacheEnabled && getWidth() >= minLayeredSize && getHeight() >= minLayeredSize;
}

void AnalysisWaveformComponent::paintFromLayers (juce::Graphics& g, const WaveformData& data, juce::uint32 version, float progress)
{
    const auto bounds = getLocalBounds();
    const auto w = bounds.getWidth(), h = bounds.getHeight();
    const auto inner = getInnerArea (bounds.toFloat());

    // The layers hold physical pixels, so a scaled display (a high-density
    // screen, a host that scales its windows) gets sharp layers too.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Layer size in physical pixels: a 400 × 120 panel at scale 1.5 gives 600 × 180.
    const juce::Rectangle<int> layerBounds (juce::roundToInt ((float) w * scale), juce::roundToInt ((float) h * scale));
    const auto toLayer = juce::AffineTransform::scale ((float) layerBounds.getWidth() / (float) w, (float) layerBounds.getHeight() / (float) h);

    const auto makeLayer = [&] (const std::function<void (juce::Graphics&)>& drawLayer, const juce::Image* below)
    {
        // A coloured layer starts as a copy of the base one, so it already holds the frame, grid
        // and grey bars beneath the coloured pass.
        auto image = below != nullptr ? below->createCopy()
                                      : juce::Image (juce::Image::ARGB, layerBounds.getWidth(), layerBounds.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics layer (image);
        layer.addTransform (toLayer);
        drawLayer (layer);
        return image;
    };

    // A change of pixel size or waveform version rebuilds the base image and drops the coloured
    // one, which is then built lazily only once progress shows.
    if (baseLayer.getBounds() != layerBounds || layersVersion != version)
    {
        baseLayer = makeLayer ([&] (juce::Graphics& layer)
                               { drawBaseLayer (layer, bounds.toFloat(), data); },
                               nullptr);
        colouredLayer = {};
        layersVersion = version;
    }

    // Where the coloured pass would be drawn: nowhere, the clipped left part
    // of the inner area, or (unclipped) everywhere.
    juce::Rectangle<int> colouredArea;
    if (! data.isEmpty() && progress > progressEpsilon)
    {
        if (! colouredLayer.isValid())
            colouredLayer = makeLayer ([&] (juce::Graphics& layer)
                                       { drawWaveformPass (layer, inner, data, true, 1.0f); },
                                       &baseLayer);
        // At 0.999 or more the coloured image covers the whole panel, frame included; below that
        // only the clipped part of the inner area.
        colouredArea = progress >= unclippedFraction ? bounds : getPassClip (inner, progress);
    }

    // At 1:1 scale the pixels are exactly those of drawing directly, except
    // at the rounded corners: their edge pixels are partly transparent, and
    // blending them through an image can round differently from drawing them
    // straight onto what lies below, so the corners are drawn directly.
    // Nothing but the frame reaches them at this size.
    const auto exact = layerBounds == bounds;
    const auto toPanel = toLayer.inverted();
    const auto c = cornerPixels;
    {
        const juce::Graphics::ScopedSaveState saved (g);
        if (exact)
            for (const auto& corner : { juce::Rectangle<int> (0, 0, c, c), { w - c, 0, c, c }, { 0, h - c, c, c }, { w - c, h - c, c, c } })
                g.excludeClipRegion (corner);
        g.setOpacity (1.0f);

        if (! colouredArea.isEmpty())
        {
            const juce::Graphics::ScopedSaveState colouredPart (g);
            g.reduceClipRegion (colouredArea);
            g.drawImageTransformed (colouredLayer, toPanel);
        }
        // The base image fills whatever the coloured area leaves, so together the two images cover
        // each pixel once.
        if (colouredArea != bounds)
        {
            g.excludeClipRegion (colouredArea);
            g.drawImageTransformed (baseLayer, toPanel);
        }
    }
    if (exact)
    {
        const juce::Graphics::ScopedSaveState saved (g);
        // These two exclusions leave only the four corner squares, where the frame is drawn
        // straight onto the destination.
        g.excludeClipRegion ({ c, 0, w - 2 * c, h });
        g.excludeClipRegion ({ 0, c, w, h - 2 * c });
        drawFrame (g, bounds.toFloat());
    }
}

void AnalysisWaveformComponent::paint (juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    const auto bounds = getLocalBounds().toFloat();
    const auto inner = getInnerArea (bounds);

    WaveformData data;
    juce::String text;
    juce::uint32 version = 0;
    {
        // The copy is taken under the lock and drawn without it, so a publishing worker never
        // waits for a paint to finish.
        const juce::ScopedLock lock (displayLock);
        data = waveform;
        text = statusText;
        version = waveformVersion;
    }

    const auto progress = juce::jlimit (0.0f, 1.0f, engineProgress.load());

    // While a job runs the panel repaints 24 times a second, but the frame,
    // the grid and both passes of bars only change with the size or the
    // waveform. They are painted once into two images (grey, and grey with the
    // full coloured pass) and copied from there, split at the progress point.
    if (canPaintFromLayers())
    {
        paintFromLayers (g, data, version, progress);
    }
    else
    {
        drawBaseLayer (g, bounds, data);
        if (progress > progressEpsilon)
            drawWaveformPass (g, inner, data, true, progress);
    }

    // An empty panel shows the analysing caption while building, otherwise the status text only
    // when the prompt is enabled, and otherwise no text.
    if (data.isEmpty())
        drawEmptyPanel (g, inner, buildingWaveform ? juce::String (analysingCaption) : promptShown ? text
                                                                                                   : juce::String());
    else if (engineRunning)
        drawEngineAnimation (g, inner, progress);
}

void AnalysisWaveformComponent::setPromptShown (bool shown)
{
    if (promptShown != shown)
    {
        promptShown = shown;
        repaint();
    }
}

void AnalysisWaveformComponent::drawEmptyPanel (juce::Graphics& g, juce::Rectangle<float> inner, const juce::String& text) const
{
    const auto midY = inner.getCentreY();
    // Decorative strokes every 4 px follow two summed sines, with a half height of at least 1.5
    // px; the text is fitted into at most two lines.
    const auto width = (int) inner.getWidth();

    g.setColour (decorativeColour);
    for (int o = 0; o < width; o += 4)
    {
        const auto a = std::sin (0.08 * o) * 0.09 + 0.14;
        const auto b = std::sin (0.027 * o + 1.7);
        const auto half = std::max ((float) std::abs (a + 0.05 * b) * inner.getHeight() * 0.28f, 1.5f);
        const auto x = inner.getX() + (float) o + 0.5f;
        g.drawLine (x, midY - 1.1f, x, midY - half, 0.9f);
        g.drawLine (x, midY + 1.1f, x, midY + half, 0.9f);
    }

    g.setColour (captionColour);
    g.setFont (13.0f);
    g.drawFittedText (text, roundedHalfEven (inner), juce::Justification::centred, 2);
}

void AnalysisWaveformComponent::drawEngineAnimation (juce::Graphics& g, juce::Rectangle<float> inner, float progress) const
{
    const auto midY = inner.getCentreY();
    // The sweep centre travels from the inner left edge to the playhead as the phase goes from 0
    // to 1, over at least 1 px; its band is at least 30 px wide on each side of the centre.
    const auto headX = inner.getX() + inner.getWidth() * progress;
    const auto halfWidth = std::max (0.16f * inner.getWidth(), 30.0f);
    const auto centre = inner.getX() + std::fmod (sweepPhase, 1.0f) * std::max (headX - inner.getX(), 1.0f);

    juce::ColourGradient sweep (juce::Colours::transparentBlack, centre - halfWidth, midY, juce::Colours::transparentBlack, centre + halfWidth, midY, false);
    sweep.addColour (0.5, sweepColour);
    g.setGradientFill (sweep);
    g.fillRect (juce::Rectangle<float> (centre - halfWidth, inner.getY(), halfWidth * 2.0f, inner.getHeight()).getIntersection (inner));

    // The playhead is drawn only strictly between 0.5 % and 99.9 %, so neither a fresh nor a
    // finished job shows one.
    if (progress > 0.005f && progress < unclippedFraction)
    {
        g.setColour (playheadGlowColour);
        g.drawLine (headX, inner.getY(), headX, inner.getBottom(), 4.0f);
        g.setColour (playheadColour);
        g.drawLine (headX, inner.getY(), headX, inner.getBottom(), 1.1f);
    }
}
} // namespace hrl
