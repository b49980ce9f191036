/*
 * Tests for KVRDisplayMode: its fixed catalogue, the lookups by size, rate and name, the stored
 * default, generated names, the guide rectangles, equality and the description texts. A reference
 * table is checked against the catalogue entry by entry, and later tests use those entries as
 * known values. Lookups that find nothing are expected to log "Invalid Display Mode" and hand back
 * the default, so the tests read the console as well as the result. The default depends on the
 * process-wide setting "KVRDefaultVideoMode", so tests that rely on it clear or set that key
 * first.
 */
#include <gtest/gtest.h>

#include "tests/doubles/ConsoleCapture.h"
#include "KVRIOLib/media/KVRDisplayMode.h"

#include "platform/Defaults.h"

#include <cmath>
#include <thread>
#include <vector>

namespace {

// One expected catalogue entry. The frame rate is timeScale / frameDuration, so 30000 / 1001 gives
// 29.97. The width is what is stored and displayWidth is what is shown: "PAL Anamorphic" stores
// 720 and shows 1024.
struct CatalogueRow {
    // Counted from 1, so the entry sits at index position - 1 in the array.
    int position;
    const char *name;
    int32_t width;
    int32_t displayWidth;
    int32_t height;
    int64_t frameDuration;
    int64_t timeScale;
    double framesPerSecond; // as the reference table prints it
    // 1 is lower field first, 2 upper field first, 3 progressive; 0, unknown, does not occur in
    // the table.
    int32_t fieldDominance;
};

// The reference catalogue, in its order.
const CatalogueRow kCatalogue[] = {
        { 1, "NSTC", 720, 720, 486, 1001, 30000, 29.97, 1},
        { 2, "NSTC Anamophic", 720, 854, 486, 1001, 30000, 29.97, 1},
        { 3, "PAL", 720, 720, 576, 1000, 25000, 25, 2},
        { 4, "PAL Anamorphic", 720, 1024, 576, 1000, 25000, 25, 2},
        { 5, "720p 23.98", 1280, 1280, 720, 1001, 24000, 23.976, 3},
        { 6, "720p 24", 1280, 1280, 720, 1000, 24000, 24, 3},
        { 7, "720p 25", 1280, 1280, 720, 1000, 25000, 25, 3},
        { 8, "720p 29.97", 1280, 1280, 720, 1001, 30000, 29.97, 3},
        { 9, "720p 30", 1280, 1280, 720, 1000, 30000, 30, 3},
        {10, "720p 50", 1280, 1280, 720, 1000, 50000, 50, 3},
        {11, "720p 59.94", 1280, 1280, 720, 1001, 60000, 59.94, 3},
        {12, "720p 60", 1280, 1280, 720, 1000, 60000, 60, 3},
        {13, "1080i 50", 1920, 1920, 1080, 1000, 25000, 25, 2},
        {14, "1080i 59.94", 1920, 1920, 1080, 1001, 30000, 29.97, 2},
        {15, "1080i 60", 1920, 1920, 1080, 1000, 30000, 30, 2},
        {16, "1080p 23.98", 1920, 1920, 1080, 1001, 24000, 23.976, 3},
        {17, "1080p 24", 1920, 1920, 1080, 1000, 24000, 24, 3},
        {18, "1080p 25", 1920, 1920, 1080, 1000, 25000, 25, 3},
        {19, "1080p 29.97", 1920, 1920, 1080, 1001, 30000, 29.97, 3},
        {20, "1080p 30", 1920, 1920, 1080, 1000, 30000, 30, 3},
        {21, "1080p 50", 1920, 1920, 1080, 1000, 50000, 50, 3},
        {22, "1080p 59.94", 1920, 1920, 1080, 1001, 60000, 59.94, 3},
        {23, "1080p 60", 1920, 1920, 1080, 1000, 60000, 60, 3},
        {24, "1556p 23.98", 2048, 2048, 1556, 1001, 24000, 23.976, 3},
        {25, "1556p 24", 2048, 2048, 1556, 1000, 24000, 24, 3},
        {26, "1556p 25", 2048, 2048, 1556, 1000, 25000, 25, 3},
        {27, "3840 x 2160p 23.98", 3840, 3840, 2160, 1001, 24000, 23.976, 3},
        {28, "3840 x 2160p 24", 3840, 3840, 2160, 1000, 24000, 24, 3},
        {29, "3840 x 2160p 25", 3840, 3840, 2160, 1000, 25000, 25, 3},
        {30, "3840 x 2160p 29.97", 3840, 3840, 2160, 1001, 30000, 29.97, 3},
        {31, "3840 x 2160p 30", 3840, 3840, 2160, 1000, 30000, 30, 3},
        {32, "3840 x 2160p 50", 3840, 3840, 2160, 1000, 50000, 50, 3},
        {33, "3840 x 2160p 59.94", 3840, 3840, 2160, 1001, 60000, 59.94, 3},
        {34, "3840 x 2160p 60", 3840, 3840, 2160, 1000, 60000, 60, 3},
        {35, "4096 x 2160p 23.98", 4096, 4096, 2160, 1001, 24000, 23.976, 3},
        {36, "4096 x 2160p 24", 4096, 4096, 2160, 1000, 24000, 24, 3},
        {37, "4096 x 2160p 25", 4096, 4096, 2160, 1000, 25000, 25, 3},
        {38, "4096 x 2160p 29.97", 4096, 4096, 2160, 1001, 30000, 29.97, 3},
        {39, "4096 x 2160p 30", 4096, 4096, 2160, 1000, 30000, 30, 3},
        {40, "4096 x 2160p 50", 4096, 4096, 2160, 1000, 50000, 50, 3},
        {41, "4096 x 2160p 59.94", 4096, 4096, 2160, 1001, 60000, 59.94, 3},
        {42, "4096 x 2160p 60", 4096, 4096, 2160, 1000, 60000, 60, 3},
};

// A device format as a plug-in would describe it: no guides, no display width.
struct DeviceFormat : KVRDeviceDisplayMode {
    QString name() const override { return QStringLiteral("Device 1080i"); }
    // Size, timing and field order equal those of the catalogue's "1080i 59.94", so the two
    // compare equal as device formats although their names differ.
    int64_t frameDuration() const override { return 1001; }
    int64_t timeScale() const override { return 30000; }
    int32_t width() const override { return 1920; }
    int32_t height() const override { return 1080; }
    int32_t fieldDominance() const override { return KVRFieldDominanceUpperFieldFirst; }
};

// Compares with a small tolerance because products such as 1920 * 0.93 have no exact binary value.
// The label tells which rectangle failed, since the reported line is inside this helper.
void expectRect(const QRectF &actual, double x, double y, double w, double h, const char *what)
{
    EXPECT_NEAR(actual.x(), x, 1e-9) << what;
    EXPECT_NEAR(actual.y(), y, 1e-9) << what;
    EXPECT_NEAR(actual.width(), w, 1e-9) << what;
    EXPECT_NEAR(actual.height(), h, 1e-9) << what;
}

} // namespace

