/*
 * Unit tests for HarluneAudioProcessor: its fixed identity answers and bus layouts, saving and
 * restoring parameters while ignoring foreign state blobs, and the audio path through processBlock
 * with the stem preview. The fixture writes two 2 s constant stems at 48 kHz, 0.25 for vocals and
 * 0.5 for instrumental. It puts the processor in offline mode and prepares it at 48 kHz with
 * 512-sample blocks, so a playing preview renders predictable values. Other tests run in real-time
 * mode with an allocation counter around processBlock. One races preview reloads, seeks and
 * re-prepares against a thread that keeps calling processBlock.
 */
#include <gtest/gtest.h>

#include "plugin/HarluneAudioProcessor.h"
#include "tests/AllocationCounter.h"
#include "tests/TestAudio.h"

#include <atomic>
#include <cmath>
#include <thread>

using hrl::test::AllocationCounter;
using hrl::test::TestAudio;

namespace
{
// Sets a parameter by its plain value: convertTo0to1 maps it into the normalised 0..1 range that
// setValueNotifyingHost takes. A failing ASSERT here returns only from this helper, not from the
// calling test.
void setPlain (HarluneAudioProcessor& p, const juce::String& id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

float getPlain (HarluneAudioProcessor& p, const juce::String& id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// A play head that reports no position while givePosition is false, and otherwise a position whose
// only field set is the playing flag.
struct FixedPlayHead : juce::AudioPlayHead
{
    bool givePosition = true, playing = true;
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! givePosition)
            return {};
        PositionInfo info;
        info.setIsPlaying (playing);
        return info;
    }
};

struct ProcessorFixture : ::testing::Test
{
    TestAudio::TempFolder temp;
    juce::File vocals = temp.folder.getChildFile ("vocals.wav");
    juce::File instrumental = temp.folder.getChildFile ("instrumental.wav");
    HarluneAudioProcessor processor;
    // The buffer size matches the 512-sample block prepared in SetUp.
    juce::AudioBuffer<float> buffer { 2, 512 };
    juce::MidiBuffer midi;

    void SetUp() override
    {
        ASSERT_TRUE (TestAudio::writeConstant (vocals, 48000.0, 96000, 0.25f, 0.25f));
        ASSERT_TRUE (TestAudio::writeConstant (instrumental, 48000.0, 96000, 0.5f, 0.5f));
        // In offline mode, the first block after play already carries stem audio, as the tests
        // below expect. Real-time mode instead reads ahead on a thread.
        processor.setNonRealtime (true);
        processor.prepareToPlay (48000.0, 512);
    }

    void loadAndPlay()
    {
        juce::String error;
        ASSERT_TRUE (processor.stemPreview.loadPair (vocals, instrumental, error)) << error;
        processor.stemPreview.play();
    }

    float renderOneSample()
    {
        processor.processBlock (buffer, midi);
        // The stems are constant, so one sample from the middle of the block stands for the whole
        // block.
        return buffer.getSample (0, 256);
    }
};
} // namespace

TEST (HarluneAudioProcessor, IdentityAndFixedAnswers)
{
    HarluneAudioProcessor p;
    EXPECT_EQ (p.getName(), "Harlune");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_TRUE (p.hasEditor());
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getBusCount (true), 0);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    // The state tree's type is HRL_STATE, the root tag that setStateInformation must match before
    // it applies anything.
    EXPECT_EQ (p.parameters.state.getType().toString(), "HRL_STATE");
}

TEST (HarluneAudioProcessor, BusLayouts)
{
    HarluneAudioProcessor p;
    // A disabled input set adds no input bus at all, so layouts with only an output bus can be
    // built.
    const auto layout = [] (juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout l;
        if (! in.isDisabled())
            l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout (juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo())));
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout (juce::AudioChannelSet::disabled(), juce::AudioChannelSet::mono())));
    // Mono and stereo outputs are accepted; 5.1 is refused.
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (juce::AudioChannelSet::disabled(), juce::AudioChannelSet::create5point1())));
    // Called directly, isBusesLayoutSupported shows the processor's own refusal of an input bus.
    // Going through checkBusesLayoutSupported would first apply its bus-count check.
    EXPECT_FALSE (p.isBusesLayoutSupported (layout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo())));
    EXPECT_TRUE (p.isBusesLayoutSupported (layout (juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo())));
}

