#include "SndfileAudioFormat.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
// Compressed data cannot shrink below one byte per this many frames, even for silence; a
// header claiming more frames than that is lying.
constexpr sf_count_t maxFramesPerCompressedByte = 4096;

// Reads as much of `count` bytes at `offset` as the stream has.
sf_count_t readAt (juce::InputStream& in, juce::int64 offset, void* dest, sf_count_t count)
{
    if (! in.setPosition (offset))
        return 0;
    sf_count_t total = 0;
    while (total < count)
    {
        const int chunk = (int) std::min<sf_count_t> (count - total, 1 << 30);
        const int got = in.read (static_cast<char*> (dest) + total, chunk);
        if (got <= 0)
            break;
        total += got;
    }
    return total;
}

juce::uint32 le32 (const unsigned char* p) { return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24); }
juce::uint32 be32 (const unsigned char* p) { return (juce::uint32) p[3] | ((juce::uint32) p[2] << 8) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[0] << 24); }

juce::uint64 le64 (const unsigned char* p) { return (juce::uint64) le32 (p) | ((juce::uint64) le32 (p + 4) << 32); }

// True when a RIFF/WAVE, RF64 or AIFF header promises more sample data than the file holds:
// a "data" or "SSND" chunk (RF64: the size its ds64 gives) that runs past the end, or an
// AIFF whose COMM frame count needs more bytes than its SSND has. Sizes left open (0 or
// 0xffffffff, as streaming writers do) promise nothing. libsndfile quietly reads a cut
// file up to where it ends; this tells a cut file from a whole one.
bool promisesMoreThanItHolds (juce::InputStream& in, int bytesPerFrame)
{
    unsigned char head[12];
    if (readAt (in, 0, head, 12) != 12)
        return false;
    const bool rf64 = std::memcmp (head, "RF64", 4) == 0 && std::memcmp (head + 8, "WAVE", 4) == 0;
    const bool riff = rf64 || (std::memcmp (head, "RIFF", 4) == 0 && std::memcmp (head + 8, "WAVE", 4) == 0);
    const bool aiff = std::memcmp (head, "FORM", 4) == 0 && (std::memcmp (head + 8, "AIFF", 4) == 0 || std::memcmp (head + 8, "AIFC", 4) == 0);
    if (! riff && ! aiff)
        return false;

    const auto total = (juce::uint64) in.getTotalLength();
    juce::uint64 rf64DataSize = 0;
    bool haveRf64Size = false;
    juce::uint64 commFrames = 0;
    bool haveComm = false;
    juce::uint64 pos = 12;
    for (int chunks = 0; chunks < 256 && pos + 8 <= total; ++chunks)
    {
        unsigned char chunk[18];
        const auto got = readAt (in, (juce::int64) pos, chunk, sizeof (chunk));
        if (got < 8)
            return false;
        const juce::uint64 size = riff ? le32 (chunk + 4) : be32 (chunk + 4);
        if (rf64 && std::memcmp (chunk, "ds64", 4) == 0)
        {
            unsigned char ds64[16];
            if (readAt (in, (juce::int64) pos + 8, ds64, 16) != 16)
                return true; // the sizes an RF64 file lives by are missing
            rf64DataSize = le64 (ds64 + 8);
            haveRf64Size = true;
        }
        else if (aiff && std::memcmp (chunk, "COMM", 4) == 0 && got >= 14)
        {
            commFrames = be32 (chunk + 10);
            haveComm = true;
        }
        else if (std::memcmp (chunk, riff ? "data" : "SSND", 4) == 0)
        {
            juce::uint64 dataSize = size;
            if (rf64 && size == 0xffffffffULL)
            {
                if (! haveRf64Size)
                    return true;
                dataSize = rf64DataSize;
            }
            else if (size == 0 || size == 0xffffffffULL)
            {
                return false;
            }
            // Sizes up to 2^64 must not wrap: compare what is left after the chunk header.
            const juce::uint64 left = total - std::min (total, pos + 8);
            if (dataSize > left)
                return true;
            if (aiff && haveComm && bytesPerFrame > 0)
            {
                // SSND starts with an offset and a block size ahead of the samples.
                unsigned char ssnd[4];
                if (dataSize < 8 || readAt (in, (juce::int64) pos + 8, ssnd, 4) != 4)
                    return commFrames > 0;
                const juce::uint64 sampleBytes = dataSize - 8 - std::min<juce::uint64> (be32 (ssnd), dataSize - 8);
                return commFrames > sampleBytes / (juce::uint64) bytesPerFrame;
            }
            return false;
        }
        pos += 8 + size + (size & 1);
    }
    return false;
}

