/*
 * Feeds broken or unusual audio files to the source check, the processor's loader, the tempo
 * analyser, the waveform analysis and the stem timeline validator. Each file must be refused with
 * the expected message, or processed to finite results within a bounded time. HostileCorpus builds
 * the files in a temporary folder, pairing each one with the refusal text checkSourceFile should
 * give, or nullptr when it should be accepted. Each test builds its own corpus. A last test plays
 * stems holding NaN and infinity and checks that the output stays finite.
 */
#include "analysis/BpmAnalyzer.h"
#include "analysis/WaveformAnalysis.h"
#include "engine/StemTimelineValidator.h"
#include "platform/AudioFormatRegistry.h"
#include "plugin/HarluneAudioProcessor.h"
#include "tests/CraftedFlac.h"
#include "tests/TestAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#if ! JUCE_WINDOWS
#include <sys/stat.h>
#include <unistd.h>
#endif

using hrl::test::TestAudio;

namespace
{
// Both texts must match checkSourceFile's error messages exactly, because the tests compare them
// as strings.
const char* const tooSmallText = "The selected audio file is missing or too small.";
const char* const unsupportedText = "Unsupported audio file. Use WAV, MP3, FLAC or AIFF.";

// A canonical 44-byte PCM WAV header followed by `payloadBytes` of data,
// whatever the header claims.
juce::MemoryBlock wavBytes (int channels, juce::uint32 rate, int bits, juce::uint32 claimedDataBytes, size_t payloadBytes)
{
    juce::MemoryOutputStream out;
    // Bytes per frame, for example 2 × 16 / 8 = 4. The byte rate written below is then 44100 × 4 =
    // 176400.
    const auto blockAlign = (juce::uint16) (channels * bits / 8);
    out.write ("RIFF", 4);
    // The RIFF size is the 36 header bytes after this field plus the claimed data size. It is cast
    // to int, so a claim near 4 GB wraps around.
    out.writeInt ((int) (36 + claimedDataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    out.writeInt ((int) (rate * blockAlign));
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) bits);
    out.write ("data", 4);
    // The claimed size is written apart from the payload that follows, so the header can claim
    // more or less than is actually there.
    out.writeInt ((int) claimedDataBytes);
    for (size_t i = 0; i < payloadBytes; ++i)
        out.writeByte ((char) ((i * 37) & 0x7f));
    return out.getMemoryBlock();
}

bool writeWithFormat (juce::AudioFormat& format, const juce::File& file, double rate, int bits)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
    if (stream == nullptr)
        return false;
    // On success, the writer owns the stream and release hands it over. If createWriterFor fails,
    // the unique_ptr still deletes the stream.
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, 2, bits, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();

    // One second of stereo: the buffer holds as many frames as the rate.
    juce::AudioBuffer<float> buffer (2, (int) rate);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, i, 0.4f * (float) std::sin (0.05 * i * (ch + 1)) * (i % 5000 < 300 ? 1.0f : 0.2f));
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

bool truncateTo (const juce::File& source, const juce::File& target, juce::int64 bytes)
{
    juce::MemoryBlock data;
    if (! source.loadFileAsData (data))
        return false;
    // The data is kept up to `bytes` bytes; a limit larger than the file copies it whole.
    data.setSize ((size_t) juce::jmin ((juce::int64) data.getSize(), bytes));
    return target.replaceWithData (data.getData(), data.getSize());
}

// The broken files of one test run, each with what the source check says.
struct HostileCorpus
{
    struct Entry
    {
        juce::String label;
        juce::File file;
        const char* refusal; // nullptr: accepted
    };

    // Every corpus file lives in this temporary folder.
    TestAudio::TempFolder temp;
    std::vector<Entry> entries;

