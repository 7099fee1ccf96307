// A corpus of broken and misleading audio files, made by the test itself from generated
// audio: cut short, bit-flipped, renamed, random, with absurd headers and chunk sizes. Each
// must either analyse to its true duration or be failed; none may hang, crash or be stored
// as a good analysis with a wrong length. Valid MP3s from an encoder that writes no exact
// frame count (lame) must analyse to what they decode to and play to their end. RF64 and
// AIFF headers promising more than the file holds, and files of less than one analysis
// block, are failed. scripts/sanitize.sh runs it under ASan and UBSan.
#include "Analysis/AnalysisEngine.h"
#include "Audio/AudioFileOpener.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <functional>

using namespace velto::test;

namespace
{
struct Original
{
    juce::String name;          // with its true extension
    juce::MemoryBlock bytes;
    int durationMs = 0;
    int toleranceMs = 0;        // one decoding block
};

juce::MemoryBlock load (const juce::File& f)
{
    juce::MemoryBlock data;
    f.loadFileAsData (data);
    return data;
}

// MP3 through libsndfile's encoder: JUCE writes none.
bool writeMp3 (const juce::File& file, const std::vector<float>& samples, int rate)
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    SNDFILE* out = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    if (out == nullptr)
        return false;
    const auto written = sf_writef_float (out, samples.data(), (sf_count_t) samples.size());
    sf_close (out);
    return written == (sf_count_t) samples.size();
}

// MP3s as common encoders make them: `lame -t` writes no header carrying the exact frame
// count, so the length libsndfile reports is an estimate from the bit rate.
struct EncodedMp3
{
    Original original;
    juce::int64 sourceFrames = 0;
    juce::int64 decodedFrames = 0; // whole MPEG frames x 1152: what a decoder gives back
};