// An MPEG audio frame's length in bytes and decoded frames per channel, from its 4-byte
// header; bytes 0 when these bytes are not a header (or a free-format one, whose length the
// header does not give).
struct MpegFrame
{
    int bytes = 0, samples = 0;
};

MpegFrame mpegFrame (const unsigned char* h)
{
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0)
        return {};
    const int version = (h[1] >> 3) & 3; // 0: 2.5, 2: 2, 3: 1
    const int layer = (h[1] >> 1) & 3;   // 1: III, 2: II, 3: I
    const int bitrateIndex = (h[2] >> 4) & 15;
    const int rateIndex = (h[2] >> 2) & 3;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return {};
    static const int kbps[2][3][15] = {
        { { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 },
          { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },
          { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 } },
        { { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },
          { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },
          { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 } } };
    static const int rates[3] = { 44100, 48000, 32000 };
    const bool mpeg1 = version == 3;
    const int layerIndex = 3 - layer; // 0: I, 1: II, 2: III
    const int bitrate = kbps[mpeg1 ? 0 : 1][layerIndex][bitrateIndex] * 1000;
    const int rate = rates[rateIndex] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
    const int padding = (h[2] >> 1) & 1;
    if (layerIndex == 0)
        return { (12 * bitrate / rate + padding) * 4, 384 };
    const bool half = layerIndex == 2 && ! mpeg1;
    return { (half ? 72 : 144) * bitrate / rate + padding, half ? 576 : 1152 };
}

// What walking an MPEG audio stream from frame to frame finds: whether the frame the walk
// lands on runs past the end of the audio (tags at either end aside), which a decoder
// quietly drops, and how many frames per channel the frames it passed hold.
struct MpegWalk
{
    bool endsMidFrame = false;
    juce::int64 samples = 0;
    int samplesPerFrame = 0;
};

MpegWalk walkMpeg (juce::InputStream& in)
{
    MpegWalk walk;
    const juce::int64 total = in.getTotalLength();
    juce::int64 pos = 0, end = total;

    unsigned char h[10];
    if (readAt (in, 0, h, 10) == 10 && std::memcmp (h, "ID3", 3) == 0)
        pos = 10 + (((juce::int64) (h[6] & 0x7f) << 21) | ((h[7] & 0x7f) << 14) | ((h[8] & 0x7f) << 7) | (h[9] & 0x7f))
              + ((h[5] & 0x10) != 0 ? 10 : 0);
    if (end >= 128 && readAt (in, end - 128, h, 3) == 3 && std::memcmp (h, "TAG", 3) == 0)
        end -= 128;
    unsigned char ape[32];
    if (end >= 32 && readAt (in, end - 32, ape, 32) == 32 && std::memcmp (ape, "APETAGEX", 8) == 0)
        end -= std::min<juce::int64> (end, (juce::int64) le32 (ape + 12) + ((ape[23] & 0x80) != 0 ? 32 : 0));

    // Headers are read through a window of the file: a resync looks at every byte.
    std::vector<unsigned char> window (65536);
    juce::int64 windowStart = -1, windowBytes = 0;
    auto frameAt = [&] (juce::int64 at)
    {
        if (at < windowStart || at + 4 > windowStart + windowBytes)
        {
            windowStart = at;
            windowBytes = readAt (in, at, window.data(), (sf_count_t) window.size());
            if (windowBytes < 4)
                return MpegFrame {};
        }
        return mpegFrame (window.data() + (at - windowStart));
    };
    // The next frame at or after `from`: a header whose successor (or the end) is where it says.
    auto sync = [&] (juce::int64 from)
    {
        for (juce::int64 at = from; at + 4 <= std::min (end, from + 65536); ++at)
            if (const auto f = frameAt (at); f.bytes > 0 && (at + f.bytes >= end || frameAt (at + f.bytes).bytes > 0))
                return at;
        return (juce::int64) -1;
    };

    pos = sync (pos);
    for (int resyncs = 0; pos >= 0 && pos < end;)
    {
        const auto f = frameAt (pos);
        if (f.bytes > 0)
        {
            if (pos + f.bytes > end)
            {
                walk.endsMidFrame = true;
                break;
            }
            walk.samples += f.samples;
            walk.samplesPerFrame = f.samples;
            pos += f.bytes;
            continue;
        }
        // Not a frame where the last one ended: the start of a header cut short, damage the
        // decoder skips, or trailing bytes that are not audio.
        if (end - pos < 4)
        {
            unsigned char first = 0;
            walk.endsMidFrame = readAt (in, pos, &first, 1) == 1 && first == 0xff;
            break;
        }
        if (++resyncs > 64)
            break;
        pos = sync (pos + 1);
    }
    return walk;
}

