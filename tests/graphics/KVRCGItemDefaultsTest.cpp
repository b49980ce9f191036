// The defaults of new graphic items: one dictionary kept under
// "KVRCGItemDefaults" in a real settings file, registered values that never
// reach the file, and the transition defaults new items take.
//
// The tests of the process-wide dictionary run in a process of their own with
// a fresh home, so that it starts from the test's own settings.

#include "GraphicsTestSupport.h"
#include "tests/common/TestSupport.h"

#include "KVRIOLib/graphics/KVRBasicAnimation.h"
#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGItemDefaults.h"
#include "platform/Defaults.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <memory>

using namespace vantelo::test;

namespace {

const QString kKey = KVRCGItemDefaults::kUserDefaultsKey;

QByteArray fileContents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

TEST(ItemDefaults, RegisteredValuesFillGapsAndStayOutOfTheFile)
{
    const QString path = makeTempFolder(QStringLiteral("register")) + QStringLiteral("/settings.ini");
    platform::Defaults settings(path);
    KVRCGItemDefaults defaults(settings);

    // Registration alone writes nothing.
    defaults.registerDefaultValue(12, QStringLiteral("KVRDefaultFontSizeKey"));
    EXPECT_EQ(defaults.defaultValueForKey(QStringLiteral("KVRDefaultFontSizeKey")), QVariant(12));
    EXPECT_FALSE(QFileInfo::exists(path));

    ASSERT_TRUE(defaults.setDefaultValue(3, KVRBasicAnimation::kDefaultBeginAnimationTypeKey, true));
    const QByteArray written = fileContents(path);
    ASSERT_FALSE(written.isEmpty());

    // A registered value never replaces a stored one, and the file is untouched.
    defaults.registerDefaultValue(1, KVRBasicAnimation::kDefaultBeginAnimationTypeKey);
    defaults.registerDefaultValue(QStringLiteral("Helvetica"), QStringLiteral("KVRDefaultFontNameKey"));
    EXPECT_EQ(defaults.defaultValueForKey(KVRBasicAnimation::kDefaultBeginAnimationTypeKey), QVariant(3));
    EXPECT_EQ(defaults.defaultValueForKey(QStringLiteral("KVRDefaultFontNameKey")), QVariant(QStringLiteral("Helvetica")));
    EXPECT_EQ(fileContents(path), written);

    // Missing values or keys are ignored.
    defaults.registerDefaultValue(QVariant(), QStringLiteral("KVRNothingKey"));
    defaults.registerDefaultValue(1, QString());
    EXPECT_FALSE(defaults.setDefaultValue(QVariant(), QStringLiteral("KVRNothingKey"), true));
    EXPECT_FALSE(defaults.setDefaultValue(1, QString(), true));
    EXPECT_FALSE(defaults.defaultsDictionary().contains(QStringLiteral("KVRNothingKey")));
    EXPECT_EQ(defaults.defaultsDictionary().size(), 3);
}

TEST(ItemDefaults, SynchronisedValuesOutliveARestart)
{
    const QString path = makeTempFolder(QStringLiteral("restart")) + QStringLiteral("/settings.ini");
    {
        platform::Defaults settings(path);
        KVRCGItemDefaults defaults(settings);
        defaults.registerDefaultValue(1, KVRBasicAnimation::kDefaultEndAnimationTypeKey);
        ASSERT_TRUE(defaults.setDefaultValue(33, KVRBasicAnimation::kDefaultBeginAnimationOptionKey, true));
        ASSERT_TRUE(defaults.setDefaultValue(2.5, QStringLiteral("KVRDefaultStrokeWidthKey"), false));
    }
    // Nothing holds the file any more: a new settings object reads it again.
    platform::Defaults settings(path);
    const QVariantMap stored = settings.dictionaryForKey(kKey);
    KVRCGItemDefaults defaults(settings);
    // The synchronised write took the whole dictionary, the registered
    // value with it; the later unsynchronised value stayed in memory.
    const QVariantMap expected = {{KVRBasicAnimation::kDefaultEndAnimationTypeKey, 1},
                                  {KVRBasicAnimation::kDefaultBeginAnimationOptionKey, 33}};
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(defaults.defaultsDictionary(), expected);
}

TEST(ItemDefaults, AStoredValueThatIsNotADictionaryReadsAsEmpty)
{
    const QString path = makeTempFolder(QStringLiteral("notamap")) + QStringLiteral("/settings.ini");
    platform::Defaults settings(path);
    settings.setValue(kKey, QStringLiteral("fade"));
    KVRCGItemDefaults defaults(settings);
    EXPECT_TRUE(defaults.defaultsDictionary().isEmpty());
    // The next synchronised value replaces it with a dictionary.
    ASSERT_TRUE(defaults.setDefaultValue(4, KVRBasicAnimation::kDefaultEndAnimationTypeKey, true));
    EXPECT_EQ(settings.dictionaryForKey(kKey), (QVariantMap{{KVRBasicAnimation::kDefaultEndAnimationTypeKey, 4}}));
}

TEST(ItemDefaults, ResetEmptiesTheDictionaryAndTheStoredOne)
{
    const QString path = makeTempFolder(QStringLiteral("reset")) + QStringLiteral("/settings.ini");
    platform::Defaults settings(path);
    KVRCGItemDefaults defaults(settings);
    ASSERT_TRUE(defaults.setDefaultValue(3, KVRBasicAnimation::kDefaultBeginAnimationTypeKey, true));
    defaults.registerDefaultValue(1, KVRBasicAnimation::kDefaultEndAnimationTypeKey);

    ASSERT_TRUE(defaults.resetItemsDefaults());
    EXPECT_TRUE(defaults.defaultsDictionary().isEmpty());
    EXPECT_TRUE(defaults.defaultValueForKey(KVRBasicAnimation::kDefaultBeginAnimationTypeKey).isNull());
    EXPECT_TRUE(settings.value(kKey).isValid());
    EXPECT_TRUE(settings.dictionaryForKey(kKey).isEmpty());
    // As read after a restart.
    EXPECT_TRUE(KVRCGItemDefaults(settings).defaultsDictionary().isEmpty());
}

TEST(ItemDefaults, NewItemsFadeInAndOutOnAFreshHome)
{
    if (!vantelo::test::inAProcessOfItsOwn())
        return vantelo::test::runInAProcessOfItsOwn();
    const auto item = KVRCGItem::create();
    item->applyDefaultAnimations();
    for (const auto &transition : {item->inAnimation(), item->outAnimation()}) {
        EXPECT_EQ(transition->type(), KVRAnimationTypeFade);
        EXPECT_EQ(transition->option(), KVRAnimationOptionNone);
    }
    EXPECT_EQ(KVRCGItem::defaultsDictionary(),
              (QVariantMap{{KVRBasicAnimation::kDefaultBeginAnimationTypeKey, 1},
                           {KVRBasicAnimation::kDefaultBeginAnimationOptionKey, 0},
                           {KVRBasicAnimation::kDefaultEndAnimationTypeKey, 1},
                           {KVRBasicAnimation::kDefaultEndAnimationOptionKey, 0}}));
    // Registered only: the user's settings hold no item defaults.
    EXPECT_FALSE(platform::Defaults::standard().value(kKey).isValid());
}

TEST(ItemDefaults, TheUsersTransitionDefaultsWinOverTheRegisteredOnes)
{
    if (!vantelo::test::inAProcessOfItsOwn())
        return vantelo::test::runInAProcessOfItsOwn();
    // Stored before the first transition of the process is made.
    platform::Defaults::standard().setValue(
        kKey, QVariantMap{{KVRBasicAnimation::kDefaultBeginAnimationTypeKey, 4},
                          {KVRBasicAnimation::kDefaultBeginAnimationOptionKey, 36}});

    const auto item = KVRCGItem::create();
    item->applyDefaultAnimations();
    EXPECT_EQ(item->inAnimation()->type(), KVRAnimationTypePushAndCrop);
    EXPECT_EQ(item->inAnimation()->option(), 36);
    EXPECT_EQ(item->outAnimation()->type(), KVRAnimationTypeFade);
    EXPECT_EQ(item->outAnimation()->option(), KVRAnimationOptionNone);

    // A synchronised change reaches the user's settings whole; a reset
    // empties them, and new items then keep transitions of type none.
    ASSERT_TRUE(KVRCGItem::setDefaultValue(2, KVRBasicAnimation::kDefaultEndAnimationTypeKey, true));
    EXPECT_EQ(platform::Defaults::standard().dictionaryForKey(kKey).value(KVRBasicAnimation::kDefaultEndAnimationTypeKey),
              QVariant(2));
    EXPECT_EQ(platform::Defaults::standard().dictionaryForKey(kKey).size(), 4);
    EXPECT_EQ(KVRCGItem::defaultValueForKey(KVRBasicAnimation::kDefaultBeginAnimationOptionKey), QVariant(36));

    ASSERT_TRUE(KVRCGItem::resetItemsDefaults());
    EXPECT_TRUE(platform::Defaults::standard().dictionaryForKey(kKey).isEmpty());
    EXPECT_TRUE(KVRCGItem::defaultsDictionary().isEmpty());
    const auto plain = KVRCGItem::create();
    plain->applyDefaultAnimations();
    EXPECT_EQ(plain->inAnimation()->type(), KVRAnimationTypeNone);
    EXPECT_EQ(plain->outAnimation()->type(), KVRAnimationTypeNone);
}
