#include "analysis/BpmAnalyzer.h"

#include "analysis/SectionAudio.h"
#include "analysis/SpectralFlux.h"
#include "platform/AudioFormatRegistry.h"
#include "platform/RegularFile.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace hrl
{
namespace
{
    constexpr double lowestBpm = 55.0;
    constexpr double highestBpm = 220.0;
    // A section whose search finds nothing up to highestBpm is searched
    // again up to this tempo (see estimateSectionTempo).
    constexpr double wideHighestBpm = 300.0;

    const juce::String noSourceReason = "Source file is no longer available.";
    const juce::String unreadableReason = "The source format could not be opened for BPM analysis.";
    const juce::String noSectionReason = "No usable rhythmic section was found in the source track.";
    const juce::String noConsensusReason = "Tempo candidates did not reach a stable consensus.";
    const juce::String outOfRangeReason = juce::String::fromUTF8 ("Detected tempo is outside the supported 55\xe2\x80\x93"
                                                                  "220 BPM range.");

    // Rounds halves away from zero, which is what every figure here uses.
    int roundHalfAway (double value) { return (int) std::round (value); }

    bool inTempoRange (double bpm) { return bpm >= lowestBpm && bpm <= highestBpm; }

    // The shortest lag searched when the search reaches up to `topBpm`.
    int shortestLag (double framesPerMinute, double topBpm)
    {
        return std::max (2, (int) std::floor (framesPerMinute / topBpm));
    }

    // The weight of one octave variant of a candidate: halving a very fast
    // candidate into the common 80..120 range is slightly preferred, other
    // octave moves are slightly penalised.
    double octaveWeight (double candidateBpm, double factor)
    {
        if (factor == 1.0)
            return 1.0;
        if (factor == 0.5 && candidateBpm >= 180.0)
        {
            const auto halved = candidateBpm * 0.5;
            if (halved >= 80.0 && halved <= 120.0)
                return 1.02;
        }
        return 0.94;
    }

    constexpr double octaveFactors[] = { 0.5, 1.0, 2.0 };

    // How far apart two tempos may lie and still support each other, given
    // at 120 BPM and scaled with the tempo they are measured at: sections a
    // fixed share apart (a band without a click track) then look equally far
    // apart at every octave, so halving a tempo never makes its sections
    // look more alike than they are.
    double consensusWidth (double widthAt120, double tempo) { return widthAt120 * tempo / 120.0; }

    // Adaptive threshold of the flux curve: what rises above 0.82 of its
    // local mean, normalised to peak 1. Empty when the curve is flat.
    std::vector<double> thresholdOnsetCurve (const std::vector<double>& curve, int halfWidth)
    {
        const auto n = (int) curve.size();
        std::vector<double> prefix ((size_t) n + 1, 0.0);
        for (int i = 0; i < n; ++i)
            prefix[(size_t) i + 1] = prefix[(size_t) i] + curve[(size_t) i];

        std::vector<double> strength ((size_t) n, 0.0);
        double peak = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const auto lo = i > halfWidth ? i - halfWidth : 0;
            const auto hi = std::min (i + halfWidth + 1, n);
            const auto localMean = (prefix[(size_t) hi] - prefix[(size_t) lo]) / (double) (hi - lo);
            strength[(size_t) i] = std::max (0.0, curve[(size_t) i] - 0.82 * localMean);
            peak = std::max (peak, strength[(size_t) i]);
        }

        if (peak <= 1e-10)
            return {};

        for (auto& value : strength)
            value /= peak;
        return strength;
    }

    double autocorrelation (const std::vector<double>& e, int lag)
    {
        const auto n = (int) e.size();
        if (lag + 8 >= n)
            return 0.0;

        double cross = 0.0, earlier = 0.0, later = 0.0;
        for (int i = lag; i < n; ++i)
        {
            const auto a = e[(size_t) (i - lag)];
            const auto b = e[(size_t) i];
            cross += a * b;
            earlier += a * a;
            later += b * b;
        }

        const auto root = std::sqrt (earlier * later);
        return root <= 1e-12 ? 0.0 : cross / root;
    }

    // The pulse-grid score of one onset curve at any lag, with what every lag
    // shares worked out once: the onsets' total weight and, for every frame,
    // the first onset at or after it.
    class PulseGrid
    {
    public:
        PulseGrid (const std::vector<double>& strength, const std::vector<int>& onsetFrames)
            : e (strength), onsets (onsetFrames)
        {
            for (auto onset : onsets)
                totalWeight += e[(size_t) onset];

            // Onsets index the curve, so they lie in 0..n-1 and ascend.
            const auto n = (int) e.size();
            nextOnset.resize ((size_t) n + 1);
            auto next = (int) onsets.size();
            for (int frame = n; frame >= 0; --frame)
            {
                while (next > 0 && onsets[(size_t) next - 1] >= frame)
                    --next;
                nextOnset[(size_t) frame] = next;
            }
        }

        // The best F-measure over all phases of a grid with period `lag`.
        double score (int lag)
        {
            if (lag <= 0 || onsets.size() < 4 || totalWeight <= 1e-9)
                return 0.0;

            const auto n = (int) e.size();
            const auto tolerance = std::max (1, roundHalfAway (0.12 * lag));

            // Onset weight near each phase. Each onset adds its weight to the
            // phases within the tolerance of it, onsets in order, so every
            // phase sums exactly the terms, in exactly the order, of a pass
            // over all onsets per phase, at a fraction of the cost.
            near.assign ((size_t) lag, 0.0);
            if (2 * tolerance + 1 >= lag)
            {
                double all = 0.0;
                for (auto onset : onsets)
                    all += e[(size_t) onset];
                std::fill (near.begin(), near.end(), all);
            }
            else
            {
                for (auto onset : onsets)
                {
                    const auto weight = e[(size_t) onset];
                    const auto residue = onset % lag;
                    for (int offset = -tolerance; offset <= tolerance; ++offset)
                    {
                        auto phase = residue + offset;
                        if (phase < 0)
                            phase += lag;
                        else if (phase >= lag)
                            phase -= lag;
                        near[(size_t) phase] += weight;
                    }
                }
            }

            double bestF = 0.0;
            for (int phase = 0; phase < lag; ++phase)
            {
                const auto precision = near[(size_t) phase] / totalWeight;

                // Share of the grid points with an onset within the tolerance.
                double recall = 0.0;
                if (phase < n)
                {
                    int points = 0, hits = 0;
                    for (int point = phase; point < n; point += lag)
                    {
                        ++points;
                        const auto next = nextOnset[(size_t) std::max (point - tolerance, 0)];
                        if (next < (int) onsets.size() && onsets[(size_t) next] <= point + tolerance)
                            ++hits;
                    }
                    recall = (double) hits / points;
                }

                const auto sum = precision + recall;
                const auto f = sum > 1e-9 ? 2.0 * precision * recall / sum : 0.0;
                bestF = std::max (bestF, f);
            }
            return bestF;
        }

    private:
        const std::vector<double>& e;
        const std::vector<int>& onsets;
        double totalWeight = 0.0;
        std::vector<int> nextOnset; // index into onsets, onsets.size() when none
        std::vector<double> near;
    };

    // The tempo estimate of a section already in `audio`: its spectral-flux
    // curve over frames at every hop, thresholded, then searched.
    BpmAnalyzer::Candidate analyseLoadedSection (const SectionAudio& audio,
                                                 const BpmAnalyzer::FrameSettings& settings,
                                                 SpectralFlux& flux,
                                                 std::vector<double>& curve,
                                                 const std::function<bool()>& shouldStop)
    {
        const auto fftSize = settings.fftSize;
        const auto length = audio.getLength();
        const auto* samples = audio.getSamples();

        flux.reset();
        curve.clear();
        curve.reserve ((size_t) (length / settings.hopSize + 1));

        for (int position = 0; position + fftSize <= length; position += settings.hopSize)
        {
            if (shouldStop())
                return {};

            // A frame that touches an unreadable block contributes nothing.
            if (audio.isReadable (position, fftSize))
                curve.push_back (flux.process (samples + position));
        }

        if (curve.size() < 128)
            return {};

        const auto strength = thresholdOnsetCurve (curve, settings.thresholdHalfWidth);
        if (strength.empty())
            return {};

        return BpmAnalyzer::estimateSectionTempo (strength, settings);
    }

    // Mean fit of consecutive onset intervals to whole multiples (1..4) of
    // the lag, longer multiples counting a little less.
    double interOnsetScore (const std::vector<int>& onsets, int lag)
    {
        if (onsets.size() < 4)
            return 0.0;

        double total = 0.0;
        for (size_t i = 1; i < onsets.size(); ++i)
        {
            const auto ratio = (double) (onsets[i] - onsets[i - 1]) / (double) lag;
            double best = 0.0;
            for (int m = 1; m <= 4; ++m)
            {
                const auto z = (ratio - m) / 0.12;
                best = std::max (best, std::exp (-0.5 * z * z) / (1.0 + 0.15 * (m - 1)));
            }
            total += best;
        }
        return total / (double) (onsets.size() - 1);
    }
} // namespace

