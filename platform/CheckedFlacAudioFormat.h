#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace hrl
{
/** FLAC files read through libFLAC's stream decoder, with every decoded frame
        checked against the stream's own description before a sample is used.

        JUCE's FLAC reader sizes everything from the STREAMINFO header and
        trusts each frame to match it: a crafted file whose frames carry fewer
        channels than the header makes it read channel buffers that do not
        exist. This reader stops at the first frame whose channel count, sample
        size or block length disagrees with the header: that read and every
        later one fail and give silence. Valid files read exactly as JUCE's
        reader reads them (the same samples, the same length). Writing is
        JUCE's own FLAC writer.

        The format object may be used from any thread; each reader it makes
        belongs to one thread at a time, as any juce::AudioFormatReader. */
class CheckedFlacAudioFormat : public juce::AudioFormat
{
public:
    CheckedFlacAudioFormat();
    ~CheckedFlacAudioFormat() override;

    /** The writer's rates and depths. Any thread. */
    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }
    juce::StringArray getQualityOptions() override;

    /** A checked reader, or nullptr (the stream deleted when asked) for
            anything that is not a FLAC stream with a usable STREAMINFO. Any
            thread. */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    /** JUCE's FLAC writer. Any thread. */
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream* streamToWriteTo,
                                              double sampleRateToUse,
                                              unsigned int numberOfChannels,
                                              int bitsPerSample,
                                              const juce::StringPairArray& metadataValues,
                                              int qualityOptionIndex) override;
    using juce::AudioFormat::createWriterFor;

private:
    juce::FlacAudioFormat writerFormat;
};
} // namespace hrl
