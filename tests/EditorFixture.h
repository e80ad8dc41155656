#pragma once

#include "tests/FakeEngineFixture.h"
#include "ui/HarluneAudioProcessorEditor.h"

namespace hrl::test
{
/** The processor over the fake engines with its editor open, a two-second
    song, and helpers that drive and photograph the window. */
struct EditorFixture : FakeEngineFixture
{
    std::unique_ptr<juce::AudioProcessorEditor> editorHolder;
    HarluneAudioProcessorEditor* editor = nullptr;

    EditorFixture() : FakeEngineFixture (88200) {}

    void SetUp() override
    {
        FakeEngineFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        openEditor();
    }

    void TearDown() override
    {
        closeEditor();
        FakeEngineFixture::TearDown();
    }

    void openEditor()
    {
        editorHolder.reset (processor->createEditorIfNeeded());
        editor = dynamic_cast<HarluneAudioProcessorEditor*> (editorHolder.get());
        ASSERT_NE (editor, nullptr);
    }

    void closeEditor()
    {
        editorHolder.reset();
        editor = nullptr;
    }
    /** Drops the song, waits for the finished stems and one more tick, so
        that the stem preview is loaded. */
    void extract()
    {
        editor->filesDropped ({ song.getFullPathName() }, 10, 10);
        ASSERT_TRUE (waitFor ([&]
                              { return ! processor->engineBridge.isBusy(); }));
        ASSERT_EQ (processor->engineBridge.getState(), hrl::EngineBridge::complete) << processor->engineBridge.getStatusText();
        editor->refreshNow();
    }

    /** Renders the whole editor and saves it under the build folder's
        artefacts for people to look at. */
    juce::Image snapshot (const juce::String& name, float scale = 1.0f)
    {
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, scale);
        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("artefacts/editor");
        folder.createDirectory();
        const auto file = folder.getChildFile (name + ".png");
        file.deleteFile();
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat().writeImageToStream (image, stream);
        return image;
    }
};
} // namespace hrl::test
