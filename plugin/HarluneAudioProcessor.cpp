#include "plugin/HarluneAudioProcessor.h"

#include "plugin/PlaceholderEditor.h"

#include <cmath>

namespace
{
    const juce::Identifier stateType ("HRL_STATE");

    std::unique_ptr<juce::AudioParameterFloat> makeGainParameter (const juce::String& id, const juce::String& name)
    {
        return std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { id, 1 },
            name,
            juce::NormalisableRange<float> (-24.0f, 12.0f, 0.1f, 1.0f),
            0.0f,
            juce::AudioParameterFloatAttributes().withLabel ("dB").withCategory (juce::AudioProcessorParameter::genericParameter));
    }

    std::unique_ptr<juce::AudioParameterBool> makeSwitchParameter (const juce::String& id, const juce::String& name)
    {
        return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, false);
    }
} // namespace

HarluneAudioProcessor::HarluneAudioProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, stateType, createParameterLayout())
{
    vocalGainDb = parameters.getRawParameterValue ("vocalPreviewGainDb");
    instrumentalGainDb = parameters.getRawParameterValue ("instrumentalPreviewGainDb");
    vocalMute = parameters.getRawParameterValue ("vocalMute");
    instrumentalMute = parameters.getRawParameterValue ("instrumentalMute");
    vocalSolo = parameters.getRawParameterValue ("vocalSolo");
    instrumentalSolo = parameters.getRawParameterValue ("instrumentalSolo");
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

void HarluneAudioProcessor::setNonRealtime (bool isNonRealtime) noexcept
{
    AudioProcessor::setNonRealtime (isNonRealtime);
    stemPreview.setOfflineRendering (isNonRealtime);
}

bool HarluneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet().size() == 0;
}

float HarluneAudioProcessor::decibelsToGain (float db) noexcept
{
    return db > -100.0f ? std::pow (10.0f, db * 0.05f) : 0.0f;
}

void HarluneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    bool playingNow = false;
    if (auto* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
            playingNow = position->getIsPlaying();
    hostIsPlaying = playingNow;

    midi.clear();
    buffer.clear();

    const auto on = [] (const std::atomic<float>* value) { return value->load() >= 0.5f; };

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

juce::AudioProcessorEditor* HarluneAudioProcessor::createEditor()
{
    return new PlaceholderEditor (*this);
}

void HarluneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void HarluneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml != nullptr && xml->hasTagName (parameters.state.getType()))
        parameters.replaceState (juce::ValueTree::fromXml (*xml));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new HarluneAudioProcessor();
}
