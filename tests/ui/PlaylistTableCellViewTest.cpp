// The playlist rows' cell: status colours and gradients, badges and their
// tool tips, attribute icons and the title's width, the frame-rate warning,
// the label mappings, rows repainted when their item changes on another
// thread, the validating rows' look and animation, the in- and out-point
// marks, the table drawing no selection of
// its own, the coloured view, and a screenshot of the three levels.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "AttributeReads.h"
#include "platform/Defaults.h"
#include "platform/Document.h"
#include "playlist/LivePlaylistItem.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "playlist/Scheduler.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlaylistWindowServices.h"
#include "ui/DraggableTableView.h"
#include "ui/FinderLabelUtilities.h"
#include "ui/KVRColorView.h"
#include "ui/PlaylistItemTableRowView.h"
#include "ui/PlaylistTableCellView.h"
#include "ui/PlaylistTableModel.h"
#include "ui/PlaylistWindowController.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QToolTip>

#include <climits>
#include <functional>
#include <sys/xattr.h>
#include <thread>

using namespace vantelo::test;

namespace {

// Rows over a plain list of items.
class ItemList : public PlaylistTableModelDataSource
{
public:
    // Tests change this list directly. The model learns of added or removed rows only when
    // reload() is called.
    QList<std::shared_ptr<PlaylistItem>> items;
    // Decides the row height and nothing else. The cell keeps its own level, so a test that needs
    // matching heights sets both.
    int level = 1;

