// The clip inspector's window on items of a real playlist document: title
// and warning, pane switching and its geometry, keys reaching the Timeline
// pane, the stored visibility, Undo and Redo, and screenshots of each pane.
#include <gtest/gtest.h>

#include "DisplayFocus.h"
#include "TestSupport.h"
#include "platform/Defaults.h"
#include "platform/UndoManager.h"
#include "playlist/LivePlaylistItem.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "ui/ClipInspectorViewController.h"
#include "ui/ClipInspectorWindowController.h"
#include "appbase/CustomizableToolbar.h"
#include "ui/KeyboardAwarePanel.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolBar>

using namespace vantelo::test;

namespace {

// A Timeline pane that notes every key it is handed and passes each on.
class RecordingTimelinePane : public ClipInspectorViewController
{
public:
    RecordingTimelinePane() : ClipInspectorViewController(nullptr, QSize(420, 440)) {}
    void keyDown(QKeyEvent *event) override
    {
        keys.append(event->key());
        event->ignore();
    }
    QList<int> keys;
};

QImage shownImage(QLabel *label)
{
    return label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage resourceImage(const QString &name)
{
    return QImage(QStringLiteral(":/images/") + name).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

class ClipInspectorWindowControllerTest : public ::testing::Test
{
protected:
    void SetUp() override { document = std::make_shared<PlaylistDocument>(); }
    void TearDown() override { platform::Defaults::standard().removeObject(QStringLiteral("ShowInspector")); }

    // An item of the document, named and valid.
    std::shared_ptr<PlaylistItem> clip(const QString &name, std::shared_ptr<PlaylistItem> item = {})
    {
        if (!item)
            item = std::make_shared<PlaylistItem>();
        item->setDisplayName(name);
        item->setValidationStatus(PlaylistItem::ValidationStatusValid);
        document->addClips({item});
        return item;
    }

    std::shared_ptr<PlaylistDocument> document;
    ClipInspectorWindowController inspector;
};

} // namespace

TEST_F(ClipInspectorWindowControllerTest, TitleAndWarningFollowTheClipsAndThePane)
{
    struct Case
    {
        const char *what;
        int clips; // 0, 1 or 2
        bool live;
        int status;
        int reason;
        int pane;
        const char *title;
        bool warningShown;
        const char *warning;
        const char *icon; // "" for none
    };
    const int valid = PlaylistItem::ValidationStatusValid;
    const int invalid = PlaylistItem::ValidationStatusInvalid;
    const int offline = PlaylistItem::ValidationStatusOffline;
    const int rate = PlaylistItem::ValidationReasonIncorrectFrameRate;
    const int attributes = ClipInspectorWindowController::AttributesPane;
    const int timeline = ClipInspectorWindowController::TimelinePane;
    const Case cases[] = {
        {"no clips", 0, false, valid, 0, attributes, "No Selection", false, nullptr, ""},
        {"several, Timeline", 2, false, valid, 0, timeline, "Multiple Selection", false, "-", ""},
        {"several, Attributes", 2, false, valid, 0, attributes, "Multiple Selection", true, "-", ""},
        {"one valid", 1, false, valid, 0, attributes, "Clip", true, "File is valid", ""},
        {"live", 1, true, valid, 0, timeline, "Clip", true, "", ""},
        {"invalid", 1, false, invalid, 6, attributes, "Clip", true, "Media is in an unsupported format", "NewCross"},
        {"offline", 1, false, offline, 1, attributes, "Clip", true, "Media file cannot be found (offline)", "NewCross"},
        {"offline at another rate", 1, false, offline, rate, timeline, "Clip", true,
         "The clip uses a different fps than the selected video output.", "Warning"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QList<std::shared_ptr<PlaylistItem>> clips;
        for (int i = 0; i < c.clips; ++i) {
            auto item = clip(QStringLiteral("Clip"), c.live ? std::make_shared<LivePlaylistItem>()
                                                           : std::shared_ptr<PlaylistItem>());
            item->setValidationStatus(c.status);
            item->setValidationErrorReason(c.reason);
            clips.append(item);
        }
        inspector.selectPaneWithIdentifier(c.pane);
        inspector.setCurrentDocument(document.get());
        inspector.setClipsArray(clips);

        EXPECT_EQ(inspector.clipTitle()->text(), QLatin1String(c.title));
        QWidget *panel = inspector.window();
        EXPECT_EQ(inspector.clipWarningDescriptionView()->isVisibleTo(panel), c.warningShown);
        if (c.warning) {
            EXPECT_EQ(inspector.clipWarningDescriptionField()->text(), QLatin1String(c.warning));
        }
        const QString icon = QLatin1String(c.icon);
        EXPECT_EQ(inspector.warningImageView()->isVisibleTo(panel), !icon.isEmpty());
        if (!icon.isEmpty()) {
            EXPECT_EQ(shownImage(inspector.warningImageView()), resourceImage(icon));
        }
    }

    // One selection of several clips, the panes switched under it: the area
    // goes with the Timeline pane and comes back with Attributes.
    inspector.setClipsArray({clip(QStringLiteral("First")), clip(QStringLiteral("Second"))});
    QWidget *panel = inspector.window();
    for (const auto &[pane, shown] : {std::pair{timeline, false}, std::pair{attributes, true}}) {
        SCOPED_TRACE(pane);
        inspector.selectPaneWithIdentifier(pane);
        EXPECT_EQ(inspector.clipWarningDescriptionView()->isVisibleTo(panel), shown);
        EXPECT_EQ(inspector.clipWarningDescriptionField()->text(), QStringLiteral("-"));
        EXPECT_EQ(inspector.clipTitle()->text(), QStringLiteral("Multiple Selection"));
    }
}

TEST_F(ClipInspectorWindowControllerTest, SwitchingPanesKeepsTheTopEdgeAndFollowsThePanesMinimumSize)
{
    // Each pane's minimum is its size as made; the Attributes pane's has room
    // for the warning area.
    QWidget *attributes = inspector.attributesClipInspectorViewController()->view();
    const int designedWidth = attributes->width();
    QWidget *panel = inspector.window();
    for (ClipInspectorViewController *pane :
         {inspector.infoClipInspectorViewController(), inspector.timelineClipInspectorViewController(),
          inspector.metadataClipInspectorViewController(), inspector.attributesClipInspectorViewController()}) {
        QSize expected = pane->view()->size();
        if (pane == inspector.attributesClipInspectorViewController())
            expected.rheight() += inspector.clipWarningDescriptionView()->height();
        EXPECT_EQ(inspector.minimumPanelSizes().value(pane->name()), expected) << pane->name().toStdString();
    }
    EXPECT_EQ(inspector.minimumPanelSizes().size(), 4);

    inspector.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    EXPECT_EQ(inspector.currentPanelViewController(), inspector.attributesClipInspectorViewController());
    // The first pane too comes out at its designed width.
    EXPECT_TRUE(spinUntil([&] { return attributes->width() == designedWidth; })) << attributes->width();

    inspector.selectPaneWithIdentifier(ClipInspectorWindowController::TimelinePane);
    QWidget *timeline = inspector.timelineClipInspectorViewController()->view();
    QWidget *info = inspector.infoClipInspectorViewController()->view();
    // The pane comes out at its designed size, whatever the panel held before.
    ASSERT_TRUE(spinUntil([&] { return timeline->size() == QSize(420, 440); })) << timeline->height();
    const QRect tall = panel->geometry();

    const int dh = timeline->height() - info->height();
    ASSERT_GT(dh, 0) << "the Info pane is the shorter one";
    inspector.selectPaneWithIdentifier(ClipInspectorWindowController::InfoPane);
    // Read from the display (Qt's own geometry follows the server's
    // configure events, which a busy display sends late).
    const QRect shortened = serverGeometry(panel->winId());
    EXPECT_EQ(shortened.height(), tall.height() - dh);
    EXPECT_EQ(shortened.top(), tall.top());
    EXPECT_EQ(shortened.bottom(), tall.bottom() - dh);
    EXPECT_EQ(panel->minimumSize(), inspector.minimumPanelSizes().value(QStringLiteral("Info")));
    EXPECT_EQ(inspector.currentPanelViewController(), inspector.infoClipInspectorViewController());
    EXPECT_TRUE(inspector.toolbarItem(ClipInspectorWindowController::InfoPane)->isChecked());
    EXPECT_TRUE(info->isVisibleTo(panel));
    EXPECT_FALSE(inspector.timelineClipInspectorViewController()->view()->isVisibleTo(panel));

    for (int identifier : {-1, 4, 99}) {
        inspector.selectPaneWithIdentifier(identifier);
        EXPECT_EQ(inspector.currentPanelViewController(), inspector.infoClipInspectorViewController()) << identifier;
    }
    // Nor later, on what those calls left posted.
    ASSERT_TRUE(drainPostedEvents());
    EXPECT_EQ(serverGeometry(panel->winId()), shortened);

    // The toolbar switches through the same road.
    QAction *metadata = inspector.toolbarItem(ClipInspectorWindowController::MetadataPane);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->text(), QStringLiteral("Metadata"));
    EXPECT_EQ(metadata->toolTip(), QStringLiteral("Metadata"));
    metadata->trigger();
    EXPECT_EQ(inspector.currentPanelViewController(), inspector.metadataClipInspectorViewController());
}

TEST_F(ClipInspectorWindowControllerTest, KeysReachTheTimelinePaneOnceWhicheverPaneShows)
{
    auto timeline = std::make_unique<RecordingTimelinePane>();
    RecordingTimelinePane *recording = timeline.get();
    inspector.setPaneViewController(ClipInspectorWindowController::TimelinePane, std::move(timeline));
    inspector.selectPaneWithIdentifier(ClipInspectorWindowController::InfoPane);
    inspector.showWindow();
    KeyboardAwarePanel *panel = inspector.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    EXPECT_EQ(panel->inOutPointInspector(), recording);

    // Typed while the Info pane shows (at the panel's focus, or in the pane):
    // up through the panel to the Timeline pane, which passes it on; it goes
    // no further round. The toolbar's buttons never take the focus.
    ASSERT_TRUE(panel->focusWidget());
    QTest::keyClick(panel->focusWidget(), Qt::Key_Space);
    QTest::keyClick(inspector.infoClipInspectorViewController()->view(), Qt::Key_I);
    EXPECT_EQ(recording->keys, (QList<int>{Qt::Key_Space, Qt::Key_I}));
    for (QAction *item : inspector.myToolbar()->actions())
        EXPECT_EQ(inspector.myToolbar()->widgetForAction(item)->focusPolicy(), Qt::NoFocus);

    // Without a Timeline pane the panel drops keys.
    inspector.setPaneViewController(ClipInspectorWindowController::TimelinePane, nullptr);
    EXPECT_EQ(panel->inOutPointInspector(), nullptr);
    QTest::keyClick(inspector.infoClipInspectorViewController()->view(), Qt::Key_O);
}

TEST_F(ClipInspectorWindowControllerTest, ShowWindowStoresTheChoiceAtOnce)
{
    platform::Defaults::standard().setValue(QStringLiteral("ShowInspector"), false);
    EXPECT_FALSE(inspector.isWindowLoadedAndVisible());
    inspector.showWindow();
    EXPECT_TRUE(inspector.isWindowLoadedAndVisible());
    // Written to the file, not only kept in memory.
    platform::Defaults reread(platform::Defaults::standard().filePath());
    EXPECT_TRUE(reread.boolForKey(QStringLiteral("ShowInspector")));
}

TEST_F(ClipInspectorWindowControllerTest, UndoActsOnTheCurrentDocumentOnly)
{
    clip(QStringLiteral("A"));
    document->undoManager().removeAllActions();
    clip(QStringLiteral("B")); // one undo step: the addition
    ASSERT_EQ(document->playlistItemsCount(), 2);

    // The panel's Undo and Redo are the standard key sequences, in the panel.
    for (QAction *action : {inspector.undoAction(), inspector.redoAction()}) {
        EXPECT_TRUE(inspector.window()->actions().contains(action));
        EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut);
    }
    EXPECT_EQ(inspector.undoAction()->shortcut(), QKeySequence(QKeySequence::Undo));
    EXPECT_EQ(inspector.redoAction()->shortcut(), QKeySequence(QKeySequence::Redo));

    // What the items offer: enabled, and titled after the step, only where
    // the history holds one to take.
    const auto offered = [&](QAction *action) {
        return (action->isEnabled() ? QStringLiteral("on ") : QStringLiteral("off ")) + action->text();
    };

    // Without a document: nothing to take back, and the document keeps its step.
    EXPECT_EQ(inspector.undoManager(), nullptr);
    EXPECT_EQ(offered(inspector.undoAction()), QStringLiteral("off Undo"));
    EXPECT_EQ(offered(inspector.redoAction()), QStringLiteral("off Redo"));
    inspector.undoAction()->trigger();
    EXPECT_FALSE(inspector.undo());
    EXPECT_FALSE(inspector.windowWillReturnUndoManager()->canUndo());
    EXPECT_EQ(document->playlistItemsCount(), 2);

    // An unedited playlist: nothing to offer either.
    auto unedited = std::make_shared<PlaylistDocument>();
    inspector.setCurrentDocument(unedited.get());
    EXPECT_EQ(offered(inspector.undoAction()), QStringLiteral("off Undo"));
    EXPECT_EQ(offered(inspector.redoAction()), QStringLiteral("off Redo"));

    inspector.setCurrentDocument(document.get());
    EXPECT_EQ(inspector.undoManager(), &document->undoManager());
    EXPECT_EQ(offered(inspector.undoAction()), QStringLiteral("on Undo Add"));
    EXPECT_EQ(offered(inspector.redoAction()), QStringLiteral("off Redo"));
    inspector.undoAction()->trigger();
    EXPECT_EQ(document->playlistItemsCount(), 1);
    EXPECT_EQ(offered(inspector.undoAction()), QStringLiteral("off Undo"));
    EXPECT_EQ(offered(inspector.redoAction()), QStringLiteral("on Redo Add"));
    inspector.redoAction()->trigger();
    EXPECT_EQ(document->playlistItemsCount(), 2);
    // Steps made and dropped elsewhere (the playlist window) are followed.
    clip(QStringLiteral("C"));
    EXPECT_EQ(offered(inspector.undoAction()), QStringLiteral("on Undo Add"));
    EXPECT_EQ(offered(inspector.redoAction()), QStringLiteral("off Redo"));
    document->undoManager().removeAllActions();
    EXPECT_EQ(offered(inspector.undoAction()), QStringLiteral("off Undo"));

    // An edit of the unedited playlist, no longer inspected, changes nothing here.
    unedited->addClips({std::make_shared<PlaylistItem>()});
    EXPECT_EQ(offered(inspector.undoAction()), QStringLiteral("off Undo"));

    // A document that goes reads as none.
    clip(QStringLiteral("D"));
    EXPECT_TRUE(inspector.undoAction()->isEnabled());
    document.reset();
    EXPECT_EQ(inspector.currentDocument(), nullptr);
    EXPECT_EQ(inspector.undoManager(), nullptr);
    EXPECT_EQ(offered(inspector.undoAction()), QStringLiteral("off Undo"));
}

TEST_F(ClipInspectorWindowControllerTest, LosingActivationEndsEditingInAField)
{
    auto *field = new QLineEdit;
    inspector.setPaneViewController(ClipInspectorWindowController::TimelinePane,
                                    std::make_unique<ClipInspectorViewController>(field));
    inspector.selectPaneWithIdentifier(ClipInspectorWindowController::TimelinePane);
    KeyboardAwarePanel *panel = inspector.window();
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    field->setFocus();
    ASSERT_EQ(panel->focusWidget(), field);

    // The panel is not the active window: what it hears when it stops being
    // one (no other window is made active here, where tests share a display).
    ASSERT_FALSE(panel->isActiveWindow());
    QEvent deactivation(QEvent::ActivationChange);
    QApplication::sendEvent(panel, &deactivation);
    EXPECT_EQ(panel->focusWidget(), panel);
}

TEST_F(ClipInspectorWindowControllerTest, ScreenshotsOfEachPane)
{
    auto item = clip(QStringLiteral("Opening titles"));
    item->setMediaFileURL(QUrl::fromLocalFile(QStringLiteral("/media/opening.mov")));
    item->setVideoCodecDescription(QStringLiteral("Apple ProRes 422"));
    item->setMediaFileDurationInSeconds(12.5);
    item->setMediaFileDisplaySize(QSizeF(1920, 1080));
    item->setMetadata({{QStringLiteral("title"), QStringLiteral("Opening")}, {QStringLiteral("year"), 2024}});
    inspector.setCurrentDocument(document.get());
    inspector.setClipsArray({item});
    inspector.showWindow();
    QWidget *panel = inspector.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    const struct
    {
        int identifier;
        const char *file;
    } panes[] = {
        {ClipInspectorWindowController::AttributesPane, "ClipInspector-Attributes.png"},
        {ClipInspectorWindowController::TimelinePane, "ClipInspector-Timeline.png"},
        {ClipInspectorWindowController::MetadataPane, "ClipInspector-Metadata.png"},
        {ClipInspectorWindowController::InfoPane, "ClipInspector-Info.png"},
    };
    for (const auto &pane : panes) {
        inspector.selectPaneWithIdentifier(pane.identifier);
        ASSERT_TRUE(drainPostedEvents()); // the pane's layout, before the picture is taken
        const QImage shot = panel->grab().toImage();
        EXPECT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(artefactPath(QLatin1String(pane.file)))) << pane.file;
    }
}
