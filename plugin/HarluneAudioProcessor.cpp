/*
 * Implements the plug-in's audio processor: a parameter tree of three gains and five switches, a
 * preview player that writes the output, and a single current source file shared with three
 * background bridges for vocal extraction, MIDI extraction and voice cloning. The source path and
 * its duration live under sourceLock and are reported only while the path is still a regular file.
 * Each start refuses while one of the other two bridges is busy, and changing the source is
 * refused while any of them runs. Saved state is the parameter XML with a session element added on
 * save and removed again on load.
 */
#include "plugin/HarluneAudioProcessor.h"

#include "platform/AudioFormatRegistry.h"
#include "platform/DetachableThread.h"
#include "platform/RegularFile.h"

#include <cmath>

namespace
{
// Root type of the parameter tree. setStateInformation ignores saved XML whose root tag is not
// this type.
const juce::Identifier stateType ("HRL_STATE");

// How long the framework's shutdown (the host releasing the plug-in, before
// it unloads the library) waits for analyses that were let go mid-read.
constexpr int libraryUnloadWaitMs = 2000;

// Gains run from -24 to +12 dB in 0.1 dB steps on a linear scale and default to 0 dB, which is
// unity gain.
std::unique_ptr<juce::AudioParameterFloat> makeGainParameter (const juce::String& id, const juce::String& name)
{
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, 1 },
        name,
        juce::NormalisableRange<float> (-24.0f, 12.0f, 0.1f, 1.0f),
        0.0f,
        juce::AudioParameterFloatAttributes().withLabel ("dB").withCategory (juce::AudioProcessorParameter::genericParameter));
}

// Switches default to off. processBlock treats a raw value of 0.5 or more as on.
std::unique_ptr<juce::AudioParameterBool> makeSwitchParameter (const juce::String& id, const juce::String& name)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, false);
}
} // namespace

HarluneAudioProcessor::HarluneAudioProcessor()
    : HarluneAudioProcessor (hrl::SystemEnvironment::systemDefault())
{
}

// The bridges and the session all take the same environment. The parameter tree is built before
// the body runs, so the raw pointers below can be taken from it.
HarluneAudioProcessor::HarluneAudioProcessor (const hrl::SystemEnvironment& environment)
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, stateType, createParameterLayout()),
      engineBridge (environment),
      voiceCloneBridge (environment),
      session (*this, environment)
{
    // Atomic pointers are cached once, so processBlock reads current values without a string
    // lookup per block. Each ID must match one in createParameterLayout.
    vocalGainDb = parameters.getRawParameterValue ("vocalPreviewGainDb");
    instrumentalGainDb = parameters.getRawParameterValue ("instrumentalPreviewGainDb");
    vocalMute = parameters.getRawParameterValue ("vocalMute");
    instrumentalMute = parameters.getRawParameterValue ("instrumentalMute");
    vocalSolo = parameters.getRawParameterValue ("vocalSolo");
    instrumentalSolo = parameters.getRawParameterValue ("instrumentalSolo");

    // Passes the 2000 ms wait described above to DetachableThread.
    hrl::DetachableThread::guardLibraryUnload (libraryUnloadWaitMs);
}

HarluneAudioProcessor::~HarluneAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout HarluneAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (makeGainParameter ("monitorGainDb", "Monitor Gain"));
    layout.add (makeGainParameter ("vocalPreviewGainDb", "Vocal Preview Gain"));
    layout.add (makeGainParameter ("instrumentalPreviewGainDb", "Instrumental Preview Gain"));
    layout.add (makeSwitchParameter ("vocalMute", "Vocal Mute"));
    layout.add (makeSwitchParameter ("instrumentalMute", "Instrumental Mute"));
    layout.add (makeSwitchParameter ("vocalSolo", "Vocal Solo"));
    layout.add (makeSwitchParameter ("instrumentalSolo", "Instrumental Solo"));
    layout.add (makeSwitchParameter ("followHostTransport", "Follow Host Transport"));
    return layout;
}

void HarluneAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    stemPreview.prepare (sampleRate, samplesPerBlock);
}

void HarluneAudioProcessor::releaseResources()
{
    stemPreview.release();
}

// The offline flag goes to the preview as well as to the base class.
void HarluneAudioProcessor::setNonRealtime (bool isNonRealtime) noexcept
{
    AudioProcessor::setNonRealtime (isNonRealtime);
    stemPreview.setOfflineRendering (isNonRealtime);
}