    int64_t numberOfRowsInTableView() const override { return items.size(); }
    std::shared_ptr<PlaylistItem> tableViewObjectValueForRow(int64_t row) const override
    {
        // A row past the end gives a null item; negative rows are not expected.
        return row < items.size() ? items[row] : nullptr;
    }
    int tableViewHeightOfRow(int64_t) const override { return level == 0 ? 28 : level == 1 ? 44 : 58; }
};

// The duration of 75 seconds is what the time column later shows as 00:01:15. Playback status 0 is
// a clip that is neither playing, paused nor holding its last frame.
std::shared_ptr<PlaylistItem> makeItem(const QString &name, int32_t validation, int32_t playback = 0)
{
    auto item = std::make_shared<PlaylistItem>();
    item->setDisplayName(name);
    item->setValidationStatus(validation);
    item->setPlaybackStatus(playback);
    item->setDurationInSeconds(75);
    item->setRelativeStartTimeInSeconds(3600);
    return item;
}

// Keeps the user defaults a test changes, and puts them back.
class DefaultsScope
{
public:
    // The values are read here, so the scope has to be created before the test writes its first
    // default.
    explicit DefaultsScope(QStringList keys) : m_keys(std::move(keys))
    {
        for (const QString &key : m_keys)
            m_values.insert(key, platform::Defaults::standard().value(key));
    }
    // Runs also when a failed ASSERT leaves the test early, so changed defaults do not reach the
    // next test.
    ~DefaultsScope()
    {
        for (const QString &key : m_keys)
            platform::Defaults::standard().setValue(key, m_values.value(key));
    }

private:
    QStringList m_keys;
    QVariantMap m_values;
};

bool near(double a, double b)
{
    // The tolerance is about half of 1/255 (0.0039), so two neighbouring 8-bit colour steps still
    // count as different.
    return std::abs(a - b) < 0.002;
}

// One row of the rule table: the five inputs, then the expected outline, gradient and opacities.
// key is false for a window that is not active.
struct StyleCase {
    const char *name;
    int32_t playback;
    int32_t validation;
    bool key;
    bool selected;
    bool played;
    std::array<double, 3> outline;
    double outlineAlpha;
    // Stop s, component i is read from position s * 3 + i, so the end colour's blue is at 1 * 3 +
    // 2 = 5.
    std::array<int, 6> gradient; // start RGB then end RGB, 0-255
    double gradientAlpha;
    double cellAlpha;
};

TEST(PlaylistTableCellView, StatusColoursGradientsAndAlphaFollowTheFirstMatchingRule)
{
    const std::array<double, 3> selected = {0.55, 0.55, 0.65}, red = {0.71, 0, 0.01}, green = {0.28, 0.6, 0.09},
                                orange = {0.7, 0.38, 0}, grey = {0.7, 0.7, 0.7};
    const std::array<int, 6> selectedG = {153, 179, 224, 128, 153, 199}, redG = {252, 72, 72, 255, 52, 52},
                             greenG = {80, 210, 48, 80, 200, 48}, orangeG = {255, 161, 10, 255, 141, 10},
                             greyG = {229, 229, 229, 204, 204, 204};
    // Selection comes first, then an offline or invalid clip that is playing or paused, then the
    // playback status, then grey. The opacities multiply: a played row has outline 0.5 and
    // gradient 0.3, and an inactive window halves them to 0.25 and 0.15. Selection switches both
    // reductions off.
    const StyleCase cases[] = {
        {"selected wins over everything", 1, 3, false, true, true, selected, 1.0, selectedG, 1.0, 1.0},
        {"offline playing is red", 1, 3, true, false, false, red, 1.0, redG, 1.0, 1.0},
        {"invalid paused is red", 2, 1, true, false, false, red, 1.0, redG, 1.0, 1.0},
        {"playing", 1, 2, true, false, false, green, 1.0, greenG, 1.0, 1.0},
        {"paused", 2, 2, true, false, false, orange, 1.0, orangeG, 1.0, 1.0},
        {"holding the last frame is neutral", 3, 2, true, false, false, grey, 1.0, greyG, 1.0, 1.0},
        {"not yet validated", 0, 0, true, false, false, grey, 1.0, greyG, 1.0, 1.0},
        {"played, inactive window", 0, 2, false, false, true, grey, 0.25, greyG, 0.15, 0.5},
        {"played, active window", 0, 2, true, false, true, grey, 0.5, greyG, 0.3, 0.5},
        {"inactive window", 1, 2, false, false, false, green, 0.5, greenG, 0.5, 1.0},
        {"selected, played, inactive", 0, 2, false, true, true, selected, 1.0, selectedG, 1.0, 1.0},
    };
    for (const StyleCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Greys come in white components; compared as RGB.
        const Color color =
            PlaylistTableCellView::colorWithPlaybackStatus(c.playback, c.validation, c.key, c.selected, c.played)
                .rgbaColor();
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(near(color.component(i), c.outline[size_t(i)])) << i << " " << color.component(i);
        EXPECT_TRUE(near(color.alphaComponent(), c.outlineAlpha)) << color.alphaComponent();

        const Gradient gradient =
            PlaylistTableCellView::gradientWithPlaybackStatus(c.playback, c.validation, c.key, c.selected, c.played);
        // Both stops are indexed below, so a gradient with fewer must end the test here.
        ASSERT_EQ(gradient.numberOfColorStops(), 2);
        for (int stop = 0; stop < 2; ++stop) {
            const Color stopColor = gradient.stops()[stop].color;
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE(near(stopColor.component(i), c.gradient[size_t(stop * 3 + i)] / 255.0))
                    << stop << " " << i << " " << stopColor.component(i);
            EXPECT_TRUE(near(stopColor.alphaComponent(), c.gradientAlpha)) << stopColor.alphaComponent();
        }

        PlaylistItem item;
        // The opacity of the cell's contents depends on the played flag and the selection; the
        // window's state does not enter, as the two played rows with 0.5 show.
        item.setIsAlreadyPlayed(c.played);
        EXPECT_EQ(PlaylistTableCellView::cellAlphaValue(item, c.selected), c.cellAlpha);
    }
}

// A row painted on its own into an image of the row's size.
QImage paintRow(PlaylistTableCellView &cell, PlaylistTableModel &model, int row, int width, int height,
                QStyle::State state)
{
    // White paper makes opacity visible: a half transparent background comes out lighter. The row
    // starts at (0, 0), so image coordinates are also the row's own.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, width, height);
    // The caller's state stands for the window and the selection: State_Active alone is an
    // unselected row in an active window.
    option.state = state;
    cell.paint(&painter, option, model.index(row, 0));
    return image;
}

TEST(PlaylistTableCellView, PaintingMakesOnlyAlphaCopiesAndDrawsTheStatusBackground)
{
    ItemList list;
    list.items = {makeItem(QStringLiteral("Offline playing"), 3, 1), makeItem(QStringLiteral("Played"), 2)};
    // A played row is drawn with reduced opacity, which is what needs alpha copies of the shared
    // colours.
    list.items[1]->setIsAlreadyPlayed(true);
    PlaylistTableModel model(&list);
    model.reload();
    PlaylistTableCellView cell;
    cell.setLevelOfDetails(1);

    // The shared tables exist once painting starts; from then on only the
    // played row's two alpha copies are made per painting.
    paintRow(cell, model, 0, 400, 44, QStyle::State_Active);
    // Whatever the first painting had to create is not counted.
    PlaylistTableCellView::resetDrawingCounters();
    QImage offline;
    for (int i = 0; i < 10; ++i) {
        offline = paintRow(cell, model, 0, 400, 44, QStyle::State_Active);
        paintRow(cell, model, 1, 400, 44, QStyle::State_Active);
    }
    const PlaylistTableCellView::DrawingCounters counters = PlaylistTableCellView::drawingCounters();
    // Neither row may build a colour or gradient of its own while painting. The 20 copies are 10
    // rounds times 2 for the played row; the offline row adds none.
    EXPECT_EQ(counters.colorsMade, 0);
    EXPECT_EQ(counters.gradientsMade, 0);
    EXPECT_EQ(counters.alphaCopies, 20);

    // Inside the frame: red between the gradient's ends; outside the 2.5
    // point inset, the white the row was painted on.
    const QColor inside = offline.pixelColor(30, 22);
    // The red gradient runs between (252, 72, 72) and (255, 52, 52), so these limits hold at any
    // height of the row.
    EXPECT_GT(inside.red(), 240);
    EXPECT_LT(inside.green(), 80);
    EXPECT_EQ(offline.pixelColor(1, 22), QColor(Qt::white));
    // The gradient runs at -90 degrees: its start colour (more green) at the
    // bottom of the row, its end at the top.
    EXPECT_GT(offline.pixelColor(30, 40).green(), offline.pixelColor(30, 4).green());
}

struct BadgeCase {
    const char *name;
    int32_t validation;
    int32_t playback;
    bool locked;
    int level;
    // A function rather than an image: the picture is fetched when the case runs, and its identity
    // can be compared.
    QImage (*image)(); // null: no badge
    const char *toolTip;
};

TEST(PlaylistTableCellView, BadgesAndTheirToolTips)
{
    using C = PlaylistTableCellView;
    // Offline and invalid clips come first, then the playback status, then the lock: the playing
    // case is locked and still shows the playing badge. A clip not yet validated has no badge,
    // even playing and locked. Level 0 takes the small images, levels 1 and 2 the big ones.
    const BadgeCase cases[] = {
        {"invalid, large", 1, 0, false, 2, &C::offlineImage, "Media is in an unsupported format"},
        {"invalid, compact", 1, 1, false, 0, &C::smallOfflineImage, "Media is in an unsupported format"},
        {"offline wins over playing", 3, 1, false, 1, &C::offlineImage, "Media file cannot be found (offline)"},
        {"holding the last frame", 2, 3, false, 1, &C::holdLastFrameImage, ""},
        {"holding the last frame, compact", 2, 3, false, 0, &C::smallHoldLastFrameImage, ""},
        {"paused", 2, 2, false, 2, &C::pausedImage, ""},
        {"paused, compact", 2, 2, false, 0, &C::smallPausedImage, ""},
        {"playing", 2, 1, true, 1, &C::playingImage, ""},
        {"playing, compact", 2, 1, false, 0, &C::smallPlayingImage, ""},
        {"locked", 2, 0, true, 1, &C::bigLockedStatusImage, ""},
        {"locked, compact", 2, 0, true, 0, &C::smallLockedStatusImage, ""},
        {"valid, idle", 2, 0, false, 1, nullptr, ""},
        {"not yet validated", 0, 1, true, 1, nullptr, ""},
    };
    for (const BadgeCase &c : cases) {
        SCOPED_TRACE(c.name);
        PlaylistItem item;
        item.setValidationStatus(c.validation);
        item.setPlaybackStatus(c.playback);
        item.setIsLocked(c.locked);
        const QImage badge = C::badgeImage(item, c.level);
        if (c.image) {
            ASSERT_FALSE(badge.isNull());
            // Copies of a QImage keep its cache key until one of them is modified. Equal keys
            // therefore mean that the shared image itself was returned, not one that merely looks
            // the same.
            EXPECT_EQ(badge.cacheKey(), c.image().cacheKey());
        } else {
            EXPECT_TRUE(badge.isNull());
        }
        EXPECT_EQ(C::bagdeImageToolTip(item), QString::fromUtf8(c.toolTip));
    }

    // Every badge image is our own and distinct, the big ones bigger.
    EXPECT_GT(C::playingImage().width(), C::smallPlayingImage().width());
    EXPECT_NE(C::offlineImage().cacheKey(), C::bigLockedStatusImage().cacheKey());

    // The codes 12 to 15 have a text. 11 and 16 are their neighbours on either side and must give
    // none, like 0.
    const std::pair<int32_t, const char *> live[] = {{12, "Live source is not available"},
                                                     {13, "Live source disabled"},
                                                     {14, "Live capture not started"},
                                                     {15, "Live input format is not valid"},
                                                     {11, ""},
                                                     {16, ""},
                                                     {0, ""}};
    for (const auto &[reason, text] : live) {
        SCOPED_TRACE(reason);
        LivePlaylistItem item;
        item.setValidationStatus(3);
        item.setValidationErrorReason(reason);
        EXPECT_EQ(C::bagdeImageToolTip(item), QString::fromUtf8(text));
        // An empty and a null string compare equal, so the comparison above cannot tell them
        // apart; this line asks for the empty one.
        EXPECT_FALSE(C::bagdeImageToolTip(item).isNull());
    }
}

TEST(PlaylistTableCellView, TheBadgeToolTipShowsOverTheBadgeOnly)
{
    ItemList list;
    list.items = {makeItem(QStringLiteral("Missing"), 3), makeItem(QStringLiteral("Idle"), 2)};
    PlaylistTableModel model(&list);
    model.reload();
    PlaylistTableCellView cell;
    QStyleOptionViewItem option;
    option.rect = QRect(0, 88, 400, 44); // the third row's place
    for (int level : {0, 1, 2}) {
        SCOPED_TRACE(level);
        cell.setLevelOfDetails(level);
        // The layout counts from the row's top left corner, so the row's offset of 88 is added
        // wherever a point is handed to the cell. With the row at 0 a forgotten offset would go
        // unnoticed.
        const PlaylistTableCellView::Layout layout = PlaylistTableCellView::layoutForLevel(level, 400);
        const QPointF badgeCentre = QPointF(0, 88) + layout.badge + QPointF(22, 22);
        // The row covers 88 to 132. Clamping to 90..130 keeps the point inside it at the levels
        // where 22 points into the badge would come too close to the edge or pass it.
        const QPointF insideRow(badgeCentre.x(), std::clamp(badgeCentre.y(), 90.0, 130.0));
        EXPECT_EQ(cell.toolTipAt(insideRow, option, model.index(0, 0)),
                  QStringLiteral("Media file cannot be found (offline)"));
        // The same row, but well to the right of the badge.
        EXPECT_TRUE(cell.toolTipAt(QPointF(300, 100), option, model.index(0, 0)).isEmpty());
        // The same point over a valid, idle clip: without a badge there is nothing to explain.
        EXPECT_TRUE(cell.toolTipAt(insideRow, option, model.index(1, 0)).isEmpty());
    }

    // A shown frame-rate warning tells why over its image.
    list.items[1]->setValidationErrorReason(PlaylistItem::ValidationReasonIncorrectFrameRate);
    cell.setLevelOfDetails(1);
    // Eight points into the warning image, at the place the level 1 layout gives it.
    const QPointF warning = QPointF(0, 88) + PlaylistTableCellView::layoutForLevel(1, 400).warning + QPointF(8, 8);
    EXPECT_EQ(cell.toolTipAt(warning, option, model.index(1, 0)), PlaylistTableCellView::warningMessage());
    // The first clip's reason is not the frame rate, so the spot says nothing there.
    EXPECT_TRUE(cell.toolTipAt(warning, option, model.index(0, 0)).isEmpty());
}

TEST(PlaylistTableCellView, EveryAttributeIconAndPointMarkTellsWhatItShows)
{
    DefaultsScope scope({QStringLiteral("enableTorvexaPlayoutEngine"), QStringLiteral("defaultResizeMode")});
    // The logo icon appears only with this switch on. A default resize mode of 0 differs from the
    // clip's Letterbox, which is what brings up the resize icon.
    platform::Defaults::standard().setValue(QStringLiteral("enableTorvexaPlayoutEngine"), true);
    platform::Defaults::standard().setValue(QStringLiteral("defaultResizeMode"), 0);
    ItemList list;
    const auto item = makeItem(QStringLiteral("Dressed"), 2);
    item->setPlaybackMode(PlaylistItem::PlaybackModeLoop);
    item->setLogoIsEnabled(true);
    item->setLogoFilename(QStringLiteral("Station.png"));
    item->setResizeMode(PlaylistItem::ResizeModeLetterbox);
    item->setActions({QVariantMap{{PlaylistItem::kActionNameKey, QStringLiteral("a")}},
                      QVariantMap{{PlaylistItem::kActionNameKey, QStringLiteral("b")}}});
    // Half the amplitude is 20 * log10(0.5) = -6.02 dB, shown with one decimal as -6.0.
    item->setAudioVolume(0.5);
    item->setReverseFieldOrder(true);
    // At 29.97 frames a second 2 seconds are 59.94 frames; the nearest is frame 60, written
    // 00:00:02;00. Likewise 8 seconds are 239.76 frames, so 240 and 00:00:08;00. The semicolon
    // marks drop-frame time code.
    item->setFramesPerSecond(30000.0 / 1001);
    item->setDropFrame(true);
    item->setMediaFileDurationInSeconds(60);
    item->setInPointInSeconds(2);
    item->setHasInPoint(true);
    item->setOutPointInSeconds(8);
    item->setHasOutPoint(true);
    list.items = {item};
    PlaylistTableModel model(&list);
    model.reload();
    PlaylistTableCellView cell;
    // Keyed by image name, so the order of the icons does not matter in this test.
    const QHash<QString, QString> expected = {
        {QStringLiteral("Loop"), QStringLiteral("Playback mode: Loop")},
        {QStringLiteral("Logo"), QStringLiteral("Logo: Station.png")},
        {QStringLiteral("resize"), QStringLiteral("Resize mode: Letterbox")},
        {QStringLiteral("Action"), QStringLiteral("2 time-based actions")},
        {QStringLiteral("AudioVolumeGain"),
         QStringLiteral("Audio volume: %1 dB").arg(QLocale().toString(-6.0, 'f', 1))},
        {QStringLiteral("ReverseFieldBadge"), QStringLiteral("Reversed field order")},
    };
    QStyleOptionViewItem option;
    option.rect = QRect(0, 44, 400, 44);
    for (int level : {0, 1, 2}) {
        SCOPED_TRACE(level);
        cell.setLevelOfDetails(level);
        // The width of 400 must equal that of option.rect, because the icons are placed from the
        // right edge; with two widths the points would miss them.
        const auto icons = PlaylistTableCellView::attributeIcons(*item, level, 400, cell.cellDefaults());
        // An icon too many or too few would go unnoticed in the loop, which looks only at those
        // returned.
        ASSERT_EQ(icons.size(), expected.size());
        for (const PlaylistTableCellView::AttributeIcon &icon : icons) {
            const QPointF centre = option.rect.topLeft() + icon.origin + QPointF(6.5, 6.5);
            EXPECT_EQ(cell.toolTipAt(centre, option, model.index(0, 0)), expected.value(icon.imageName))
                << icon.imageName.toStdString();
        }
        // The marks, at the clip's own rate: the points as the inspector
        // shows them.
        const PlaylistTableCellView::Layout layout = PlaylistTableCellView::layoutForLevel(level, 400);
        // Half of the 9 point mark, so the point is its centre.
        EXPECT_EQ(cell.toolTipAt(option.rect.topLeft() + layout.inPoint + QPointF(4.5, 4.5), option, model.index(0, 0)),
                  QStringLiteral("In point: 00:00:02;00"));
        EXPECT_EQ(cell.toolTipAt(option.rect.topLeft() + layout.outPoint + QPointF(4.5, 4.5), option, model.index(0, 0)),
                  QStringLiteral("Out point: 00:00:08;00"));
    }

    // The other settings the icons stand for, named as the Attributes pane
    // names them.
    const struct {
        // The changes pile up on the one clip. That does no harm, since a case asks for the tool
        // tip of the icon it has just affected.
        std::function<void(PlaylistItem &)> set;
        const char *icon;
        const char *toolTip;
    } others[] = {
        {[](PlaylistItem &i) { i.setPlaybackMode(PlaylistItem::PlaybackModeStop); }, "StopAtEnd", "Playback mode: Stop At End"},
        {[](PlaylistItem &i) { i.setPlaybackMode(PlaylistItem::PlaybackModeHoldLastFrame); }, "HoldLastFrame",
         "Playback mode: Hold Last Frame"},
        {[](PlaylistItem &i) { i.setPlaybackMode(PlaylistItem::PlaybackModeChain); }, "Chain", "Playback mode: Play Next Clip"},
        {[](PlaylistItem &i) { i.setLogoFilename(QString()); }, "Logo", "Logo: Default"},
        {[](PlaylistItem &i) { i.setResizeMode(PlaylistItem::ResizeModePanAndScan); }, "resize", "Resize mode: Pan & Scan"},
        {[](PlaylistItem &i) { i.setResizeMode(PlaylistItem::ResizeModeFill); }, "resize", "Resize mode: Fill"},
        {[](PlaylistItem &i) { i.setActions({QVariantMap{}}); }, "Action", "1 time-based action"},
    };
    for (const auto &other : others) {
        SCOPED_TRACE(other.toolTip);
        other.set(*item);
        // The image name alone does not settle the text: Letterbox, Pan & Scan and Fill share the
        // resize icon. An empty action map still counts as one action, and one action takes the
        // singular.
        EXPECT_EQ(PlaylistTableCellView::attributeToolTip(*item, QLatin1String(other.icon)),
                  QString::fromUtf8(other.toolTip));
    }
}

// The names are expected in drawing order, the first being the icon nearest the right edge.
struct IconCase {
    const char *name;
    std::function<void(PlaylistItem &)> setUp;
    int level;
    QStringList names;
};

TEST(PlaylistTableCellView, AttributeIconsTheirOrderPositionsAndTheTitleWidth)
{
    // The defaults are handed in, so the outcome does not depend on the settings stored for the
    // user.
    PlaylistTableCellView::CellDefaults defaults;
    defaults.defaultResizeMode = PlaylistItem::ResizeModeLetterbox;
    defaults.logoEngineEnabled = true;
    // The settings are made in the reverse of the expected order, so the order of the icons cannot
    // come from the order of the calls.
    const auto everything = [](PlaylistItem &item) {
        item.setReverseFieldOrder(true);
        // 0.07 above full volume shows the gain icon. The cases below probe the other side: 0.94,
        // which is 0.06 away, shows none, and 0.93 shows it.
        item.setAudioVolume(1.07);
        item.setActions({QVariantMap{{PlaylistItem::kActionNameKey, QStringLiteral("go")}}});
        item.setResizeMode(PlaylistItem::ResizeModeFill);
        item.setLogoIsEnabled(true);
        item.setPlaybackMode(PlaylistItem::PlaybackModeLoop);
    };
    const QStringList all = {QStringLiteral("Loop"), QStringLiteral("Logo"), QStringLiteral("resize"),
                             QStringLiteral("Action"), QStringLiteral("AudioVolumeGain"),
                             QStringLiteral("ReverseFieldBadge")};
    // Cases that are not about the resize mode set it to Letterbox, the default given above, so
    // that no resize icon joins the expected names.
    const IconCase cases[] = {
        {"none", [](PlaylistItem &i) { i.setResizeMode(PlaylistItem::ResizeModeLetterbox); }, 1, {}},
        {"every icon, compact", everything, 0, all},
        {"every icon, normal", everything, 1, all},
        {"every icon, large", everything, 2, all},
        {"gain at 0.94 is none",
         [](PlaylistItem &i) {
             i.setResizeMode(PlaylistItem::ResizeModeLetterbox);
             i.setAudioVolume(0.94);
         },
         1,
         {}},
        {"gain at 0.93",
         [](PlaylistItem &i) {
             i.setResizeMode(PlaylistItem::ResizeModeLetterbox);
             i.setAudioVolume(0.93);
         },
         2,
         {QStringLiteral("AudioVolumeGain")}},
        {"stop at end and resize",
         [](PlaylistItem &i) {
             i.setPlaybackMode(PlaylistItem::PlaybackModeStop);
             i.setResizeMode(PlaylistItem::ResizeModePanAndScan);
         },
         0,
         {QStringLiteral("StopAtEnd"), QStringLiteral("resize")}},
        {"hold and chain modes",
         [](PlaylistItem &i) {
             i.setPlaybackMode(PlaylistItem::PlaybackModeHoldLastFrame);
             i.setResizeMode(PlaylistItem::ResizeModeLetterbox);
         },
         1,
         {QStringLiteral("HoldLastFrame")}},
        {"chain",
         [](PlaylistItem &i) {
             i.setPlaybackMode(PlaylistItem::PlaybackModeChain);
             i.setResizeMode(PlaylistItem::ResizeModeLetterbox);
         },
         1,
         {QStringLiteral("Chain")}},
    };
    const double width = 500;
    // The first icon's place by level: 106 points from the right edge at level 0, 21 at levels 1
    // and 2. For the width of 500 that is x 394 and 479.
    const std::array<QPointF, 3> start = {QPointF(width - 106, 9), QPointF(width - 21, 7), QPointF(width - 21, 23)};
    for (const IconCase &c : cases) {
        SCOPED_TRACE(c.name);
        PlaylistItem item;
        c.setUp(item);
        const auto icons = PlaylistTableCellView::attributeIcons(item, c.level, width, defaults);
        QStringList names;
        for (qsizetype n = 0; n < icons.size(); ++n) {
            names << icons[n].imageName;
            // Later icons go to the left in steps of 16: at level 1 the third one is at 479 - 32 =
            // 447.
            EXPECT_EQ(icons[n].origin, start[size_t(c.level)] - QPointF(16.0 * double(n), 0)) << n;
        }
        // Comparing whole lists also catches an extra icon and a wrong order.
        EXPECT_EQ(names, c.names);
    }

    // The title ends 95 points before the right edge, and at level 0 also
    // leaves room for the icons drawn.
    EXPECT_EQ(PlaylistTableCellView::titleWidth(0, width, 3), width - 95 - 105 - 48);
    // Three icons and none give the same 500 - 95 - 135 = 270 here. At level 0 three icons cost 3
    // * 16 = 48 more, leaving 252.
    EXPECT_EQ(PlaylistTableCellView::titleWidth(1, width, 3), width - 95 - 135);
    EXPECT_EQ(PlaylistTableCellView::titleWidth(2, width, 0), width - 95 - 135);

    // 1.07 shows the gain icon; the logo only with the logo engine on.
    PlaylistItem logo;
    // A resize mode equal to the default shows no icon, so the gain icon can be the only one left.
    logo.setResizeMode(defaults.defaultResizeMode);
    logo.setLogoIsEnabled(true);
    logo.setAudioVolume(1.07);
    // The clip's logo stays enabled; the engine switch alone must hide its icon.
    defaults.logoEngineEnabled = false;
    const auto icons = PlaylistTableCellView::attributeIcons(logo, 1, width, defaults);
    ASSERT_EQ(icons.size(), 1);
    EXPECT_EQ(icons[0].imageName, QStringLiteral("AudioVolumeGain"));
}

TEST(PlaylistTableCellView, TheCellFollowsTheDefaultsItsIconsDependOn)
{
    DefaultsScope scope({QStringLiteral("defaultResizeMode"), QStringLiteral("enableTorvexaPlayoutEngine")});
    // The values are written before the cell exists, so it starts from them and not from what is
    // stored for the user.
    platform::Defaults::standard().setValue(QStringLiteral("defaultResizeMode"), 0);
    platform::Defaults::standard().setValue(QStringLiteral("enableTorvexaPlayoutEngine"), false);
    PlaylistTableCellView cell;
    PlaylistItem item;
    item.setResizeMode(PlaylistItem::ResizeModeLetterbox);
    item.setLogoIsEnabled(true);
    // Asks the cell for its defaults at each call, so the same helper shows the icons before and
    // after the change.
    const auto names = [&] {
        QStringList list;
        for (const auto &icon : PlaylistTableCellView::attributeIcons(item, 1, 400, cell.cellDefaults()))
            list << icon.imageName;
        return list;
    };
    EXPECT_EQ(names(), QStringList{QStringLiteral("resize")});

    // Changed from another thread, heard on the main thread.
    std::thread([] {
        // The join means both values are written before the waiting starts. Letterbox is now the
        // default itself, so its icon must go while the logo's appears.
        platform::Defaults::standard().setValue(QStringLiteral("defaultResizeMode"), 1);
        platform::Defaults::standard().setValue(QStringLiteral("enableTorvexaPlayoutEngine"), true);
    }).join();
    // The cell's copy changes only when the main thread handles its events, so the test runs the
    // loop until it does. The two values are awaited one by one, since they may arrive apart.
    ASSERT_TRUE(spinUntil([&] { return cell.cellDefaults().defaultResizeMode == 1; }));
    ASSERT_TRUE(spinUntil([&] { return cell.cellDefaults().logoEngineEnabled; }));
    EXPECT_EQ(names(), QStringList{QStringLiteral("Logo")});
}

TEST(PlaylistTableCellView, TheFrameRateWarningAndTheShownPartsByLevel)
{
    PlaylistItem item;
    item.setValidationErrorReason(PlaylistItem::ValidationReasonIncorrectFrameRate);
    const struct {
        // While a clip plays or holds its last frame the compact level hides the warning; an idle
        // clip shows it there too. Levels 1 and 2 show it at any status tried.
        int playback;
        int level;
        bool shown;
    } cases[] = {{1, 0, false}, {1, 1, true}, {1, 2, true}, {0, 0, true}, {3, 0, false}, {2, 1, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("playback %1 level %2").arg(c.playback).arg(c.level).toStdString());
        item.setPlaybackStatus(c.playback);
        EXPECT_EQ(PlaylistTableCellView::shouldShowWarning(item, c.level), c.shown);
    }
    item.setValidationErrorReason(PlaylistItem::ValidationReasonFileNotFound);
    item.setPlaybackStatus(0);
    // An idle clip at the large level is where the warning is least likely to be hidden, so the
    // other reason alone must suppress it.
    EXPECT_FALSE(PlaylistTableCellView::shouldShowWarning(item, 2));
    EXPECT_EQ(PlaylistTableCellView::warningMessage(),
              QStringLiteral("The clip uses a different fps than the selected video output."));

    // Closed captions: "-" stands for none.
    item.setAvailableClosedCaptionTypes({QStringLiteral("-"), QStringLiteral("CEA-608")});
    // A "-" in the list wins even though a real caption type stands beside it.
    EXPECT_FALSE(PlaylistTableCellView::showClosedCaption(item, 2));
    item.setAvailableClosedCaptionTypes({QStringLiteral("CEA-608")});
    EXPECT_TRUE(PlaylistTableCellView::showClosedCaption(item, 1));
    // The same captions, but the compact level shows no caption sign.
    EXPECT_FALSE(PlaylistTableCellView::showClosedCaption(item, 0));
}

TEST(PlaylistTableCellView, TextColoursBySelectionStatusAndWindow)
{
    PlaylistItem idle;
    PlaylistItem playing;
    playing.setPlaybackStatus(1);
    // The label's saturation of 0.5 and value of 0.9 both differ from the 0.6 expected below, so a
    // label colour passed through unadjusted would fail.
    const QColor label = QColor::fromHsvF(0.5f, 0.5f, 0.9f);
    using C = PlaylistTableCellView;

    // The flags after the item are the selection, the active window and colouring names by label.
    // Selection gives white whatever the label. A playing clip, the colouring switched off and a
    // clip without a label all give black.
    EXPECT_EQ(C::textFieldColors(idle, true, true, true, label).main, QColor(Qt::white));
    EXPECT_EQ(C::textFieldColors(playing, false, true, true, label).main, QColor(Qt::black));
    EXPECT_EQ(C::textFieldColors(idle, false, true, false, label).main, QColor(Qt::black));
    EXPECT_EQ(C::textFieldColors(idle, false, true, true, std::nullopt).main, QColor(Qt::black));
    const QColor labelled = C::textFieldColors(idle, false, true, true, label).main;
    // The label's hue is kept while saturation and value both come out as 0.6.
    EXPECT_NEAR(labelled.hsvHueF(), 0.5, 0.01);
    EXPECT_NEAR(labelled.hsvSaturationF(), 0.6, 0.01);
    EXPECT_NEAR(labelled.valueF(), 0.6, 0.01);

    const C::TextColors active = C::textFieldColors(idle, false, true, false, std::nullopt);
    // An active window dims only the secondary text, to 0.8; an inactive one brings both texts to
    // 0.6.
    EXPECT_NEAR(active.secondary.alphaF(), 0.8, 0.01);
    const C::TextColors inactive = C::textFieldColors(idle, false, false, false, std::nullopt);
    EXPECT_NEAR(inactive.main.alphaF(), 0.6, 0.01);
    EXPECT_NEAR(inactive.secondary.alphaF(), 0.6, 0.01);
}

TEST(PlaylistTableCellView, LabelMappingsAndAFileWithoutTags)
{
    // The position in this list is the label index. 0 means no label and 8 lies one past the last
    // colour, so both names are empty.
    const char *names[] = {"", "Gray", "Green", "Purple", "Blue", "Yellow", "Red", "Orange", ""};
    for (int index = 0; index <= 8; ++index) {
        SCOPED_TRACE(index);
        const QString name = FinderLabelUtilities::imageNameForLabelIndex(index);
        EXPECT_EQ(name, QString::fromUtf8(names[index]));
        if (!name.isEmpty()) {
            // The name also selects the label's picture, so a name without an image would leave a
            // labelled clip without its mark.
            EXPECT_FALSE(PlaylistTableCellView::imageNamed(name).isNull());
        }
    }
    EXPECT_TRUE(FinderLabelUtilities::imageNameForLabelIndex(-1).isEmpty());

    const QString path = makeTempFolder(QStringLiteral("cell-label")) + QStringLiteral("/clip.mov");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A file that has just been created carries no tags and gives index 0, the same answer as an
    // empty path.
    EXPECT_EQ(FinderLabelUtilities::finderLabelIndexWithPath(path), 0);
    EXPECT_EQ(FinderLabelUtilities::finderLabelIndexWithPath(QString()), 0);
    EXPECT_TRUE(FinderLabelUtilities::finderLabelWithURL(QUrl::fromLocalFile(path)).isEmpty());
    EXPECT_TRUE(FinderLabelUtilities::finderLabelWithURL(QUrl()).isEmpty());
    EXPECT_TRUE(FinderLabelUtilities::finderLabelImageRepresentationWithURL(QUrl::fromLocalFile(path)).isNull());
    EXPECT_TRUE(FinderLabelUtilities::finderLabelImageRepresentationWithURL(QUrl()).isNull());
}

TEST(PlaylistTableCellView, AnItemChangedOnAWorkerThreadRepaintsItsRowOnceOnTheMainThread)
{
    ItemList list;
    // The clip to be changed has a neighbour on both sides, so a repaint of too many rows would
    // show in the recorded range.
    list.items = {makeItem(QStringLiteral("A"), 2), makeItem(QStringLiteral("B"), 2), makeItem(QStringLiteral("C"), 2)};
    PlaylistTableModel model(&list);
    model.reload();
    QList<std::pair<int, int>> changes;
    QList<bool> onMainThread;
    // Connected without a receiver object, the lambda runs on whichever thread emits the signal.
    // That makes the recorded thread the one the model itself used.
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex &from, const QModelIndex &to) {
        changes.append({from.row(), to.row()});
        onMainThread.append(QThread::currentThread() == qApp->thread());
    });

    const auto b = list.items[1];
    // The thread holds its own reference to the clip. Joining it first means the lists are not
    // read while a worker might still be writing to them.
    std::thread([b] { b->setPlaybackStatus(1); }).join();
    EXPECT_TRUE(changes.isEmpty()); // not delivered on the worker's thread
    ASSERT_TRUE(spinUntil([&] { return !changes.isEmpty(); }));
    ASSERT_TRUE(drainPostedEvents()); // a second delivery would be due by now
    // One entry from row 1 to row 1: a single delivery that covers the changed clip and no
    // neighbour.
    EXPECT_EQ(changes, (QList<std::pair<int, int>>{{1, 1}}));
    EXPECT_EQ(onMainThread, QList<bool>{true});

    // Every value the row paints repaints it (the start time moves when an
    // earlier clip's validation answers); a value it does not paint does not.
    struct KeyCase {
        const char *name;
        std::function<void(PlaylistItem &)> change;
        bool repaints;
    };
    // All changes are made to the same clip, one after the other. The last two entries are the
    // counter-check: without them a model that repaints on anything would pass.
    const QList<KeyCase> cases = {
        {"already played", [](PlaylistItem &i) { i.setIsAlreadyPlayed(true); }, true},
        {"validation status", [](PlaylistItem &i) { i.setValidationStatus(3); }, true},
        {"validation reason", [](PlaylistItem &i) { i.setValidationErrorReason(11); }, true},
        {"locked", [](PlaylistItem &i) { i.setIsLocked(true); }, true},
        {"actions", [](PlaylistItem &i) { i.setActions({QVariantMap{{PlaylistItem::kActionNameKey, QStringLiteral("go")}}}); }, true},
        {"volume", [](PlaylistItem &i) { i.setAudioVolume(0.5); }, true},
        {"field order", [](PlaylistItem &i) { i.setReverseFieldOrder(true); }, true},
        {"in point", [](PlaylistItem &i) { i.setHasInPoint(true); }, true},
        {"out point", [](PlaylistItem &i) { i.setHasOutPoint(true); }, true},
        {"name", [](PlaylistItem &i) { i.setDisplayName(QStringLiteral("renamed")); }, true},
        {"codec", [](PlaylistItem &i) { i.setVideoCodecDescription(QStringLiteral("H.264")); }, true},
        {"display size", [](PlaylistItem &i) { i.setMediaFileDisplaySize(QSizeF(1920, 1080)); }, true},
        {"captions", [](PlaylistItem &i) { i.setAvailableClosedCaptionTypes({QStringLiteral("CEA-608")}); }, true},
        {"relative start", [](PlaylistItem &i) { i.setRelativeStartTimeInSeconds(20); }, true},
        {"absolute start", [](PlaylistItem &i) { i.setHasAbsoluteStartTime(true); }, true},
        {"duration", [](PlaylistItem &i) { i.setDurationInSeconds(6); }, true},
        {"label", [](PlaylistItem &i) { i.setFinderLabelWithTags({QStringLiteral("Red")}); }, true},
        {"MIDI note", [](PlaylistItem &i) { i.setInputMIDINote(12); }, false},
        {"time to next stop", [](PlaylistItem &i) { i.setTimeUntilNextStopOrEndOfPlaylist(8); }, false},
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.name);
        changes.clear();
        c.change(*b);
        // Also on the main thread the repaint arrives by a posted event, so the list is compared
        // after the queue has been emptied.
        ASSERT_TRUE(drainPostedEvents());
        EXPECT_EQ(changes, (c.repaints ? QList<std::pair<int, int>>{{1, 1}} : QList<std::pair<int, int>>{}));
    }

    // What a validation's answer sets reaches the row as one repaint.
    changes.clear();
    // These five changes are made without returning to the event loop, so they have to be gathered
    // into one repaint rather than five.
    b->setMediaFileDurationInSeconds(30);
    b->setDurationInSeconds(30);
    b->setVideoCodecDescription(QStringLiteral("ProRes"));
    b->setMediaFileDisplaySize(QSizeF(1280, 720));
    b->setValidationStatus(2);
    ASSERT_TRUE(drainPostedEvents());
    EXPECT_EQ(changes, (QList<std::pair<int, int>>{{1, 1}}));

    // The thumbnail a validation stores shows at once (no reload of the list).
    changes.clear();
    // The bytes are not a real picture, which does not matter: no row is painted here, only the
    // signal counts.
    b->setThumbnailData(QByteArrayLiteral("jpeg"));
    ASSERT_TRUE(spinUntil([&] { return !changes.isEmpty(); }));
    EXPECT_EQ(changes.first(), std::make_pair(1, 1));

    // A removed row's item is no longer observed.
    list.items.removeAt(1);
    // The model drops its observers on reload(), not when the list changes. The test still holds
    // the clip, so a forgotten observer could fire in the lines below.
    model.reload();
    changes.clear();
    std::thread([b] { b->setPlaybackStatus(2); }).join();
    ASSERT_TRUE(drainPostedEvents());
    EXPECT_TRUE(changes.isEmpty());
    // The silence above could have another cause, so the observer list itself is checked as well.
    EXPECT_FALSE(b->hasObservers(QStringLiteral("playbackStatus")));
    model.clear();
    // clear() must let go of rows too that are still in the data source.
    EXPECT_FALSE(list.items[0]->hasObservers(QStringLiteral("playbackStatus")));
}