// Whole MPEG-1 layer III frames from the first header on (the fixtures are CBR).
juce::int64 mpegLayer3Frames (const juce::MemoryBlock& data)
{
    static const int kbps[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
    static const int rates[] = { 44100, 48000, 32000 };
    const auto* b = static_cast<const unsigned char*> (data.getData());
    size_t pos = 0;
    juce::int64 frames = 0;
    while (pos + 4 <= data.getSize() && b[pos] == 0xff && (b[pos + 1] & 0xfe) == 0xfa)
    {
        const int bitrate = kbps[(b[pos + 2] >> 4) & 15] * 1000, rate = rates[(b[pos + 2] >> 2) & 3];
        const size_t bytes = (size_t) (144 * bitrate / rate + ((b[pos + 2] >> 1) & 1));
        if (bitrate == 0 || pos + bytes > data.getSize())
            break;
        pos += bytes;
        ++frames;
    }
    return frames;
}

std::vector<EncodedMp3> makeEncodedMp3s (const juce::File& folder)
{
    std::vector<EncodedMp3> made;
    for (double seconds : { 0.1, 1.0, 5.0, 20.0 })
        for (int channels : { 1, 2 })
            for (double rate : { 44100.0, 48000.0 })
            {
                const auto name = "lame_" + juce::String (seconds) + "s_" + juce::String (channels) + "ch_" + juce::String ((int) rate) + ".mp3";
                const auto mp3 = folder.getChildFile (name);
                const auto tone = chord ({ 220.0, 330.0, 440.0 }, seconds, rate);
                if (! writeLameMp3 (mp3, std::vector<std::vector<float>> ((size_t) channels, tone), rate))
                {
                    ADD_FAILURE() << "lame could not make " << name;
                    continue;
                }
                EncodedMp3 e;
                e.original = { name, load (mp3), 0, (int) std::ceil (512.0 * 1000.0 / rate) + 1 };
                e.sourceFrames = (juce::int64) tone.size();
                e.decodedFrames = mpegLayer3Frames (e.original.bytes) * 1152;
                EXPECT_GE (e.decodedFrames, e.sourceFrames) << name;
                e.original.durationMs = (int) (e.decodedFrames * 1000 / (juce::int64) rate);
                made.push_back (std::move (e));
            }
    return made;
}

std::vector<Original> makeOriginals (const juce::File& folder)
{
    struct Spec { const char* name; double seconds; FixtureSpec fixture; };
    const Spec specs[] = {
        { "a.wav", 1.0, { 44100.0, 1, 16, FixtureFormat::wav } },
        { "b.wav", 0.7, { 48000.0, 2, 24, FixtureFormat::wav } },
        { "c.aiff", 0.5, { 44100.0, 1, 16, FixtureFormat::aiff } },
        { "d.flac", 1.2, { 44100.0, 1, 16, FixtureFormat::flac } },
        { "e.ogg", 1.0, { 44100.0, 2, 16, FixtureFormat::ogg } },
    };

    std::vector<Original> originals;
    for (const auto& spec : specs)
    {
        const auto file = folder.getChildFile (spec.name);
        const auto tone = chord ({ 220.0, 330.0, 440.0 }, spec.seconds, spec.fixture.sampleRate);
        std::vector<std::vector<float>> channels ((size_t) spec.fixture.channels, tone);
        EXPECT_TRUE (writeAudioFile (file, channels, spec.fixture)) << spec.name;
        originals.push_back ({ spec.name, load (file), (int) std::llround (spec.seconds * 1000.0),
                               (int) std::ceil (512.0 * 1000.0 / spec.fixture.sampleRate) + 1 });
    }

    const auto mp3 = folder.getChildFile ("f.mp3");
    if (writeMp3 (mp3, chord ({ 220.0, 330.0 }, 1.5, 44100.0), 44100))
        originals.push_back ({ "f.mp3", load (mp3), 1500, (int) std::ceil (2 * 1152 * 1000.0 / 44100.0) + 1 });
    else
        ADD_FAILURE() << "libsndfile could not write an MP3 fixture";
    return originals;
}

struct Hostile
{
    juce::String name;
    juce::MemoryBlock bytes;
    int durationMs = -1;   // the true duration when the file may be read at all; -1: must fail
    int toleranceMs = 0;
    bool mustRead = false; // a whole audio file, whatever its name: must be read
};

juce::MemoryBlock slice (const juce::MemoryBlock& data, size_t size)
{
    return juce::MemoryBlock (data.getData(), std::min (size, data.getSize()));
}

void patchLE32 (juce::MemoryBlock& data, size_t offset, juce::uint32 value)
{
    for (size_t i = 0; i < 4 && offset + i < data.getSize(); ++i)
        data[offset + i] = (char) ((value >> (8 * i)) & 0xff);
}

void patchBE32 (juce::MemoryBlock& data, size_t offset, juce::uint32 value)
{
    for (size_t i = 0; i < 4 && offset + i < data.getSize(); ++i)
        data[offset + i] = (char) ((value >> (8 * (3 - i))) & 0xff);
}

size_t find (const juce::MemoryBlock& data, const char* id)
{
    const auto* p = static_cast<const char*> (data.getData());
    for (size_t i = 0; i + 4 <= data.getSize(); ++i)
        if (std::memcmp (p + i, id, 4) == 0)
            return i;
    return data.getSize();
}

juce::MemoryBlock randomBytes (size_t size, juce::int64 seed)
{
    juce::MemoryBlock data (size);
    juce::Random random (seed);
    for (size_t i = 0; i < size; ++i)
        data[i] = (char) random.nextInt (256);
    return data;
}

std::vector<Hostile> makeCorpus (const std::vector<Original>& originals)
{
    std::vector<Hostile> corpus;
    const char* extensions[] = { ".wav", ".aiff", ".flac", ".ogg", ".mp3" };

    for (const auto& o : originals)
    {
        const auto stem = o.name.upToFirstOccurrenceOf (".", false, false);
        const auto ext = o.name.fromLastOccurrenceOf (".", true, false);
        const size_t size = o.bytes.getSize();

        corpus.push_back ({ o.name, o.bytes, o.durationMs, o.toleranceMs, true });

        // Cut anywhere from inside the header to just before the end.
        int cut = 0;
        for (size_t at : { (size_t) 0, (size_t) 12, (size_t) 44, (size_t) 200, size / 10, size / 2, size * 9 / 10, size - 7 })
            corpus.push_back ({ stem + "_cut" + juce::String (cut++) + ext, slice (o.bytes, at) });

        // Flipped bits in the sample data keep the length.
        for (int seed = 1; seed <= 4; ++seed)
        {
            auto flipped = o.bytes;
            juce::Random random (seed * 97 + (int) size);
            for (int n = 0; n < 24; ++n)
            {
                const size_t at = size / 3 + (size_t) random.nextInt ((int) (size - size / 3));
                flipped[at] = (char) (flipped[at] ^ (1 << random.nextInt (8)));
            }
            corpus.push_back ({ stem + "_flip" + juce::String (seed) + ext, flipped, o.durationMs, o.toleranceMs });
        }

        // Broken magic numbers: not audio any more.
        {
            auto broken = o.bytes;
            for (size_t i = 0; i < 4 && i < size; ++i)
                broken[i] = (char) (broken[i] ^ 0x5a);
            corpus.push_back ({ stem + "_magic" + ext, broken });
        }

        // The same content under every other name.
        for (auto* other : extensions)
            if (ext != other)
                corpus.push_back ({ stem + "_as" + juce::String (other).substring (1) + other, o.bytes, o.durationMs, o.toleranceMs, true });
    }

    // Random bytes under every name, a few sizes.
    for (auto* ext : extensions)
        for (size_t size : { (size_t) 7, (size_t) 4096, (size_t) 300000 })
            corpus.push_back ({ "random" + juce::String ((int) size) + ext, randomBytes (size, (juce::int64) size + ext[1]) });

    // Absurd headers and chunk sizes on the plain WAV and AIFF.
    const auto& wav = originals[0].bytes;
    const auto& wavOriginal = originals[0];
    const auto dataAt = find (wav, "data"), fmtAt = find (wav, "fmt ");
    // Whatever a header claims, a file that still reads must read to its real length.
    auto absurd = [&] (const juce::String& name, std::function<void (juce::MemoryBlock&)> patch, const Original& base)
    {
        auto bytes = base.bytes;
        patch (bytes);
        corpus.push_back ({ name, bytes, base.durationMs, base.toleranceMs });
    };
    absurd ("hugedata.wav", [&] (auto& d) { patchLE32 (d, dataAt + 4, 0x7ffffff0); }, wavOriginal);
    absurd ("maxdata.wav", [&] (auto& d) { patchLE32 (d, dataAt + 4, 0xfffffff0); }, wavOriginal);
    absurd ("riffsize.wav", [&] (auto& d) { patchLE32 (d, 4, 0xfffffff0); }, wavOriginal);
    absurd ("nochannels.wav", [&] (auto& d) { d[fmtAt + 10] = 0; d[fmtAt + 11] = 0; }, wavOriginal);
    absurd ("manychannels.wav", [&] (auto& d) { d[fmtAt + 10] = (char) 0xe8; d[fmtAt + 11] = 3; }, wavOriginal);
    absurd ("zerorate.wav", [&] (auto& d) { patchLE32 (d, fmtAt + 12, 0); }, wavOriginal);
    absurd ("hugerate.wav", [&] (auto& d) { patchLE32 (d, fmtAt + 12, 0x7fffffff); }, wavOriginal);
    absurd ("fmtsize.wav", [&] (auto& d) { patchLE32 (d, fmtAt + 4, 0xfffffff0); }, wavOriginal);
    {
        // A metadata chunk claiming nearly 4 GB ahead of the sample data.
        juce::MemoryBlock bytes;
        bytes.append (wav.getData(), dataAt);
        const char list[] = { 'L', 'I', 'S', 'T', '\xf0', '\xff', '\xff', '\xff', 'I', 'N', 'F', 'O' };
        bytes.append (list, sizeof (list));
        bytes.append (static_cast<const char*> (wav.getData()) + dataAt, wav.getSize() - dataAt);
        corpus.push_back ({ "hugelist.wav", bytes, wavOriginal.durationMs, wavOriginal.toleranceMs });
    }
    const auto commAt = find (originals[2].bytes, "COMM");
    // More frames in COMM than SSND holds, and an SSND with no sample bytes: cut files.
    {
        auto bytes = originals[2].bytes;
        patchBE32 (bytes, commAt + 10, 0x7fffffff);
        corpus.push_back ({ "hugeframes.aiff", bytes });
        const auto ssndAt = find (originals[2].bytes, "SSND");
        auto empty = slice (originals[2].bytes, ssndAt + 16);
        patchBE32 (empty, ssndAt + 4, 8);
        corpus.push_back ({ "emptyssnd.aiff", empty });
    }
    absurd ("nochannels.aiff", [&] (auto& d) { d[commAt + 8] = 0; d[commAt + 9] = 0; }, originals[2]);
    absurd ("hugecomm.aiff", [&] (auto& d) { patchBE32 (d, commAt + 4, 0xfffffff0); }, originals[2]);
    absurd ("hugesamples.flac", [&] (auto& d) { patchBE32 (d, 8 + 4 + 14, 0xffffffff); }, originals[3]);
    return corpus;
}

// A 64-bit WAV (RF64, sizes in its ds64 chunk) of the first original's sound.
juce::MemoryBlock makeRf64 (const juce::File& folder)
{
    folder.createDirectory();
    const auto file = folder.getChildFile ("rf64.wav");
    SF_INFO info {};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    if (out == nullptr)
        return {};
    const auto tone = chord ({ 220.0, 330.0, 440.0 }, 1.0, 44100.0);
    sf_writef_float (out, tone.data(), (sf_count_t) tone.size());
    sf_close (out);
    return load (file);
}

void patchLE64 (juce::MemoryBlock& data, size_t offset, juce::uint64 value)
{
    patchLE32 (data, offset, (juce::uint32) (value & 0xffffffffu));
    patchLE32 (data, offset + 4, (juce::uint32) (value >> 32));
}

void addSizeCases (std::vector<Hostile>& corpus, const juce::File& folder)
{
    const auto rf64 = makeRf64 (folder);
    ASSERT_GT (rf64.getSize(), 0u) << "libsndfile could not write an RF64 fixture";
    ASSERT_EQ (std::memcmp (rf64.getData(), "RF64", 4), 0);
    const int tolerance = (int) std::ceil (512.0 * 1000.0 / 44100.0) + 1;
    corpus.push_back ({ "whole.rf64.wav", rf64, 1000, tolerance, true });
    const auto ds64At = find (rf64, "ds64");
    ASSERT_LT (ds64At, rf64.getSize());
    for (int power : { 31, 62 })
    {
        auto bytes = rf64;
        patchLE64 (bytes, ds64At + 8 + 8, (juce::uint64) 1 << power); // riff size, then data size
        corpus.push_back ({ "ds64data2e" + juce::String (power) + ".wav", bytes });
    }

    // One frame of sound, and a few less than one block: no audio to analyse.
    for (int frames : { 1, 100 })
    {
        const auto file = folder.getChildFile ("frames" + juce::String (frames) + ".wav");
        ASSERT_TRUE (writeMono (file, std::vector<float> ((size_t) frames, 0.5f)));
        corpus.push_back ({ file.getFileName(), load (file) });
    }
}
} // namespace

