// The graphics-project document's release and revert: the order in which
// its changes delegate and its items hear of them, and what stays in the
// process-wide smile table.

#include "GraphicsTestSupport.h"

#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "KVRIOLib/graphics/KVRCGSmileTable.h"
#include "KVRIOLib/graphics/KVRShapeItem.h"
#include "platform/Error.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

using ItemList = KVRCGProjectDocument::ItemList;
using platform::IndexSet;

// One log of what the delegate and the items hear, in order.
QStringList *g_log = nullptr;

// With no log installed the line is dropped, so an item or delegate that hears something outside a
// fixture test writes nowhere.
void note(const QString &line)
{
    if (g_log)
        g_log->append(line);
}

// cleanup is replaced outright, so the base cleanup does not run for these items. The other two
// overrides log first and then forward, because the tests also check the links that the base class
// keeps.
class RecordingShapeItem : public KVRShapeItem
{
public:
    explicit RecordingShapeItem(ConstructionKey key) : KVRShapeItem(key) {}
    void cleanup() override { note(displayName() + QStringLiteral(" cleanup")); }
    void cleanTexture() override
    {
        note(displayName() + QStringLiteral(" cleanTexture"));
        KVRShapeItem::cleanTexture();
    }
    void setCGProject(const std::weak_ptr<KVRCGProjectInterface> &project) override
    {
        // An empty weak pointer and one whose project has lost its last owner both count as
        // expired, so both log "project none".
        note(displayName() + (project.expired() ? QStringLiteral(" project none") : QStringLiteral(" project set")));
        KVRShapeItem::setCGProject(project);
    }
};

std::shared_ptr<RecordingShapeItem> recordingItem(const QString &name)
{
    auto item = KVRCGItem::create<RecordingShapeItem>();
    item->setDisplayName(name);
    return item;
}

// Only the revert and the release write to the log. The empty overrides keep ordinary changes and
// published items out of it, so the exact list compared in the release test holds no other
// delegate lines.
class RecordingChangesDelegate : public KVRCGProjectChangesDelegate
{
public:
    void projectDidChange(KVRCGProjectDocument &, const QVariantMap &) override {}
    void projectDidChangeForPublishedItem(KVRCGProjectDocument &, const QVariantMap &,
                                          const std::shared_ptr<KVRCGItem> &) override
    {
    }
    void projectDidAddPublishedItem(KVRCGProjectDocument &, const std::shared_ptr<KVRCGItem> &) override {}
    void projectDidRemovePublishedItem(KVRCGProjectDocument &, const std::shared_ptr<KVRCGItem> &) override {}
    void projectDidRevert(KVRCGProjectDocument &document) override
    {
        // The count is taken while the call runs, so the logged line shows whether the list was
        // already empty when the delegate was told.
        note(QStringLiteral("projectDidRevert with %1 items").arg(document.items().size()));
    }
    void projectWillDealloc(KVRCGProjectDocument *document) override
    {
        note(QStringLiteral("projectWillDealloc"));
        // The document is on its way out here, so the address is kept for comparison alone and is
        // not dereferenced later.
        lastGone = document;
    }
    KVRCGProjectDocument *lastGone = nullptr;
};

class ProjectDocumentLifeTest : public ::testing::Test
{
protected:
    void SetUp() override { g_log = &log; }
    // The log is a member of the fixture, so the global pointer has to be cleared before the
    // fixture is destroyed or it would dangle.
    void TearDown() override { g_log = nullptr; }
    QStringList log;
};