TEST(PlaylistTableCellView, ADefaultChangeRepaintsEveryRow)
{
    // Each default a row's look depends on; the logo engine's switch decides
    // the logo icon.
    const QStringList keys = {QStringLiteral("fileNameColorDisplay"), QStringLiteral("enableTorvexaPlayoutEngine"),
                              QStringLiteral("defaultResizeMode"), QStringLiteral("playbackMode")};
    DefaultsScope scope(keys);
    ItemList list;
    list.items = {makeItem(QStringLiteral("A"), 2), makeItem(QStringLiteral("B"), 2)};
    PlaylistTableModel model(&list);
    model.reload();
    for (const QString &key : keys) {
        SCOPED_TRACE(key.toStdString());
        // A new spy for each key starts its count at zero.
        QSignalSpy spy(&model, &QAbstractItemModel::dataChanged);
        std::thread([key] {
            platform::Defaults &defaults = platform::Defaults::standard();
            // Turns 0 into 1 and anything else into 0, so the value really changes whatever the
            // user has stored.
            defaults.setValue(key, defaults.integerForKey(key) == 0 ? 1 : 0);
        }).join();
        ASSERT_TRUE(spinUntil([&] { return spy.count() > 0; }));
        EXPECT_EQ(spy.count(), 1);
        // The first argument of dataChanged is the top left index and the second the bottom right,
        // so one signal covers rows 0 to 1.
        EXPECT_EQ(spy.at(0).at(0).value<QModelIndex>().row(), 0);
        EXPECT_EQ(spy.at(0).at(1).value<QModelIndex>().row(), 1);
    }
}

