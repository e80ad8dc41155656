// A plain JUCE window of the editor's default size with one opaque, empty
// component in it: what any JUCE window costs on this platform while nothing
// happens (its peer's vertical-blank timer, the message loop, the timer
// thread). bench/editor_cpu.py measures it beside the Standalone, so the
// editor's own share can be told apart from the framework's.
//     harlune_bare_window [SECONDS]   (default 60; quits by itself)
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
struct Empty : juce::Component
{
    Empty()
    {
        setOpaque (true);
        setSize (1420, 900);
    }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xFF030817)); }
};

class BareWindowApp : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Bare JUCE window"; }
    const juce::String getApplicationVersion() override { return "1.0"; }

    void initialise (const juce::String& commandLine) override
    {
        window = std::make_unique<juce::DocumentWindow> (getApplicationName(), juce::Colours::black, juce::DocumentWindow::allButtons);
        window->setUsingNativeTitleBar (false);
        window->setContentOwned (new Empty(), true);
        window->setVisible (true);
        const auto seconds = commandLine.trim().isEmpty() ? 60 : commandLine.trim().getIntValue();
        juce::Timer::callAfterDelay (juce::jmax (1, seconds) * 1000, []
                                     { juce::JUCEApplication::quit(); });
    }

    void shutdown() override { window.reset(); }

private:
    std::unique_ptr<juce::DocumentWindow> window;
};
} // namespace

// The product library is built as plug-in code, where the framework's own
// application entry macro is refused, so main is spelled out.
int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return new BareWindowApp(); };
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