// Mono or stereo output only, and no input channels at all: any layout with an input is refused.
bool HarluneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet().size() == 0;
}

// Anything at or below -100 dB is silence. Otherwise the gain is 10^(dB/20): -6 dB gives about
// 0.501 and +12 dB about 3.98.
float HarluneAudioProcessor::decibelsToGain (float db) noexcept
{
    return db > -100.0f ? std::pow (10.0f, db * 0.05f) : 0.0f;
}

void HarluneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    // Stays false when the host supplies no play head or no position.
    bool playingNow = false;
    if (auto* hostPlayHead = getPlayHead())
        if (const auto position = hostPlayHead->getPosition())
            playingNow = position->getIsPlaying();
    hostIsPlaying = playingNow;

    // No MIDI leaves the plug-in, and the output starts from silence before the preview renders
    // into it.
    midi.clear();
    buffer.clear();

    const auto on = [] (const std::atomic<float>* value)
    { return value->load() >= 0.5f; };

    // Gains are converted from dB on every block, so a parameter change takes effect on the next
    // block.
    stemPreview.renderNextBlock (buffer,
                                 playingNow,
                                 false,
                                 decibelsToGain (vocalGainDb->load()),
                                 decibelsToGain (instrumentalGainDb->load()),
                                 on (vocalMute),
                                 on (instrumentalMute),
                                 on (vocalSolo),
                                 on (instrumentalSolo));
}

// The session element is appended only to this XML copy, so the live parameter tree never holds
// it. If no XML can be made, nothing is written.
void HarluneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    if (const auto xml = state.createXml())
    {
        session.addSessionElement (*xml);
        copyXmlToBinary (*xml, destData);
    }
}

// Data that does not parse, or whose root is not the HRL_STATE tag, is ignored and leaves
// parameters and session unchanged.
void HarluneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;

    // The session stays out of the parameter tree, so that it is never
    // written back twice.
    const auto sessionElement = hrl::SessionState::takeFrom (*xml);
    parameters.replaceState (juce::ValueTree::fromXml (*xml));
    // The session is restored only after the parameters have been replaced.
    session.restore (sessionElement.get());
}

//==============================================================================
namespace
{
// Anything smaller than 4096 bytes is refused as a source before any decoder opens it.
constexpr juce::int64 minimumSourceBytes = 4096;

// Songs and stems count only as regular files: a path that became a named
// pipe or a device is no song, and opening a pipe would block.
bool existsAsFile (const juce::File& f) { return f != juce::File() && hrl::RegularFile::isRegular (f); }

const char* const unsupportedText = "Unsupported audio file. Use WAV, MP3, FLAC or AIFF.";
} // namespace

// Loading, clearing or adopting a source is refused while this is true.
bool HarluneAudioProcessor::anyJobBusy() const
{
    return engineBridge.isBusy() || midiBridge.isBusy() || voiceCloneBridge.isBusy();
}