TEST (AnalysisHostileFiles, EveryFileAnalysesToItsTrueDurationOrFails)
{
    const auto folder = makeTempFolder ("hostile");
    const auto originals = makeOriginals (folder.getChildFile ("originals"));
    auto corpus = makeCorpus (originals);
    addSizeCases (corpus, folder.getChildFile ("sizes"));

    // Valid MP3s with no exact frame count, and each cut in the middle of a frame.
    const bool haveLame = lameEncoder().isNotEmpty();
    const auto encoded = haveLame ? makeEncodedMp3s (folder.getChildFile ("encoded")) : std::vector<EncodedMp3>();
    for (const auto& e : encoded)
    {
        corpus.push_back ({ e.original.name, e.original.bytes, e.original.durationMs, e.original.toleranceMs, true });
        const size_t frameBytes = 417;
        corpus.push_back ({ "cut_" + e.original.name, slice (e.original.bytes, e.original.bytes.getSize() - frameBytes / 2) });
    }

    AnalysisEngine engine;
    AudioFileOpener::registerFormats (engine.getFormatManager());
    std::atomic<bool> cancel { false };

    int failed = 0, analysed = 0;
    for (const auto& h : corpus)
    {
        SCOPED_TRACE (h.name);
        const auto file = folder.getChildFile ("corpus").getChildFile (h.name);
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithData (h.bytes.getData(), h.bytes.getSize()));

        int calls = 0;
        ProcessedAudio record;
        engine.analyzeFileAsync (file, 5, cancel, [&] (const ProcessedAudio& p) { ++calls; record = p; });
        ASSERT_EQ (calls, 1);
        EXPECT_EQ (record.id, 5);

        if (record.failed)
        {
            ++failed;
            EXPECT_EQ (record.durMs, 0);
            EXPECT_FALSE (h.mustRead) << "a whole audio file was refused";
            continue;
        }
        ++analysed;
        if (h.durationMs < 0)
        {
            ADD_FAILURE() << "read as audio with " << record.durMs << " ms";
            continue;
        }
        EXPECT_NEAR (record.durMs, h.durationMs, h.toleranceMs);
    }

    // Each plays to its end: every frame of its length reads, and the whole sound is in it.
    juce::AudioFormatManager formats;
    AudioFileOpener::registerFormats (formats);
    for (const auto& e : encoded)
    {
        SCOPED_TRACE (e.original.name);
        auto reader = AudioFileOpener::createReader (formats, folder.getChildFile ("encoded").getChildFile (e.original.name));
        ASSERT_NE (reader, nullptr);
        EXPECT_NEAR ((double) reader->lengthInSamples, (double) e.decodedFrames, 512.0);
        juce::AudioBuffer<float> all ((int) reader->numChannels, (int) reader->lengthInSamples);
        ASSERT_TRUE (reader->read (&all, 0, (int) reader->lengthInSamples, 0, true, true));
        juce::int64 lastSounding = 0;
        for (int i = 0; i < all.getNumSamples(); ++i)
            if (std::abs (all.getSample (0, i)) > 0.01f)
                lastSounding = i;
        EXPECT_GE (lastSounding, e.sourceFrames - 512) << "the end of the sound is missing";
    }

    RecordProperty ("analysed", analysed);
    RecordProperty ("failed", failed);
    EXPECT_GT (analysed, 0);
    EXPECT_GT (failed, 0);
    if (! haveLame)
        GTEST_SKIP() << "lame is not installed (scripts/install-deps.sh installs it): no MP3s without an exact frame count were tried";
}