//==============================================================================
int BpmAnalyzer::FrameSettings::getMaxLag (int curveLength) const noexcept
{
    return std::min (maxLagForRange, curveLength / 3);
}

BpmAnalyzer::BpmAnalyzer() : worker ("HRL Original Track BPM Analyzer", defaultStopTimeoutMs) {}

BpmAnalyzer::~BpmAnalyzer()
{
    worker.stop();
}

void BpmAnalyzer::analyseFile (const juce::File& file)
{
    worker.stop();

    {
        const juce::ScopedLock lock (resultLock);
        sourceFile = file;
        result = {};
        result.state = TempoResult::analysing;
    }

    if (file.existsAsFile())
    {
        // The job owns its copy of the file and of the opener, and touches
        // this analyser only inside publish, which a stop shuts out.
        worker.start ([this, file, opener = readerOpener] (DetachableThread::Context& context)
                      {
                          TempoResult local;
                          if (! analyseSource (file, local, [&context]
                                               { return context.shouldExit(); },
                                               opener))
                              return; // stopped: whoever stopped the worker sets the result
                          context.publish ([this, &local]
                                           {
                                               const juce::ScopedLock lock (resultLock);
                                               result = local; }); },
                      juce::Thread::Priority::normal);
        return;
    }

    worker.stop();
    const juce::ScopedLock lock (resultLock);
    sourceFile = juce::File();
    result = {};
}