TEST(KVRDisplayMode, CatalogueMatchesReferenceTableFieldByField)
{
    const auto &catalogue = KVRDisplayMode::displayModesArray();
    // Must stop the test on a mismatch: with a shorter catalogue the at() calls below would run
    // past its end.
    ASSERT_EQ(catalogue.size(), qsizetype(std::size(kCatalogue)));
    for (const CatalogueRow &row : kCatalogue) {
        const auto &mode = catalogue.at(row.position - 1);
        SCOPED_TRACE(row.name);
        EXPECT_EQ(mode->name(), QString::fromUtf8(row.name));
        EXPECT_EQ(mode->width(), row.width);
        EXPECT_EQ(mode->displayWidth(), row.displayWidth);
        EXPECT_EQ(mode->height(), row.height);
        EXPECT_EQ(mode->frameDuration(), row.frameDuration);
        EXPECT_EQ(mode->timeScale(), row.timeScale);
        // The table holds rounded rates, so 23.976 can only be compared loosely with 24000 / 1001
        // = 23.976024. The next check then ties the rate to the exact ratio.
        EXPECT_NEAR(mode->frameRate(), row.framesPerSecond, 0.001);
        EXPECT_DOUBLE_EQ(mode->frameRate(), double(row.timeScale) / double(row.frameDuration));
        EXPECT_EQ(mode->fieldDominance(), row.fieldDominance);
        EXPECT_EQ(mode->interlaced(), row.fieldDominance != KVRFieldDominanceProgressive);
        // The dictionary hands out the very same entry under each (distinct) name.
        EXPECT_EQ(KVRDisplayMode::displayModesDictionary().value(mode->name()), mode);
    }
    // Two entries sharing a name would collapse into one key and make the dictionary smaller than
    // the array.
    EXPECT_EQ(KVRDisplayMode::displayModesDictionary().size(), catalogue.size());
}

