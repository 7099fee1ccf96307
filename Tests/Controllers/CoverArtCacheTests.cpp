// Folder covers on temporary trees: the search order and depth, thumbnails reused across a
// restart, folders with no cover, images refused before decoding, exact-path keys, priming,
// cancelling and the memory budget.
#include "Controllers/CoverArtCache.h"
#include "Database/DatabaseManager.h"
#include "Platform/AppPaths.h"
#include "Support/TestPool.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
// Makes a one-colour picture. The buffer starts uncleared because the fill covers every pixel, and
// the default 40 by 30 is not square.
juce::Image solid (juce::Colour colour, int w = 40, int h = 30)
{
    juce::Image image (juce::Image::RGB, w, h, false);
    image.clear (image.getBounds(), colour);
    return image;
}

// The extension picks the codec: png is written as PNG, any other name as JPEG. A failed ASSERT
// here ends only this helper, so the calling test still runs on.
void writeImage (const juce::File& file, const juce::Image& image)
{
    file.getParentDirectory().createDirectory();
    // A FileOutputStream on an existing file starts at its end, so without the delete a second
    // write would leave the old image in front.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    if (file.hasFileExtension ("png"))
        juce::PNGImageFormat().writeImageToStream (image, out);
    else
        juce::JPEGImageFormat().writeImageToStream (image, out);
}

// Compares only the centre pixel. Each channel may differ by up to 23, which leaves room for JPEG
// loss and scaling. An image under 2 pixels wide never matches, so the 1-pixel marker for "no
// cover" cannot pass as a colour.
bool looksLike (const juce::Image& image, juce::Colour colour)
{
    if (! image.isValid() || image.getWidth() < 2)
        return false;
    const auto c = image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2);
    return std::abs (c.getRed() - colour.getRed()) < 24 && std::abs (c.getGreen() - colour.getGreen()) < 24
           && std::abs (c.getBlue() - colour.getBlue()) < 24;
}

// One temporary tree with a database, a pool and a cache. Declaration order matters: the database
// file lies inside root, and on destruction the cache goes before the pool and database it was
// built with. The constructor body builds the cache once the other members exist.
struct Covers
{
    Covers() { recreate(); }

    // A new cache over the same database, as after a restart.
    void recreate()
    {
        // The old cache goes first, then its jobs are interrupted and given up to 2 s to end, so
        // the new cache starts on an idle pool. On the first call there is no cache and the reset
        // does nothing.
        cache.reset();
        pool.removeAllJobs (true, 2000);
        cache = std::make_unique<CoverArtCache> (database, pool, [this] (const juce::String& folder) { heard.add (folder); });
    }

    // Asks until the cover is there (the listener repaints in the app).
    juce::Image getWhenLoaded (const juce::String& folder)
    {
        // Polls get() while messages are pumped; the first ask is what queues the load. A folder
        // without a cover also ends the wait, because its marker is a valid image. After 5 s the
        // result is an invalid image.
        juce::Image image;
        pumpUntil ([&]
                   {
                       image = cache->get (folder);
                       return image.isValid();
                   },
                   5000);
        return image;
    }

    juce::File root = makeTempFolder ("covers");
    DatabaseManager database { root.getChildFile ("library.db") };
    TestPool pool { 2 };
    std::unique_ptr<CoverArtCache> cache;
    juce::StringArray heard;
};
} // namespace

