/*
 * Exports a list of library samples on a worker thread, one after another, and tallies a result
 * for each id. For each sample, exportOne looks up the path and the edits, has AudioRenderer apply
 * them, then either copies the untouched source or passes the audio to encode. encode writes into
 * a staging file that gets its final name only once it is complete. cancelRequested is the shared
 * stop flag: run reads it between items, the renderer receives its address, and encode reads it
 * before each block. Extension, codec and bit depth are all worked out from the same format number
 * and source extension, so those helpers must stay in agreement.
 */
#include "Audio/BatchExportJob.h"

#include "Audio/AudioRenderer.h"
#include "Database/DatabaseManager.h"
#include "Platform/NoReplaceExport.h"

#include <cmath>
#include <unistd.h>

namespace
{
constexpr int encodeBlockFrames = 4096;
constexpr size_t outputBufferBytes = 32768;
constexpr int flacQualityDefault = 5; // "5 (Default)"
constexpr int oggQuality160k = 5;     // "160 kbps"

// The values equal the format numbers 1 to 4 in BatchExportSettings, which lets codecFor return
// such a number unchanged. 0 is left out because it means the source decides.
enum Codec
{
    wavCodec = 1,
    aiffCodec = 2,
    flacCodec = 3,
    oggCodec = 4
};

// Gives the extension without its dot and in lower case, so "Kick.WAV" yields "wav" and the
// comparisons below need only one spelling.
juce::String sourceExtension (const juce::File& source)
{
    return source.getFileExtension().trimCharactersAtStart (".").toLowerCase();
}

// An explicit format wins; otherwise the source's extension decides. Anything unrecognised becomes
// WAV, including "wave", "bwf" and "mp3", and outputExtension has to name such files to match.
int codecFor (int format, const juce::File& source)
{
    if (format >= wavCodec && format <= oggCodec)
        return format;
    const auto ext = sourceExtension (source);
    if (ext == "aif" || ext == "aiff")
        return aiffCodec;
    if (ext == "flac")
        return flacCodec;
    if (ext == "ogg")
        return oggCodec;
    return wavCodec;
}

// Expects the form sourceExtension returns. An extension added here also needs a branch in
// codecFor unless its data is to be WAV.
bool namesWritableFormat (const juce::String& ext)
{
    return ext == "wav" || ext == "wave" || ext == "bwf" || ext == "aif" || ext == "aiff" || ext == "flac" || ext == "ogg";
}

// Rounds up to the next of 16, 24 and 32, so 8 becomes 16 and 20 becomes 24.
int mapDepth (int bits) { return bits < 17 ? 16 : (bits < 25 ? 24 : 32); }

// Keeps a NaN or infinity in stored edits from reaching the gain, pitch and fade arithmetic.
double finiteOr (double value, double fallback) { return std::isfinite (value) ? value : fallback; }

// Lets a writer use a stream it does not own, so that write failures during the writer's
// own clean-up (final headers) stay visible on the stream afterwards.
class BorrowedStream : public juce::OutputStream
{
public:
    explicit BorrowedStream (ExclusiveFileOutputStream& s) : target (s) {}
    void flush() override { target.flush(); }
    bool setPosition (juce::int64 pos) override { return target.setPosition (pos); }
    juce::int64 getPosition() override { return target.getPosition(); }
    bool write (const void* data, size_t bytes) override { return target.write (data, bytes); }

private:
    // Must outlive this wrapper. The writer owns the wrapper and still writes while being
    // destroyed, so the writer has to go before the stream does.
    ExclusiveFileOutputStream& target;
};

template <typename Function>
void postToMessageThread (Function&& function)
{
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;
    juce::MessageManager::callAsync (std::forward<Function> (function));
}
} // namespace

BatchExportJob::BatchExportJob (DatabaseManager& db, juce::AudioFormatManager& formatManager, std::vector<int> ids,
                                const juce::File& destinationFolder, const BatchExportSettings& exportSettings)
    : BatchExportJob (db, formatManager, std::make_shared<const std::vector<int>> (std::move (ids)), destinationFolder, exportSettings)
{
}