// Eight threads ask for the catalogue at once, and each records the address of the array data it
// was given. Matching addresses show that the threads share one array rather than copies built
// side by side.
TEST(KVRDisplayMode, CatalogueIsBuiltOnceWhenFirstUsedFromManyThreads)
{
    // Nothing in this process has touched the catalogue yet: race to build it.
    std::vector<const void *> seen(8);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while threads run. Each thread
    // writes its own slot of a vector sized beforehand, so the slots need no lock.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = KVRDisplayMode::displayModesArray().constData(); });
    // Joining first makes the threads' writes visible here; reading the slots earlier would be a
    // data race.
    for (auto &thread : threads)
        thread.join();
    for (const void *array : seen)
        EXPECT_EQ(array, seen.front());
    EXPECT_EQ(KVRDisplayMode::displayModesArray().size(), 42);
}

// An interlaced format is looked up by its frame rate, not the field rate in its name: "1080i
// 59.94" is found with 29.97. The rate need not be exact, so 29.97, 29.9701 and 30000 / 1001 reach
// the same entry. The display width separates "PAL" from "PAL Anamorphic", and the interlaced flag
// separates "1080i 59.94" from "1080p 29.97".
TEST(KVRDisplayMode, LookupBySizeAndRateFindsFramesNotFields)
{
    struct Case {
        int32_t width, displayWidth, height;
        double fps;
        bool interlaced;
        const char *expected;
    };
    const Case cases[] = {
        {720, 1024, 576, 25.0, true, "PAL Anamorphic"},
        {720, 720, 576, 25.0, true, "PAL"},
        {720, 854, 486, 29.97, true, "NSTC Anamophic"},
        {1920, 1920, 1080, 29.97, true, "1080i 59.94"},
        {1920, 1920, 1080, 30000.0 / 1001.0, true, "1080i 59.94"},
        {1920, 1920, 1080, 29.9701, true, "1080i 59.94"},
        {1920, 1920, 1080, 25.0, true, "1080i 50"},
        {1920, 1920, 1080, 59.94, false, "1080p 59.94"},
        {1920, 1920, 1080, 29.97, false, "1080p 29.97"},
        {1280, 1280, 720, 23.976, false, "720p 23.98"},
        {2048, 2048, 1556, 24.0, false, "1556p 24"},
        {4096, 4096, 2160, 50.0, false, "4096 x 2160p 50"},
    };
    ConsoleCapture console;
    for (const Case &c : cases) {
        const auto mode = KVRDisplayMode::displayModeWithWidth(c.width, c.displayWidth, c.height, c.fps, c.interlaced);
        EXPECT_EQ(mode->name(), QString::fromUtf8(c.expected)) << c.expected << " at " << c.fps;
    }
    // A failed lookup also returns a mode, and that can be "1080i 59.94", which some cases expect.
    // Only the absence of the message proves that the entries were really matched.
    EXPECT_EQ(console.count(QStringLiteral("Invalid Display Mode")), 0);
}