// What a painting draws: texts and images with their place in the row.
struct Recording {
    struct Text {
        // The left end of the text's baseline in device coordinates, with the painter's transform
        // applied, so it can be compared with the layout of a row drawn at (0, 0).
        QPointF baseline;
        QString text;
    };
    struct Image {
        QRectF rect;
        // Says which image was drawn without comparing pixels, as copies of a shared image keep
        // its key.
        qint64 cacheKey;
    };
    QList<Text> texts;
    QList<Image> images;

    // The pointer leads into this recording's own list and is good as long as the recording lives
    // unchanged. Only the first text found is returned, so callers who need a whole line use
    // textIn().
    const Text *textAt(const QRectF &rect) const
    {
        for (const Text &text : texts) {
            if (rect.contains(text.baseline))
                return &text;
        }
        return nullptr;
    }
    // Every text drawn with its baseline's start in the rectangle, joined:
    // one line may come as several items (a glyph from a fall-back font).
    QString textIn(const QRectF &rect) const
    {
        // The pieces are joined in the order in which they were drawn.
        QString joined;
        for (const Text &text : texts) {
            if (rect.contains(text.baseline))
                joined += text.text;
        }
        return joined;
    }
    // Null means that the image was not drawn, which the tests use as an answer and not as an
    // error.
    const Image *imageWithKey(qint64 key) const
    {
        for (const Image &image : images) {
            if (image.cacheKey == key)
                return &image;
        }
        return nullptr;
    }
};