TEST (HarluneAudioProcessor, StateRoundTripAndForeignBlobs)
{
    HarluneAudioProcessor source;
    setPlain (source, "monitorGainDb", -6.5f);
    setPlain (source, "vocalPreviewGainDb", 3.2f);
    setPlain (source, "instrumentalPreviewGainDb", -24.0f);
    // For these boolean parameters, a plain value of 1.0 means on.
    for (auto id : { "vocalMute", "instrumentalMute", "vocalSolo", "instrumentalSolo", "followHostTransport" })
        setPlain (source, id, 1.0f);

    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    HarluneAudioProcessor restored;
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_NEAR (getPlain (restored, "monitorGainDb"), -6.5f, 1e-4f);
    EXPECT_NEAR (getPlain (restored, "vocalPreviewGainDb"), 3.2f, 1e-4f);
    EXPECT_NEAR (getPlain (restored, "instrumentalPreviewGainDb"), -24.0f, 1e-4f);
    for (auto id : { "vocalMute", "instrumentalMute", "vocalSolo", "instrumentalSolo", "followHostTransport" })
        EXPECT_EQ (getPlain (restored, id), 1.0f) << id;

    // Foreign data: another root tag in the envelope, raw XML text, garbage.
    juce::MemoryBlock foreign;
    // copyXmlToBinary wraps the XML in JUCE's binary envelope, so this blob is well formed but
    // carries the wrong root tag.
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("OTHER_STATE"), foreign);
    // Raw XML text without the envelope must not be applied, even though it names vocalMute with
    // value 0.
    const juce::String rawXml ("<HRL_STATE><PARAM id=\"vocalMute\" value=\"0\"/></HRL_STATE>");
    const char garbage[] = { 1, 2, 3, 4, 5 };

    for (auto* blobToTry : { &foreign })
        restored.setStateInformation (blobToTry->getData(), (int) blobToTry->getSize());
    restored.setStateInformation (rawXml.toRawUTF8(), (int) rawXml.getNumBytesAsUTF8());
    restored.setStateInformation (garbage, sizeof (garbage));
    // A null pointer with size zero must be tolerated.
    restored.setStateInformation (nullptr, 0);

    // After all the foreign blobs, the earlier values remain. vocalMute stays 1 despite the raw
    // XML.
    EXPECT_NEAR (getPlain (restored, "vocalPreviewGainDb"), 3.2f, 1e-4f);
    EXPECT_EQ (getPlain (restored, "vocalMute"), 1.0f);
}

TEST_F (ProcessorFixture, BlockBeforeAnyPreviewIsSilentAndDropsMidi)
{
    // The 0.3 filled into the buffer must not come through: with no preview loaded, the output is
    // silence.
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.3f, 512);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 10);

    processor.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
    // The incoming note-on is removed from the buffer rather than passed on.
    EXPECT_TRUE (midi.isEmpty());
}

TEST_F (ProcessorFixture, HostTransportState)
{
    FixedPlayHead head;
    processor.setPlayHead (&head);
    processor.processBlock (buffer, midi);
    EXPECT_TRUE (processor.isHostPlaying());

    // When the play head gives no position, the processor reports that the host is not playing.
    head.givePosition = false;
    processor.processBlock (buffer, midi);
    EXPECT_FALSE (processor.isHostPlaying());

    head.givePosition = true;
    processor.processBlock (buffer, midi);
    // After a playing block, removing the play head makes the next block report not playing, so
    // the flag does not stick from the last position seen.
    processor.setPlayHead (nullptr);
    processor.processBlock (buffer, midi);
    EXPECT_FALSE (processor.isHostPlaying());
}