TEST(KVRDisplayMode, LookupWithoutMatchLogsAndReturnsTheDefault)
{
    // With no stored name the default is "1080i 59.94", which makes the fallback predictable
    // whatever an earlier test stored.
    platform::Defaults::standard().removeObject(QStringLiteral("KVRDefaultVideoMode"));
    const auto fallback = KVRDisplayMode::displayModesDictionary().value(QStringLiteral("1080i 59.94"));
    // A missing key would give an empty pointer, and the comparisons with the fallback would then
    // mean nothing.
    ASSERT_TRUE(fallback);

    struct Case {
        const char *what;
        int32_t width, displayWidth, height;
        double fps;
        bool interlaced;
    };
    // Each case misses in one respect. The third asks for 29.9711 where the entry has 29.97003, a
    // gap of about 0.00107, while the 29.9701 accepted in the previous test is off by only
    // 0.00007.
    const Case cases[] = {
        {"field rate given for an interlaced format", 1920, 1920, 1080, 59.94, true},
        {"unknown rate", 1920, 1920, 1080, 12.0, false},
        {"just outside the tolerance", 1920, 1920, 1080, 29.97 + 0.0011, true},
        {"display width that no entry has", 720, 960, 576, 25.0, true},
        {"progressive SD", 720, 720, 576, 25.0, false},
    };
    for (const Case &c : cases) {
        // A fresh capture for each case, so that the single expected message belongs to this
        // lookup.
        ConsoleCapture console;
        const auto mode = KVRDisplayMode::displayModeWithWidth(c.width, c.displayWidth, c.height, c.fps, c.interlaced);
        EXPECT_EQ(mode, fallback) << c.what;
        EXPECT_EQ(console.count(QStringLiteral("Invalid Display Mode")), 1) << c.what;
    }

    // This capture spans three lookups by name: one hit, which logs nothing, and two misses, hence
    // the count of 2.
    ConsoleCapture console;
    EXPECT_EQ(KVRDisplayMode::displayModeWithName(QStringLiteral("720p 50"))->name(), QStringLiteral("720p 50"));
    EXPECT_EQ(KVRDisplayMode::displayModeWithName(QStringLiteral("NTSC")), fallback); // the catalogue spells it "NSTC"
    EXPECT_EQ(KVRDisplayMode::displayModeWithName(QStringLiteral("720P 50")), fallback); // exact match only
    EXPECT_EQ(console.count(QStringLiteral("Invalid Display Mode")), 2);
}

// Covers the three states of the setting: absent, naming a catalogue entry, and naming nothing in
// the catalogue. The first two return the catalogue's own object. The last returns a separate
// object with the same format as "1080i 59.94", so code that compares pointers would not recognise
// it as that entry.
TEST(KVRDisplayMode, DefaultFollowsTheStoredNameAndNeverFails)
{
    const QString key = QStringLiteral("KVRDefaultVideoMode");
    const auto &byName = KVRDisplayMode::displayModesDictionary();

    platform::Defaults::standard().removeObject(key);
    EXPECT_EQ(KVRDisplayMode::defaultDisplayMode(), byName.value(QStringLiteral("1080i 59.94")));

    platform::Defaults::standard().setValue(key, QStringLiteral("720p 50"));
    EXPECT_EQ(KVRDisplayMode::defaultDisplayMode(), byName.value(QStringLiteral("720p 50")));

    platform::Defaults::standard().setValue(key, QStringLiteral("1080i 59.95"));
    const auto made = KVRDisplayMode::defaultDisplayMode();
    const auto reference = byName.value(QStringLiteral("1080i 59.94"));
    EXPECT_NE(made, reference);
    EXPECT_EQ(made->name(), QStringLiteral("1080i 59.94"));
    EXPECT_TRUE(made->isEqualTo(*reference));
    // The setting outlives this test, so it is removed to keep the unknown name away from whatever
    // runs next.
    platform::Defaults::standard().removeObject(key);
}

