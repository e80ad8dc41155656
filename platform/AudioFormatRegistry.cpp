#include "platform/AudioFormatRegistry.h"

#include "platform/CheckedFlacAudioFormat.h"
#include "platform/RegularFile.h"

namespace hrl
{
namespace
{
    // JUCE's WAV and AIFF readers copy frames through a 5,760-byte block and
    // never move on when a single frame is wider than that (more than 2,880
    // 16-bit channels): every read of such a file spins for ever. No song has
    // more than a handful of channels, so wider files are not opened at all.
    constexpr unsigned int maxChannels = 64;

    template <typename Format>
    class ChannelLimited : public Format
    {
    public:
        juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool deleteStreamIfOpeningFails) override
        {
            std::unique_ptr<juce::AudioFormatReader> reader (Format::createReaderFor (in, deleteStreamIfOpeningFails));
            if (reader != nullptr && reader->numChannels > maxChannels)
            {
                // The reader owns the stream now; hand it back where the caller keeps it.
                if (! deleteStreamIfOpeningFails)
                    reader->input = nullptr;
                return nullptr;
            }
            return reader.release();
        }
    };
} // namespace

void AudioFormatRegistry::registerFormats (juce::AudioFormatManager& manager)
{
    // The same list and order as juce::AudioFormatManager::registerBasicFormats.
    manager.registerFormat (new ChannelLimited<juce::WavAudioFormat>(), true);
    manager.registerFormat (new ChannelLimited<juce::AiffAudioFormat>(), false);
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

std::unique_ptr<juce::AudioFormatReader> AudioFormatRegistry::openRegularFile (juce::AudioFormatManager& manager,
                                                                               const juce::File& file)
{
    if (! RegularFile::isRegular (file))
        return nullptr;
    return std::unique_ptr<juce::AudioFormatReader> (manager.createReaderFor (file));
}

AudioFormatRegistry::ReaderOpener AudioFormatRegistry::defaultOpener()
{
    return [] (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        registerFormats (formats);
        return openRegularFile (formats, file);
    };
}

bool AudioFormatRegistry::claimsMoreThanStored (const juce::AudioFormatReader& reader, juce::int64 fileSize)
{
    const auto formatName = reader.getFormatName();
    if (formatName != juce::WavAudioFormat().getFormatName() && formatName != juce::AiffAudioFormat().getFormatName())
        return false;

    const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) ((reader.bitsPerSample + 7) / 8);
    return bytesPerFrame > 0 && reader.lengthInSamples > fileSize / bytesPerFrame;
}
} // namespace hrl