    HostileCorpus()
    {
        const auto dir = temp.folder;
        const auto add = [this] (const juce::String& label, const juce::File& f, const char* refusal)
        { entries.push_back ({ label, f, refusal }); };

        const auto goodWav = dir.getChildFile ("good.wav");
        const auto goodAiff = dir.getChildFile ("good.aiff");
        const auto goodFlac = dir.getChildFile ("good.flac");
        juce::WavAudioFormat wav;
        juce::AiffAudioFormat aiff;
        juce::FlacAudioFormat flac;
        EXPECT_TRUE (writeWithFormat (wav, goodWav, 44100.0, 16));
        EXPECT_TRUE (writeWithFormat (aiff, goodAiff, 44100.0, 16));
        EXPECT_TRUE (writeWithFormat (flac, goodFlac, 44100.0, 16));

        // An MP3 made by lame, kept with the fuzzing seeds (its first byte
        // picks the fuzz target's file name).
        juce::MemoryBlock mp3;
        EXPECT_TRUE (juce::File (juce::String (HARLUNE_SOURCE_DIR) + "/tests/fuzz_corpus/source_file/format3").loadFileAsData (mp3));
        const auto goodMp3 = dir.getChildFile ("good.mp3");
        // The copy leaves out the first byte of the seed, as the comment above explains.
        EXPECT_TRUE (goodMp3.replaceWithData (mp3.begin() + 1, mp3.getSize() - 1));

        // Empty files of every format give the too-small text.
        for (auto name : { "empty.wav", "empty.aiff", "empty.flac", "empty.mp3" })
        {
            EXPECT_TRUE (dir.getChildFile (name).create());
            add (name, dir.getChildFile (name), tooSmallText);
        }

        // Cut in the middle of the audio: the header still claims 1 s.
        EXPECT_TRUE (truncateTo (goodWav, dir.getChildFile ("truncated.wav"), goodWav.getSize() / 3 + 1));
        add ("truncated WAV", dir.getChildFile ("truncated.wav"), tooSmallText);
        EXPECT_TRUE (truncateTo (goodAiff, dir.getChildFile ("truncated.aiff"), goodAiff.getSize() / 3 + 1));
        add ("truncated AIFF", dir.getChildFile ("truncated.aiff"), tooSmallText);
        // Compressed files are decoded until their data ends.
        EXPECT_TRUE (truncateTo (goodFlac, dir.getChildFile ("truncated.flac"), goodFlac.getSize() / 2));
        add ("truncated FLAC", dir.getChildFile ("truncated.flac"), nullptr);
        // Cut to three quarters of the file plus 7 bytes. The file is still accepted, because the
        // decoder stops where the data ends.
        EXPECT_TRUE (truncateTo (goodMp3, dir.getChildFile ("truncated.mp3"), goodMp3.getSize() * 3 / 4 + 7));
        add ("truncated MP3", dir.getChildFile ("truncated.mp3"), nullptr);

        // FLAC frames that contradict the STREAMINFO header before them.
        using Lie = hrl::test::CraftedFlac::Lie;
        const std::pair<Lie, const char*> flacLies[] = { { Lie::moreChannels, "FLAC: mono frames, stereo header" },
                                                         { Lie::fewerChannels, "FLAC: stereo frames, mono header" },
                                                         { Lie::moreBits, "FLAC: 16-bit frames, 24-bit header" },
                                                         { Lie::smallerBlocks, "FLAC: frames longer than the header allows" } };
        for (const auto& [lie, label] : flacLies)
        {
            // Names come from the enum's integer value, for example lie0.flac.
            const auto file = dir.getChildFile (juce::String ("lie") + juce::String ((int) lie) + ".flac");
            EXPECT_TRUE (hrl::test::CraftedFlac::writeLying (file, lie));
            add (label, file, unsupportedText);
        }

        const auto writeBytes = [&] (const char* name, const juce::MemoryBlock& bytes)
        {
            EXPECT_TRUE (dir.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize()));
            return dir.getChildFile (name);
        };
        // 0x7ffffff0 claims about 2 GB of data, but only 8192 bytes follow, so the file counts as
        // too small.
        add ("header claiming 2 GB", writeBytes ("huge.wav", wavBytes (2, 44100, 16, 0x7ffffff0u, 8192)), tooSmallText);
        // The RIFF size wraps around here, so the file no longer parses at all.
        add ("header claiming 4 GB", writeBytes ("huge4.wav", wavBytes (2, 44100, 16, 0xfffffff0u, 8192)), unsupportedText);
        // With zero channels, the block align and byte rate are zero too.
        add ("zero channels", writeBytes ("nochannels.wav", wavBytes (0, 44100, 16, 8192, 8192)), unsupportedText);
        // Found by fuzzing: frames wider than JUCE's copy block hung every reader.
        add ("4,095 channels", writeBytes ("widechannels.wav", wavBytes (4095, 8000, 16, 8190 * 8, 8190 * 8)), unsupportedText);
        // A 0 Hz rate also makes the byte rate zero.
        add ("0 Hz", writeBytes ("zerorate.wav", wavBytes (2, 0, 16, 8192, 8192)), unsupportedText);