// An interlaced name shows the field rate, twice the frame rate: 30000 / 1001 becomes 59.94, and
// 12500 / 1000 = 12.5 becomes 25. Progressive and unknown orders show the frame rate itself.
// Decimals depend on the duration, not on the value: 23976 over 1000 prints as 24, while 2500 over
// 100 prints as 25.00. The 3840 and 4096 wide formats carry their width in the name, and 720 by
// 486 or 576 gets just the standard's name.
TEST(KVRDisplayMode, GeneratedNames)
{
    struct Case {
        int32_t width, height;
        int64_t frameDuration, timeScale;
        int32_t dominance;
        const char *expected;
    };
    const Case cases[] = {
        {1920, 1080, 1001, 30000, 2, "1080i 59.94"},
        {1920, 1080, 1001, 30000, 1, "1080i 59.94"},
        {1920, 1080, 1000, 30000, 2, "1080i 60"},
        {1280, 720, 1001, 24000, 3, "720p 23.98"},
        {4096, 2160, 1000, 50000, 3, "4096 x 2160p 50"},
        {3840, 2160, 1001, 60000, 3, "3840 x 2160p 59.94"},
        {2048, 1556, 1000, 24000, 3, "1556p 24"},
        {1920, 1080, 1000, 25000, 0, "1080 25"},      // unknown field order: no letter
        {1920, 1080, 1001, 30000, 0, "1080 29.97"},
        {720, 486, 1001, 30000, 1, "NTSC"},
        {720, 576, 1000, 25000, 2, "PAL"},
        {720, 576, 1000, 50000, 3, "PAL"},             // size alone decides
        {1440, 1080, 100, 2500, 3, "1080p 25.00"},     // whole rate, but not over 1000
        {640, 480, 1000, 15000, 3, "480p 15"},
        {1920, 1080, 1000, 12500, 2, "1080i 25"},
        {1920, 1080, 1000, 23976, 3, "1080p 24"},       // duration 1000: no decimals
    };
    for (const Case &c : cases) {
        // The null name asks the constructor to generate one, so name() and generateName() must
        // agree.
        const KVRDisplayMode mode(QString(), c.frameDuration, c.timeScale, c.width, c.height, c.dominance);
        EXPECT_EQ(mode.name(), QString::fromUtf8(c.expected)) << c.expected;
        EXPECT_EQ(mode.generateName(), QString::fromUtf8(c.expected));
    }
    // A name given at creation is kept, even an empty one.
    EXPECT_EQ(KVRDisplayMode(QStringLiteral("House 1080"), 1000, 25000, 1920, 1080, 3).name(),
              QStringLiteral("House 1080"));
    EXPECT_EQ(KVRDisplayMode(QStringLiteral(""), 1000, 25000, 1920, 1080, 3).name(), QString(""));
}

// The flag is true for an unknown order even though the generated name then has no "i". At 25
// frames per second the lookup therefore picks "1080i 50" and not "1080p 25".
TEST(KVRDisplayMode, UnknownFieldOrderCountsAsInterlaced)
{
    const KVRDisplayMode mode(QString(), 1000, 25000, 1920, 1080, KVRFieldDominanceUnknown);
    EXPECT_TRUE(mode.interlaced());
    // So the lookup treats it like the catalogue's interlaced entries.
    EXPECT_EQ(KVRDisplayMode::displayModeWithWidth(1920, 1920, 1080, mode.frameRate(), mode.interlaced())->name(),
              QStringLiteral("1080i 50"));
}

