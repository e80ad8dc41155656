#include "platform/AudioFormatRegistry.h"

#include "platform/CheckedFlacAudioFormat.h"

namespace hrl
{
void AudioFormatRegistry::registerFormats (juce::AudioFormatManager& manager)
{
    // The same list and order as juce::AudioFormatManager::registerBasicFormats.
    manager.registerFormat (new juce::WavAudioFormat(), true);
    manager.registerFormat (new juce::AiffAudioFormat(), false);
    manager.registerFormat (new CheckedFlacAudioFormat(), false);
#if JUCE_USE_OGGVORBIS
    manager.registerFormat (new juce::OggVorbisAudioFormat(), false);
#endif
#if JUCE_MAC || JUCE_IOS
    manager.registerFormat (new juce::CoreAudioFormat(), false);
#endif
#if JUCE_USE_MP3AUDIOFORMAT
    manager.registerFormat (new juce::MP3AudioFormat(), false);
#endif
#if JUCE_USE_WINDOWS_MEDIA_FORMAT
    manager.registerFormat (new juce::WindowsMediaAudioFormat(), false);
#endif
}
} // namespace hrl