TEST_F (ProcessorFixture, GainParametersAndInertParameters)
{
    loadAndPlay();
    // At unity gains the output is the sum of the stems: 0.25 + 0.5 = 0.75.
    EXPECT_NEAR (renderOneSample(), 0.75f, 1e-5f);

    // Neither monitorGainDb nor followHostTransport changes the rendered preview in this setup.
    setPlain (processor, "monitorGainDb", -24.0f);
    setPlain (processor, "followHostTransport", 1.0f);
    EXPECT_NEAR (renderOneSample(), 0.75f, 1e-5f);

    setPlain (processor, "instrumentalMute", 1.0f);
    const struct
    {
        float db, factor;
    } gains[] = { { -24.0f, 0.0630957f }, { 12.0f, 3.98107f }, { 0.0f, 1.0f } };
    for (const auto& g : gains)
    {
        setPlain (processor, "vocalPreviewGainDb", g.db);
        EXPECT_NEAR (renderOneSample(), 0.25f * g.factor, 1e-5f) << g.db;
    }

    // The instrumental is both muted and soloed, and the expected 0.5 × 0.0630957 shows that solo
    // wins over mute for that stem and that it silences the vocal.
    setPlain (processor, "instrumentalSolo", 1.0f);
    setPlain (processor, "instrumentalPreviewGainDb", -24.0f);
    EXPECT_NEAR (renderOneSample(), 0.5f * 0.0630957f, 1e-5f);
}

TEST (HarluneAudioProcessor, AudioThreadDoesNotAllocateWhilePreviewPlays)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << AllocationCounter::unavailableReason;

    TestAudio::TempFolder temp;
    const auto vocals = temp.folder.getChildFile ("v.wav");
    const auto instrumental = temp.folder.getChildFile ("i.wav");
    ASSERT_TRUE (TestAudio::writeSine (vocals, 44100.0, 2, 3.0, 440.0));
    ASSERT_TRUE (TestAudio::writeSine (instrumental, 44100.0, 2, 3.0, 220.0));

    HarluneAudioProcessor processor; // real-time mode: read-ahead thread and resampling
    processor.prepareToPlay (48000.0, 512);
    juce::String error;
    ASSERT_TRUE (processor.stemPreview.loadPair (vocals, instrumental, error)) << error;
    processor.stemPreview.play();
    juce::Thread::sleep (100); // let the read-ahead fill

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // Reserving capacity up front keeps each addEvent below from allocating. processBlock empties
    // the buffer, so it never grows past that capacity.
    midi.ensureSize (1024);
    processor.processBlock (buffer, midi); // first block may set up lazily-created state

    std::size_t allocations = 0;
    float peak = 0.0f;
    for (int i = 0; i < 200; ++i)
    {
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0); // allocation-free: capacity reserved
        {
            // The counter's scope covers only processBlock, and its counts are summed over all 200
            // blocks.
            AllocationCounter counter;
            processor.processBlock (buffer, midi);
            allocations += counter.getCount();
        }
        peak = juce::jmax (peak, buffer.getMagnitude (0, 512));
    }
    EXPECT_EQ (allocations, 0u);
    // The peak shows that the preview really sounded, so a zero count does not come from a silent
    // path.
    EXPECT_GT (peak, 0.5f);
}