// The guides are centred fractions of the picture. For 1920 by 1080 the title area is 1920 * 0.8 =
// 1536 wide, leaving (1920 - 1536) / 2 = 192 on each side, and 1080 * 0.9 = 972 high, leaving 54
// above and below.
TEST(KVRDisplayMode, SafeAndTitleAreas)
{
    const auto hd = KVRDisplayMode::displayModeWithName(QStringLiteral("1080i 59.94"));
    // Title area: 80 % by 90 %, centred. Safe area: 93 % by 93 %, centred.
    expectRect(*hd->titleAreaRect(), 192.0, 54.0, 1536.0, 972.0, "1080 title");
    expectRect(*hd->safeAreaRect(), 67.2, 37.8, 1785.6, 1004.4, "1080 safe");

    // Anamorphic: the guides follow the display width, not the stored width.
    const auto wide = KVRDisplayMode::displayModeWithName(QStringLiteral("PAL Anamorphic"));
    // 1024 * 0.8 = 819.2; the stored width of 720 would have given 576.
    expectRect(*wide->titleAreaRect(), 102.4, 28.8, 819.2, 518.4, "PAL anamorphic title");
    expectRect(*wide->safeAreaRect(), 35.84, 20.16, 952.32, 535.68, "PAL anamorphic safe");

    // Widening a format afterwards does not move its guides.
    KVRDisplayMode pal(QString(), 1000, 25000, 720, 576, KVRFieldDominanceUpperFieldFirst);
    // The guides were worked out from 720 at creation, so the title area stays 576 wide. Code that
    // widens a mode and wants matching guides has to set them itself.
    pal.setDisplayWidth(1024);
    EXPECT_EQ(pal.displayWidth(), 1024);
    expectRect(*pal.titleAreaRect(), 72.0, 28.8, 576.0, 518.4, "widened PAL title");
    expectRect(*pal.safeAreaRect(), 25.2, 20.16, 669.6, 535.68, "widened PAL safe");

    // The setters replace the guides as given, with no tie to the size of the format.
    pal.setSafeAreaRect(QRectF(1, 2, 3, 4));
    pal.setTitleAreaRect(QRectF(5, 6, 7, 8));
    EXPECT_EQ(*pal.safeAreaRect(), QRectF(1, 2, 3, 4));
    EXPECT_EQ(*pal.titleAreaRect(), QRectF(5, 6, 7, 8));
}

// The writer alternates between two rectangles whose four values are all equal, so a read that
// mixes two writes shows up as unequal values.
TEST(KVRDisplayMode, RectanglesAreReadWholeWhileAnotherThreadWritesThem)
{
    KVRDisplayMode mode(QString(), 1000, 25000, 1920, 1080, 3);
    // Set before the writer starts: the guide made at creation has unequal sides, and a read ahead
    // of the first write would be counted as torn.
    mode.setSafeAreaRect(QRectF(2, 2, 2, 2));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            const double v = (i % 2) ? 1.0 : 2.0;
            mode.setSafeAreaRect(QRectF(v, v, v, v));
        }
    });
    int torn = 0;
    for (int i = 0; i < 200000; ++i) {
        const QRectF r = *mode.safeAreaRect();
        if (!(r.x() == r.y() && r.y() == r.width() && r.width() == r.height()))
            ++torn;
    }
    // The flag has to be set before the join, or the writer would never leave its loop. The join
    // in turn must come before the mode and the flag go out of scope, since the writer uses both
    // by reference.
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
}

