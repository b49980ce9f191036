// The save panel's choice of copying a project's media into its package.

#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "KVRIOLib/graphics/KVRShapeItem.h"
#include "ui/KVRCGProjectDocumentSavePanelAccessoryViewController.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>

// Checks that the accessory and its project stay in step. Setting the project fills the check box
// and comment from it, and a click on the box writes the choice back and changes the comment. The
// second test covers the byte count text on its own.
TEST(SavePanelAccessory, ShowsWhatSavingDoesAndTheBoxSwitchesCollection)
{
    KVRCGProjectDocumentSavePanelAccessoryViewController accessory;
    // No project: nothing shown, nothing changes.
    accessory.collectMediaCheckBoxAction();
    EXPECT_TRUE(accessory.commentTextField()->text().isEmpty());

    auto project = std::make_shared<KVRCGProjectDocument>();
    auto item = KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(0, 0, 10, 10));
    // The size is simply stated, so no media file is needed; 2000000 bytes make the "2 MB" in the
    // comment.
    item->setAssetsBytesCount(2000000);
    project->addItem(item);
    // Set before the accessory gets the project, so the box can only be checked because it read
    // this.
    project->setCollectsAssets(true);
    accessory.setProject(project);
    EXPECT_TRUE(accessory.collectAssetCheckBox()->isChecked());
    EXPECT_EQ(accessory.commentTextField()->text(),
              QStringLiteral("Any external media will be copied along with this document. (2 MB)"));

    // click() acts like a user's press and emits clicked, which setChecked would not.
    accessory.collectAssetCheckBox()->click();
    EXPECT_FALSE(project->collectsAssets());
    EXPECT_FALSE(accessory.collectAssetCheckBox()->isChecked());
    EXPECT_EQ(accessory.commentTextField()->text(),
              QStringLiteral("Any external media will need to be accessible to play this document correcly"));
    accessory.collectAssetCheckBox()->click();
    EXPECT_TRUE(project->collectsAssets());
}

TEST(SavePanelAccessory, ByteCountsInDecimalUnits)
{
    // KB are rounded to whole numbers, MB to one decimal and GB to two, with trailing zeros
    // dropped. So 999949999 is 999.9 MB, but 999960000 would round to 1000.0 MB and becomes 1 GB.
    const std::pair<uint64_t, const char *> cases[] = {
        {0, "Zero KB"},          {1, "1 byte"},          {999, "999 bytes"},        {340000, "340 KB"},
        {340499, "340 KB"},      {2000000, "2 MB"},      {2500000, "2.5 MB"},       {1250000000, "1.25 GB"},
        {20000000, "20 MB"},     {100000000, "100 MB"},
        // Values that round up to 1000 of a unit are shown in the next one.
        {999499, "999 KB"},      {999500, "1 MB"},       {999999, "1 MB"},          {999949999, "999.9 MB"},
        {999960000, "1 GB"},     {999996000000, "1 TB"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(KVRCGProjectDocumentSavePanelAccessoryViewController::stringFromByteCount(bytes),
                  QString::fromLatin1(text))
            << bytes;
}
