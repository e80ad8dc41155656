/*
 * Writes a SessionState to one XML element and reads it back, treating every attribute as outside
 * input. toXml writes only what is set: a path only when it is non-empty, the MIDI child only for
 * exactly five files, and the voice-clone child only when an output is named. fromXml first checks
 * the tag and version through `readable`. It then keeps each value only when it is an absolute
 * path or lies within range, and leaves every other value at its default. takeFrom removes all
 * session elements from a root and returns a copy of the first.
 */
#include "plugin/SessionState.h"

#include <cmath>
#include <cstdlib>

namespace hrl
{
namespace
{
    constexpr int formatVersion = 1;
    // Index i here is index i in midiFiles for both writing and reading, so reordering this list
    // changes which file each attribute names.
    const char* const midiNames[] = { "drums", "bass", "melody", "chords", "complete" };

    void setPath (juce::XmlElement& element, const char* name, const juce::File& file)
    {
        // An empty File writes no attribute, so reading it back yields an empty File again.
        if (file != juce::File())
            element.setAttribute (name, file.getFullPathName());
    }

    // Only an absolute path names a file: juce::File refuses relative ones,
    // and a state has no folder that a relative path could mean.
    juce::File readPath (const juce::XmlElement* element, const char* name)
    {
        if (element == nullptr)
            return {};
        const auto path = element->getStringAttribute (name).trim();
        if (path.isEmpty() || path.length() > 4096 || ! juce::File::isAbsolutePath (path))
            return {};
        return juce::File (path);
    }
} // namespace

bool SessionState::EditorSettings::operator== (const EditorSettings& other) const noexcept
{
    return width == other.width && height == other.height && english == other.english && scalePercent == other.scalePercent
           && referenceVoice == other.referenceVoice && registerChoice == other.registerChoice;
}

bool SessionState::namesWork() const
{
    return sourceFile != juce::File() || jobFolder != juce::File();
}

int SessionState::nearestWindowScale (int percent)
{
    // Strict < keeps the earlier candidate on a tie. For 87: 75 is 12 away and 100 is 13 away, so
    // 75 wins.
    int best = 100;
    for (auto scale : windowScales)
        if (std::abs (scale - percent) < std::abs (best - percent))
            best = scale;
    return best;
}

std::unique_ptr<juce::XmlElement> SessionState::toXml() const
{
    auto element = std::make_unique<juce::XmlElement> (elementTag);
    element->setAttribute ("version", formatVersion);
    setPath (*element, "source", sourceFile);
    setPath (*element, "jobFolder", jobFolder);

    // Any other count writes no MIDI child, so a partial list is never saved.
    if (midiFiles.size() == 5)
    {
        auto* midi = element->createNewChildElement ("MIDI");
        for (int i = 0; i < 5; ++i)
            setPath (*midi, midiNames[i], midiFiles[i]);
    }

    if (cloneTestOutput != juce::File() || cloneFullOutput != juce::File())
    {
        auto* clone = element->createNewChildElement ("VOICE_CLONE");
        setPath (*clone, "test", cloneTestOutput);
        setPath (*clone, "full", cloneFullOutput);
        // Written even when unset (999); fromXml keeps it only within -36..36 and otherwise
        // restores 999.
        clone->setAttribute ("shift", appliedSemitoneShift);
        clone->setAttribute ("registerDelta", registerDeltaSemitones);
    }

    auto* window = element->createNewChildElement ("EDITOR");
    if (editor.width > 0 && editor.height > 0)
    {
        window->setAttribute ("width", editor.width);
        window->setAttribute ("height", editor.height);
    }
    window->setAttribute ("language", editor.english ? "en" : "de");
    window->setAttribute ("scale", editor.scalePercent);
    setPath (*window, "reference", editor.referenceVoice);
    if (editor.registerChoice > 0)
        window->setAttribute ("register", editor.registerChoice);
    return element;
}

SessionState SessionState::fromXml (const juce::XmlElement& element, bool& readable)
{
    SessionState state;
    // A missing version reads as 0, which never equals formatVersion, so the default state is
    // returned.
    readable = element.hasTagName (elementTag) && element.getIntAttribute ("version", 0) == formatVersion;
    if (! readable)
        return state;

    state.sourceFile = readPath (&element, "source");
    state.jobFolder = readPath (&element, "jobFolder");

    if (const auto* midi = element.getChildByName ("MIDI"))
    {
        for (auto* name : midiNames)
            state.midiFiles.add (readPath (midi, name));
        // One unusable path empties the whole list, so midiFiles holds either all five files or
        // none.
        if (state.midiFiles.contains (juce::File()))
            state.midiFiles.clear();
    }

    if (const auto* clone = element.getChildByName ("VOICE_CLONE"))
    {
        state.cloneTestOutput = readPath (clone, "test");
        state.cloneFullOutput = readPath (clone, "full");
        const auto shift = clone->getIntAttribute ("shift", 999);
        state.appliedSemitoneShift = shift >= -36 && shift <= 36 ? shift : 999;
        const auto delta = clone->getDoubleAttribute ("registerDelta", 0.0);
        // A non-finite or larger-than-96 delta falls back to 0.
        state.registerDeltaSemitones = std::isfinite (delta) && std::abs (delta) <= 96.0 ? delta : 0.0;
    }

    if (const auto* window = element.getChildByName ("EDITOR"))
    {
        const auto width = window->getIntAttribute ("width", 0), height = window->getIntAttribute ("height", 0);
        if (width > 0 && height > 0 && width <= 16384 && height <= 16384)
        {
            state.editor.width = width;
            state.editor.height = height;
        }
        state.editor.english = window->getStringAttribute ("language") == "en";
        const auto scale = window->getIntAttribute ("scale", 100);
        // Only a scale that is itself in windowScales survives. 110 maps to 100, which differs
        // from 110, so the result is 100; 125 maps to itself and stays.
        state.editor.scalePercent = nearestWindowScale (scale) == scale ? scale : 100;
        state.editor.referenceVoice = readPath (window, "reference");
        const auto choice = window->getIntAttribute ("register", 0);
        state.editor.registerChoice = choice >= 1 && choice <= 8 ? choice : 0;
    }
    return state;
}

std::unique_ptr<juce::XmlElement> SessionState::takeFrom (juce::XmlElement& root)
{
    std::unique_ptr<juce::XmlElement> first;
    // getChildByName finds the first remaining match each pass. The match is copied before
    // removeChildElement deletes it, and only the first copy is kept; later copies are freed at
    // the end of their pass.
    while (auto* child = root.getChildByName (elementTag))
    {
        auto copy = std::make_unique<juce::XmlElement> (*child);
        root.removeChildElement (child, true);
        if (first == nullptr)
            first = std::move (copy);
    }
    return first;
}
} // namespace hrl
