#pragma once

#include <juce_graphics/juce_graphics.h>

#include "analysis/TempoResult.h"
#include "services/ActivitySnapshot.h"
#include "services/UpdateStatus.h"
#include "ui/EditorTexts.h"

#include <optional>

namespace hrl
{
/** The editor's composite status lines, built from plain values so that
    every case can be checked without a window. Each takes the interface
    language; the pieces come from EditorTexts. Stateless: any thread.
*/
class EditorStatusLines
{
public:
    /** A text with the colour it is shown in. */
    struct Line
    {
        juce::String text;
        juce::Colour colour;
    };

    /** What the update controls show: the label's text and colour, the
        button's caption, state and colour. An empty colour leaves the
        component's current one. */
    struct UpdateView
    {
        juce::String label;
        std::optional<juce::Colour> labelColour;
        juce::String button;
        bool buttonEnabled = true;
        std::optional<juce::Colour> buttonColour;
    };

    /** The German or the English text of a pair. */
    static juce::String pick (const TextPair& text, bool english);

    /** "m:ss"; negative or non-finite values count as 0 (205.4 gives
        "3:25"). */
    static juce::String formatTime (double seconds);

    /** The tempo line: "BPM: --" without a source or before an analysis,
        the analysing and failed texts, or the detected tempo with its
        confidence and qualifier. */
    static Line tempoLine (const TempoResult& result, bool sourceExists, bool english);

    /** CPU and memory, then the graphics card's figures, the voice-clone
        device or "GPU not measured", then, while the extraction runs, the
        age of the engine's last output. Unmeasured values read "n/a". */
    static juce::String systemLine (const ActivitySnapshot& snapshot,
                                    const juce::String& cloneDeviceName,
                                    bool engineBusy,
                                    double secondsSinceOutput,
                                    bool english);

    /** The update label and button for the checker's status. */
    static UpdateView updateView (const UpdateStatus& status, bool english);

    /** The MIDI card's status line. */
    static Line midiLine (bool busy, float progress, bool ready, bool failed, bool resultsExist, bool english);

    /** The result line once the stem preview is loaded: ready, or an orange
        warning when the preview's vocals differ from the song by more than
        0.75 s. */
    static Line durationLine (double previewSeconds, double sourceSeconds, bool previewIsVocals, bool english);
};
} // namespace hrl