// What the file stores, in the terms JUCE's own readers report it, which callers rely on
// (a WAV keeps its bytes only as a WAV; "same depth as the source" exports that depth):
// JUCE's name for the container it also reads, and the stored sample width.
bool isLinearPcmOrFloat (int subtype)
{
    switch (subtype)
    {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_PCM_16: case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: case SF_FORMAT_DOUBLE: return true;
        default: return false;
    }
}

juce::String containerName (int major, int subtype)
{
    switch (major)
    {
        // Only plain samples: a WAV holding ADPCM or GSM is not one JUCE reads or a
        // caller can keep as is.
        case SF_FORMAT_WAV: case SF_FORMAT_WAVEX: case SF_FORMAT_RF64:
            return isLinearPcmOrFloat (subtype) ? "WAV file" : "libsndfile";
        case SF_FORMAT_AIFF: return isLinearPcmOrFloat (subtype) ? "AIFF file" : "libsndfile";
        case SF_FORMAT_FLAC: return "FLAC file";
        case SF_FORMAT_OGG: return subtype == SF_FORMAT_VORBIS ? "Ogg-Vorbis file" : "libsndfile";
        case SF_FORMAT_MPEG: return "MP3 file";
        default: return "libsndfile";
    }
}

unsigned int storedBits (int major, int subtype)
{
    switch (subtype)
    {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: case SF_FORMAT_DPCM_8: return 8;
        case SF_FORMAT_DWVW_12: return 12;
        case SF_FORMAT_ALAC_20: return 20;
        case SF_FORMAT_PCM_24: case SF_FORMAT_DWVW_24: case SF_FORMAT_ALAC_24: return 24;
        case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: case SF_FORMAT_ALAC_32: return 32;
        case SF_FORMAT_DOUBLE: return 64;
        default: break;
    }
    // Decoded MP3 has no stored width; JUCE's own decoder called it 32-bit float.
    return major == SF_FORMAT_MPEG ? 32 : 16;
}

// libsndfile's file calls over a JUCE stream. The position is kept here, not in the
// stream, so reading the stream for anything else (the header checks) cannot move
// libsndfile off its data.
struct StreamIo
{
    juce::InputStream* stream;
    sf_count_t position = 0;

    static StreamIo& of (void* user) { return *static_cast<StreamIo*> (user); }

    static sf_count_t length (void* user) { return of (user).stream->getTotalLength(); }

    static sf_count_t seek (sf_count_t offset, int whence, void* user)
    {
        auto& io = of (user);
        sf_count_t target = offset;
        if (whence == SEEK_CUR)
            target += io.position;
        else if (whence == SEEK_END)
            target += io.stream->getTotalLength();
        if (target < 0)
            return -1;
        io.position = target;
        return target;
    }