// A null list is replaced by an empty one, so run can dereference sampleIds without a check.
BatchExportJob::BatchExportJob (DatabaseManager& db, juce::AudioFormatManager& formatManager, SharedIds ids,
                                const juce::File& destinationFolder, const BatchExportSettings& exportSettings)
    : juce::Thread ("BatchExportJob"),
      database (db),
      formats (formatManager),
      sampleIds (ids != nullptr ? std::move (ids) : std::make_shared<const std::vector<int>>()),
      destination (destinationFolder),
      settings (exportSettings)
{
}

std::function<void (const std::atomic<bool>&)> BatchExportJob::testHookBetweenReads;
std::function<void (int)> BatchExportJob::testHookRenderStarting;

// Both flags are needed: run polls the thread's exit signal only between items, while
// cancelRequested also reaches the renderer and the encode loop. The wait has no timeout because
// the thread uses this object's members until run returns.
BatchExportJob::~BatchExportJob()
{
    cancelRequested = true;
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

// With format 0, a "wave" source keeps ".wave". An "mp3" source gives ".wav" when mapOtherToWav is
// set and ".mp3" when it is not, the latter being right only for a byte-for-byte copy.
juce::String BatchExportJob::outputExtension (int format, const juce::File& source, bool mapOtherToWav)
{
    switch (format)
    {
        case wavCodec: return ".wav";
        case aiffCodec: return ".aiff";
        case flacCodec: return ".flac";
        case oggCodec: return ".ogg";
        default: break;
    }
    const auto ext = sourceExtension (source);
    if (ext.isEmpty() || (mapOtherToWav && ! namesWritableFormat (ext)))
        return ".wav";
    return "." + ext;
}

// A request above 0 takes precedence over the input's depth, and the codec then limits the result.
// For example, 32 bits requested for AIFF gives 24, and a 20-bit input with no request gives 24
// for WAV. FLAC is 16 only when exactly 16 was requested.
int BatchExportJob::encodedBitDepth (int format, const juce::File& source, int requestedBits, int inputBits)
{
    const int chosen = requestedBits > 0 ? mapDepth (requestedBits == 33 ? 32 : requestedBits) : mapDepth (inputBits);
    switch (codecFor (format, source))
    {
        case aiffCodec: return juce::jmin (chosen, 24); // the AIFF writer stops at 24 bits
        case flacCodec: return requestedBits == 16 ? 16 : 24;
        case oggCodec: return 16;
        default: return chosen;
    }
}

void BatchExportJob::run()
{
    auto token = BackgroundWorkGuard::tryEnter (workGuard);
    // A guard that refuses the token means the window is already closing. The loop then records
    // each id as cancelled without touching the database, and onFinished is still posted.
    if (workGuard != nullptr && ! token)
        cancelRequested = true;

    const auto& ids = *sampleIds;
    Summary summary;
    summary.items.reserve (ids.size());
    const int total = (int) ids.size();

    for (int i = 0; i < total; ++i)
    {
        if (threadShouldExit() || (workGuard != nullptr && workGuard->isShuttingDown()))
            cancelRequested = true;

        if (cancelRequested.load())
        {
            // The rest of the list is filled in so that the summary has one entry per id. With
            // five ids and a cancel seen at index 2, entries 2, 3 and 4 are added here; onProgress
            // is not called for them.
            for (int j = i; j < total; ++j)
            {
                summary.items.push_back ({ ids[(size_t) j], {}, ItemResult::Cancelled, "Cancelled before render", {} });
                ++summary.cancelled;
            }
            break;
        }

        auto item = exportOne (ids[(size_t) i]);
        switch (item.status)
        {
            case ItemResult::Exported: ++summary.exported; break;
            case ItemResult::Missing: ++summary.missing; break;
            case ItemResult::Failed: ++summary.failed; break;
            default: ++summary.cancelled; break;
        }
        summary.items.push_back (item);

        // The lambda captures copies and not this, so it can run after the job has been destroyed.
        if (onProgress)
            postToMessageThread ([callback = onProgress, done = i + 1, total, item] { callback (done, total, item); });
    }

    if (onFinished)
        postToMessageThread ([callback = onFinished, result = std::move (summary)] { callback (result); });
}

BatchExportJob::ItemResult BatchExportJob::exportOne (int sampleId)
{
    ItemResult item;
    item.sampleId = sampleId;

    const auto path = database.getFilePath (sampleId);
    item.fileName = path.fromLastOccurrenceOf ("/", false, false);
    if (path.isEmpty())
    {
        item.status = ItemResult::Missing;
        item.message = "No path on record";
        return item;
    }
    // A relative path names no file this process should touch.
    const juce::File source = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    if (source == juce::File() || ! source.existsAsFile())
    {
        item.status = ItemResult::Missing;
        item.message = "File not found on disk";
        return item;
    }

    if (testHookBetweenReads)
        testHookBetweenReads (cancelRequested);
    // Checked again because the cancel may have arrived during the path lookup or the disk check.
    if (cancelRequested.load())
    {
        item.status = ItemResult::Cancelled;
        item.message = "Cancelled before render";
        return item;
    }
    if (testHookRenderStarting)
        testHookRenderStarting (sampleId);

    const int renderDepth = settings.bitDepth > 0 ? (settings.bitDepth == 33 ? 32 : settings.bitDepth) : 0;
    double startSec = 0.0, endSec = 0.0, semitones = 0.0, fadeIn = 0.0, fadeOut = 0.0;
    float gain = 1.0f;
    const auto edits = editStateFor ? editStateFor (sampleId) : database.editStates.getEditState (sampleId);
    if (edits.hasEdits)
    {
        // A selection counts only with a start at or after 0 and an end beyond it. A NaN fails
        // these comparisons, so both times then stay 0.
        if (edits.selectionStart >= 0.0 && edits.selectionEnd > edits.selectionStart)
        {
            startSec = edits.selectionStart;
            endSec = edits.selectionEnd;
        }
        semitones = finiteOr (edits.pitchSemitones, 0.0);
        // Converts decibels to a linear factor and caps it at 4, about +12 dB. A stored 6 dB gives
        // roughly 2.0, while 20 dB would give 10 and is held at 4.
        gain = (float) juce::jmin (4.0, std::pow (10.0, finiteOr (edits.gainDb, 0.0) / 20.0));
        fadeIn = juce::jmax (0.0, finiteOr (edits.fadeIn, 0.0));
        fadeOut = juce::jmax (0.0, finiteOr (edits.fadeOut, 0.0));
    }

    const auto render = AudioRenderer::renderProcessed (formats, source, startSec, endSec, semitones, gain, renderDepth,
                                                        settings.sampleRate, settings.numChannels, 0, false, false,
                                                        -0.1f, fadeIn, fadeOut, nullptr, &cancelRequested);
    if (render.status == AudioRenderer::RenderResult::Cancelled)
    {
        item.status = ItemResult::Cancelled;
        item.message = "Cancelled during render";
        return item;
    }
    if (render.status == AudioRenderer::RenderResult::Failed)
    {
        item.status = ItemResult::Failed;
        item.message = render.error.isNotEmpty() ? render.error : juce::String ("Render failed");
        return item;
    }

    const bool unchanged = render.status == AudioRenderer::RenderResult::Unchanged;
    const auto stem = source.getFileNameWithoutExtension();
    // Untouched audio with no format chosen can be copied as it is, which avoids a decode and
    // encode.
    const bool plainCopy = unchanged && settings.format == 0;
    // Encoded output of a source whose format no writer produces is WAV data, so it is named so.
    const auto extension = outputExtension (settings.format, source, ! plainCopy);
    // Used only in the failure message. The real name is picked when the file is placed, so it can
    // differ if another file takes this one meanwhile.
    const auto intendedName = NoReplaceExport::nextFreeChild (destination, stem, extension).getFileName();

    juce::File written;
    bool ok = false;
    // The extension test ignores case, so "Kick.WAV" is still copied. A source without an
    // extension fails it, since it is to be named ".wav", and is encoded instead.
    if (plainCopy && extension.equalsIgnoreCase ("." + source.getFileExtension().trimCharactersAtStart (".")))
    {
        written = destination.isDirectory() ? NoReplaceExport::copyUnderFreeName (source, destination, stem, extension)
                                            : juce::File();
        ok = written != juce::File();
    }
    else
    {
        ok = encode (unchanged ? source : render.file, source, stem, extension, written);
    }

    // A file already in place counts as exported even if a cancel arrived after the last check.
    if (ok)
    {
        item.status = ItemResult::Exported;
        item.outputPath = written.getFullPathName();
    }
    else if (cancelRequested.load())
    {
        // encode returns plain false for a cancel and for an error alike, so the flag tells them
        // apart.
        item.status = ItemResult::Cancelled;
        item.message = "Cancelled during encode";
    }
    else
    {
        item.status = ItemResult::Failed;
        item.message = "Encode failed (could not write " + intendedName + ")";
    }
    return item;
}

// Decodes input, which is the source itself or the rendered file, while source only supplies the
// extension that picks the codec. Sets written only after the staging file is complete; it is an
// empty File if the final move fails.
bool BatchExportJob::encode (const juce::File& input, const juce::File& source, const juce::String& stem,
                             const juce::String& extension, juce::File& written)
{
    if (! input.existsAsFile())
        return false;
    auto reader = AudioRenderer::openSource (formats, input);
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return false;

    std::unique_ptr<juce::AudioFormat> codec;
    int quality = 0;
    switch (codecFor (settings.format, source))
    {
        case aiffCodec: codec = std::make_unique<juce::AiffAudioFormat>(); break;
        case flacCodec: codec = std::make_unique<juce::FlacAudioFormat>(); quality = flacQualityDefault; break;
        case oggCodec: codec = std::make_unique<juce::OggVorbisAudioFormat>(); quality = oggQuality160k; break;
        default: codec = std::make_unique<juce::WavAudioFormat>(); break;
    }
    const int bits = encodedBitDepth (settings.format, source, settings.bitDepth, (int) reader->bitsPerSample);
    // A depth the writer does not offer would be refused or written under a wrong header.
    if (! codec->getPossibleBitDepths().contains (bits) && codecFor (settings.format, source) != oggCodec)
        return false;

    auto stream = NoReplaceExport::createStagingFile (destination, outputBufferBytes);
    if (stream == nullptr)
        return false;
    const auto staged = stream->getFile();
    // Closes the staging file and then deletes it. Any writer must be destroyed first, since its
    // destructor writes through this stream. Returning false lets callers end with one statement.
    auto discard = [&]
    {
        stream.reset();
        ::unlink (staged.getFullPathName().toRawUTF8());
        return false;
    };

    auto borrowed = std::make_unique<BorrowedStream> (*stream);
    std::unique_ptr<juce::AudioFormatWriter> writer (codec->createWriterFor (
        borrowed.get(), reader->sampleRate, reader->numChannels, bits, {}, quality));
    if (writer == nullptr)
        return discard();
    // Released only after success: when no writer is created, the wrapper still belongs to this
    // function.
    borrowed.release(); // the writer owns the wrapper now

    const auto channels = (int) reader->numChannels;
    juce::AudioBuffer<float> block (channels, encodeBlockFrames);
    // Reads in blocks, so memory use does not grow with length and a cancel is noticed within one
    // block. 10000 samples go out as 4096, 4096 and 1808.
    for (juce::int64 done = 0; done < reader->lengthInSamples; done += encodeBlockFrames)
    {
        if (cancelRequested.load())
        {
            writer.reset();
            return discard();
        }
        const auto n = (int) juce::jmin ((juce::int64) encodeBlockFrames, reader->lengthInSamples - done);
        block.clear();
        if (! reader->read (&block, 0, n, done, true, true) || ! writer->writeFromAudioSampleBuffer (block, 0, n))
        {
            writer.reset();
            return discard();
        }
    }
    writer->flush();
    writer.reset(); // writes the final headers
    // Pushes out buffered bytes after the headers, so that a late write error, such as a full
    // disk, shows in hasFailed before the file gets its final name.
    stream->flush();
    if (stream->hasFailed())
        return discard();
    stream.reset();

    written = NoReplaceExport::placeUnderFreeName (staged, destination, stem, extension);
    if (written == juce::File())
    {
        ::unlink (staged.getFullPathName().toRawUTF8());
        return false;
    }
    return true;
}
