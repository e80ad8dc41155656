#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace hrl
{
/** The audio formats every part of Harlune reads songs and stems with: JUCE's
        basic formats, with FLAC read by CheckedFlacAudioFormat in place of
        JUCE's own reader, and WAV or AIFF files of more than 64 channels
        not opened (JUCE's readers never finish reading frames that wide).
        Every AudioFormatManager in the product, the tool,
        the tests and the fuzz targets is filled here, so that no path reads
        a file through a reader the others do not use. */
class AudioFormatRegistry
{
public:
    /** Registers WAV (the default), AIFF, FLAC, Ogg Vorbis and MP3 with
            `manager`. Any thread, for a manager that thread owns. */
    static void registerFormats (juce::AudioFormatManager& manager);
};
} // namespace hrl