TEST (ControllersCoverArt, SearchOrderAndDepth)
{
    const auto root = makeTempFolder ("search");
    auto cancel = std::make_shared<std::atomic<bool>> (false);

    // The folder's own cover wins over its parent's.
    const auto own = root.getChildFile ("a/b");
    writeImage (own.getChildFile ("cover.png"), solid (juce::Colours::red));
    writeImage (root.getChildFile ("a/Cover.jpg"), solid (juce::Colours::blue));
    // Both files exist, so the result depends on order: the folder itself is tried before its
    // parent.
    EXPECT_EQ (CoverArtCache::findCoverFile (own.getFullPathName(), cancel), own.getChildFile ("cover.png"));

    // A subfolder name only when no plain name matched.
    const auto sub = root.getChildFile ("s");
    writeImage (sub.getChildFile ("Artwork/Artwork.jpg"), solid (juce::Colours::red));
    writeImage (sub.getChildFile ("folder.jpg"), solid (juce::Colours::red));
    EXPECT_EQ (CoverArtCache::findCoverFile (sub.getFullPathName(), cancel), sub.getChildFile ("folder.jpg"));

    // Five ancestors are searched, not a sixth.
    writeImage (root.getChildFile ("deep/Cover.jpg"), solid (juce::Colours::green));
    // From deep/1/2/3/4/5 the ancestors are 4, 3, 2, 1 and deep, so deep is the fifth and still in
    // reach. One level further down it is the sixth. The numbered folders are never created: the
    // search works on the path alone.
    EXPECT_EQ (CoverArtCache::findCoverFile (root.getChildFile ("deep/1/2/3/4/5").getFullPathName(), cancel),
               root.getChildFile ("deep/Cover.jpg"));
    EXPECT_EQ (CoverArtCache::findCoverFile (root.getChildFile ("deep/1/2/3/4/5/6").getFullPathName(), cancel), juce::File());

    // The root ends the search quietly; a set flag finds nothing.
    EXPECT_EQ (CoverArtCache::findCoverFile ("/", cancel), juce::File());
    // The same folder gave a cover above, so the empty result can only come from the flag.
    cancel->store (true);
    EXPECT_EQ (CoverArtCache::findCoverFile (own.getFullPathName(), cancel), juce::File());
}

TEST (ControllersCoverArt, LoadsOnceWritesAThumbnailAndReusesItAfterARestart)
{
    Covers c;
    const auto folder = c.root.getChildFile ("Pack A");
    // A 120 by 40 source makes the later size check tell stretching from fitting: keeping the
    // proportions would not give a square.
    writeImage (folder.getChildFile ("Cover.jpg"), solid (juce::Colours::red, 120, 40));
    const auto path = folder.getFullPathName();

    // Two asks before the load ends queue one load; both get nothing yet.
    EXPECT_FALSE (c.cache->get (path).isValid());
    EXPECT_FALSE (c.cache->get (path).isValid());
    EXPECT_EQ (c.cache->getLoadsQueued(), 1);
    // An empty path gets an invalid image as well.
    EXPECT_FALSE (c.cache->get ({}).isValid());

    // The callback names the folder once its load has ended. It is heard only while the test pumps
    // messages.
    ASSERT_TRUE (pumpUntil ([&] { return c.heard.contains (path); }));
    const auto image = c.cache->get (path);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 80); // stretched to a square
    EXPECT_EQ (image.getHeight(), 80);
    EXPECT_TRUE (looksLike (image, juce::Colours::red));

    const auto row = c.database.coverArt.get (path);
    ASSERT_TRUE (row.has_value());
    EXPECT_TRUE (row->hasCover);
    EXPECT_EQ (row->coverPath, folder.getChildFile ("Cover.jpg").getFullPathName());
    EXPECT_EQ (row->thumbPath, CoverArtCache::thumbPathForDirectory (path).getFullPathName());
    EXPECT_TRUE (juce::File (row->thumbPath).existsAsFile());

    // After a restart the thumbnail answers: the cover itself is no longer needed.
    folder.getChildFile ("Cover.jpg").deleteFile();
    // The memory copy went with the old cache and the cover file is deleted, so red can now come
    // only from the stored thumbnail.
    c.recreate();
    EXPECT_TRUE (looksLike (c.getWhenLoaded (path), juce::Colours::red));
}

TEST (ControllersCoverArt, AFolderWithoutCoverIsRecordedAndNotSearchedAgain)
{
    Covers c;
    const auto folder = c.root.getChildFile ("Plain");
    folder.createDirectory();
    const auto path = folder.getFullPathName();
    // The marker for a folder known to have no cover is a valid image 1 pixel wide. An invalid
    // image means "not loaded yet", so callers can tell the two apart.
    const auto marker = c.getWhenLoaded (path);
    EXPECT_EQ (marker.getWidth(), 1);
    const auto row = c.database.coverArt.get (path);
    ASSERT_TRUE (row.has_value());
    EXPECT_FALSE (row->hasCover);
    EXPECT_TRUE (row->coverPath.isEmpty());
    EXPECT_TRUE (row->thumbPath.isEmpty());
    EXPECT_EQ (row->coverMtime, 0);

    // The cover is added after the empty result was stored. The new cache still returns the
    // marker, which shows that the row answers and the folder is not searched again.
    writeImage (folder.getChildFile ("cover.png"), solid (juce::Colours::red));
    c.recreate();
    EXPECT_EQ (c.getWhenLoaded (path).getWidth(), 1);
}

