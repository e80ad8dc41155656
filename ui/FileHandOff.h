#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace hrl
{
/** The one way finished files leave the plug-in: an external drag onto a
        host track, or revealing the file in the file manager.

        Both first mark the file's job folder as kept, so the job cleanup
        never deletes files a host may now reference in place, then hand over
        to a replaceable function whose default is the real operating-system
        call. Tests replace the two functions to observe what would be handed
        out without a display.

        Message thread only.
    */
class FileHandOff
{
public:
    /** Starts an external drag of `paths` from `source`; true when the
            system accepted the drag. */
    using DragFunction = std::function<bool (const juce::StringArray& paths, juce::Component& source)>;

    /** Shows `file` selected in the file manager. */
    using RevealFunction = std::function<void (const juce::File& file)>;

    /** Message thread. Installs the real operating-system calls. */
    FileHandOff();

    /** Message thread. Keeps the file's job, then starts a drag that lets
            the target copy or link the file but never move it. Returns the
            drag function's result. */
    bool dragFile (const juce::File& file, juce::Component& source);

    /** Message thread. Keeps the file's job, then reveals the file. */
    void revealFile (const juce::File& file);

    DragFunction performDrag;
    RevealFunction reveal;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileHandOff)
};
} // namespace hrl