class RecordingPaintEngine : public QPaintEngine
{
public:
    Recording recording;

    // Claiming all features keeps QPainter from emulating any itself, so it hands over coordinates
    // untransformed and leaves the transform to this engine.
    RecordingPaintEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    // QPainter stays inactive if this returns false, and nothing would be recorded.
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &state) override
    {
        // The state object is valid for the changed parts only, so the transform is copied when
        // its flag is set and kept for the draw calls that follow.
        if (state.state() & QPaintEngine::DirtyTransform)
            m_transform = state.transform();
    }
    // Pixmaps are dropped, so an image shows up in a recording only if it is drawn as a QImage.
    // Paths and polygons are dropped as well; backgrounds are checked on real pixels by
    // paintRow().
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawImage(const QRectF &rect, const QImage &image, const QRectF &, Qt::ImageConversionFlags) override
    {
        // mapRect() returns the bounding rectangle, which is exact as long as the painter moves or
        // scales without rotating.
        recording.images.append({m_transform.mapRect(rect), image.cacheKey()});
    }
    void drawTextItem(const QPointF &point, const QTextItem &item) override
    {
        recording.texts.append({m_transform.map(point), item.text()});
    }
    void drawPath(const QPainterPath &) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint *, int, PolygonDrawMode) override {}
    Type type() const override { return QPaintEngine::User; }

private:
    QTransform m_transform;
};

class RecordingPaintDevice : public QPaintDevice
{
public:
    RecordingPaintDevice(int width, int height) : m_width(width), m_height(height) {}
    ~RecordingPaintDevice() override = default;
    QPaintEngine *paintEngine() const override { return &engine; }
    // paintEngine() is const but has to hand out a pointer that can be written through, hence
    // mutable.
    mutable RecordingPaintEngine engine;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return m_width;
        case PdmHeight: return m_height;
        case PdmDepth: return 32;
        case PdmNumColors: return INT_MAX;
        // A constant resolution keeps text sizes, and with them the recorded baselines,
        // independent of the screen.
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        // Qt divides this number by the same scale to get the fractional pixel ratio, so returning
        // the scale itself means exactly 1.
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    int m_width;
    int m_height;
};