TEST (ControllersCoverArt, ImagesTooLargeCorruptOrUndecodableArePassedOver)
{
    Covers c;
    const auto folder = c.root.getChildFile ("Hostile");
    folder.createDirectory();
    // Over 20 MB.
    juce::MemoryBlock big (21 * 1024 * 1024, true);
    // The two leading bytes are the JPEG start marker, so the file looks like a JPEG from its
    // first bytes. Its 22,020,096 bytes are over the limit whether a megabyte is counted as
    // 1,000,000 or 1,048,576 bytes.
    static_cast<char*> (big.getData())[0] = (char) 0xff;
    static_cast<char*> (big.getData())[1] = (char) 0xd8;
    ASSERT_TRUE (folder.getChildFile ("Cover.jpg").replaceWithData (big.getData(), big.getSize()));
    // A PNG header claiming 10000 x 10000.
    const unsigned char pngHeader[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                        0, 0, 0x27, 0x10, 0, 0, 0x27, 0x10, 8, 6, 0, 0, 0 };
    // Only the header is written and no pixel data follows, so the claimed size is all there is to
    // judge the file by.
    ASSERT_TRUE (folder.getChildFile ("Cover.png").replaceWithData (pngHeader, sizeof (pngHeader)));
    // Corrupt JPEG and a WebP (JUCE has no WebP decoder here).
    ASSERT_TRUE (folder.getChildFile ("cover.jpeg").replaceWithText ("\xff\xd8 not really a jpeg"));
    ASSERT_TRUE (folder.getChildFile ("Cover.webp").replaceWithText ("RIFF....WEBPVP8 "));
    for (const auto& name : { "Cover.jpg", "Cover.png", "cover.jpeg", "Cover.webp" })
        EXPECT_FALSE (CoverArtCache::decodeCover (folder.getChildFile (name)).isValid()) << name;

    // Nothing decodes: no cover this run, but nothing recorded for good.
    const auto path = folder.getFullPathName();
    // The marker lives in memory only. A row would have settled the folder for good, as in the
    // test before; without one the next cache searches again.
    EXPECT_EQ (c.getWhenLoaded (path).getWidth(), 1);
    EXPECT_FALSE (c.database.coverArt.get (path).has_value());

    // A later candidate that decodes is taken.
    writeImage (folder.getChildFile ("front.jpg"), solid (juce::Colours::green));
    // The present cache still holds the marker, so a new one is needed before front.jpg can be
    // found. The four bad files are still there and have to be passed over on the way.
    c.recreate();
    EXPECT_TRUE (looksLike (c.getWhenLoaded (path), juce::Colours::green));
}

TEST (ControllersCoverArt, FoldersWhoseHashesCollideKeepTheirOwnCovers)
{
    // 'a' * 101 + 'b' == '`' * 101 + U+00C7: the two paths share the old 64-bit key.
    Covers c;
    // Worked through: 97 * 101 + 98 = 9895 and 96 * 101 + 199 = 9895. Both names follow the same
    // parent path, so the equal sums carry over to the full paths.
    const auto first = c.root.getChildFile ("ab");
    const auto second = c.root.getChildFile (juce::String ("`") + juce::String::charToString ((juce::juce_wchar) 0xc7));
    writeImage (first.getChildFile ("cover.png"), solid (juce::Colours::red));
    writeImage (second.getChildFile ("cover.png"), solid (juce::Colours::blue));
    EXPECT_NE (CoverArtCache::thumbPathForDirectory (first.getFullPathName()),
               CoverArtCache::thumbPathForDirectory (second.getFullPathName()));
    EXPECT_TRUE (looksLike (c.getWhenLoaded (first.getFullPathName()), juce::Colours::red));
    EXPECT_TRUE (looksLike (c.getWhenLoaded (second.getFullPathName()), juce::Colours::blue));
    // The memory copies are gone after this, so a thumbnail or row shared by the two folders would
    // now show one folder's colour for the other.
    c.recreate();
    EXPECT_TRUE (looksLike (c.getWhenLoaded (first.getFullPathName()), juce::Colours::red));
    EXPECT_TRUE (looksLike (c.getWhenLoaded (second.getFullPathName()), juce::Colours::blue));
}

