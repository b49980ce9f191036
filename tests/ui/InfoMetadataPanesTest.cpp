// The clip inspector's Info and Metadata panes on items of a real playlist
// document: the facts of one clip, the metadata rows and their sorting, and
// the selection label in place of the table.
#include <gtest/gtest.h>

#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "ui/ClipInspectorWindowController.h"
#include "ui/InfoClipInspectorViewController.h"
#include "ui/KeyboardAwarePanel.h"
#include "ui/MetadataClipInspectorViewController.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QTableView>

namespace {

// Drives the Info and Metadata panes through the inspector that owns them. A test makes clips in
// the fixture's document, hands them over with setClipsArray, then reads the result back from the
// table models and selection labels. The pane under test is made current first, because only the
// current one refreshes when the clips change. The window is not shown by these tests, so
// visibility is asked relative to it. The last test needs none of this and calls the value
// comparison directly.
class PanesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        document = std::make_shared<PlaylistDocument>();
        inspector.setCurrentDocument(document.get());
        // The cast yields null if the inspector returns another kind of controller. The assertion
        // below then fails, and GoogleTest skips the test body, so tests can use both pointers
        // unchecked.
        info = dynamic_cast<InfoClipInspectorViewController *>(inspector.infoClipInspectorViewController());
        metadata =
            dynamic_cast<MetadataClipInspectorViewController *>(inspector.metadataClipInspectorViewController());
        ASSERT_TRUE(info && metadata);
    }

    // Adds the new item to the document but does not select it: the caller still passes it to
    // setClipsArray. It starts out valid, and a test may override that afterwards, as the offline
    // case does.
    std::shared_ptr<PlaylistItem> clip(const QString &name = QStringLiteral("Clip"))
    {
        auto item = std::make_shared<PlaylistItem>();
        item->setDisplayName(name);
        item->setValidationStatus(PlaylistItem::ValidationStatusValid);
        document->addClips({item});
        return item;
    }

    // The texts of a column as the table shows them.
    static QStringList column(QTableView *table, int column)
    {
        QStringList texts;
        // Goes through the view's own model by row number, so after a sort the texts come in the
        // sorted order.
        for (int row = 0; row < table->model()->rowCount(); ++row)
            texts.append(table->model()->index(row, column).data().toString());
        return texts;
    }

    // Declared before the inspector, so it is destroyed after it: the inspector is given only a
    // raw pointer to the document.
    std::shared_ptr<PlaylistDocument> document;
    ClipInspectorWindowController inspector;
    // Borrowed from the inspector in SetUp and valid as long as it lives; not deleted here.
    InfoClipInspectorViewController *info = nullptr;
    MetadataClipInspectorViewController *metadata = nullptr;
};

} // namespace

