#pragma once

#include "ui/FileHandOff.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A text button that hands a finished file to the host: dragging it at
        least 6 pixels starts one external file drag per mouse gesture, and a
        click reveals the file in the file manager (the owner wires onClick to
        revealProvidedFile). The file is asked of the provider at the moment it
        is needed, so a drag always offers the current job's file.

        Everything else is the normal text button: caption, tooltip, colours,
        enabled state, onClick.

        Message thread only.
    */
class StemDragButton : public juce::TextButton
{
public:
    /** How far (in whole pixels) the mouse must move before a drag starts. */
    static constexpr int dragThreshold = 6;

    /** Message thread. */
    StemDragButton();
    /** Message thread. */
    explicit StemDragButton (const juce::String& buttonName);
    ~StemDragButton() override;

    /** Message thread. Replaces the function that returns the file to hand
            out; without one the button offers nothing. */
    void setFileProvider (std::function<juce::File()> provider);

    /** Message thread. The provider's current file, or an empty file when no
            provider is set. */
    juce::File getProvidedFile() const;

    /** Message thread. The click behaviour: reveals the provided file when
            it exists as a file, otherwise does nothing. */
    void revealProvidedFile();

    /** Message thread. True once an external drag was started during the
            current mouse gesture. */
    bool isDragStarted() const noexcept { return dragStarted; }

    /** Message thread. Where the drag and the reveal go; tests replace its
            functions. */
    hrl::FileHandOff& getFileHandOff() noexcept { return handOff; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    std::function<juce::File()> fileProvider;
    bool dragStarted = false;
    hrl::FileHandOff handOff;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StemDragButton)
};