// What a row's painting draws.
Recording recordRow(PlaylistTableCellView &cell, PlaylistTableModel &model, int row, int width,
                               int height)
{
    RecordingPaintDevice device(width, height);
    {
        // The inner block ends the painter before the recording is read and before the device goes
        // away, since a painter must not outlive its device.
        QPainter painter(&device);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, width, height);
        option.state = QStyle::State_Active;
        cell.paint(&painter, option, model.index(row, 0));
    }
    // Returned by value, because the engine that holds it dies with the device.
    return device.engine.recording;
}

TEST(PlaylistTableCellView, ARowPaintsTheLabelItsValidationReadAndNeverReadsTheFile)
{
    const QString path = makeTempFolder(QStringLiteral("cell-tagged")) + QStringLiteral("/clip.mov");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const auto setTags = [&](const QByteArray &tags) {
        // The flags of 0 create the attribute or replace an existing one, so the same helper also
        // changes the tags later. The value is written without a terminating zero byte.
        return setxattr(QFile::encodeName(path).constData(), "user.xdg.tags", tags.constData(), size_t(tags.size()), 0)
               == 0;
    };
    if (!setTags("Red,Morning Show"))
        GTEST_SKIP() << "the temporary folder's file system keeps no user extended attributes";

    const QUrl url = QUrl::fromLocalFile(path);
    // 6 is Red in the order of the label names; "Morning Show" is no colour and does not affect
    // the index.
    EXPECT_EQ(FinderLabelUtilities::finderLabelIndexWithPath(path), 6);
    // The text is the last tag, whatever it is; the image is the colour's.
    EXPECT_EQ(FinderLabelUtilities::finderLabelWithURL(url), QStringLiteral("Morning Show"));
    // Both images are fetched before any painting, as the keys to recognise them by.
    const QImage red = PlaylistTableCellView::imageNamed(QStringLiteral("Red"));
    const QImage blue = PlaylistTableCellView::imageNamed(QStringLiteral("Blue"));
    EXPECT_EQ(FinderLabelUtilities::finderLabelImageRepresentationWithURL(url).cacheKey(), red.cacheKey());

    // A valid clip of the unchanged file: validation looks at the file (and
    // its label) without asking a player.
    auto document = std::make_shared<PlaylistDocument>();
    const auto item = PlaylistItem::itemWithMediaFilePath(path);
    item->setValidationStatus(PlaylistItem::ValidationStatusValid);
    document->addClips({item});
    AttributeReads reads(path);
    document->validatePlaylistItem(item);
    // Validation must be seen reading the file, or the counts of zero that follow could come from
    // a counter that notices nothing.
    EXPECT_GT(reads.count(), 0);
    EXPECT_EQ(item->finderLabelIndex(), 6);
    EXPECT_EQ(item->finderLabel(), QStringLiteral("Morning Show"));

    // Painting, also with names coloured by their label, reads no attribute.
    DefaultsScope scope({QStringLiteral("fileNameColorDisplay")});
    platform::Defaults::standard().setValue(QStringLiteral("fileNameColorDisplay"), true);
    ItemList list;
    list.items = {item};
    PlaylistTableModel model(&list);
    model.reload();
    PlaylistTableCellView cell;
    // The cell takes up the new default through the event loop; painting sooner could still use
    // uncoloured names.
    ASSERT_TRUE(spinUntil([&] { return cell.cellDefaults().fileNameColorDisplay; }));
    const int width = 400;
    // Gives back which of the two label images was drawn, or null for neither, and stores the text
    // beside it in the second argument. The levels of the list and the cell are set together, so
    // the height and the layout belong to each other.
    const auto paintedLabel = [&](int level, QString *text) -> const QImage * {
        list.level = level;
        cell.setLevelOfDetails(level);
        const PlaylistTableCellView::Layout layout = PlaylistTableCellView::layoutForLevel(level, width);
        const Recording row = recordRow(cell, model, 0, width, list.tableViewHeightOfRow(0));
        *text = row.textIn(QRectF(150, layout.finderLabelDescriptionY, 120, 14));
        for (const QImage *image : {&red, &blue}) {
            const Recording::Image *drawn = row.imageWithKey(image->cacheKey());
            // The image has to lie exactly in the layout's 11 by 11 place; the right picture
            // elsewhere in the row does not count.
            if (drawn && drawn->rect == QRectF(layout.finderLabelImage, QSizeF(11, 11)))
                return image;
        }
        return nullptr;
    };
    // Forgets the reads made by validation, so the zero after the loop speaks for painting alone.
    reads.reset();
    for (int level : {0, 1, 2}) {
        SCOPED_TRACE(level);
        QString text;
        EXPECT_EQ(paintedLabel(level, &text), &red);
        // Level 0 shows no label text.
        EXPECT_EQ(text.contains(QStringLiteral("Morning")), level > 0) << text.toStdString();
    }
    EXPECT_EQ(reads.count(), 0);

    // A label changed on disk shows once the clip is validated again (here
    // by the background pass of Check for Missing Clips), and its row is
    // repainted then.
    ASSERT_TRUE(setTags("Blue"));
    QString text;
    // The file now says Blue, but the row still paints the Red stored in the clip.
    EXPECT_EQ(paintedLabel(1, &text), &red);
    EXPECT_EQ(reads.count(), 0);
    // Created before the validation starts, so a quick repaint cannot slip by.
    QSignalSpy repaints(&model, &QAbstractItemModel::dataChanged);
    document->validateAllPlaylistItems();
    // Waits for both the new index, where 4 is Blue, and the repaint, as either may come first.
    ASSERT_TRUE(spinUntil([&] { return item->finderLabelIndex() == 4 && !repaints.isEmpty(); }));
    EXPECT_EQ(item->finderLabel(), QStringLiteral("Blue"));
    // The validation has read the attribute again, which must not be charged to the painting that
    // follows.
    reads.reset();
    EXPECT_EQ(paintedLabel(1, &text), &blue);
    EXPECT_EQ(text, QStringLiteral("Blue"));
    EXPECT_EQ(reads.count(), 0);
    // The model lets go of the clip before its document is closed.
    model.clear();
    document->close();
}

TEST(PlaylistTableCellView, AValidatingRowIsPaintedAtHalfAlphaWithBothIndicatorsAndItsLabel)
{
    // Both rows take the neutral rule: only the validating state differs.
    ItemList list;
    list.items = {makeItem(QStringLiteral("Checked"), 2), makeItem(QStringLiteral("Checking"), 0)};
    PlaylistTableModel model(&list);
    model.reload();
    PlaylistTableCellView cell;
    const int width = 400;
    for (int level : {0, 1, 2}) {
        SCOPED_TRACE(level);
        cell.setLevelOfDetails(level);
        const int height = list.tableViewHeightOfRow(0);
        const PlaylistTableCellView::Layout layout = PlaylistTableCellView::layoutForLevel(level, width);
        const QImage checked = paintRow(cell, model, 0, width, height, QStyle::State_Active);
        const QImage checking = paintRow(cell, model, 1, width, height, QStyle::State_Active);

        // On white, half the opacity lands half way between the full
        // background and white. x 30 is clear of everything but the
        // background at every level.
        for (int y : {6, height / 2, height - 6}) {
            const QColor full = checked.pixelColor(30, y);
            const QColor half = checking.pixelColor(30, y);
            // The full background has to differ from white, or half way to white would be the same
            // colour and prove nothing.
            EXPECT_LT(full.red(), 250) << y;
            // A grey of 229 becomes (229 + 255) / 2 = 242 at half opacity. The tolerance of 2
            // takes up rounding in the blending.
            EXPECT_NEAR(half.red(), (full.red() + 255) / 2.0, 2) << y;
            EXPECT_NEAR(half.green(), (full.green() + 255) / 2.0, 2) << y;
            EXPECT_NEAR(half.blue(), (full.blue() + 255) / 2.0, 2) << y;
        }

        // The indicators: spokes darker than the background beside them.
        const auto darkPixels = [](const QImage &image, const QRectF &area) {
            int count = 0;
            // Grown to whole pixels and then cut to the image, so that no pixel outside it is
            // read.
            const QRect r = area.toAlignedRect().intersected(image.rect());
            // The background runs from one grey to another down the row, so its lightness is
            // sampled at the area's own middle row, at x 30 where nothing else is drawn.
            const int background = image.pixelColor(30, r.center().y()).lightness();
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    count += image.pixelColor(x, y).lightness() < background - 30 ? 1 : 0;
            return count;
        };
        const QRectF thumbnailIndicator(layout.thumbnailIndicator, QSizeF(16, 16));
        EXPECT_GT(darkPixels(checking, thumbnailIndicator), 3);
        // The validated row has nothing dark at this place, so the dark pixels of the other row
        // come from the indicator.
        EXPECT_EQ(darkPixels(checked, thumbnailIndicator), 0);
        EXPECT_GT(darkPixels(checking, PlaylistTableCellView::validatingIndicatorRect(layout)), 0);

        // The label takes the duration's place until the item is validated.
        const Recording checkedTexts = recordRow(cell, model, 0, width, height);
        const Recording checkingTexts = recordRow(cell, model, 1, width, height);
        // Both rows are read in the same rectangle: one has its 75 seconds there, the other the
        // label.
        const QRectF durationLine(width - 90, layout.durationY, 85, 12);
        EXPECT_EQ(checkingTexts.textIn(durationLine), PlaylistTableCellView::validatingLabelText());
        EXPECT_FALSE(checkingTexts.textIn(PlaylistTableCellView::validatingLabelRect(layout)).isEmpty());
        EXPECT_EQ(checkedTexts.textIn(durationLine), QStringLiteral("00:01:15"));
    }
    // The dots are the single ellipsis character, not three full stops.
    EXPECT_EQ(PlaylistTableCellView::validatingLabelText(), QStringLiteral("Validating\u2026"));
}