TEST_F(PanesTest, InfoShowsTheFactsOfOneClip)
{
    inspector.selectPaneWithIdentifier(ClipInspectorWindowController::InfoPane);

    struct Case
    {
        const char *what;
        // Runs after clip() has set the name and the valid status, so it can replace either.
        std::function<void(PlaylistItem &)> set;
        // Pairs of label and value, looked up by label. A label left out has its value unchecked
        // in that case.
        QList<QPair<QString, QString>> expected;
    };
    const Case cases[] = {
        {"a movie with an out point and no in point",
         [](PlaylistItem &item) {
             item.setMediaFileURL(QUrl::fromLocalFile(QStringLiteral("/media/news.mov")));
             item.setVideoCodecDescription(QStringLiteral("H.264"));
             // 30000 / 1001 is 29.97002..., shown with two decimals as 29.97.
             item.setFramesPerSecond(30000.0 / 1001.0);
             item.setMediaFileDurationInSeconds(60);
             item.setHasOutPoint(true);
             // At this rate 30 seconds hold about 899.1 frames. Counting 899 frames at 30 to the
             // second would give 00:00:29:29, while the expected text is 00:00:30:00.
             item.setOutPointInSeconds(30);
             item.setMediaFileDisplaySize(QSizeF(1920, 1080));
             item.setAvailableClosedCaptionTypes({QStringLiteral("CEA-608"), QStringLiteral("CEA-708")});
         },
         {{QStringLiteral("Clip Name:"), QStringLiteral("Clip")},
          {QStringLiteral("Source:"), QStringLiteral("/media/news.mov")},
          {QStringLiteral("Format:"), QStringLiteral("H.264")},
          {QStringLiteral("FPS:"), QStringLiteral("29.97")},
          {QStringLiteral("In Point:"), QStringLiteral("none")},
          {QStringLiteral("Out Point:"), QStringLiteral("00:00:30:00")},
          {QStringLiteral("Size:"), QStringLiteral("1920 x 1080")},
          {QStringLiteral("Closed Caption:"), QStringLiteral("CEA-608, CEA-708")}}},
        {"a still image at 24 fps with an in point",
         [](PlaylistItem &item) {
             item.setIsStillImage(true);
             item.setFramesPerSecond(24);
             // The last field of the time counts frames: half a second at 24 fps is 12, hence
             // 00:00:10:12. The rate is still used for this although the FPS row reads "Still
             // Image".
             item.setMediaFileDurationInSeconds(10.5);
             item.setHasInPoint(true);
             item.setInPointInSeconds(2);
         },
         {{QStringLiteral("FPS:"), QStringLiteral("Still Image")},
          {QStringLiteral("Duration:"), QStringLiteral("00:00:10:12")},
          {QStringLiteral("In Point:"), QStringLiteral("00:00:02:00")},
          {QStringLiteral("Source:"), QStringLiteral("-")},
          {QStringLiteral("Format:"), QStringLiteral("-")},
          {QStringLiteral("Size:"), QStringLiteral("0 x 0")}}},
        {"an offline clip keeps its stored facts",
         [](PlaylistItem &item) {
             item.setValidationStatus(PlaylistItem::ValidationStatusOffline);
             item.setMediaFileURL(QUrl::fromLocalFile(QStringLiteral("/gone/promo.mxf")));
             item.setVideoCodecDescription(QStringLiteral("XDCAM HD422"));
             item.setFramesPerSecond(25);
             item.setMediaFileDurationInSeconds(20);
             item.setMediaFileDisplaySize(QSizeF(1280, 720));
         },
         {{QStringLiteral("Source:"), QStringLiteral("/gone/promo.mxf")},
          {QStringLiteral("Format:"), QStringLiteral("XDCAM HD422")},
          {QStringLiteral("FPS:"), QStringLiteral("25.00")},
          {QStringLiteral("Duration:"), QStringLiteral("00:00:20:00")},
          {QStringLiteral("Size:"), QStringLiteral("1280 x 720")}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh item for each case, so that no fact set by an earlier one lingers where "-" or
        // "none" is expected.
        auto item = clip();
        // The facts go in before the hand-over, so that the refresh it causes finds them.
        c.set(*item);
        inspector.setClipsArray({item});
        // isVisibleTo tells whether the table would show if the window did; isVisible would be
        // false here in any case.
        EXPECT_TRUE(info->tableView()->isVisibleTo(inspector.window()));
        EXPECT_TRUE(info->selectionValidationLabel()->text().isEmpty());
        // The table shows the nine labels in their order, each with its value.
        EXPECT_EQ(column(info->tableView(), 0), InfoClipInspectorViewController::infoLabels());
        const QStringList values = column(info->tableView(), 1);
        // A label missing from the list gives index -1, for which value() returns an empty string.
        // That matches no expected value, so a renamed label fails here instead of reading out of
        // range.
        for (const auto &[label, value] : c.expected)
            EXPECT_EQ(values.value(InfoClipInspectorViewController::infoLabels().indexOf(label)), value) << label.toStdString();
    }

    // Rows are never selectable.
    const QModelIndex first = info->tableView()->model()->index(0, 1);
    EXPECT_FALSE(info->tableView()->model()->flags(first) & Qt::ItemIsSelectable);
    EXPECT_FALSE(info->tableViewShouldSelectRow(0));
}

TEST_F(PanesTest, PanesShowTheSelectionLabelInPlaceOfTheirTable)
{
    for (int pane : {int(ClipInspectorWindowController::InfoPane), int(ClipInspectorWindowController::MetadataPane)}) {
        SCOPED_TRACE(pane);
        QTableView *table = pane == ClipInspectorWindowController::InfoPane ? info->tableView() : metadata->tableView();
        QLabel *label = pane == ClipInspectorWindowController::InfoPane ? info->selectionValidationLabel()
                                                                        : metadata->selectionValidationLabel();
        inspector.selectPaneWithIdentifier(pane);
        // In the second round the inspector still holds the two clips of the first, so this also
        // covers going back from several clips to none.
        inspector.setClipsArray({});
        EXPECT_EQ(label->text(), QStringLiteral("No Selection"));
        EXPECT_FALSE(table->isVisibleTo(inspector.window()));
        // Straight from nothing to several clips.
        auto a = clip(QStringLiteral("A"));
        // Gives the first clip a row of its own, so that the checks after the loop would notice a
        // pane listing it despite the multiple selection.
        a->setMetadata({{QStringLiteral("title"), QStringLiteral("A")}});
        inspector.setClipsArray({a, clip(QStringLiteral("B"))});
        EXPECT_EQ(label->text(), QStringLiteral("Multiple Selection"));
        EXPECT_FALSE(table->isVisibleTo(inspector.window()));
    }
    // The Metadata pane is the current one here, as it came last in the loop, and two clips are
    // still selected.
    EXPECT_EQ(metadata->numberOfRowsInTableView(), 0);
    EXPECT_TRUE(metadata->buildMetadataArray().isEmpty());
}

TEST_F(PanesTest, OnlyTheCurrentPaneRefreshes)
{
    inspector.selectPaneWithIdentifier(ClipInspectorWindowController::InfoPane);
    inspector.setClipsArray({clip(QStringLiteral("A")), clip(QStringLiteral("B"))});
    EXPECT_EQ(info->selectionValidationLabel()->text(), QStringLiteral("Multiple Selection"));
    // An empty text means that no refresh has reached this pane: one without clips would have
    // written "No Selection".
    EXPECT_TRUE(metadata->selectionValidationLabel()->text().isEmpty()) << "not on show, not refreshed";
    // It catches up when it becomes current.
    inspector.selectPaneWithIdentifier(ClipInspectorWindowController::MetadataPane);
    // Selecting the pane is enough; the clips are not set again.
    EXPECT_EQ(metadata->selectionValidationLabel()->text(), QStringLiteral("Multiple Selection"));
}

TEST_F(PanesTest, MetadataRowsCarryALeadingSpaceAndSortByEitherColumn)
{
    inspector.selectPaneWithIdentifier(ClipInspectorWindowController::MetadataPane);
    auto item = clip();
    // A key of the file's own with a leading space sorts before every other.
    item->setMetadata({{QStringLiteral("alpha"), 10},
                       {QStringLiteral(" zeta"), QStringLiteral("9")},
                       {QStringLiteral("Beta"), QVariant()},
                       {QStringLiteral("gamma"), 2.5}});
    inspector.setClipsArray({item});
    QTableView *table = metadata->tableView();
    EXPECT_TRUE(table->isVisibleTo(inspector.window()));

    // Unsorted: the map's own order; a value that cannot describe itself reads "error".
    EXPECT_EQ(column(table, 0), (QStringList{"  zeta", " Beta", " alpha", " gamma"}));
    // Values follow their keys, which the map orders by character code: space, capitals, small
    // letters. The pane puts one more space before each key, so " zeta" appears with two.
    EXPECT_EQ(column(table, 1), (QStringList{"9", "error", "10", "2.5"}));

    table->sortByColumn(0, Qt::DescendingOrder);
    EXPECT_EQ(column(table, 0), (QStringList{" gamma", " alpha", " Beta", "  zeta"}));
    // Values that read as numbers sort as numbers, before a plain text.
    table->sortByColumn(1, Qt::AscendingOrder);
    // As texts the order would be 10, 2.5, 9. The 9 is stored as a text and the other two as
    // numbers, yet all three compare by value.
    EXPECT_EQ(column(table, 1), (QStringList{"2.5", "9", "10", "error"}));
    // The chosen order holds for the next refresh.
    inspector.setClipsArray({item});
    // Had the refresh dropped the sorting, the values would be back in key order: 9, error, 10,
    // 2.5.
    EXPECT_EQ(column(table, 1), (QStringList{"2.5", "9", "10", "error"}));
    table->sortByColumn(1, Qt::DescendingOrder);
    EXPECT_EQ(column(table, 1), (QStringList{"error", "10", "9", "2.5"}));
}

TEST(MetadataObject, ComparesNumbersAndNumericTextsAsNumbersOtherTextsAsTexts)
{
    const struct
    {
        QVariant a;
        QVariant b;
        // The exact result expected, -1, 0 or 1, not just its sign.
        int order;
    } cases[] = {
        {9, 10, -1},
        {2.5, 2, 1},
        {true, 1, 0},
        {QStringLiteral("10"), QStringLiteral("9"), 1}, // numbers kept as texts
        {QStringLiteral("2.5"), QStringLiteral(" 10"), -1},
        {QStringLiteral("-3"), QStringLiteral("1e2"), -1},
        {QStringLiteral("10 fps"), QStringLiteral("9"), -1}, // not wholly a number: by text
        {QStringLiteral("B"), QStringLiteral("a"), -1},  // C order: capitals first
        {QStringLiteral(" z"), QStringLiteral("a"), -1},
        {2, QStringLiteral("10"), -1},
        {QStringLiteral("abc"), QStringLiteral("abc"), 0},
    };
    // For example, "2.5" against " 10" gives -1 because the leading space does not stop the text
    // from being read as a number; by characters the space would put " 10" first. "10 fps" against
    // "9" falls back to characters, where 1 comes before 9.
    for (const auto &c : cases) {
        EXPECT_EQ(MetadataObject::compareValues(c.a, c.b), c.order) << c.a.toString().toStdString();
        // Swapping the operands must flip the sign, since a sort relies on both directions
        // agreeing.
        EXPECT_EQ(MetadataObject::compareValues(c.b, c.a), -c.order) << c.a.toString().toStdString();
    }
}
