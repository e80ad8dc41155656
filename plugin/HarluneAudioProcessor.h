#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "analysis/BpmAnalyzer.h"
#include "engine/EngineBridge.h"
#include "engine/MidiExtractionBridge.h"
#include "engine/VoiceCloneBridge.h"
#include "platform/SystemEnvironment.h"
#include "plugin/SessionRecall.h"
#include "plugin/StemPreviewPlayer.h"
#include "services/PluginUpdateChecker.h"

#include <atomic>

/** The plug-in instance a host creates. It never processes the host's audio:
    its output carries only the preview of files the engine produced. It owns
    every worker of the system; the editor reaches them through it.
*/
class HarluneAudioProcessor : public juce::AudioProcessor
{
public:
    /** Message thread. Probes the engine installation through the real
        environment. */
    HarluneAudioProcessor();

    /** Message thread. The same with an injected environment (engine and job
        locations), so tools and tests can point the bridges elsewhere. */
    explicit HarluneAudioProcessor (const hrl::SystemEnvironment& environment);
    /** Message thread. Stops every worker with a bounded wait. */
    ~HarluneAudioProcessor() override;

    /** Message thread. The parameter layout, in the host's order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Host threads (message or audio). The preview stays safe when a host
        calls processBlock at the same time. */
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    /** Host threads. A host may go on calling processBlock afterwards: the
        preview renders nothing until the next prepareToPlay. */
    void releaseResources() override;
    /** Any thread; the VST3 wrapper calls it on the audio thread. An offline
        render reads the preview files on the rendering thread so no block is
        missed; the switch takes effect at the next block. */
    void setNonRealtime (bool isNonRealtime) noexcept override;

    /** Message thread. Mono or stereo output, no input channels. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Audio thread. Lock-free and allocation-free. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlock;

    /** Message thread. Defined with the editor (ui/), which sits above the
        processor: the processor's own sources never include the window. */
    juce::AudioProcessorEditor* createEditor() override;
    /** Any thread. */
    bool hasEditor() const override { return true; }

    /** Any thread. Fixed answers to the host. */
    const juce::String getName() const override { return "Harlune"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    /** Message thread. One program. It is named "Default": hosts and
        validators treat a nameless program as a fault. */
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    /** Any thread the host saves on. The parameter tree in the binary XML
        envelope, with the session (song, finished results, window) as one
        more child element that readers of the parameters ignore. */
    void getStateInformation (juce::MemoryBlock& destData) override;
    /** Any thread, never blocks. Restores only a blob whose root tag is
        "HRL_STATE": the parameters at once, the session in the background
        (SessionRecall). */
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Any thread. The host transport state seen by the last block. */
    bool isHostPlaying() const noexcept { return hostIsPlaying.load(); }

    //==============================================================================
    // Source song. Message thread.

    /** Adopts a song as the source: checks it, empties the preview, resets
        every job result and restarts the tempo analysis. */
    bool loadSourceFile (const juce::File& file, juce::String& error);
    /** Any thread. The check a song passes before it is adopted: an
        existing file of at least 4096 bytes that the basic formats open,
        with a channel, a finite rate above 0 and a sample. Sets
        durationSeconds and clears error, or returns false with the refusal
        sentence in error. Reads only the file's header. */
    static bool checkSourceFile (const juce::File& file, double& durationSeconds, juce::String& error);
    /** Forgets the source (not while a job runs); results stay. */
    void clearSourceFile();
    /** Any thread. */
    bool hasSourceFile() const;
    /** Any thread. The source when it exists as a file, else an empty file. */
    juce::File getCurrentSourceFile() const;
    /** Any thread. The source's length in seconds, 0 without a source. */
    double getSourceDurationSeconds() const;

    /** Message thread, for the session recall only. Makes a song that a
        saved state named, and that has passed checkSourceFile, the source
        again (an empty file forgets the source) without touching any job
        result, and restarts the tempo analysis. Refused while a job runs. */
    bool adoptRestoredSource (const juce::File& file, double durationSeconds);

    /** Message thread. Always refuses: this plug-in has no capture. */
    bool startDawCapture (juce::String& error);

    //==============================================================================
    // Jobs. Message thread.

    bool startVocalExtraction (juce::String& error);
    void cancelVocalExtraction();
    bool startMidiExtraction (juce::String& error);
    void cancelMidiExtraction();
    bool startVoiceCloneTest (const juce::File& targetVoice, bool englishInterface, bool automaticOctave, int semitoneShift, juce::String& error);
    bool startVoiceCloneFull (const juce::File& targetVoice, bool englishInterface, int semitoneShift, juce::String& error);
    void cancelVoiceClone();

    //==============================================================================
    // Preview. Message thread.

    /** Loads the extracted vocal/instrumental pair (once per pair). */
    bool loadStemPreview (juce::String& error);
    /** Loads the 12-second voice-clone test alone. */
    bool loadVoiceCloneTestPreview (juce::String& error);
    /** Loads the full voice-clone render with the instrumental. */
    bool loadFullVoiceClonePreview (juce::String& error);
    /** Loads the stem pair when nothing is loaded, then plays or pauses. */
    bool togglePreviewPlayback (juce::String& error);
    void stopPreview();
    void seekPreview (double seconds);

    //==============================================================================
    /** Message thread. The host's name, or "Standalone / unknown host". */
    juce::String getHostDescription() const;
    /** Message thread. Starts an update check with the engine's version. */
    void requestUpdateCheck (bool manual);

    /** The parameter tree; the editor attaches its controls to it. */
    juce::AudioProcessorValueTreeState parameters;

    /** The workers; the editor polls their queries directly. */
    hrl::EngineBridge engineBridge;
    hrl::MidiExtractionBridge midiBridge;
    hrl::VoiceCloneBridge voiceCloneBridge;
    hrl::PluginUpdateChecker updateChecker;
    hrl::BpmAnalyzer tempoAnalyser;

    /** The preview player; the editor reads its position and flags. */
    hrl::StemPreviewPlayer stemPreview;

    /** The session in the saved state and the window's own settings. Last,
        so its restore worker stops before the workers it hands results to. */
    hrl::SessionRecall session;

private:
    bool anyJobBusy() const;
    bool loadStemPair (juce::String& error);
    // The voice-clone gates shared by the test and the full render; on success
    // the preview is stopped and the vocal bridge's results are handed back.
    bool prepareVoiceCloneStart (juce::Array<juce::File>& vocalResults, juce::String& error);

    static float decibelsToGain (float db) noexcept;

    std::atomic<bool> hostIsPlaying { false };

    std::atomic<float>* vocalGainDb = nullptr;
    std::atomic<float>* instrumentalGainDb = nullptr;
    std::atomic<float>* vocalMute = nullptr;
    std::atomic<float>* instrumentalMute = nullptr;
    std::atomic<float>* vocalSolo = nullptr;
    std::atomic<float>* instrumentalSolo = nullptr;

    juce::CriticalSection sourceLock;
    juce::File sourceFile;
    double sourceDurationSeconds = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HarluneAudioProcessor)
};
