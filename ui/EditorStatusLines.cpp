/*
 * Turns plain status values into the editor's display strings and colours. Each function picks one
 * case from its inputs and joins the matching EditorTexts pieces through pick. The functions share
 * no state. measured and formatTime turn unmeasured or invalid numbers into a fixed text or zero
 * before they format anything.
 */
#include "ui/EditorStatusLines.h"

#include <cmath>

namespace hrl
{
namespace
{
    using T = EditorTexts;

    // A measured value, or "n/a" (without its unit) when it was not measured.
    juce::String measured (double value, int decimals, const juce::String& unit, bool english)
    {
        // A negative or non-finite value means the figure was not measured. The unit is dropped so
        // the line reads "n/a", not "n/a GB".
        if (! std::isfinite (value) || value < 0.0)
            return EditorStatusLines::pick (T::systemUnknown, english);
        return juce::String (value, decimals) + unit;
    }
} // namespace

juce::String EditorStatusLines::pick (const TextPair& text, bool english)
{
    return juce::String::fromUTF8 (english ? text.english : text.german);
}

juce::String EditorStatusLines::formatTime (double seconds)
{
    // Non-finite or negative input becomes 0, giving "0:00". Seconds are floored, so 59.9 gives
    // "0:59".
    const auto value = std::isfinite (seconds) && seconds >= 0.0 ? seconds : 0.0;
    const auto s = (juce::int64) std::floor (value);
    // Minutes are not capped at 59: 3725 seconds gives "62:05".
    return juce::String (s / 60) + ":" + juce::String (s % 60).paddedLeft ('0', 2);
}

EditorStatusLines::Line EditorStatusLines::tempoLine (const TempoResult& result, bool sourceExists, bool english)
{
    const juce::Colour blue (155, 211, 255);
    // The checks run in order. Without a source the neutral grey line is shown, whatever result is
    // still held.
    if (! sourceExists || result.state == TempoResult::idle)
        return { pick (T::tempoNone, english), juce::Colour (130, 145, 170) };
    if (result.state == TempoResult::analysing)
        return { pick (T::tempoAnalysing, english), blue };
    // Any state other than idle, analysing and detected falls to the failed text.
    if (result.state != TempoResult::detected)
        return { pick (T::tempoFailed, english), juce::Colour (255, 192, 128) };

    // A confidence of 0.874 gives 87. Values outside 0..1 are clamped, so the percent stays within
    // 0..100.
    const auto percent = juce::jlimit (0, 100, juce::roundToInt (result.confidence * 100.0));
    juce::String qualifier;
    // A variable tempo replaces the confidence qualifier with its spread, such as "variable ±2.5
    // BPM", at any confidence.
    if (result.variable)
        qualifier = pick (T::tempoVariable, english) + juce::String (result.spreadBpm, 1) + pick (T::tempoUnit, english);
    else if (result.confidence >= 0.82)
        qualifier = pick (T::tempoHigh, english);
    else if (result.confidence >= 0.62)
        qualifier = pick (T::tempoMedium, english);
    else
        qualifier = pick (T::tempoLow, english);

    // Green is only for a steady tempo at high confidence. A variable tempo at 0.9 confidence
    // stays blue.
    const auto sure = result.confidence >= 0.82 && ! result.variable;
    return { pick (T::tempoPrefix, english) + juce::String (result.bpm, 2) + pick (T::tempoConfidence, english)
                 + juce::String (percent) + "% | " + qualifier,
             sure ? juce::Colour (126, 220, 176) : blue };
}

juce::String EditorStatusLines::systemLine (const ActivitySnapshot& s,
                                            const juce::String& cloneDeviceName,
                                            bool engineBusy,
                                            double secondsSinceOutput,
                                            bool english)
{
    const auto gb = pick (T::systemSizeUnit, english);
    auto line = pick (T::systemCpu, english) + measured (s.cpuPercent, 0, "%", english)
                + pick (T::systemRam, english) + measured (s.ramUsedGb, 1, gb, english) + "/" + measured (s.ramTotalGb, 1, gb, english);

    // A negative GPU percent means there are no GPU figures. Then the clone device name, if set,
    // is shown with the CUDA note; otherwise the not-measured note is shown.
    if (s.gpuPercent >= 0.0)
        line << pick (T::systemGpu, english) << measured (s.gpuPercent, 0, "%", english)
             << pick (T::systemVram, english) << measured (s.vramUsedGb, 1, gb, english) << "/" << measured (s.vramTotalGb, 1, gb, english);
    else if (cloneDeviceName.isNotEmpty())
        line << pick (T::systemGpu, english) << cloneDeviceName << pick (T::systemCuda, english);
    else
        line << pick (T::systemNoGpu, english);

    if (engineBusy)
    {
        // Below 10 s one decimal place is requested, so 4.32 shows as "4.3".
        line << pick (T::engineOutputPrefix, english) << juce::String (secondsSinceOutput, secondsSinceOutput < 10.0 ? 1 : 0)
             << pick (T::engineOutputSuffix, english);
        // After more than 20 s without engine output, the long-step note is appended.
        if (secondsSinceOutput > 20.0)
            line << pick (T::longStep, english);
    }
    return line;
}

EditorStatusLines::UpdateView EditorStatusLines::updateView (const UpdateStatus& status, bool english)
{
    const juce::Colour secondary (0xFFA7B3C8);
    const juce::Colour plainButton (0xFF12233F);
    UpdateView view;

    // Checking takes precedence over every other state. The button is disabled while a check runs.
    if (status.checking)
    {
        view = { pick (T::updateChecking, english), secondary, pick (T::updateButtonChecking, english), false, std::nullopt };
    }
    else if (status.updateAvailable || status.engineUpdateAvailable)
    {
        // When both a plug-in and an engine update are available, the plug-in text with its
        // version is shown.
        auto text = status.updateAvailable ? pick (T::updatePluginPrefix, english) + status.latestPluginVersion + pick (T::updatePluginSuffix, english)
                                           : pick (T::updateEngine, english);
        if (status.important)
            text = pick (T::updateImportantPrefix, english) + text;
        view = { text, juce::Colour (0xFFFF8A1F), pick (T::updateButtonDownload, english), true, juce::Colour (0xFF9D4DFF) };
    }
    else if (! status.checked)
    {
        // Before any check has finished, both colours are nullopt, so the label and button keep
        // their current colours.
        view = { pick (T::updatePending, english), std::nullopt, pick (T::updateButtonIdle, english), true, std::nullopt };
    }
    else if (status.errorText.isEmpty())
    {
        // The check finished with no error and no update: the installed version is shown in green.
        view = { pick (T::updateUpToDatePrefix, english) + status.installedVersion + pick (T::updateUpToDateSuffix, english),
                 juce::Colour (0xFF39E67A),
                 pick (T::updateButtonIdle, english),
                 true,
                 plainButton };
    }
    else
    {
        // Any non-empty error text leads to the same server message, and the button offers a
        // retry.
        view = { pick (T::updateServerError, english), secondary, pick (T::updateButtonRetry, english), true, plainButton };
    }
    return view;
}

EditorStatusLines::Line EditorStatusLines::midiLine (bool busy, float progress, bool ready, bool failed, bool resultsExist, bool english)
{
    // progress is a 0..1 share and is not clamped here: 0.42 gives "42%".
    if (busy)
        return { pick (T::midiAnalysisRunningPrefix, english) + juce::String (juce::roundToInt (progress * 100.0f)) + "%", juce::Colour (0xFF9BD3FF) };
    // ready is checked before failed, so when both flags are set the ready line is shown.
    if (ready)
        return { pick (T::midiReady, english), juce::Colour (0xFF7EDCB0) };
    if (failed)
        return { pick (T::midiFailed, english), juce::Colour (0xFFFF9191) };
    // resultsExist only chooses between the possible and the not-yet texts.
    return { pick (resultsExist ? T::midiPossible : T::midiNotYet, english), juce::Colour (0xFF9BB2CD) };
}

EditorStatusLines::Line EditorStatusLines::durationLine (double previewSeconds, double sourceSeconds, bool previewIsVocals, bool english)
{
    // The warning needs a vocals preview and a known source length. A preview of 181.2 s against a
    // 180.0 s source differs by 1.2 s and warns; 180.5 s does not.
    if (previewIsVocals && sourceSeconds > 0.0 && std::abs (previewSeconds - sourceSeconds) > 0.75)
        return { pick (T::durationWarningPrefix, english) + formatTime (previewSeconds) + pick (T::durationWarningMiddle, english) + formatTime (sourceSeconds),
                 juce::Colour (0xFFFFC080) };
    // Otherwise the ready line shows the preview length: 205.4 gives "3:25".
    return { pick (T::resultsReadyPrefix, english) + formatTime (previewSeconds) + pick (T::resultsReadySuffix, english), juce::Colour (0xFF7EDCB0) };
}
} // namespace hrl
