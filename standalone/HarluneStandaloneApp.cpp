// The Standalone application: JUCE's standalone window around the same
// processor and editor as the plug-in, plus one thing a desktop program
// needs: a song named on the command line ("Harlune SONG.wav", which is how a
// file manager's "Open with" starts it) is loaded as if it had been dropped
// onto the window.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "ui/HarluneAudioProcessorEditor.h"

namespace
{
class HarluneStandaloneApp : public juce::JUCEApplication
{
public:
    HarluneStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (getApplicationName(),
                                                                     juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                                                     appProperties.getUserSettings(),
                                                                     false);
        mainWindow->setVisible (true);
        openCommandLineFiles (getCommandLineParameterArray());
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();
        quit();
    }

private:
    // Arguments that name existing files, relative ones resolved against the
    // working folder, handed to the editor's drop handler: it takes the first
    // supported song and ignores the rest, exactly as for a drop.
    void openCommandLineFiles (const juce::StringArray& arguments)
    {
        juce::StringArray files;
        for (const auto& argument : arguments)
        {
            if (argument.startsWith ("-"))
                continue;
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (argument.unquoted());
            if (file.existsAsFile())
                files.add (file.getFullPathName());
        }
        if (files.isEmpty() || mainWindow == nullptr)
            return;

        if (auto* processor = mainWindow->getAudioProcessor())
            if (auto* editor = dynamic_cast<HarluneAudioProcessorEditor*> (processor->getActiveEditor()))
                editor->filesDropped (files, 0, 0);
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new HarluneStandaloneApp();
}