TEST(PlaylistTableCellView, InAndOutPointMarksShowLeftOfTheStartTime)
{
    const struct {
        // The cases cover neither mark, each alone and both together, and the levels with at least
        // one mark include the lowest and the tightest row.
        bool in;
        bool out;
        int level;
    } cases[] = {{false, false, 1}, {true, false, 0}, {false, true, 1}, {true, true, 2}, {true, true, 0}};
    const int width = 420;
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("in %1 out %2 level %3").arg(c.in).arg(c.out).arg(c.level).toStdString());
        ItemList list;
        // The row height comes from the list and the layout from the cell, so both are given the
        // case's level.
        list.level = c.level;
        list.items = {makeItem(QStringLiteral("Trimmed"), 2)};
        // Every attribute icon, so the marks are seen clear of them.
        list.items[0]->setPlaybackMode(PlaylistItem::PlaybackModeLoop);
        list.items[0]->setResizeMode(PlaylistItem::ResizeModeLetterbox);
        list.items[0]->setAudioVolume(1.5);
        list.items[0]->setReverseFieldOrder(true);
        list.items[0]->setHasInPoint(c.in);
        list.items[0]->setHasOutPoint(c.out);
        PlaylistTableModel model(&list);
        model.reload();
        PlaylistTableCellView cell;
        cell.setLevelOfDetails(c.level);
        const int height = list.tableViewHeightOfRow(0);
        const PlaylistTableCellView::Layout layout = PlaylistTableCellView::layoutForLevel(c.level, width);

        const Recording drawn = recordRow(cell, model, 0, width, height);
        // The marks are found by identity, so a null result means not drawn and can be compared
        // directly with the flag of the case.
        const auto *in = drawn.imageWithKey(PlaylistTableCellView::inPointImage().cacheKey());
        const auto *out = drawn.imageWithKey(PlaylistTableCellView::outPointImage().cacheKey());
        EXPECT_EQ(in != nullptr, c.in);
        EXPECT_EQ(out != nullptr, c.out);
        if (in) {
            EXPECT_EQ(in->rect, QRectF(layout.inPoint, QSizeF(9, 9)));
        }
        if (out) {
            EXPECT_EQ(out->rect, QRectF(layout.outPoint, QSizeF(9, 9)));
        }
        // The marks lie in the row, apart from each other, the attribute
        // icons and the start time's text.
        const QRectF markArea = QRectF(layout.inPoint, QSizeF(9, 9)) | QRectF(layout.outPoint, QSizeF(9, 9));
        EXPECT_TRUE(QRectF(0, 0, width, height).contains(markArea));
        EXPECT_FALSE(QRectF(layout.inPoint, QSizeF(9, 9)).intersects(QRectF(layout.outPoint, QSizeF(9, 9))));
        for (const auto &image : drawn.images) {
            // Compares addresses, so the loop has to go over the recording's own elements by
            // reference; copies would never match the marks found above.
            if (&image != in && &image != out) {
                EXPECT_FALSE(image.rect.intersects(markArea)) << image.rect.x() << "," << image.rect.y();
            }
        }
        // The rectangle is the start time's line near the right edge; a baseline beginning there
        // belongs to that text.
        const auto *start = drawn.textAt(QRectF(width - 90, layout.startTimeY, 85, 12));
        ASSERT_NE(start, nullptr);
        EXPECT_GT(start->baseline.x(), markArea.right());
        // No colour label for a file here: no label image, no label text.
        for (const auto &image : drawn.images)
            EXPECT_NE(image.rect.topLeft(), layout.finderLabelImage);

        // Painted: the mark's blue where a mark is, the background where not.
        const QImage painted = paintRow(cell, model, 0, width, height, QStyle::State_Active);
        // Compared exactly, so the two points below have to hit solid parts of the marks and not
        // their blended edges.
        const QColor markBlue(0x1e, 0x5a, 0xc8);
        // The in mark is probed at its left side and the out mark at its right, both half way down
        // the 9 points.
        const QPoint inBar = (layout.inPoint + QPointF(0.5, 4.5)).toPoint();
        const QPoint outBar = (layout.outPoint + QPointF(7.5, 4.5)).toPoint();
        EXPECT_EQ(painted.pixelColor(inBar) == markBlue, c.in);
        EXPECT_EQ(painted.pixelColor(outBar) == markBlue, c.out);
    }
}

// Counts the paintings of each row.
class CountingCell : public PlaylistTableCellView
{
public:
    // Mutable because paint() is const and still has to count.
    mutable QMap<int, int> paints;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        ++paints[index.row()];
        PlaylistTableCellView::paint(painter, option, index);
    }
};

// A table as the window makes it, shown.
struct ShownTable {
    explicit ShownTable(ItemList &list, PlaylistTableCellView *cell, int width = 520) : model(&list)
    {
        // The rows are loaded before the view gets the model, so it starts out with them.
        model.reload();
        view.setModel(&model);
        // The view does not take over the delegate. The cell must therefore be declared before
        // this table in a test, so that it is destroyed after it.
        view.setItemDelegate(cell);
        // setStyle() does not take ownership either, which suits a style shared by several tables.
        view.setStyle(PlaylistItemTableRowView::shared());
        view.setShowGrid(false);
        view.horizontalHeader()->hide();
        view.horizontalHeader()->setStretchLastSection(true);
        view.verticalHeader()->hide();
        // Qt's own minimum could be larger than the compact row of 28; a minimum of 1 leaves the
        // height to the level.
        view.verticalHeader()->setMinimumSectionSize(1);
        view.verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        view.resize(width, 320);
        // Tests share one display: these windows never take the focus
        // another test's window may be waiting for.
        view.setAttribute(Qt::WA_ShowWithoutActivating);
        view.setWindowFlag(Qt::WindowDoesNotAcceptFocus);
        view.show();
    }
    // Declared before the view so that it is destroyed after it: the view must not lose its model
    // while it lives.
    PlaylistTableModel model;
    QTableView view;
};

TEST(PlaylistTableCellView, OnlyTheRowsBeingValidatedAreAnimated)
{
    ItemList list;
    list.items = {makeItem(QStringLiteral("Validated"), 2), makeItem(QStringLiteral("Validating"), 0),
                  makeItem(QStringLiteral("Offline"), 3)};
    CountingCell cell;
    cell.setLevelOfDetails(1);
    ShownTable table(list, &cell);
    // Waits for the first painting of both rows, which the window system triggers at its own time.
    ASSERT_TRUE(spinUntil([&] { return cell.paints.value(0) > 0 && cell.paints.value(1) > 0; }));
    // Status 0 is the one that counts as being validated; the valid and the offline clip are both
    // finished.
    ASSERT_EQ(cell.validatingRows().size(), 1);
    EXPECT_EQ(cell.validatingRows()[0].row(), 1);
    EXPECT_TRUE(cell.isAnimatingValidation());

    // Three frames of the animation repaint the validating row alone.
    cell.paints.clear();
    ASSERT_TRUE(spinUntil([&] { return cell.paints.value(1) >= 3; }));
    // Still zero after three frames: the animation updates one row and not the whole viewport.
    EXPECT_EQ(cell.paints.value(0), 0);
    EXPECT_EQ(cell.paints.value(2), 0);

    // Validated: the row repaints once more and the animation stops.
    list.items[1]->setValidationStatus(2);
    // The status reaches the cell through the event loop, so the end of the animation has to be
    // waited for.
    ASSERT_TRUE(spinUntil([&] { return !cell.isAnimatingValidation(); }));
    EXPECT_TRUE(cell.validatingRows().isEmpty());
}

TEST(PlaylistTableCellView, TheTableDrawsNoSelectionOfItsOwn)
{
    ItemList list;
    list.items = {makeItem(QStringLiteral("A"), 2), makeItem(QStringLiteral("B"), 2)};
    PlaylistTableCellView cell;
    cell.setLevelOfDetails(1);
    ShownTable table(list, &cell);
    QPalette palette = table.view.palette();
    // Magenta occurs nowhere in the cell's own colours, so any trace of it would come from the
    // table's selection.
    palette.setColor(QPalette::Highlight, QColor(255, 0, 255));
    palette.setColor(QPalette::Base, Qt::white);
    table.view.setPalette(palette);
    table.view.selectRow(1);
    QApplication::processEvents();
    const QImage image = table.view.viewport()->grab().toImage();
    // The middle of the row, which is 44 high at level 1.
    const int y = table.view.rowViewportPosition(1) + 22;
    // Outside the cell's inset frame the row keeps the table's base colour;
    // inside, the selected colours of the cell.
    EXPECT_EQ(image.pixelColor(1, y), QColor(Qt::white));
    const QColor inside = image.pixelColor(40, y);
    EXPECT_NE(inside, QColor(255, 0, 255));
    // The selected gradient lies between (153, 179, 224) and (128, 153, 199), bluer than red
    // throughout, while the grey of an unselected row has equal parts.
    EXPECT_GT(inside.blue(), inside.red());
}