// Two modes are equal when their format agrees, whatever they are called; a different field order
// or frame duration is enough to separate them. The comparison with a device format is looser, as
// such a format may have no display width to compare.
TEST(KVRDisplayMode, EqualityIgnoresNames)
{
    const auto hd = KVRDisplayMode::displayModeWithName(QStringLiteral("1080i 59.94"));
    KVRDisplayMode renamed(QStringLiteral("Studio A"), 1001, 30000, 1920, 1080, 2);
    EXPECT_TRUE(renamed.isEqualTo(*hd));
    EXPECT_FALSE(KVRDisplayMode(QString(), 1001, 30000, 1920, 1080, 3).isEqualTo(*hd));
    EXPECT_FALSE(KVRDisplayMode(QString(), 1000, 30000, 1920, 1080, 2).isEqualTo(*hd));

    const auto pal = KVRDisplayMode::displayModeWithName(QStringLiteral("PAL"));
    const auto palWide = KVRDisplayMode::displayModeWithName(QStringLiteral("PAL Anamorphic"));
    EXPECT_FALSE(pal->isEqualTo(*palWide));                  // display widths differ
    EXPECT_TRUE(pal->isEqualToDeviceDisplayMode(*palWide));  // device comparison ignores them

    const DeviceFormat device;
    EXPECT_TRUE(hd->isEqualToDeviceDisplayMode(device));
    // The device type does not override these two, so the base class reports them as absent rather
    // than as zero. Callers must test for a value before using it.
    EXPECT_FALSE(device.safeAreaRect().has_value());
    EXPECT_FALSE(device.displayWidth().has_value());
}

// The text gives the frame rate with two decimals, so "1080i 59.94" is described as 29.97 and a
// whole rate as 50.00. A device format goes through the same function and gets the same layout.
TEST(KVRDisplayMode, DescriptionTexts)
{
    const auto hd = KVRDisplayMode::displayModeWithName(QStringLiteral("1080i 59.94"));
    EXPECT_EQ(KVRDisplayMode::descriptionForDisplayMode(*hd),
              QStringLiteral("DisplayMode: \"1080i 59.94\" - 1920x1080 (FPS: 29.97) interlacing Upper Field First"));
    EXPECT_EQ(KVRDisplayMode::descriptionForDisplayMode(DeviceFormat()),
              QStringLiteral("DisplayMode: \"Device 1080i\" - 1920x1080 (FPS: 29.97) interlacing Upper Field First"));
    // A name that looks like a placeholder is printed as it is.
    const KVRDisplayMode odd(QStringLiteral("%2 %5"), 1000, 50000, 1280, 720, 3);
    // Filling a Qt pattern with chained arg() calls would treat "%2" inside an inserted name as
    // the next placeholder and garble the text.
    EXPECT_EQ(KVRDisplayMode::descriptionForDisplayMode(odd),
              QStringLiteral("DisplayMode: \"%2 %5\" - 1280x720 (FPS: 50.00) interlacing Progressive"));

    // Only 0, 1 and 2 have texts of their own; other values, even negative ones, read as
    // progressive.
    const std::pair<int32_t, const char *> dominances[] = {
        {0, "Unknown Field Order"}, {1, "Lower Field First"}, {2, "Upper Field First"},
        {3, "Progressive"}, {7, "Progressive"}, {-1, "Progressive"},
    };
    for (const auto &[value, text] : dominances)
        EXPECT_EQ(KVRDisplayMode::descriptionFromFieldDominance(value), QString::fromUtf8(text)) << value;

    // The codes are four characters packed with the first in the highest byte, so 'BGRA' is
    // 0x42475241. A code without a text, such as 'ARGB', gives an empty string and not an error.
    const std::pair<uint32_t, const char *> formats[] = {
        {0x32767579u, "yuv 8 bits"}, // '2vuy'
        {0x42475241u, "BGRA"},       // 'BGRA'
        {0x52474241u, "RGBA"},       // 'RGBA'
        {0x76323130u, "yuv 10 bits"}, // 'v210'
        {0x41524742u, ""},           // 'ARGB'
        {0u, ""},
    };
    for (const auto &[code, text] : formats)
        EXPECT_EQ(KVRDisplayMode::stringFromBufferFormat(code), QString::fromUtf8(text)) << std::hex << code;
}
