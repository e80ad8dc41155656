#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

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

    /** Opens a reader for `file` through `manager`, but only when the file
            is a regular file (RegularFile): a named pipe, a device or a folder
            is never opened, because opening a pipe blocks until a writer
            appears. Null when the file is not regular or no format reads it.
            Any thread, for a manager that thread owns. */
    static std::unique_ptr<juce::AudioFormatReader> openRegularFile (juce::AudioFormatManager& manager,
                                                                     const juce::File& file);

    /** How an analysis gets its reader: openRegularFile with the registered
            formats unless a test substitutes its own. Called on the thread
            that reads. */
    using ReaderOpener = std::function<std::unique_ptr<juce::AudioFormatReader> (const juce::File&)>;

    /** The opener every analysis uses by default: a fresh manager with the
            formats above, then openRegularFile. Any thread. */
    static ReaderOpener defaultOpener();

    /** True when an uncompressed reader (WAV or AIFF) claims more frames
            than `fileSize` bytes can hold. JUCE's readers answer reads past
            the stored bytes with silence and success, so a file cut short
            (a cut-off download, or a file truncated while it is read) would
            otherwise read as a song that ends in silence. Any thread. */
    static bool claimsMoreThanStored (const juce::AudioFormatReader& reader, juce::int64 fileSize);
};
} // namespace hrl