void BpmAnalyzer::clear()
{
    worker.stop();
    const juce::ScopedLock lock (resultLock);
    sourceFile = juce::File();
    result = {};
}

TempoResult BpmAnalyzer::getResult() const
{
    const juce::ScopedLock lock (resultLock);
    return result;
}

bool BpmAnalyzer::isRunning() const { return worker.isRunning(); }

bool BpmAnalyzer::waitForAnalysis (int milliseconds) const { return worker.waitForJob (milliseconds); }

void BpmAnalyzer::setReaderOpener (AudioFormatRegistry::ReaderOpener opener)
{
    readerOpener = opener != nullptr ? std::move (opener) : AudioFormatRegistry::defaultOpener();
}

//==============================================================================
bool BpmAnalyzer::analyseSource (const juce::File& file,
                                 TempoResult& out,
                                 const std::function<bool()>& shouldStop)
{
    return analyseSource (file, out, shouldStop, AudioFormatRegistry::defaultOpener());
}

bool BpmAnalyzer::analyseSource (const juce::File& file,
                                 TempoResult& out,
                                 const std::function<bool()>& shouldStop,
                                 const AudioFormatRegistry::ReaderOpener& opener)
{
    out = {};
    out.state = TempoResult::failed;

    const auto before = RegularFile::inspect (file);
    if (! before.exists || file.isDirectory())
    {
        out.reason = noSourceReason;
        return true;
    }

    // A pipe or a device is never opened: opening a pipe blocks.
    std::unique_ptr<juce::AudioFormatReader> reader (before.regular ? opener (file) : nullptr);
    if (reader == nullptr || reader->sampleRate <= 0.0 || reader->lengthInSamples <= 0)
    {
        out.reason = unreadableReason;
        return true;
    }

    // A header that claims more audio than the file holds (a cut-off
    // download) would be read as minutes of silence: refused before reading.
    if (AudioFormatRegistry::claimsMoreThanStored (*reader, before.size))
    {
        out = {};
        out.state = TempoResult::failed;
        out.reason = noSourceReason;
        return true;
    }

    // One set of buffers serves every section; consecutive sections that
    // overlap (songs shorter than about 100 s) share their decoded samples.
    const auto settings = getFrameSettings (reader->sampleRate);
    SectionAudio audio (*reader);
    SpectralFlux flux (settings.fftSize, settings.highestBin);
    std::vector<double> curve;

    std::vector<Candidate> candidates;
    for (const auto& section : planSections (reader->lengthInSamples, reader->sampleRate))
    {
        if (shouldStop())
            return false;

        if (section.numSamples < 4 * (juce::int64) settings.fftSize)
            continue;
        if (! audio.load (section.startSample, (int) section.numSamples, shouldStop))
            return false;

        const auto candidate = analyseLoadedSection (audio, settings, flux, curve, shouldStop);
        if (inTempoRange (candidate.bpm) && candidate.confidence > 0.05)
            candidates.push_back (candidate);
    }

    if (shouldStop())
        return false;

    // The readers answer reads past the stored bytes with silence: a file
    // cut short, rewritten or replaced while it was read would give the
    // tempo of something that is not the song.
    const auto after = RegularFile::inspect (file);
    if (! after.unchangedSince (before) || AudioFormatRegistry::claimsMoreThanStored (*reader, after.size))
    {
        out = {};
        out.state = TempoResult::failed;
        out.reason = noSourceReason;
        return true;
    }

    out = findTempoConsensus (candidates);
    if (out.state == TempoResult::detected && ! inTempoRange (out.bpm))
    {
        out.state = TempoResult::failed;
        out.reason = outOfRangeReason;
    }
    return true;
}