// Validates a candidate song in stages: file kind, size, a readable header, the stored length, and
// one decoded block. It fills durationSeconds only when every stage passes, and otherwise leaves a
// message in error.
bool HarluneAudioProcessor::checkSourceFile (const juce::File& file, double& durationSeconds, juce::String& error)
{
    // A folder, a named pipe or a device is refused before anything opens it.
    const auto status = hrl::RegularFile::inspect (file);
    // A path that exists but is not a regular file gets the format message. A path that does not
    // exist falls through to the "missing" message below.
    if (file != juce::File() && status.exists && ! status.regular)
    {
        error = unsupportedText;
        return false;
    }

    if (! existsAsFile (file) || file.getSize() < minimumSourceBytes)
    {
        error = "The selected audio file is missing or too small.";
        return false;
    }

    juce::AudioFormatManager formats;
    hrl::AudioFormatRegistry::registerFormats (formats);
    // The reader comes from the registry's regular-file opener rather than from the manager
    // directly.
    auto reader = hrl::AudioFormatRegistry::openRegularFile (formats, file);

    // A header is only data: a rate that is not a finite positive number, no
    // channels or no samples would poison every later division by them.
    if (reader == nullptr || ! std::isfinite (reader->sampleRate) || reader->sampleRate <= 0.0
        || reader->numChannels == 0 || reader->lengthInSamples <= 0)
    {
        error = unsupportedText;
        return false;
    }

    // Uncompressed audio cannot hold more samples than its bytes carry: a
    // header that claims more (a cut-off download, a lying header) would have
    // every reader decode silence for as long as it claims.
    if (hrl::AudioFormatRegistry::claimsMoreThanStored (*reader, file.getSize()))
    {
        error = "The selected audio file is missing or too small.";
        return false;
    }

    // The first block must decode: a reader that fails there (frames that
    // contradict their header) would give every consumer silence.
    constexpr int firstBlock = 4096;
    // Two zeroed channels of 4096 ints each. The read always asks for two channels, whatever the
    // file holds.
    juce::HeapBlock<int> firstSamples ((size_t) firstBlock * 2, true);
    int* const firstChannels[] = { firstSamples.get(), firstSamples.get() + firstBlock };
    // The read is capped at the file's length, so a 1000-sample file reads 1000 samples, not 4096.
    if (! reader->read (firstChannels, 2, 0, (int) juce::jmin ((juce::int64) firstBlock, reader->lengthInSamples), false))
    {
        error = unsupportedText;
        return false;
    }

    // For example, 441000 samples at 44100 Hz gives 10.0 s. The header checks above guarantee a
    // finite, positive divisor.
    durationSeconds = (double) reader->lengthInSamples / reader->sampleRate;
    error.clear();
    return true;
}

// The busy check and full validation come before any teardown, so a refused file leaves the
// current source, preview and results as they were.
bool HarluneAudioProcessor::loadSourceFile (const juce::File& file, juce::String& error)
{
    if (anyJobBusy())
    {
        error = "Finish or cancel the current analysis/MIDI/Voice Clone job before changing the source file.";
        return false;
    }

    double durationSeconds = 0.0;
    if (! checkSourceFile (file, durationSeconds, error))
        return false;

    // The preview and every bridge's results belong to the old song, so all are cleared before the
    // new path is published.
    session.forgetRestore();
    stemPreview.stop();
    stemPreview.unload();

    engineBridge.clearResults();
    midiBridge.resetToReady();
    voiceCloneBridge.resetResults();

    {
        // Path and duration change together under the lock, so a reader never sees one song's path
        // paired with another's duration.
        const juce::ScopedLock sl (sourceLock);
        sourceFile = file;
        sourceDurationSeconds = durationSeconds;
    }

    tempoAnalyser.analyseFile (file);
    error.clear();
    return true;
}

// Does nothing while a job runs. Unlike loadSourceFile, it leaves the preview and the bridges'
// results loaded.
void HarluneAudioProcessor::clearSourceFile()
{
    if (anyJobBusy())
        return;

    {
        const juce::ScopedLock sl (sourceLock);
        sourceFile = juce::File();
        sourceDurationSeconds = 0.0;
    }
    tempoAnalyser.clear();
}

// Sets the source without running checkSourceFile. An empty file clears the source and forces the
// duration to 0, and the return value is false only while a job is busy.
bool HarluneAudioProcessor::adoptRestoredSource (const juce::File& file, double durationSeconds)
{
    if (anyJobBusy())
        return false;

    {
        const juce::ScopedLock sl (sourceLock);
        sourceFile = file;
        sourceDurationSeconds = file == juce::File() ? 0.0 : durationSeconds;
    }
    if (file == juce::File())
        tempoAnalyser.clear();
    else
        tempoAnalyser.analyseFile (file);
    return true;
}

bool HarluneAudioProcessor::hasSourceFile() const
{
    return existsAsFile (getCurrentSourceFile());
}

// The stored path is reported only while it is still a regular file. If it was deleted or replaced
// by a pipe, an empty File comes back, although sourceFile itself is kept.
juce::File HarluneAudioProcessor::getCurrentSourceFile() const
{
    juce::File file;
    {
        const juce::ScopedLock sl (sourceLock);
        file = sourceFile;
    }
    return existsAsFile (file) ? file : juce::File();
}

// The duration follows the same rule as the path: 0 whenever the stored file no longer exists as a
// regular file.
double HarluneAudioProcessor::getSourceDurationSeconds() const
{
    juce::File file;
    double duration = 0.0;
    {
        const juce::ScopedLock sl (sourceLock);
        file = sourceFile;
        duration = sourceDurationSeconds;
    }
    return existsAsFile (file) ? duration : 0.0;
}

