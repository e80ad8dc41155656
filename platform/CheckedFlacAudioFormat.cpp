/*
 * Reads FLAC for JUCE by driving libFLAC's stream decoder over the reader's own input stream, and
 * checks every frame against the stream's first usable STREAMINFO. Writing and the format's option
 * lists are passed to writerFormat. The reader's constructor reads the metadata, and when the
 * header gives no length it decodes the whole stream once to count samples, then starts over.
 * readSamples runs juce::Reservoir::doBufferedRead: fillReservoir seeks or decodes one frame, the
 * write callback converts that frame into the reservoir and sets bufferedRange, and
 * readFromReservoir copies out the overlap. A frame that does not match the stream sets broken,
 * after which every read returns zeros and false.
 */
#include "platform/CheckedFlacAudioFormat.h"

#include <FLAC/stream_decoder.h>

#include <vector>

namespace hrl
{
namespace
{
    // Holds one decoded frame per channel in the reservoir. bufferedRange gives the file sample
    // positions that frame covers.
    class CheckedFlacReader : public juce::AudioFormatReader
    {
    public:
        explicit CheckedFlacReader (juce::InputStream* in)
            : juce::AudioFormatReader (in, "FLAC file")
        {
            // Every early return below leaves opened false, and createReaderFor then refuses the
            // stream.
            lengthInSamples = 0;
            decoder = FLAC__stream_decoder_new();
            if (decoder == nullptr)
                return;

            if (FLAC__stream_decoder_init_stream (decoder, readCallback, seekCallback, tellCallback, lengthCallback, eofCallback, writeCallback, metadataCallback, errorCallback, this)
                != FLAC__STREAM_DECODER_INIT_STATUS_OK)
                return;

            // The STREAMINFO block arrives through metadataCallback, which fills the rate, depth,
            // channels, length and reservoir.
            FLAC__stream_decoder_process_until_end_of_metadata (decoder);
            if (! hasStreamInfo)
                return;

            if (lengthInSamples == 0)
            {
                // The length is not in the header: count the frames once.
                scanningForLength = true;
                // While scanning, useFrame only adds block sizes. Frames of 4096, 4096 and 1000
                // samples give a length of 9192. A mismatched frame sets broken here, and it stays
                // set for every later read.
                FLAC__stream_decoder_process_until_end_of_stream (decoder);
                scanningForLength = false;
                const auto counted = lengthInSamples;
                // Reset makes the decoder read the stream again from its metadata. That second
                // STREAMINFO is ignored because hasStreamInfo is already set, and the counted
                // length is written back after it.
                FLAC__stream_decoder_reset (decoder);
                FLAC__stream_decoder_process_until_end_of_metadata (decoder);
                lengthInSamples = counted;
            }
            opened = true;
        }

        ~CheckedFlacReader() override
        {
            if (decoder != nullptr)
                FLAC__stream_decoder_delete (decoder);
        }

        bool isOpen() const noexcept { return opened; }

        bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile, int numSamples) override
        {
            // Converts file positions to buffer positions by subtracting startSampleInFile, and
            // skips null channel pointers.
            const auto clear = [&] (juce::int64 from, juce::int64 count)
            {
                for (int ch = 0; ch < numDestChannels; ++ch)
                    if (destSamples[ch] != nullptr)
                        juce::zeromem (destSamples[ch] + startOffsetInDestBuffer + (from - startSampleInFile), (size_t) count * sizeof (int));
            };

            if (! opened || broken)
            {
                clear (startSampleInFile, numSamples);
                return false;
            }

            // For example, with 4096..8192 buffered and 5000..5100 asked for, the copy starts 904
            // samples into each reservoir channel. Channels beyond the reservoir's count are left
            // as they are.
            const auto readFromReservoir = [&] (juce::Range<juce::int64> range)
            {
                const auto offset = (size_t) (range.getStart() - bufferedRange.getStart());
                const auto writePos = startOffsetInDestBuffer + (range.getStart() - startSampleInFile);
                for (int ch = juce::jmin (numDestChannels, (int) reservoir.size()); --ch >= 0;)
                    if (destSamples[ch] != nullptr)
                        std::memcpy (destSamples[ch] + writePos, reservoir[(size_t) ch].data() + offset, (size_t) range.getLength() * sizeof (int));
            };

            const auto fillReservoir = [this] (juce::int64 requestedStart)
            {
                // At or past the end, or once broken, the range is left empty. No more samples
                // come from the reservoir, and what is left of the request is cleared below.
                if (requestedStart >= lengthInSamples || broken)
                {
                    bufferedRange = juce::Range<juce::int64>::emptyRange (requestedStart);
                    return;
                }

                // Keeps decoding forward only when the request starts within 511 samples past the
                // buffered start or end. With 0..4096 buffered, 4096 continues with the next
                // frame, while 20000 seeks to 20000 & ~511 = 19968.
                if (requestedStart < bufferedRange.getStart() || juce::jmax (bufferedRange.getEnd(), bufferedRange.getStart() + (juce::int64) 511) < requestedStart)
                {
                    // Seeks land on multiples of 512 samples, as JUCE's reader
                    // does, so that both readers decode the same frames.
                    bufferedRange = juce::Range<juce::int64>::emptyRange (requestedStart & ~(juce::int64) 511);
                    // The frame decoded by the seek goes through useFrame, which gives the range
                    // its length from the aligned start.
                    FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) bufferedRange.getStart());
                    return;
                }