BpmAnalyzer::FrameSettings BpmAnalyzer::getFrameSettings (double sampleRate)
{
    FrameSettings s;
    const auto high = sampleRate > 64000.0;
    s.fftSize = high ? 4096 : 2048;
    s.hopSize = high ? 512 : 256;
    s.frameRate = sampleRate / s.hopSize;
    s.framesPerMinute = 60.0 * s.frameRate;

    const auto bin = sampleRate > 0.0 ? std::floor (s.fftSize * 12000.0 / sampleRate) : 0.0;
    s.highestBin = bin < 8.0 ? 8 : (int) std::min (bin, (double) (s.fftSize / 2));

    s.thresholdHalfWidth = std::max (2, roundHalfAway (s.frameRate * 0.45));
    s.onsetSpacing = std::max (2, roundHalfAway (s.frameRate * 0.2));
    s.minLag = shortestLag (s.framesPerMinute, highestBpm);
    s.maxLagForRange = (int) std::ceil (s.framesPerMinute / lowestBpm);
    return s;
}

std::vector<BpmAnalyzer::Section> BpmAnalyzer::planSections (juce::int64 lengthInSamples, double sampleRate)
{
    if (lengthInSamples <= 0 || sampleRate <= 0.0)
        return {};

    const auto duration = (double) lengthInSamples / sampleRate;
    const auto window = duration < 10.0 ? 10.0 : std::min (duration, 20.0);

    std::vector<double> starts;
    if (duration <= window + 2.0)
        starts.push_back (0.0);
    else
        for (auto fraction : { 0.06, 0.31, 0.56, 0.81 })
            starts.push_back (juce::jlimit (0.0, duration - window, fraction * (duration - window)));

    std::vector<Section> sections;
    for (auto start : starts)
    {
        Section section;
        section.startSample = (juce::int64) std::llround (start * sampleRate);
        section.numSamples = (juce::int64) std::llround (std::min (window * sampleRate,
                                                                   (double) (lengthInSamples - section.startSample)));
        sections.push_back (section);
    }
    return sections;
}

BpmAnalyzer::Candidate BpmAnalyzer::analyseSection (juce::AudioFormatReader& reader,
                                                    juce::int64 startSample,
                                                    juce::int64 numSamples,
                                                    const std::function<bool()>& shouldStop)
{
    const auto settings = getFrameSettings (reader.sampleRate);
    if (reader.sampleRate <= 0.0 || numSamples < 4 * (juce::int64) settings.fftSize)
        return {};

    SectionAudio audio (reader);
    SpectralFlux flux (settings.fftSize, settings.highestBin);
    std::vector<double> curve;
    if (! audio.load (startSample, (int) numSamples, shouldStop))
        return {};
    return analyseLoadedSection (audio, settings, flux, curve, shouldStop);
}

