#include "ui/StemDragButton.h"

StemDragButton::StemDragButton() = default;

StemDragButton::StemDragButton (const juce::String& buttonName)
    : juce::TextButton (buttonName)
{
}

StemDragButton::~StemDragButton() = default;

void StemDragButton::setFileProvider (std::function<juce::File()> provider)
{
    fileProvider = std::move (provider);
}

juce::File StemDragButton::getProvidedFile() const
{
    return fileProvider != nullptr ? fileProvider() : juce::File();
}

void StemDragButton::revealProvidedFile()
{
    const auto file = getProvidedFile();
    if (file.existsAsFile())
        handOff.revealFile (file);
}

void StemDragButton::mouseDown (const juce::MouseEvent& e)
{
    dragStarted = false;
    juce::TextButton::mouseDown (e);
}

void StemDragButton::mouseDrag (const juce::MouseEvent& e)
{
    // The button's own handling first, so the pressed look follows the mouse.
    juce::TextButton::mouseDrag (e);

    if (dragStarted || e.getDistanceFromDragStart() < dragThreshold || ! isEnabled())
        return;

    const auto file = getProvidedFile();
    if (! file.existsAsFile())
        return;

    // A refused drag leaves the flag clear, so a further movement in the same
    // gesture tries again.
    dragStarted = handOff.dragFile (file, *this);
}

void StemDragButton::mouseUp (const juce::MouseEvent& e)
{
    juce::TextButton::mouseUp (e);
    dragStarted = false;
}
