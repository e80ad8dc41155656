/*
 * Bounces a vocal/instrumental pair, or one file with --single, offline through a real processor
 * into a 24-bit stereo WAV. Arguments are parsed and range-checked, and each input must exist and
 * open with a registered decoder. The processor is then prepared in non-realtime mode, its mix
 * parameters are set from the flags, and the stems are loaded and played. Blocks are pulled from
 * processBlock and written until playback stops or a block cap is reached. Input and setup
 * problems return 2 through refuse; a failed block write returns 1.
 */
#include "cli/PreviewCommand.h"

#include "cli/CommandLineArgs.h"
#include "platform/AudioFormatRegistry.h"
#include "plugin/HarluneAudioProcessor.h"

#include <cstdio>

namespace hrl
{
namespace
{
    // Prints the reason with the command's prefix on stderr and yields exit code 2, the code for
    // bad input.
    int refuse (const juce::String& text)
    {
        std::fprintf (stderr, "harlune preview: %s\n", text.toRawUTF8());
        return 2;
    }

    // Relative paths resolve against the working directory; getChildFile keeps an absolute path as
    // given.
    juce::File fileFromArgument (const juce::String& path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    // Parameters take normalised values, so the plain value (decibels, or 0/1 for the switches) is
    // mapped into 0..1 first. An id the processor does not know is skipped without error.
    void setParameter (HarluneAudioProcessor& processor, const juce::String& id, float plainValue)
    {
        if (auto* parameter = processor.parameters.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    // Opens a reader with the registered formats only to prove that some decoder accepts the file;
    // the reader is released on return.
    bool canOpen (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        hrl::AudioFormatRegistry::registerFormats (formats);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        return reader != nullptr;
    }
} // namespace

int PreviewCommand::run (const juce::StringArray& rawArgs)
{
    const CommandLineArgs args (rawArgs,
                                { "--out", "--vocal-gain-db", "--instrumental-gain-db", "--rate", "--block" },
                                { "--vocal-mute", "--instrumental-mute", "--vocal-solo", "--instrumental-solo", "--single" });
    if (! args.isValid())
        return refuse (args.getError());

    const auto single = args.hasFlag ("--single");
    const auto& inputs = args.getPositional();
    // Needs exactly two positional files normally and exactly one with --single.
    if (inputs.size() != (single ? 1 : 2))
        return refuse (single ? "expected one input file with --single" : "expected VOCALS.wav and INSTRUMENTAL.wav");
    if (! args.hasValue ("--out"))
        return refuse ("missing --out MIX.wav");

    // Defaults apply when an option is absent: 48 kHz, 512-sample blocks and 0 dB on both stems.
    double rate = 48000.0, vocalGain = 0.0, instrumentalGain = 0.0;
    int block = 512;
    juce::String error;
    // The first getter that meets a malformed value fills error, and the remaining getters are
    // skipped.
    if (! args.getDouble ("--rate", rate, error) || ! args.getInt ("--block", block, error)
        || ! args.getDouble ("--vocal-gain-db", vocalGain, error) || ! args.getDouble ("--instrumental-gain-db", instrumentalGain, error))
        return refuse (error);
    if (rate < 8000.0 || rate > 384000.0)
        return refuse ("--rate must be between 8000 and 384000");
    if (block < 1 || block > 8192)
        return refuse ("--block must be between 1 and 8192");

    juce::Array<juce::File> files;
    for (const auto& input : inputs)
    {
        const auto file = fileFromArgument (input);
        if (! file.existsAsFile())
            return refuse ("file not found: " + file.getFullPathName());
        if (! canOpen (file))
            return refuse ("not a readable audio file: " + file.getFullPathName());
        files.add (file);
    }

    const auto outFile = fileFromArgument (args.getValue ("--out"));

    // The processor has zero inputs and two outputs, so every sample comes from its own stem
    // player and the buffer carries no input.
    HarluneAudioProcessor processor;
    processor.setNonRealtime (true);
    processor.setPlayConfigDetails (0, 2, rate, block);
    processor.prepareToPlay (rate, block);

    setParameter (processor, "vocalPreviewGainDb", (float) vocalGain);
    setParameter (processor, "instrumentalPreviewGainDb", (float) instrumentalGain);
    setParameter (processor, "vocalMute", args.hasFlag ("--vocal-mute") ? 1.0f : 0.0f);
    setParameter (processor, "instrumentalMute", args.hasFlag ("--instrumental-mute") ? 1.0f : 0.0f);
    setParameter (processor, "vocalSolo", args.hasFlag ("--vocal-solo") ? 1.0f : 0.0f);
    setParameter (processor, "instrumentalSolo", args.hasFlag ("--instrumental-solo") ? 1.0f : 0.0f);

    const auto loadedOk = single ? processor.stemPreview.loadSingle (files[0], error)
                                 : processor.stemPreview.loadPair (files[0], files[1], error);
    if (! loadedOk)
        return refuse (error);

    // The old file is deleted because the stream would otherwise append to it; the parent folder
    // is created in case it is missing.
    outFile.deleteFile();
    outFile.getParentDirectory().createDirectory();
    std::unique_ptr<juce::FileOutputStream> stream (outFile.createOutputStream());
    if (stream == nullptr || ! stream->openedOk())
        return refuse ("cannot write " + outFile.getFullPathName());

    juce::WavAudioFormat wav;
    // The writer gets stereo at the render rate, 24 bits per sample and no metadata.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
    if (writer == nullptr)
        return refuse ("cannot write " + outFile.getFullPathName());
    // The writer now deletes the stream, so the unique_ptr must let it go or the stream would be
    // freed twice.
    stream.release(); // the writer owns the stream now

    processor.stemPreview.play();

    // Both streams play to their ends; the bounce is bounded by the longer
    // one plus a margin, so a stream that never reports its end cannot
    // make the tool run forever.
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    // For example, a 180 s song at 48000 Hz with 512-sample blocks caps the loop at (180 + 3600) *
    // 48000 / 512 = 354375 blocks.
    const auto maxBlocks = (juce::int64) ((processor.stemPreview.getDurationSeconds() + 3600.0) * rate / block);
    for (juce::int64 i = 0; i < maxBlocks && processor.stemPreview.isPlaying(); ++i)
    {
        // The same buffer is reused each pass; processBlock fills it before it is written.
        processor.processBlock (buffer, midi);
        if (! writer->writeFromAudioSampleBuffer (buffer, 0, block))
        {
            std::fprintf (stderr, "harlune preview: writing failed\n");
            return 1;
        }
    }

    // Destroying the writer finalises the WAV and closes the stream before the path is printed.
    writer.reset();
    processor.releaseResources();
    std::printf ("%s\n", outFile.getFullPathName().toRawUTF8());
    return 0;
}
} // namespace hrl