TEST_F (ProcessorFixture, ReleaseThenPlayStaysSilentUntilPrepared)
{
    loadAndPlay();
    EXPECT_NEAR (renderOneSample(), 0.75f, 1e-5f);

    // Hosts may process while inactive; the user may press play meanwhile.
    processor.releaseResources();
    juce::String error;
    // The toggle succeeds and starts playback even while resources are released.
    EXPECT_TRUE (processor.togglePreviewPlayback (error)) << error;
    // Both the real-time and the offline path must give silence until prepareToPlay runs again.
    for (auto offline : { false, true })
    {
        processor.setNonRealtime (offline);
        processor.processBlock (buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
    }

    // Preparing at another rate and block size than in SetUp brings sound back on the first block,
    // even though the 512-sample buffer is longer than the 256 announced.
    processor.prepareToPlay (44100.0, 256);
    processor.processBlock (buffer, midi);
    EXPECT_GT (buffer.getMagnitude (0, 512), 0.5f);
}

TEST (HarluneAudioProcessor, AudioThreadDoesNotAllocateAcrossPreparesAndBlockSizes)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << AllocationCounter::unavailableReason;

    TestAudio::TempFolder temp;
    const auto vocals = temp.folder.getChildFile ("v.wav");
    const auto instrumental = temp.folder.getChildFile ("i.wav");
    ASSERT_TRUE (TestAudio::writeSine (vocals, 44100.0, 2, 20.0, 440.0));
    // The two stems differ in both rate (44.1 kHz against 96 kHz) and channel count (two against
    // one).
    ASSERT_TRUE (TestAudio::writeSine (instrumental, 96000.0, 1, 20.0, 220.0));

    HarluneAudioProcessor processor; // real time: read-ahead thread and resampling
    processor.prepareToPlay (48000.0, 512);
    juce::String error;
    ASSERT_TRUE (processor.stemPreview.loadPair (vocals, instrumental, error)) << error;
    processor.stemPreview.play();

    // Blocks from the smallest up to the longest accepted, longer than
    // announced too, at each rate after a re-prepare; a seek now and then.
    juce::AudioBuffer<float> buffer (2, 8192);
    juce::MidiBuffer midi;
    std::size_t allocations = 0;
    int soundingBlocks = 0;
    for (auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        // Each rate starts with a release, then a prepare and play, the order a host uses around
        // reactivation.
        processor.releaseResources();
        processor.prepareToPlay (rate, 512);
        processor.stemPreview.play();
        for (auto size : { 64, 512, 2000, 8192 })
        {
            // The last argument keeps the 8192-sample storage, so shrinking the buffer and growing
            // it again does not reallocate.
            buffer.setSize (2, size, false, false, true);
            for (int i = 0; i < 40; ++i)
            {
                // The seek lands at 1.0 + size/1000 s: 1.064, 1.512, 3.0 and 9.192 s for the four
                // sizes, all inside the 20 s stems.
                if (i == 20)
                    processor.stemPreview.seek (1.0 + size / 1000.0);
                {
                    AllocationCounter counter;
                    processor.processBlock (buffer, midi);
                    allocations += counter.getCount();
                }
                // Quiet blocks sleep 1 ms to give the read-ahead thread time; only blocks above
                // 0.3 count as sounding.
                if (buffer.getMagnitude (0, size) > 0.3f)
                    ++soundingBlocks;
                else
                    juce::Thread::sleep (1);
            }
        }
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_GT (soundingBlocks, 0);
}

TEST (HarluneAudioProcessor, PreviewReloadsAndReleasesWhileTheAudioThreadRuns)
{
    TestAudio::TempFolder temp;
    const auto vocals = temp.folder.getChildFile ("v.wav");
    const auto instrumental = temp.folder.getChildFile ("i.wav");
    ASSERT_TRUE (TestAudio::writeSine (vocals, 44100.0, 2, 0.3, 440.0));
    ASSERT_TRUE (TestAudio::writeSine (instrumental, 48000.0, 2, 0.2, 220.0));

    HarluneAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    // The host's audio thread, which also switches offline rendering on
    // and off as the VST3 wrapper does.
    std::atomic<bool> done { false };
    std::atomic<int> badSamples { 0 };
    // This thread plays the host, calling processBlock until done is set while the main thread
    // changes the preview.
    std::thread audio ([&]
                       {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int k = 0; ! done.load(); ++k)
        {
            // Every 50 blocks the offline flag flips: k = 0 sets offline, 50 sets real time, 100
            // sets offline again, and so on.
            if (k % 50 == 0)
                processor.setNonRealtime (k % 100 == 0);
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    if (! (std::abs (buffer.getSample (ch, i)) <= 2.0f))
                        ++badSamples;
            std::this_thread::yield();
        } });

    // A fixed seed makes the seeks repeatable. They fall in 0–0.3 s, beyond the end of the 0.2 s
    // instrumental.
    juce::Random random (31);
    juce::String error;
    for (int i = 0; i < 2000; ++i)
    {
        processor.stemPreview.unload();
        processor.stemPreview.loadPair (vocals, instrumental, error);
        processor.stemPreview.play();
        processor.seekPreview (random.nextDouble() * 0.3);
        // On every seventh pass the processor is released, told to play, and re-prepared at
        // alternating rates: i = 0 gives 44.1 kHz, 7 gives 96 kHz, 14 gives 44.1 kHz.
        if (i % 7 == 0)
        {
            processor.releaseResources();
            processor.stemPreview.play();
            processor.prepareToPlay (i % 2 == 0 ? 44100.0 : 96000.0, 256);
        }
    }
    done = true;
    // Joining before reading badSamples makes sure the count includes every block the audio thread
    // rendered.
    audio.join();
    EXPECT_EQ (badSamples.load(), 0);
}