BpmAnalyzer::Candidate BpmAnalyzer::estimateFromOnsetStrength (const std::vector<double>& e,
                                                               const FrameSettings& settings)
{
    const auto n = (int) e.size();
    const auto minLag = settings.minLag;
    const auto maxLag = settings.getMaxLag (n);
    if (! (maxLag > minLag + 4))
        return {};

    const auto onsets = pickOnsets (e, settings.frameRate);
    const auto framesPerMinute = settings.framesPerMinute;
    PulseGrid grid (e, onsets);

    std::vector<double> score ((size_t) maxLag + 1, 0.0);
    int best = minLag;
    double bestScore = -1.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        const auto combined = 0.42 * autocorrelation (e, lag)
                              + 0.25 * grid.score (lag)
                              + 0.33 * interOnsetScore (onsets, lag);
        score[(size_t) lag] = combined * tempoPrior (framesPerMinute / lag);
        if (score[(size_t) lag] > bestScore)
        {
            bestScore = score[(size_t) lag];
            best = lag;
        }
    }

    if (! (best > minLag && best < maxLag && bestScore > 0.0))
        return {};

    const auto a = score[(size_t) best - 1];
    const auto b = score[(size_t) best];
    const auto c = score[(size_t) best + 1];
    const auto curvature = a - 2.0 * b + c;
    const auto offset = std::abs (curvature) > 1e-12 ? juce::jlimit (-0.5, 0.5, (a - c) * 0.5 / curvature) : 0.0;

    double secondPeak = 0.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
        if (std::abs (lag - best) > 3)
            secondPeak = std::max (secondPeak, score[(size_t) lag]);

    const auto distinctness = bestScore > 1e-9 ? juce::jlimit (0.0, 1.0, (bestScore - secondPeak) / bestScore * 2.2) : 0.0;

    Candidate candidate;
    candidate.bpm = framesPerMinute / (best + offset);
    candidate.confidence = juce::jlimit (0.0, 1.0, 0.68 * bestScore + 0.12 + 0.2 * distinctness);
    return candidate;
}

BpmAnalyzer::Candidate BpmAnalyzer::estimateSectionTempo (const std::vector<double>& strength,
                                                          const FrameSettings& settings)
{
    const auto candidate = estimateFromOnsetStrength (strength, settings);
    if (candidate.bpm > 0.0)
        return candidate;

    // Straight eighths at about 110..118 BPM make the eighth-note pulse the
    // strongest, just past the top of the range: the best lag then sits on
    // the range's edge and the section would give nothing. Searching once
    // more up to a faster top finds that pulse, and halving brings it back
    // to the beat. Sections with a result never get here, so their figures
    // stay exactly as they are.
    auto wide = settings;
    wide.minLag = shortestLag (settings.framesPerMinute, wideHighestBpm);
    auto widened = estimateFromOnsetStrength (strength, wide);
    while (widened.bpm > highestBpm)
        widened.bpm *= 0.5;
    return widened;
}

std::vector<int> BpmAnalyzer::pickOnsets (const std::vector<double>& e, double frameRate)
{
    const auto n = (int) e.size();
    if (n < 4)
        return {};

    const auto mean = std::accumulate (e.begin(), e.end(), 0.0) / n;
    double variance = 0.0;
    for (auto value : e)
        variance += (value - mean) * (value - mean);
    const auto threshold = std::max (mean + 0.45 * std::sqrt (variance / n), 0.08);

    std::vector<int> peaks;
    for (int i = 1; i <= n - 2; ++i)
        if (e[(size_t) i] >= e[(size_t) i - 1] && e[(size_t) i] > e[(size_t) i + 1] && e[(size_t) i] >= threshold)
            peaks.push_back (i);

    // Strongest first; equal strengths keep their time order.
    std::stable_sort (peaks.begin(), peaks.end(), [&e] (int x, int y)
                      { return e[(size_t) x] > e[(size_t) y]; });

    const auto spacing = std::max (2, roundHalfAway (frameRate * 0.2));
    std::vector<int> accepted;
    for (auto peak : peaks)
    {
        const auto tooClose = std::any_of (accepted.begin(), accepted.end(), [peak, spacing] (int other)
                                           { return std::abs (other - peak) < spacing; });
        if (! tooClose)
            accepted.push_back (peak);
    }

    std::sort (accepted.begin(), accepted.end());
    return accepted;
}