// In this processor this always fails, with a message pointing the user to loading a song instead.
bool HarluneAudioProcessor::startDawCapture (juce::String& error)
{
    error = "DAW capture is available in Harlune FX. Drop or load a song in this plug-in instead.";
    return false;
}

// Only the other two bridges are checked here. Whether a second vocal job may start is left to
// engineBridge.startJob.
bool HarluneAudioProcessor::startVocalExtraction (juce::String& error)
{
    if (voiceCloneBridge.isBusy())
    {
        error = "Finish or cancel Voice Clone before starting a new analysis.";
        return false;
    }
    if (midiBridge.isBusy())
    {
        error = "Finish or cancel MIDI Extraction before starting a new vocal analysis.";
        return false;
    }

    const auto source = getCurrentSourceFile();
    if (! existsAsFile (source))
    {
        error = "Drop/load an audio file first.";
        return false;
    }

    // Clone and MIDI results are reset before startJob runs, so they are gone even when the start
    // is then refused.
    session.forgetRestore();
    voiceCloneBridge.resetResults();
    midiBridge.resetToReady();

    const auto started = engineBridge.startJob (source, error);
    // The preview is unloaded only when the job really starts, so a refused start keeps the
    // current preview.
    if (started)
        stemPreview.unload();
    return started;
}

void HarluneAudioProcessor::cancelVocalExtraction()
{
    engineBridge.cancelJob();
}

bool HarluneAudioProcessor::startMidiExtraction (juce::String& error)
{
    if (engineBridge.isBusy())
    {
        error = "Wait for Vocal Extraction to finish before starting MIDI Extraction.";
        return false;
    }
    if (voiceCloneBridge.isBusy())
    {
        error = "Finish or cancel Voice Clone before starting MIDI Extraction.";
        return false;
    }

    const auto source = getCurrentSourceFile();
    // Index 0 and 1 must be existing files and index 2 the job folder. An out-of-range entry comes
    // back as an empty File and fails these checks.
    const auto results = engineBridge.getResultFiles();
    const auto jobFolder = results[2];
    if (! existsAsFile (source) || ! jobFolder.isDirectory() || ! existsAsFile (results[0]) || ! existsAsFile (results[1]))
    {
        error = "Run Vocal Extraction first. MIDI Extraction uses the current song and job workspace.";
        return false;
    }

    // The MIDI job gets the engine's root path and version from engineBridge, alongside the song
    // and the job folder.
    stemPreview.stop();
    return midiBridge.startJob (source, jobFolder, engineBridge.getEngineRootPath(), engineBridge.getEngineVersion(), error);
}

void HarluneAudioProcessor::cancelMidiExtraction()
{
    midiBridge.cancelJob();
}

// Shared checks for both clone modes. Only the vocal stem (index 0) and the job folder (index 2)
// are required, not the instrumental. On success it fills vocalResults for the caller and stops
// the preview.
bool HarluneAudioProcessor::prepareVoiceCloneStart (juce::Array<juce::File>& vocalResults, juce::String& error)
{
    if (engineBridge.isBusy())
    {
        error = "Wait for vocal extraction to finish before starting Voice Clone.";
        return false;
    }
    if (midiBridge.isBusy())
    {
        error = "Finish or cancel MIDI Extraction before starting Voice Clone.";
        return false;
    }

    vocalResults = engineBridge.getResultFiles();
    if (! existsAsFile (vocalResults[0]) || ! vocalResults[2].isDirectory())
    {
        error = "Extract vocals first. Voice Clone uses the extracted vocal performance as its source.";
        return false;
    }

    stemPreview.stop();
    return true;
}

bool HarluneAudioProcessor::startVoiceCloneTest (const juce::File& targetVoice, bool englishInterface, bool automaticOctave, int semitoneShift, juce::String& error)
{
    juce::Array<juce::File> results;
    if (! prepareVoiceCloneStart (results, error))
        return false;
    // The job folder is results[2] and the vocal stem is results[0].
    if (! voiceCloneBridge.startSystemTest (results[2], results[0], targetVoice, englishInterface, automaticOctave, semitoneShift, error))
        return false;

    // The new test is written to the same path as the last one: a preview
    // left on the old test would play it (and count it as heard) as if it
    // were the new one.
    const auto testOutput = hrl::VoiceCloneBridge::getJobPaths (hrl::VoiceCloneBridge::systemTest, results[2]).outputWav;
    if (stemPreview.isLoaded() && stemPreview.getFirstFile() == testOutput)
        stemPreview.unload();
    return true;
}