    static sf_count_t read (void* dest, sf_count_t count, void* user)
    {
        auto& io = of (user);
        const auto got = readAt (*io.stream, io.position, dest, count);
        io.position += got;
        return got;
    }

    static sf_count_t write (const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell (void* user) { return of (user).position; }
};

// An open libsndfile handle over a stream whose header passed the checks; heap-held so
// the callbacks' user pointer stays put.
struct Decoder
{
    explicit Decoder (juce::InputStream& in) : io { &in, 0 }
    {
        virtualIo.get_filelen = &StreamIo::length;
        virtualIo.seek = &StreamIo::seek;
        virtualIo.read = &StreamIo::read;
        virtualIo.write = &StreamIo::write;
        virtualIo.tell = &StreamIo::tell;
    }

    ~Decoder()
    {
        if (file != nullptr)
            sf_close (file);
    }

    static std::unique_ptr<Decoder> open (juce::InputStream& in)
    {
        auto d = std::make_unique<Decoder> (in);
        {
            // libsndfile keeps the last open's error and parse log in process-wide state;
            // two opens at once (the audition pool and the engine's loader) would share it.
            static std::mutex openLock;
            const std::lock_guard<std::mutex> lock (openLock);
            d->file = sf_open_virtual (&d->virtualIo, SFM_READ, &d->info, &d->io);
        }
        if (d->file == nullptr || ! d->isPlausible (in) || ! d->settleLength (in))
            return {};
        return d;
    }

    // The frame count the reader reports. MPEG headers only estimate it (from the bit
    // rate, unless the encoder wrote an exact count), and libsndfile's estimate is usually
    // a little more than what decodes. A short file is decoded once here so its length is
    // exact; a long one keeps the estimate and its last read ends where the audio does.
    juce::int64 frames = 0;
    bool lengthIsEstimate = false;

    int major() const { return info.format & SF_FORMAT_TYPEMASK; }
    int subtype() const { return info.format & SF_FORMAT_SUBMASK; }

    StreamIo io;
    SF_VIRTUAL_IO virtualIo {};
    SF_INFO info {};
    SNDFILE* file = nullptr;

private:
    static constexpr double decodedAtOpenSeconds = 30.0;

    bool settleLength (juce::InputStream& in)
    {
        frames = info.frames;
        if (major() != SF_FORMAT_MPEG)
            return true;
        const auto walk = walkMpeg (in);
        if (walk.endsMidFrame)
            return false;
        if ((double) info.frames > decodedAtOpenSeconds * info.samplerate)
        {
            lengthIsEstimate = true;
            return true;
        }

        std::vector<float> scratch ((size_t) 4096 * (size_t) info.channels);
        sf_count_t decoded = 0;
        for (sf_count_t got; (got = sf_readf_float (file, scratch.data(), 4096)) > 0;)
            decoded += got;
        frames = decoded;
        // The decoder stops at damage it cannot pass (a frame whose header changed layer or
        // rate, say); what the frames hold, less the encoder's delay and padding the decoder
        // trims (under three frames) and a leading information frame, is what must decode
        // (libsndfile decodes no more than its own estimate).
        const juce::int64 expected = std::min<juce::int64> (walk.samples - 4 * (juce::int64) walk.samplesPerFrame, info.frames);
        if (decoded < expected)
            return false;
        return decoded > 0 && sf_seek (file, 0, SEEK_SET) == 0;
    }

