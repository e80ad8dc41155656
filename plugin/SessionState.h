#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace hrl
{
/** What a saved plug-in state remembers beyond the parameters: the song, the
    finished job and its results, and the window as the user left it.

    It travels as one child element of the "HRL_STATE" root, beside the
    parameters, so a reader that knows only the parameters ignores it. The
    element is outside input (a project file may come from anywhere): reading
    accepts only absolute paths and known values and never fails, it just
    leaves out what it cannot use. Whether the files still exist and may be
    used is for SessionRecall to check. A plain value; any thread.
*/
struct SessionState
{
    /** The child element's tag. */
    static constexpr const char* elementTag = "HRL_SESSION";

    /** The window scales a user can choose, in percent. */
    static constexpr int windowScales[] = { 75, 100, 125, 150 };

    /** The window as the user left it; zero sizes mean "never saved". */
    struct EditorSettings
    {
        int width = 0, height = 0;
        bool english = false;
        int scalePercent = 100;
        juce::File referenceVoice;
        int registerChoice = 0; ///< the register box's item id; 0 = none saved

        bool operator== (const EditorSettings& other) const noexcept;
    };

    juce::File sourceFile;
    juce::File jobFolder;
    /** Drums, bass, vocal melody, chords, complete; empty when no MIDI job
        finished. */
    juce::Array<juce::File> midiFiles;
    juce::File cloneTestOutput, cloneFullOutput;
    int appliedSemitoneShift = 999;
    double registerDeltaSemitones = 0.0;
    EditorSettings editor;

    /** True when the state names a song or a job (not only the window). */
    bool namesWork() const;

    /** The child element. */
    std::unique_ptr<juce::XmlElement> toXml() const;

    /** Reads a child element; anything missing, relative or out of range
        stays at its default. `readable` is false when the element is not a
        session element at all or carries no version this reader knows. */
    static SessionState fromXml (const juce::XmlElement& element, bool& readable);

    /** Removes every session element from `root` and returns the first one
        (null when there was none). */
    static std::unique_ptr<juce::XmlElement> takeFrom (juce::XmlElement& root);

    /** The nearest of windowScales to `percent`. */
    static int nearestWindowScale (int percent);
};
} // namespace hrl