                // The next frame follows the buffered one directly, so its range starts where the
                // old range ended.
                bufferedRange = juce::Range<juce::int64>::emptyRange (bufferedRange.getEnd());
                FLAC__stream_decoder_process_single (decoder);
            };

            const auto remaining = juce::Reservoir::doBufferedRead (
                juce::Range<juce::int64> { startSampleInFile, startSampleInFile + numSamples },
                [this]
                { return bufferedRange; },
                readFromReservoir,
                fillReservoir);
            // broken can be set by any frame decoded during this read, not only by the first one.
            if (broken)
            {
                // Samples decoded before the bad frame are dropped as well: a
                // failed read must not leave part of the block unconverted.
                clear (startSampleInFile, numSamples);
                return false;
            }
            // Samples the stream cannot supply, past its end, are zeroed, but the read still
            // succeeds.
            if (! remaining.isEmpty())
                clear (remaining.getStart(), remaining.getLength());
            return true;
        }

    private:
        FLAC__StreamDecoder* decoder = nullptr;
        FLAC__StreamMetadata_StreamInfo info {};
        std::vector<std::vector<int>> reservoir;
        juce::Range<juce::int64> bufferedRange;
        // hasStreamInfo guards against later STREAMINFO blocks. opened is the result of
        // construction. broken is permanent once set. scanningForLength switches useFrame to
        // counting.
        bool hasStreamInfo = false, opened = false, broken = false, scanningForLength = false;

        void useStreamInfo (const FLAC__StreamMetadata_StreamInfo& streamInfo)
        {
            // Only the first STREAMINFO describes the stream; a usable one has
            // 1 to 8 channels, 4- to 32-bit samples and a rate.
            if (hasStreamInfo || streamInfo.channels < 1 || streamInfo.channels > 8 || streamInfo.bits_per_sample < 4
                || streamInfo.bits_per_sample > 32 || streamInfo.sample_rate == 0)
                return;

            info = streamInfo;
            if (info.max_blocksize == 0)
                info.max_blocksize = 65535; // "unknown": the largest a frame can hold
            hasStreamInfo = true;
            sampleRate = info.sample_rate;
            bitsPerSample = info.bits_per_sample;
            numChannels = info.channels;
            lengthInSamples = (juce::int64) info.total_samples;
            // Each channel holds twice the largest allowed block. frameMatchesStream refuses
            // larger frames, so a frame always fits.
            reservoir.assign (numChannels, std::vector<int> (2 * (size_t) info.max_blocksize));
        }

        bool frameMatchesStream (const FLAC__FrameHeader& header) const noexcept
        {
            // Matching channel count and block size keeps each frame's writes inside the reservoir
            // and its channel indexes inside the decoder's buffer.
            return header.channels == info.channels && header.bits_per_sample == info.bits_per_sample && header.blocksize > 0
                   && header.blocksize <= info.max_blocksize;
        }

        FLAC__StreamDecoderWriteStatus useFrame (const FLAC__Frame& frame, const FLAC__int32* const buffer[])
        {
            if (! hasStreamInfo || ! frameMatchesStream (frame.header))
            {
                // The abort stops the decoder's current call. broken makes every later readSamples
                // fail.
                broken = true;
                return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
            }

            const auto numSamples = (int) frame.header.blocksize;
            if (scanningForLength)
            {
                // Counting happens without touching the reservoir or bufferedRange.
                lengthInSamples += numSamples;
                return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
            }

            // Left-justified in 32 bits, as JUCE's integer readers deliver them;
            // shifted unsigned so that negative samples are well defined.
            const auto shift = 32 - (int) info.bits_per_sample;
            for (size_t ch = 0; ch < reservoir.size(); ++ch)
            {
                const auto* src = buffer[ch];
                auto* dest = reservoir[ch].data();
                for (int i = 0; i < numSamples; ++i)
                    dest[i] = (int) ((juce::uint32) src[i] << shift);
            }
            // The start was set by fillReservoir before the decoder was called. Only the length is
            // known here.
            bufferedRange.setLength (numSamples);
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }

        static CheckedFlacReader& self (void* clientData) { return *static_cast<CheckedFlacReader*> (clientData); }

        static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* clientData)
        {
            // Each read is capped at 1 MiB so the count fits in an int. A negative result aborts
            // decoding, and 0 reports the end of the stream.
            const auto got = self (clientData).input->read (buffer, (int) juce::jmin (*bytes, (size_t) 1 << 20));
            if (got < 0)
            {
                *bytes = 0;
                return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
            }
            *bytes = (size_t) got;
            return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
        }

        static FLAC__StreamDecoderSeekStatus seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* clientData)
        {
            // Seeking needs an input whose setPosition succeeds. Otherwise libFLAC gets a seek
            // error.
            return self (clientData).input->setPosition ((juce::int64) offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        }

        static FLAC__StreamDecoderTellStatus tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* clientData)
        {
            const auto position = self (clientData).input->getPosition();
            if (position < 0)
                return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
            *offset = (FLAC__uint64) position;
            return FLAC__STREAM_DECODER_TELL_STATUS_OK;
        }

        static FLAC__StreamDecoderLengthStatus lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* length, void* clientData)
        {
            // A negative total from the stream means its length is unknown, which libFLAC is told
            // as unsupported.
            const auto total = self (clientData).input->getTotalLength();
            if (total < 0)
                return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
            *length = (FLAC__uint64) total;
            return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
        }

        static FLAC__bool eofCallback (const FLAC__StreamDecoder*, void* clientData) { return self (clientData).input->isExhausted(); }

        static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[], void* clientData)
        {
            return self (clientData).useFrame (*frame, buffer);
        }

        static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* clientData)
        {
            // Only STREAMINFO blocks are used. Every other metadata type is passed over.
            if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
                self (clientData).useStreamInfo (metadata->data.stream_info);
        }

        // Lost sync and bad CRCs are reported here; the decoder skips to the
        // next frame by itself, as in a damaged but otherwise valid file.
        static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

        JUCE_DECLARE_NON_COPYABLE (CheckedFlacReader)
    };
} // namespace

