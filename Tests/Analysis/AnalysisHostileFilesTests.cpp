// A corpus of broken and misleading audio files, made by the test itself from generated
// audio: cut short, bit-flipped, renamed, random, with absurd headers and chunk sizes. Each
// must either analyse to its true duration or be failed; none may hang, crash or be stored
// as a good analysis with a wrong length. scripts/sanitize.sh runs it under ASan and UBSan.
#include "Analysis/AnalysisEngine.h"
#include "Audio/AudioFileOpener.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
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
    absurd ("hugeframes.aiff", [&] (auto& d) { patchBE32 (d, commAt + 10, 0x7fffffff); }, originals[2]);
    absurd ("nochannels.aiff", [&] (auto& d) { d[commAt + 8] = 0; d[commAt + 9] = 0; }, originals[2]);
    absurd ("hugecomm.aiff", [&] (auto& d) { patchBE32 (d, commAt + 4, 0xfffffff0); }, originals[2]);
    absurd ("hugesamples.flac", [&] (auto& d) { patchBE32 (d, 8 + 4 + 14, 0xffffffff); }, originals[3]);
    return corpus;
}
} // namespace

TEST (AnalysisHostileFiles, EveryFileAnalysesToItsTrueDurationOrFails)
{
    const auto folder = makeTempFolder ("hostile");
    const auto originals = makeOriginals (folder.getChildFile ("originals"));
    const auto corpus = makeCorpus (originals);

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
        ASSERT_GE (h.durationMs, 0) << "read as audio with " << record.durMs << " ms";
        EXPECT_NEAR (record.durMs, h.durationMs, h.toleranceMs);
    }

    RecordProperty ("analysed", analysed);
    RecordProperty ("failed", failed);
    EXPECT_GT (analysed, 0);
    EXPECT_GT (failed, 0);
}