TEST_F(ProjectDocumentLifeTest, ReleaseTellsTheDelegateFirstThenCleansItemsAndKeepsOtherProjectsSmiles)
{
    auto document = std::make_shared<KVRCGProjectDocument>();
    auto other = std::make_shared<KVRCGProjectDocument>();
    RecordingChangesDelegate changes;
    document->setProjectChangesDelegate(&changes);

    const auto a = recordingItem(QStringLiteral("A"));
    document->addItem(a);
    const auto ownSmile = KVRCGItem::create<KVRShapeItem>();
    ownSmile->setDisplayName(QStringLiteral(":own:"));
    // Smiles take their own positions, separate from the item list: this one goes to 0, and the
    // shared alias below follows at 1.
    document->insertSmilesArray({ownSmile}, IndexSet{0});
    const auto otherSmile = KVRCGItem::create<KVRShapeItem>();
    otherSmile->setDisplayName(QStringLiteral(":other:"));
    other->insertSmilesArray({otherSmile}, IndexSet{0});
    // The same alias entered last by the other project stays the other's.
    const auto sharedAliasMine = KVRCGItem::create<KVRShapeItem>();
    sharedAliasMine->setDisplayName(QStringLiteral(":both:"));
    document->insertSmilesArray({sharedAliasMine}, IndexSet{1});
    const auto sharedAliasOthers = KVRCGItem::create<KVRShapeItem>();
    sharedAliasOthers->setDisplayName(QStringLiteral(":both:"));
    other->insertSmilesArray({sharedAliasOthers}, IndexSet{1});
    // Shows that the entry exists before the release, so the null lookup after it proves a removal
    // rather than an alias that was never entered.
    EXPECT_EQ(KVRCGSmileTable::shared().smile(QStringLiteral(":own:")), ownSmile);

    // Drops whatever the set-up logged, so that the comparison below covers the release alone.
    log.clear();
    KVRCGProjectDocument *const address = document.get();
    // The test holds the only owner, so the destructor runs inside this call and the checks below
    // can follow at once.
    document.reset();

    // Comparing the whole list fixes the order and also rules out extra calls. The smiles are
    // plain shape items and leave no lines here.
    EXPECT_EQ(log, (QStringList{QStringLiteral("projectWillDealloc"), QStringLiteral("A cleanup"),
                                QStringLiteral("A project none"), QStringLiteral("A cleanTexture")}));
    EXPECT_EQ(changes.lastGone, address);
    // The item outlives its project because the test still owns it, so its links back must be gone
    // by now.
    EXPECT_EQ(a->CGProject(), nullptr);
    EXPECT_EQ(a->delegate(), nullptr);
    EXPECT_EQ(ownSmile->CGProject(), nullptr);
    EXPECT_EQ(KVRCGSmileTable::shared().smile(QStringLiteral(":own:")), nullptr);
    EXPECT_EQ(KVRCGSmileTable::shared().smile(QStringLiteral(":other:")), otherSmile);
    // The table entry for this alias holds the other project's item, so releasing the first
    // project must leave it, although that project had entered the same alias.
    EXPECT_EQ(KVRCGSmileTable::shared().smile(QStringLiteral(":both:")), sharedAliasOthers);

    // With the second project gone its two entries go as well, which leaves none of these aliases
    // in the table for later tests of the process.
    other.reset();
    EXPECT_EQ(KVRCGSmileTable::shared().smile(QStringLiteral(":other:")), nullptr);
    EXPECT_EQ(KVRCGSmileTable::shared().smile(QStringLiteral(":both:")), nullptr);
}

TEST_F(ProjectDocumentLifeTest, RevertEmptiesTheProjectWithTheDelegateAsideThenTellsIt)
{
    auto document = std::make_shared<KVRCGProjectDocument>();
    RecordingChangesDelegate changes;
    document->setProjectChangesDelegate(&changes);
    const auto a = recordingItem(QStringLiteral("A"));
    const auto b = recordingItem(QStringLiteral("B"));
    document->insertItems({a, b}, 0);
    const auto smile = KVRCGItem::create<KVRShapeItem>();
    smile->setDisplayName(QStringLiteral(":revert:"));
    document->insertSmilesArray({smile}, IndexSet{0});

    log.clear();
    vantelo::test::StderrCapture console;
    // Reading the package back is not built yet: the read is refused, and
    // the project says so rather than pretending it reverted.
    const platform::Error error = document->revertToContentsOfURL(QUrl(), QStringLiteral("project"));
    const QStringList lines = console.lines();

    // The failure is reported, yet the items and smiles below are gone all the same: a refused
    // read leaves the project empty, not as it was.
    EXPECT_FALSE(error.isNull());
    EXPECT_TRUE(document->items().isEmpty());
    EXPECT_TRUE(document->smilesArray().isEmpty());
    EXPECT_EQ(KVRCGSmileTable::shared().smile(QStringLiteral(":revert:")), nullptr);
    // Stops the test before last() is called on an empty list.
    ASSERT_FALSE(log.isEmpty());
    // Being last with a count of 0 means the items were let go first and the delegate was told
    // after that.
    EXPECT_EQ(log.last(), QStringLiteral("projectDidRevert with 0 items"));
    EXPECT_TRUE(log.contains(QStringLiteral("A project none")));
    EXPECT_TRUE(log.contains(QStringLiteral("B cleanTexture")));
    // The delegate that was set aside during the revert must be back in place afterwards.
    EXPECT_EQ(document->projectChangesDelegate(), &changes);
    // indexOf gives -1 for a missing line. The two checks below therefore catch absence as well as
    // order: a missing "revert out" gives -1, which is not greater than the position of "revert
    // in".
    const qsizetype in = lines.indexOf(QStringLiteral("revert in"));
    const qsizetype out = lines.indexOf(QStringLiteral("revert out"));
    EXPECT_GE(in, 0);
    EXPECT_GT(out, in);
    // The delegate is a local declared after the document and so is destroyed before it. Without
    // this call the document's release would notify an object that no longer exists.
    document->setProjectChangesDelegate(nullptr);
}

TEST(ProjectConditionsTest, ANewProjectOffersAndSelectsTheNoneCondition)
{
    auto document = std::make_shared<KVRCGProjectDocument>();
    const auto none = KVRCondition::noneCondition();
    EXPECT_EQ(none->description(), QStringLiteral("None"));
    EXPECT_TRUE(none->isMet());
    // Each list must hold exactly this one entry, and the selections below must be that entry
    // rather than null.
    EXPECT_EQ(document->possibleStartConditions(), QList<KVRCondition::Ptr>{none});
    EXPECT_EQ(document->possibleStopConditions(), QList<KVRCondition::Ptr>{none});
    EXPECT_EQ(document->selectedStartCondition(), none);
    EXPECT_EQ(document->selectedStopCondition(), none);
}

} // namespace