    bool isPlausible (juce::InputStream& in) const
    {
        const juce::int64 bytes = in.getTotalLength();
        if (info.channels <= 0 || info.channels > SndfileAudioFormat::maxChannels || info.frames <= 0 || bytes <= 0
            || info.samplerate < SndfileAudioFormat::minSampleRate || info.samplerate > SndfileAudioFormat::maxSampleRate)
            return false;

        // FLAC reports its samples' width as a PCM subtype; only raw containers store them as is.
        const bool compressed = major() == SF_FORMAT_FLAC || major() == SF_FORMAT_OGG || major() == SF_FORMAT_MPEG;
        const int bytesPerSample = compressed ? 0 : subtypeBytes (subtype());
        if (bytesPerSample > 0)
        {
            // Uncompressed: the frames must fit in the file, and the header's data size must
            // too, or the file was cut short.
            if (info.frames > bytes / ((juce::int64) bytesPerSample * info.channels))
                return false;
            const bool chunked = major() == SF_FORMAT_WAV || major() == SF_FORMAT_WAVEX || major() == SF_FORMAT_RF64
                                 || major() == SF_FORMAT_AIFF;
            return ! chunked || ! promisesMoreThanItHolds (in, bytesPerSample * info.channels);
        }
        return info.frames / maxFramesPerCompressedByte <= bytes;
    }

    static int subtypeBytes (int subtype)
    {
        switch (subtype)
        {
            case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: return 1;
            case SF_FORMAT_PCM_16: return 2;
            case SF_FORMAT_PCM_24: return 3;
            case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 4;
            case SF_FORMAT_DOUBLE: return 8;
            default: return 0;
        }
    }
};

class SndfileReader : public juce::AudioFormatReader
{
public:
    SndfileReader (juce::InputStream* in, std::unique_ptr<Decoder> opened)
        : juce::AudioFormatReader (in, containerName (opened->major(), opened->subtype())), decoder (std::move (opened))
    {
        sampleRate = (double) decoder->info.samplerate;
        numChannels = (unsigned int) decoder->info.channels;
        lengthInSamples = decoder->frames;
        bitsPerSample = storedBits (decoder->major(), decoder->subtype());
        usesFloatingPointData = true; // what readSamples delivers, whatever the file stores
    }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        if (numSamples <= 0)
            return true;

        const int channels = (int) numChannels;
        bool ok = true;
        sf_count_t got = 0;
        if (startSampleInFile != position)
        {
            position = sf_seek (decoder->file, startSampleInFile, SEEK_SET);
            ok = position == startSampleInFile;
        }
        if (ok)
        {
            interleaved.resize ((size_t) numSamples * (size_t) channels);
            got = std::max<sf_count_t> (0, sf_readf_float (decoder->file, interleaved.data(), numSamples));
            position += got;
        }

        // An estimated length ends where the audio does: a short read there is its end.
        const bool shortReadIsEnd = decoder->lengthIsEstimate;

        for (int ch = 0; ch < numDestChannels; ++ch)
        {
            auto* dest = reinterpret_cast<float*> (destSamples[ch]);
            if (dest == nullptr)
                continue;
            dest += startOffsetInDestBuffer;
            if (ch < channels)
            {
                for (sf_count_t i = 0; i < got; ++i)
                    dest[i] = interleaved[(size_t) (i * channels + ch)];
                std::fill (dest + got, dest + numSamples, 0.0f);
            }
            else
            {
                std::fill (dest, dest + numSamples, 0.0f);
            }
        }

        // Fewer frames than asked for inside the promised length: the data ends early.
        return ok && (got == numSamples || shortReadIsEnd);
    }

private:
    std::unique_ptr<Decoder> decoder;
    sf_count_t position = 0;
    std::vector<float> interleaved;
};
} // namespace

SndfileAudioFormat::SndfileAudioFormat()
    : juce::AudioFormat ("Audio file", juce::StringArray (".wav", ".wave", ".bwf", ".aif", ".aiff", ".aifc", ".flac", ".ogg",
                                                          ".oga", ".mp3", ".opus", ".caf", ".w64", ".au", ".snd"))
{
}

juce::AudioFormatReader* SndfileAudioFormat::createReaderFor (juce::InputStream* in, bool deleteStreamIfOpeningFails)
{
    if (in == nullptr)
        return nullptr;
    if (auto decoder = Decoder::open (*in))
        return new SndfileReader (in, std::move (decoder));
    if (deleteStreamIfOpeningFails)
        delete in;
    return nullptr;
}
