// The library's reader against JUCE's own readers on the same generated files: callers
// decide by the container and the stored sample width (keeping a WAV's bytes, exporting at
// the source's depth), so both must be what the file holds, whatever its name says.
#include "Audio/AudioFileOpener.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velto::test;

TEST (AudioFileOpener, ReportsTheContainerAndSampleWidthJuceReportsAndTheSameSamples)
{
    struct Case
    {
        const char* name;       // the file's name, whatever it holds
        FixtureSpec spec;
        const char* container;  // as JUCE's reader for the content names it
        float tolerance;
    };
    const Case cases[] = {
        { "pcm8.wav", { 44100.0, 1, 8, FixtureFormat::wav }, "WAV file", 1.0e-6f },
        { "pcm16.wav", { 44100.0, 2, 16, FixtureFormat::wav }, "WAV file", 1.0e-6f },
        { "pcm24.wav", { 48000.0, 2, 24, FixtureFormat::wav }, "WAV file", 1.0e-6f },
        { "float32.wav", { 96000.0, 1, 32, FixtureFormat::wav }, "WAV file", 1.0e-6f },
        { "pcm16.aiff", { 44100.0, 1, 16, FixtureFormat::aiff }, "AIFF file", 1.0e-6f },
        { "pcm24.aif", { 44100.0, 2, 24, FixtureFormat::aiff }, "AIFF file", 1.0e-6f },
        { "aiff-named.wav", { 44100.0, 1, 24, FixtureFormat::aiff }, "AIFF file", 1.0e-6f },
        { "pcm16.flac", { 44100.0, 1, 16, FixtureFormat::flac }, "FLAC file", 1.0e-6f },
        { "pcm24.flac", { 48000.0, 2, 24, FixtureFormat::flac }, "FLAC file", 1.0e-6f },
        { "vorbis.ogg", { 44100.0, 2, 16, FixtureFormat::ogg }, "Ogg-Vorbis file", 1.0e-4f },
    };

    const auto folder = makeTempFolder ("opener");
    juce::AudioFormatManager ours;
    AudioFileOpener::registerFormats (ours);

    for (auto c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto tone = chord ({ 220.0, 331.0, 447.0 }, 0.25, c.spec.sampleRate);
        const std::vector<std::vector<float>> channels ((size_t) c.spec.channels, tone);
        const auto file = folder.getChildFile (c.name);
        ASSERT_TRUE (writeAudioFile (file, channels, c.spec));

        // JUCE's reader for the content, chosen by the format that wrote it.
        juce::AudioFormatManager juceFormats;
        juceFormats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> theirs;
        for (int i = 0; i < juceFormats.getNumKnownFormats() && theirs == nullptr; ++i)
            if (auto in = file.createInputStream())
                theirs.reset (juceFormats.getKnownFormat (i)->createReaderFor (in.release(), true));
        ASSERT_NE (theirs, nullptr);
        ASSERT_EQ (theirs->getFormatName(), c.container);

        auto reader = AudioFileOpener::createReader (ours, file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->getFormatName(), theirs->getFormatName());
        EXPECT_EQ (reader->bitsPerSample, theirs->bitsPerSample);
        EXPECT_EQ (reader->sampleRate, theirs->sampleRate);
        EXPECT_EQ (reader->numChannels, theirs->numChannels);
        EXPECT_EQ (reader->lengthInSamples, theirs->lengthInSamples);

        const int length = (int) theirs->lengthInSamples;
        juce::AudioBuffer<float> a ((int) theirs->numChannels, length), b ((int) theirs->numChannels, length);
        ASSERT_TRUE (reader->read (&b, 0, length, 0, true, true));
        if (c.spec.format == FixtureFormat::flac)
        {
            // JUCE's FLAC decoder shifts negative values (undefined behaviour): lossless, the
            // file holds the tone itself, to its sample width.
            for (int ch = 0; ch < a.getNumChannels(); ++ch)
                for (int i = 0; i < length; ++i)
                    a.setSample (ch, i, tone[(size_t) i]);
            c.tolerance = 1.0f / (float) (1 << (c.spec.bitsPerSample - 1));
        }
        else
        {
            ASSERT_TRUE (theirs->read (&a, 0, length, 0, true, true));
        }
        float worst = 0.0f;
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            for (int i = 0; i < length; ++i)
                worst = juce::jmax (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
        EXPECT_LE (worst, c.tolerance);
    }
}

TEST (AudioFileOpener, OpensFromSeveralThreadsAtOnce)
{
    // libsndfile keeps an open's error in process-wide state: the audition pool and the
    // engine's loader open files at the same time, good ones and refused ones.
    const auto folder = makeTempFolder ("opener-threads");
    const auto good = folder.getChildFile ("good.wav"), bad = folder.getChildFile ("bad.wav");
    ASSERT_TRUE (writeMono (good, sine (440.0, 0.1, 44100.0)));
    ASSERT_TRUE (writeNonAudio (bad));
    juce::AudioFormatManager formats;
    AudioFileOpener::registerFormats (formats);

    std::atomic<int> opened { 0 }, refused { 0 };
    auto opener = [&]
    {
        for (int i = 0; i < 100; ++i)
        {
            if (AudioFileOpener::createReader (formats, good) != nullptr)
                opened.fetch_add (1);
            if (AudioFileOpener::createReader (formats, bad) == nullptr)
                refused.fetch_add (1);
        }
    };
    std::thread a (opener), b (opener);
    a.join();
    b.join();
    EXPECT_EQ (opened.load(), 200);
    EXPECT_EQ (refused.load(), 200);
}