double BpmAnalyzer::pulseGridScore (const std::vector<double>& e, const std::vector<int>& onsets, int lag)
{
    return PulseGrid (e, onsets).score (lag);
}

double BpmAnalyzer::tempoPrior (double bpm)
{
    if (bpm >= 78.0 && bpm <= 178.0)
        return 1.025;
    if (bpm >= 72.0 && bpm <= 185.0)
        return 1.0;
    if (bpm >= 62.0 && bpm <= 205.0)
        return 0.975;
    return 0.94;
}

TempoResult BpmAnalyzer::findTempoConsensus (const std::vector<Candidate>& candidates)
{
    TempoResult out;
    out.state = TempoResult::failed;
    out.sectionCount = (juce::int32) candidates.size();

    if (candidates.empty())
    {
        out.reason = noSectionReason;
        return out;
    }

    std::vector<double> hypotheses;
    for (const auto& c : candidates)
        for (auto factor : octaveFactors)
            if (inTempoRange (c.bpm * factor))
                hypotheses.push_back (c.bpm * factor);

    double reference = 0.0, referenceValue = -1.0;
    for (auto hypothesis : hypotheses)
    {
        double sum = 0.0;
        for (const auto& c : candidates)
        {
            bool found = false;
            double nearest = 0.0, weight = 0.0;
            for (auto factor : octaveFactors)
            {
                const auto tempo = c.bpm * factor;
                if (! inTempoRange (tempo))
                    continue;
                const auto distance = std::abs (tempo - hypothesis);
                if (! found || distance < nearest)
                {
                    found = true;
                    nearest = distance;
                    weight = octaveWeight (c.bpm, factor);
                }
            }
            if (found)
            {
                const auto z = nearest / consensusWidth (1.35, hypothesis);
                sum += std::max (c.confidence, 0.15) * weight * std::exp (-0.5 * z * z);
            }
        }

        const auto value = tempoPrior (hypothesis) * sum;
        if (value > referenceValue)
        {
            referenceValue = value;
            reference = hypothesis;
        }
    }

    const auto tolerance = std::max (0.012 * reference, 1.2);
    const auto count = (double) candidates.size();
    double weightSum = 0.0, weightedTempoSum = 0.0, confidenceSum = 0.0;
    int agreeing = 0;
    bool anyFolded = false;
    std::vector<std::pair<double, double>> folded; // (tempo, weight)

    for (const auto& c : candidates)
    {
        auto tempo = c.bpm;
        auto weight = 1.0;
        auto distance = std::abs (c.bpm - reference);
        for (auto factor : octaveFactors)
        {
            const auto variant = c.bpm * factor;
            if (inTempoRange (variant) && std::abs (variant - reference) < distance)
            {
                tempo = variant;
                weight = octaveWeight (c.bpm, factor);
                distance = std::abs (variant - reference);
            }
        }

        const auto z = distance / consensusWidth (1.75, reference);
        const auto w = std::max (c.confidence, 0.12) * weight * std::exp (-0.5 * z * z);
        if (std::abs (tempo - c.bpm) > std::max (0.1 * c.bpm, 1.0))
            anyFolded = true;
        if (distance <= tolerance)
            ++agreeing;

        weightSum += w;
        weightedTempoSum += w * tempo;
        confidenceSum += c.confidence;
        folded.emplace_back (tempo, w);
    }

    if (weightSum <= 1e-9)
    {
        out.reason = noConsensusReason;
        return out;
    }

    out.state = TempoResult::detected;
    out.bpm = weightedTempoSum / weightSum;

    double spread = 0.0;
    for (const auto& [tempo, w] : folded)
        spread += w * (tempo - out.bpm) * (tempo - out.bpm);
    out.spreadBpm = std::sqrt (spread / weightSum);

    const auto agreement = agreeing / count;
    out.confidence = juce::jlimit (0.0, 1.0, 0.68 * (confidenceSum / count) + 0.32 * agreement);
    if (anyFolded)
        out.confidence = std::min (0.88 * out.confidence, 0.78);
    out.variable = out.spreadBpm > 0.75 || agreement < 0.66;
    return out;
}
} // namespace hrl
