#pragma once

#include "LibraryDoctorFinding.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <unordered_map>
#include <vector>

class DatabaseManager;

// The library doctor's background scan: reads the metadata of a scope of samples, checks
// each file, finds identical files by SHA-256, decodes every present file for unreadable,
// silent and clipped audio, flags doubtful tempo, key and category, and groups near
// duplicates by their stored MFCC vectors. It only reads. Owned by the doctor panel.
// start, cancel, isRunning and the destructor: message thread. Everything else runs on
// the scanner thread; progress and the findings come back through callAsync, dropped once
// the owner component is gone.
class LibraryDoctorScanner : public juce::Thread
{
public:
    struct RowCache
    {
        int32_t sampleId = -1;
        juce::String path;
        int32_t durationMs = 0;
        int32_t bpm = 0;
        int32_t key = -1;
        int8_t category = -1;
        bool missing = true;
        bool unreadable = false;
        bool exactDuplicate = false;
        juce::int64 fileSize = 0;
        std::array<float, 13> mfcc {};
        bool hasMfcc = false;

        juce::int64 modTimeMs = -1;
        // The file on disk (device and inode after links are followed); two rows with the
        // same identity are one file reached by two paths, never duplicates of each other.
        uint64_t device = 0, inode = 0;
        bool hasIdentity = false;
        // Not the first row of its file: left out of duplicate groups.
        bool alias = false;
    };

    using ProgressCallback = std::function<void (LibraryDoctorScanProgress)>;
    // failure is empty unless the scan itself went wrong (not a file: a query, memory); the
    // findings made until then still come.
    using CompleteCallback = std::function<void (std::vector<LibraryDoctorFinding>, bool cancelled, juce::String failure)>;

    LibraryDoctorScanner();
    ~LibraryDoctorScanner() override;

    void start (LibraryDoctorScanScope scope, DatabaseManager* database, juce::Component::SafePointer<juce::Component> owner,
                ProgressCallback onProgress, CompleteCallback onComplete);
    bool isRunning() const noexcept { return running.load(); }

    // Tests: called on the scan's thread after it handed back its result, before it ends.
    static inline std::function<void()> testHookAfterComplete;
    // Tests: called as a scanner is destroyed, on the thread destroying it.
    static inline std::function<void()> testHookDestroyed;
    void cancel() noexcept { cancelRequested = true; }

    // The recommended member of a duplicate group to keep; -1 for an empty list.
    int chooseKeepCandidate (const std::vector<int>& sampleIds) const;

    void run() override;

    // Reads a source stream until cancel is requested, then reports the end.
    class CancelAwareInputStream : public juce::InputStream
    {
    public:
        CancelAwareInputStream (juce::InputStream& source, const std::atomic<bool>& cancelFlag)
            : source (source), cancelFlag (cancelFlag) {}
        juce::int64 getTotalLength() override { return source.getTotalLength(); }
        bool isExhausted() override { return cancelFlag.load() || source.isExhausted(); }
        int read (void* dest, int bytes) override { return cancelFlag.load() ? 0 : source.read (dest, bytes); }
        juce::int64 getPosition() override { return source.getPosition(); }
        bool setPosition (juce::int64 pos) override { return source.setPosition (pos); }

    private:
        juce::InputStream& source;
        const std::atomic<bool>& cancelFlag;
    };

    static constexpr float defaultNearDupThreshold = 0.98f;

private:
    struct Cancelled {};
    void checkCancel() const;
    void emitProgress (const juce::String& stage, int done, int total);
    void dispatchComplete (bool cancelled, const juce::String& failure = {});
    LibraryDoctorFinding& addFinding (uint8_t kind, std::vector<int32_t> ids, juce::String detail);

    void readMetadata();
    void readMfcc();
    void applyRowRules();
    void findExactDuplicates();
    void validateDecode();
    void stageNearDupPass();
    const RowCache* rowFor (int sampleId) const;

    LibraryDoctorScanScope scope;
    DatabaseManager* database = nullptr;
    juce::Component::SafePointer<juce::Component> owner;
    ProgressCallback onProgress;
    CompleteCallback onComplete;
    std::atomic<bool> running { false };
    std::atomic<bool> cancelRequested { false };
    std::atomic<int> nextFindingId { 1 };
    float nearDupThreshold = defaultNearDupThreshold;
    std::vector<RowCache> rows;
    std::unordered_map<int32_t, size_t> rowIndexById;
    std::vector<LibraryDoctorFinding> findings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryDoctorScanner)
};