TEST(PlaylistTableCellView, AScreenshotOfTheSameRowsAtTheThreeLevels)
{
    DefaultsScope scope({QStringLiteral("enableTorvexaPlayoutEngine")});
    platform::Defaults::standard().setValue(QStringLiteral("enableTorvexaPlayoutEngine"), true);
    ItemList list;
    // The clips between them show holding, playing, offline, valid, validating and played rows in
    // one picture.
    list.items = {makeItem(QStringLiteral("Opening titles"), 2, 3), makeItem(QStringLiteral("Interview"), 2, 1),
                  makeItem(QStringLiteral("Missing clip"), 3), makeItem(QStringLiteral("Wrong rate"), 2),
                  makeItem(QStringLiteral("Still being checked"), 0), makeItem(QStringLiteral("Played"), 2)};
    list.items[0]->setPlaybackMode(PlaylistItem::PlaybackModeLoop);
    list.items[1]->setAudioVolume(1.2);
    list.items[1]->setLogoIsEnabled(true);
    list.items[1]->setIsLocked(true);
    list.items[3]->setValidationErrorReason(PlaylistItem::ValidationReasonIncorrectFrameRate);
    list.items[3]->setReverseFieldOrder(true);
    list.items[5]->setIsAlreadyPlayed(true);
    list.items[1]->setHasInPoint(true);
    list.items[1]->setHasOutPoint(true);
    QImage thumbnail(64, 36, QImage::Format_RGB32);
    thumbnail.fill(QColor(40, 90, 160));
    // A picture of one colour is enough to show where the thumbnail goes at each level.
    list.items[1]->setThumbnailData(PlaylistItem::dataWithImage(thumbnail));

    QList<QImage> shots;
    for (int level : {0, 1, 2}) {
        // The list gives the height and the cell the layout, so both follow the level.
        list.level = level;
        PlaylistTableCellView cell;
        cell.setLevelOfDetails(level);
        ShownTable table(list, &cell);
        // Six rows with a few spare points for the frame, so the last row is not cut off.
        table.view.resize(520, 6 * list.tableViewHeightOfRow(0) + 4);
        // The offline clip is the selected one, which puts the rule that selection outranks the
        // status in the picture.
        table.view.selectRow(2);
        QApplication::processEvents();
        const QImage shot = table.view.viewport()->grab().toImage();
        // Each row starts where the level's height says.
        EXPECT_EQ(table.view.rowViewportPosition(1), list.tableViewHeightOfRow(0));
        shots.append(shot);
    }
    // The 20 extra points are for the gap of 10 added after a shot, so the third shot ends before
    // the sheet does.
    QImage sheet(520, shots[0].height() + shots[1].height() + shots[2].height() + 20, QImage::Format_RGB32);
    sheet.fill(Qt::darkGray);
    QPainter painter(&sheet);
    int y = 0;
    for (const QImage &shot : std::as_const(shots)) {
        painter.drawImage(0, y, shot);
        y += shot.height() + 10;
    }
    // The painter has to be finished before the image is written.
    painter.end();
    EXPECT_TRUE(sheet.save(artefactPath(QStringLiteral("playlist-rows-three-levels.png"))));
}

TEST(PlaylistTableCellView, TheWindowsTablePaintsItsRowsWithTheCellInTheDocumentsLevel)
{
    RecordingApplicationDelegateServices services;
    RecordingPlaylistWindowServices windowServices;
    RecordingPlaybackController player;
    Scheduler scheduler;
    services.setVideoPlayer(&player);
    services.setScheduler(&scheduler);
    // The resume file goes to a folder of this test, so nothing of the user's is touched.
    services.resumeFilePath = makeTempFolder(QStringLiteral("cell-window")) + QStringLiteral("/resume.plist");
    player.framesPerSecondAnswer = 25;
    // makeWindowControllers() creates the window through this factory, so it has to be set first.
    PlaylistDocument::setWindowControllerFactory([] { return std::make_shared<PlaylistWindowController>(); });

    auto document = std::make_shared<PlaylistDocument>();
    document->addClips({makeItem(QStringLiteral("Missing"), 3)});
    document->makeWindowControllers();
    document->setDetailsLevel(0);
    // Adding a clip and setting the level may mark the document as edited; this clears the mark
    // before the document is closed at the end.
    document->updateChangeCount(platform::Document::ChangeType::Cleared);
    auto *window = dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
    // Everything below goes through this pointer, so a window of another type ends the test here.
    ASSERT_NE(window, nullptr);
    window->reloadClipTableView();
    PlaylistTableCellView *cell = window->tableCellView();
    ASSERT_NE(cell, nullptr);
    // The table must use the very cell the window hands out, otherwise the tool tip checks below
    // would question an object that paints nothing.
    EXPECT_EQ(window->playlistTableView()->itemDelegate(), cell);
    EXPECT_EQ(window->playlistTableView()->style(), PlaylistItemTableRowView::shared());

    // The badge sits further right and lower at the large level: the point
    // is on it only once the document's level is 2.
    QStyleOptionViewItem option;
    // 58 is the height of a row at the large level, so the point at y 40 lies inside the rectangle
    // in both checks.
    option.rect = QRect(0, 0, 400, 58);
    const QModelIndex row = window->tableModel()->index(0, 0);
    EXPECT_TRUE(cell->toolTipAt(QPointF(100, 40), option, row).isEmpty());
    document->setDetailsLevel(2);
    // The same point, rectangle and clip as before. Only the document's level has changed, so the
    // answer shows that the level reaches the window's cell.
    EXPECT_EQ(cell->toolTipAt(QPointF(100, 40), option, row), QStringLiteral("Media file cannot be found (offline)"));

    document->close();
    // The factory is static and would otherwise go on making windows for later tests.
    PlaylistDocument::setWindowControllerFactory({});
}

TEST(PlaylistTableCellView, HoveringARowsVolumeIconInTheWindowShowsItsToolTip)
{
    RecordingApplicationDelegateServices services;
    RecordingPlaylistWindowServices windowServices;
    RecordingPlaybackController player;
    Scheduler scheduler;
    services.setVideoPlayer(&player);
    services.setScheduler(&scheduler);
    services.resumeFilePath = makeTempFolder(QStringLiteral("cell-hover")) + QStringLiteral("/resume.plist");
    PlaylistDocument::setWindowControllerFactory([] {
        auto window = std::make_shared<PlaylistWindowController>();
        // This window is really shown, so it is told not to take the focus, as the shown tables
        // above are.
        window->window()->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
        return window;
    });
    auto document = std::make_shared<PlaylistDocument>();
    const auto quiet = makeItem(QStringLiteral("Quiet"), 2);
    // The volume is the one setting that differs, so exactly one icon is expected, and it is the
    // one pointed at.
    quiet->setAudioVolume(0.5);
    document->addClips({quiet});
    document->makeWindowControllers();
    document->setDetailsLevel(1);
    document->updateChangeCount(platform::Document::ChangeType::Cleared);
    auto *window = dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
    ASSERT_NE(window, nullptr);
    window->reloadClipTableView();
    window->window()->show();
    // The row's place is read after the window is on screen and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));

    QTableView *table = window->playlistTableView();
    const QModelIndex row = window->tableModel()->index(0, 0);
    const QRect rect = table->visualRect(row);
    const auto icons = PlaylistTableCellView::attributeIcons(*quiet, 1, rect.width(),
                                                             window->tableCellView()->cellDefaults());
    ASSERT_EQ(icons.size(), 1);
    // The icon's origin counts from the row, visualRect() from the viewport, so their sum is a
    // viewport position as the event needs it.
    const QPoint over = (QPointF(rect.topLeft()) + icons[0].origin + QPointF(6.5, 6.5)).toPoint();
    QHelpEvent hover(QEvent::ToolTip, over, table->viewport()->mapToGlobal(over));
    // Item views handle tool tips through their viewport, which is why the event goes there and
    // not to the table. It then travels the real way from the view to its delegate.
    QApplication::sendEvent(table->viewport(), &hover);
    ASSERT_TRUE(spinUntil([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Audio volume: %1 dB").arg(QLocale().toString(-6.0, 'f', 1)));
    // The tool tip belongs to the whole application; hiding it keeps it from being found by a
    // later test.
    QToolTip::hideText();

    document->close();
    PlaylistDocument::setWindowControllerFactory({});
}

TEST(KVRColorView, PaintsItsColourPlainOrRounded)
{
    KVRColorView view;
    // These are the values of a view nobody has configured: orange, square corners and a radius
    // kept ready for when rounding is switched on.
    EXPECT_EQ(view.color(), QColor(255, 165, 0));
    EXPECT_FALSE(view.roundedPath());
    EXPECT_EQ(view.radius(), 10);
    view.resize(60, 40);
    view.setColor(QColor(0, 0, 255), 0.5);
    // The second argument sets the opacity, which is read back from the colour itself with a
    // tolerance for its rounding.
    EXPECT_NEAR(view.color().alphaF(), 0.5, 0.01);
    view.setColor(QColor(0, 0, 255), 1.0);

    QImage plain(60, 40, QImage::Format_ARGB32);
    plain.fill(Qt::transparent);
    // The view's own window background is left out, so pixels the view does not paint stay
    // transparent.
    view.render(&plain, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(plain.pixelColor(0, 0), QColor(0, 0, 255));

    view.setRoundedPath(true, 12);
    EXPECT_TRUE(view.roundedPath());
    EXPECT_EQ(view.radius(), 12);
    QImage rounded(60, 40, QImage::Format_ARGB32);
    rounded.fill(Qt::transparent);
    view.render(&rounded, QPoint(), QRegion(), QWidget::DrawChildren);
    // With a radius of 12 the corner's arc is centred at (12, 12). The first pixel's centre is
    // about 16.3 away from there, outside the arc, so it stays transparent while the middle is
    // filled.
    EXPECT_EQ(rounded.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(rounded.pixelColor(30, 20), QColor(0, 0, 255));
}

} // namespace