bool HarluneAudioProcessor::startVoiceCloneFull (const juce::File& targetVoice, bool englishInterface, int semitoneShift, juce::String& error)
{
    juce::Array<juce::File> results;
    if (! prepareVoiceCloneStart (results, error))
        return false;
    // Unlike the test run, the full run leaves any loaded preview in place.
    return voiceCloneBridge.startFullSong (results[2], results[0], targetVoice, englishInterface, semitoneShift, error);
}

void HarluneAudioProcessor::cancelVoiceClone()
{
    voiceCloneBridge.cancelJob();
}

// Both stems must exist. Past that check, loadPair fills error itself when it fails.
bool HarluneAudioProcessor::loadStemPair (juce::String& error)
{
    const auto results = engineBridge.getResultFiles();
    if (! existsAsFile (results[0]) || ! existsAsFile (results[1]))
    {
        error = "The extraction has not produced both stems yet.";
        return false;
    }
    return stemPreview.loadPair (results[0], results[1], error);
}

bool HarluneAudioProcessor::loadStemPreview (juce::String& error)
{
    const auto results = engineBridge.getResultFiles();
    // When the preview already holds exactly this extraction's two stems, nothing is reloaded.
    if (existsAsFile (results[0]) && existsAsFile (results[1]) && stemPreview.isLoaded()
        && stemPreview.getFirstFile() == results[0] && stemPreview.getSecondFile() == results[1])
    {
        error.clear();
        return true;
    }
    return loadStemPair (error);
}

bool HarluneAudioProcessor::loadVoiceCloneTestPreview (juce::String& error)
{
    // The entry index comes from the bridge's own constants. A missing entry gives an empty File,
    // which fails the check below.
    const auto testOutput = voiceCloneBridge.getResultFiles()[hrl::VoiceCloneBridge::testOutputEntry];
    if (! existsAsFile (testOutput))
    {
        error = "The 12-second Voice Clone system test is not ready yet.";
        return false;
    }
    return stemPreview.loadSingle (testOutput, error);
}

bool HarluneAudioProcessor::loadFullVoiceClonePreview (juce::String& error)
{
    const auto fullOutput = voiceCloneBridge.getResultFiles()[hrl::VoiceCloneBridge::fullOutputEntry];
    const auto instrumental = engineBridge.getResultFiles()[1];
    if (! existsAsFile (fullOutput) || ! existsAsFile (instrumental))
    {
        error = "The full Voice Clone or instrumental stem is not ready yet.";
        return false;
    }
    // The full clone goes in the first slot and the extraction's instrumental stem in the second.
    return stemPreview.loadPair (fullOutput, instrumental, error);
}

bool HarluneAudioProcessor::togglePreviewPlayback (juce::String& error)
{
    // With nothing loaded, the extracted stem pair is loaded first. If that fails, its error is
    // returned and playback is not touched.
    if (! stemPreview.isLoaded() && ! loadStemPair (error))
        return false;

    if (stemPreview.isPlaying())
        stemPreview.pause();
    else
        stemPreview.play();

    error.clear();
    return true;
}

void HarluneAudioProcessor::stopPreview()
{
    stemPreview.stop();
}

void HarluneAudioProcessor::seekPreview (double seconds)
{
    stemPreview.seek (seconds);
}

juce::String HarluneAudioProcessor::getHostDescription() const
{
    const juce::String description (juce::PluginHostType().getHostDescription());
    // Falls back to a fixed text when the framework recognises no host.
    return description.isEmpty() ? juce::String ("Standalone / unknown host") : description;
}

void HarluneAudioProcessor::requestUpdateCheck (bool manual)
{
    // The check is given the engine's version and vocal runtime from engineBridge, with manual
    // passed straight through.
    updateChecker.startCheck (manual, engineBridge.getEngineVersion(), engineBridge.getVocalRuntime());
}

// The framework's plug-in wrapper calls this to create each instance and takes ownership of the
// returned object.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new HarluneAudioProcessor();
}
