#include "SndfileAudioFormat.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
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

// Where the sample data a RIFF/WAVE or AIFF header promises ("data" or "SSND" chunk) ends,
// or -1 when there is no such chunk in a readable place, or its size is left open (0 or
// 0xffffffff, as streaming writers do). libsndfile quietly reads a cut file up to where it
// ends; this tells a cut file from a whole one.
juce::int64 promisedDataEnd (juce::InputStream& in)
{
    unsigned char head[12];
    if (readAt (in, 0, head, 12) != 12)
        return -1;
    const bool riff = std::memcmp (head, "RIFF", 4) == 0 && std::memcmp (head + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp (head, "FORM", 4) == 0 && (std::memcmp (head + 8, "AIFF", 4) == 0 || std::memcmp (head + 8, "AIFC", 4) == 0);
    if (! riff && ! aiff)
        return -1;

    const juce::int64 total = in.getTotalLength();
    juce::int64 pos = 12;
    for (int chunks = 0; chunks < 256 && pos + 8 <= total; ++chunks)
    {
        unsigned char chunk[8];
        if (readAt (in, pos, chunk, 8) != 8)
            return -1;
        const juce::int64 size = riff ? le32 (chunk + 4) : be32 (chunk + 4);
        if (std::memcmp (chunk, riff ? "data" : "SSND", 4) == 0)
            return (size == 0 || size == 0xffffffffLL) ? -1 : pos + 8 + size;
        pos += 8 + size + (size & 1);
    }
    return -1;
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
        d->file = sf_open_virtual (&d->virtualIo, SFM_READ, &d->info, &d->io);
        if (d->file == nullptr || ! d->isPlausible (in))
            return {};
        return d;
    }

    int major() const { return info.format & SF_FORMAT_TYPEMASK; }
    int subtype() const { return info.format & SF_FORMAT_SUBMASK; }

    StreamIo io;
    SF_VIRTUAL_IO virtualIo {};
    SF_INFO info {};
    SNDFILE* file = nullptr;

private:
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
            const bool chunked = major() == SF_FORMAT_WAV || major() == SF_FORMAT_WAVEX || major() == SF_FORMAT_AIFF;
            return ! chunked || promisedDataEnd (in) <= bytes;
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
        lengthInSamples = decoder->info.frames;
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
        return ok && got == numSamples;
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