        const auto nan = std::numeric_limits<float>::quiet_NaN();
        const auto inf = std::numeric_limits<float>::infinity();
        // A 3 s, 32-bit WAV. Every fourth sample is NaN, the next is +inf on the left and -inf on
        // the right, and the rest are 0.5. The file must still be accepted.
        EXPECT_TRUE (TestAudio::writeWav (
            dir.getChildFile ("nan.wav"), 44100.0, 2, 44100 * 3, [=] (int ch, juce::int64 i)
            { return i % 4 == 0 ? nan : (i % 4 == 1 ? (ch == 0 ? inf : -inf) : 0.5f); },
            32));
        add ("NaN and infinite samples", dir.getChildFile ("nan.wav"), nullptr);

        EXPECT_TRUE (dir.getChildFile ("folder/song.wav").createDirectory());
        // A folder, a pipe or a device is no song: refused as unsupported,
        // without being opened.
        add ("directory named song.wav", dir.getChildFile ("folder/song.wav"), unsupportedText);

#if ! JUCE_WINDOWS
        // File modes and named pipes as POSIX has them.
        // Root reads every file whatever its mode; then this one is ordinary.
        EXPECT_TRUE (goodWav.copyFileTo (dir.getChildFile ("unreadable.wav")));
        EXPECT_EQ (::chmod (dir.getChildFile ("unreadable.wav").getFullPathName().toRawUTF8(), 0), 0);
        add ("unreadable file", dir.getChildFile ("unreadable.wav"), ::geteuid() == 0 ? nullptr : unsupportedText);

        // Opening a pipe without a writer would block forever.
        EXPECT_EQ (::mkfifo (dir.getChildFile ("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);
        add ("named pipe", dir.getChildFile ("pipe.wav"), unsupportedText);
#endif

        // Nested folders of up to 200 'd' characters are added until the path is within 20 of 1000
        // characters. Then the 's' file name is sized so that the separator, name and ".wav" make
        // the full path exactly 1000 characters.
        auto deep = dir;
        while (deep.getFullPathName().length() < 1000 - 20)
            deep = deep.getChildFile (juce::String::repeatedString ("d", juce::jmin (200, 1000 - 20 - deep.getFullPathName().length())));
        const auto longPath = deep.getChildFile (juce::String::repeatedString ("s", 1000 - deep.getFullPathName().length() - 5) + ".wav");
        EXPECT_EQ (longPath.getFullPathName().length(), 1000);
        EXPECT_TRUE (deep.createDirectory());
        EXPECT_TRUE (goodWav.copyFileTo (longPath));
        add ("path of 1000 characters", longPath, nullptr);
    }
};

// Bounded waits: a component that is still busy after this is hung.
constexpr juce::uint32 hangMs = 60000;

// The deadline turns true once more than hangMs has passed since start. The unsigned subtraction
// stays right when the millisecond counter wraps.
std::function<bool()> deadlineFrom (juce::uint32 start)
{
    return [start]
    { return juce::Time::getMillisecondCounter() - start > hangMs; };
}
} // namespace

TEST (HostileFiles, SourceCheckRefusesOrAccepts)
{
    HostileCorpus corpus;
    for (const auto& e : corpus.entries)
    {
        // The -1 start value means an accepted file must have set a finite, positive duration.
        double duration = -1.0;
        juce::String error;
        const bool accepted = HarluneAudioProcessor::checkSourceFile (e.file, duration, error);
        EXPECT_EQ (accepted, e.refusal == nullptr) << e.label << ": " << error;
        if (e.refusal != nullptr)
            EXPECT_EQ (error, e.refusal) << e.label;
        else
            EXPECT_TRUE (std::isfinite (duration) && duration > 0.0) << e.label;
    }
}

TEST (HostileFiles, ProcessorTempoWaveformAndStemCheckFinish)
{
    HostileCorpus corpus;
    HarluneAudioProcessor processor;

    for (const auto& e : corpus.entries)
    {
        SCOPED_TRACE (e.label.toStdString());
        juce::String error;
        // The processor's loader must give the same verdict as the source check.
        EXPECT_EQ (processor.loadSourceFile (e.file, error), e.refusal == nullptr) << error;

        // The readers below refuse a pipe themselves rather than block on
        // opening it, whatever the source check said before.
        const auto start = juce::Time::getMillisecondCounter();
        hrl::TempoResult tempo;
        // analyseSource must return and leave a final state, detected or with a reason, not
        // analysing.
        EXPECT_TRUE (hrl::BpmAnalyzer::analyseSource (e.file, tempo, deadlineFrom (start)));
        EXPECT_NE (tempo.state, hrl::TempoResult::analysing);
        if (tempo.state == hrl::TempoResult::detected)
            EXPECT_TRUE (std::isfinite (tempo.bpm) && tempo.bpm > 0.0);
        else
            EXPECT_TRUE (tempo.reason.isNotEmpty());

        juce::AudioFormatManager formats;
        hrl::AudioFormatRegistry::registerFormats (formats);
        hrl::WaveformData waveform;
        // The waveform reader shares start with the tempo analysis, so the 60 s limit covers both
        // together.
        const bool drawn = hrl::WaveformAnalysis::computeWaveform (formats, e.file, waveform, error, deadlineFrom (start));
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, hangMs);
        if (drawn)
        {
            // Every band, like the amplitude, must stay finite and within 0..1.
            for (const auto* series : { &waveform.amplitude, &waveform.lowBand, &waveform.lowMidBand, &waveform.highMidBand, &waveform.highBand })
                for (auto v : *series)
                    ASSERT_TRUE (std::isfinite (v) && v >= 0.0f && v <= 1.0f) << v;
        }
        else
        {
            EXPECT_TRUE (error.isNotEmpty());
        }

        // The vocal bridge's result check, with the file as every stem.
        juce::String failure, report;
        hrl::StemTimelineValidator::validateStemTimeline (e.file, e.file, e.file, failure, report);
        // The validator must either name a failure or report a pass line.
        EXPECT_TRUE (failure.isNotEmpty() || report.startsWith ("STEM_TIMELINE|PASS|"));
    }