TEST (ControllersCoverArt, PrimingResolvesEveryFolderBeforeItReturns)
{
    Covers c;
    std::vector<juce::String> folders;
    for (int i = 0; i < 6; ++i)
    {
        const auto folder = c.root.getChildFile ("Kit " + juce::String (i));
        folder.createDirectory();
        // Kits 0, 2 and 4 get a cover, kits 1, 3 and 5 do not, so priming has to settle both
        // outcomes.
        if (i % 2 == 0)
            writeImage (folder.getChildFile ("folder.png"), solid (juce::Colours::orange));
        folders.push_back (folder.getFullPathName());
        folders.push_back (folder.getFullPathName()); // repeats are resolved once
    }
    // No messages are pumped between this call and the checks, so the work must be finished when
    // it returns.
    c.cache->primeDirectories (folders);
    for (size_t i = 0; i < folders.size(); ++i)
    {
        EXPECT_TRUE (c.cache->isCached (folders[i])) << folders[i];
        EXPECT_TRUE (c.database.coverArt.get (folders[i]).has_value());
    }
    // Priming does not go through the counted load queue, and the images it leaves in memory need
    // no load later.
    EXPECT_EQ (c.cache->getLoadsQueued(), 0);
    EXPECT_EQ (c.cache->get (folders[0]).getWidth(), 80);
    // Each folder is listed twice, so index 2 is Kit 1, which has no cover and gives the 1-pixel
    // marker.
    EXPECT_EQ (c.cache->get (folders[2]).getWidth(), 1);
}

TEST (ControllersCoverArt, CancelAllEmptiesMemoryAndTheNextLoadReadsTheThumbnail)
{
    Covers c;
    const auto folder = c.root.getChildFile ("Again");
    writeImage (folder.getChildFile ("Cover.png"), solid (juce::Colours::purple));
    const auto path = folder.getFullPathName();
    ASSERT_TRUE (c.getWhenLoaded (path).isValid());

    c.cache->cancelAll();
    EXPECT_FALSE (c.cache->isCached (path));
    // The byte count has to fall with the entries, or the memory budget would go on counting
    // images that are gone.
    EXPECT_EQ (c.cache->getCachedBytes(), 0u);
    folder.getChildFile ("Cover.png").deleteFile(); // a search would now find nothing
    EXPECT_TRUE (looksLike (c.getWhenLoaded (path), juce::Colours::purple));
}

TEST (ControllersCoverArt, MemoryBudgetEvictsTheLeastRecentlyUsed)
{
    Covers c;
    // 2048 x 2048 images count 16 MiB each: the ninth goes over 128 MiB.
    const juce::Image big (juce::Image::ARGB, 2048, 2048, true);
    for (int i = 0; i < 8; ++i)
        c.cache->storeImage ("/f" + juce::String (i), big, false);
    // Each image takes 2048 * 2048 * 4 = 16,777,216 bytes. Eight make 134,217,728, exactly 128
    // MiB: reaching the budget evicts nothing, only passing it does.
    EXPECT_EQ (c.cache->getCachedBytes(), 8u * 2048 * 2048 * 4);
    // Without this read /f0 would be the oldest entry and would make way for /f8. Now /f1 is the
    // oldest, and dropping that one brings the total back to 128 MiB.
    c.cache->get ("/f0"); // used just now: survives
    c.cache->storeImage ("/f8", big, false);
    EXPECT_TRUE (c.cache->isCached ("/f0"));
    EXPECT_FALSE (c.cache->isCached ("/f1"));
    EXPECT_TRUE (c.cache->isCached ("/f8"));
    // An empty folder name and an invalid image are both passed in; the check below covers the
    // invalid image, which leaves no entry.
    c.cache->storeImage ({}, big, false);
    c.cache->storeImage ("/null", {}, false);
    EXPECT_FALSE (c.cache->isCached ("/null"));
}

TEST (ControllersCoverArt, PrewarmResolvesTheLibrarysFolders)
{
    Covers c;
    std::vector<juce::String> paths;
    for (int i = 0; i < 5; ++i)
    {
        const auto folder = c.root.getChildFile ("P" + juce::String (i));
        writeImage (folder.getChildFile ("cover.jpg"), solid (juce::Colours::yellow));
        // The s.wav files are never written. Their paths in the library are enough, since the
        // covers belong to the parent folders.
        paths.push_back (folder.getChildFile ("s.wav").getFullPathName());
    }
    c.database.insertSampleBatch (paths);
    c.cache->prewarmAllLibraryDirectories();
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                // isCached() only looks. Asking with get() would queue loads
                                // itself and spoil the zero count checked at the end.
                                for (const auto& p : paths)
                                    if (! c.cache->isCached (juce::File (p).getParentDirectory().getFullPathName()))
                                        return false;
                                return true;
                            }));
    EXPECT_EQ (c.cache->getLoadsQueued(), 0);
}