CheckedFlacAudioFormat::CheckedFlacAudioFormat()
    : juce::AudioFormat ("FLAC file", ".flac")
{
}

CheckedFlacAudioFormat::~CheckedFlacAudioFormat() = default;

juce::Array<int> CheckedFlacAudioFormat::getPossibleSampleRates() { return writerFormat.getPossibleSampleRates(); }
juce::Array<int> CheckedFlacAudioFormat::getPossibleBitDepths() { return writerFormat.getPossibleBitDepths(); }
juce::StringArray CheckedFlacAudioFormat::getQualityOptions() { return writerFormat.getQualityOptions(); }

// When the reader fails to open and the caller keeps the stream, input is cleared so the reader's
// destruction leaves that stream alone. Otherwise the stream goes with the reader.
juce::AudioFormatReader* CheckedFlacAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    auto reader = std::make_unique<CheckedFlacReader> (sourceStream);
    if (reader->isOpen())
        return reader.release();

    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;
    return nullptr;
}

juce::AudioFormatWriter* CheckedFlacAudioFormat::createWriterFor (juce::OutputStream* streamToWriteTo,
                                                                  double sampleRateToUse,
                                                                  unsigned int numberOfChannels,
                                                                  int bitsPerSample,
                                                                  const juce::StringPairArray& metadataValues,
                                                                  int qualityOptionIndex)
{
    // Only reading is replaced. Files are written by writerFormat.
    return writerFormat.createWriterFor (streamToWriteTo, sampleRateToUse, numberOfChannels, bitsPerSample, metadataValues, qualityOptionIndex);
}
} // namespace hrl