    // Processor's own analyser: the last accepted file must finish too.
    const auto start = juce::Time::getMillisecondCounter();
    // Polls every 20 ms, for at most hangMs, until the processor's analyser leaves the analysing
    // state.
    while (processor.tempoAnalyser.getResult().state == hrl::TempoResult::analysing
           && juce::Time::getMillisecondCounter() - start < hangMs)
        juce::Thread::sleep (20);
    EXPECT_NE (processor.tempoAnalyser.getResult().state, hrl::TempoResult::analysing);
}

TEST (HostileFiles, PreviewOfNonFiniteStemsStaysFinite)
{
    // Stems come from an engine; NaN or infinity must never reach the host's
    // mix bus, where it would silence or break everything after the plug-in.
    TestAudio::TempFolder temp;
    const auto stem = temp.folder.getChildFile ("stem.wav");
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    // The first 300 samples alternate between NaN and infinity, then 0.25 follows. Both stems are
    // this same file.
    ASSERT_TRUE (TestAudio::writeWav (
        stem, 48000.0, 2, 48000, [=] (int, juce::int64 i)
        { return i < 300 ? (i % 2 == 0 ? nan : inf) : 0.25f; },
        32));

    HarluneAudioProcessor processor;
    // Offline mode makes the first blocks carry stem audio without waiting for read-ahead.
    processor.setNonRealtime (true);
    processor.prepareToPlay (48000.0, 512);
    juce::String error;
    ASSERT_TRUE (processor.stemPreview.loadPair (stem, stem, error)) << error;
    processor.stemPreview.play();

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    bool sawSound = false;
    for (int block = 0; block < 20; ++block)
    {
        processor.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                // ASSERT stops at the first non-finite sample, naming its block and index.
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "block " << block << " sample " << i;
                sawSound = sawSound || buffer.getSample (ch, i) != 0.0f;
            }
    }
    // Some sound must come through, so the finite output is not just the whole stream zeroed.
    EXPECT_TRUE (sawSound);
}
