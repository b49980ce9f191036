#pragma once

#include "KVRIOLib/Utilities/KVRTimeFormatter.h"
#include "ui/ClipInspectorViewController.h"
#include "ui/ClipPreview.h"
#include "ui/TrackingSliderCell_Controller.h"

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <memory>

class InOutCustomSlider;
class InOutPointViewer;
class PlaylistDocument;
class PlaylistItem;
class QAbstractItemModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class SegmentedControl;
class TimelineActionsTableModel;
class TimelineArtworkView;

// The inspector's Timeline pane: one selected clip, previewed with its
// sound (or a sound file's artwork), played, paused, stepped and scrubbed;
// its in and out points marked at the preview position, shown, gone to and
// cleared with undo; the duration of stills and live clips edited; the clip
// split at the preview position; and the clip's time-based actions edited in
// a table. Every key press that reaches the inspector's panel comes here.
//
// In and out points are undoable through the inspector's current document's
// undo manager, with the pane as target and the step names "Mark In", "Mark
// Out", "Clear In" and "Clear Out"; each mark or clear is one step. When
// another clip comes on show only the pane's own steps are removed (they
// name a clip no longer shown); the playlist's own steps stay. A closed undo
// step marks the document changed (the document framework counts steps), so
// the undoable edits do not mark it a second time. Media durations and
// actions are not undoable and mark the document changed themselves.
//
// The preview is made through a factory (AssetPlayerLayerPreview by
// default; tests install their own) and reports on the main thread. Its
// position is shown every 0.04 s while it exists and one clip is selected.
//
// Actions stay in ascending order of "Action Time" (the playlist window runs
// them in list order): adding and re-timing sort them, equal times keeping
// their order.
//
// Main thread only. Owned by the inspector's window controller; the clip on
// show is held, the document is reached through the window controller.
class TimelineClipInspectorViewController : public ClipInspectorViewController,
                                            public ClipPreviewDelegate,
                                            public TrackingSliderCell_Controller
{
    Q_OBJECT

public:
    // Columns of the actions table; each column's identifier is the action
    // map's key it shows.
    enum ActionColumn : int { ActionNameColumn = 0, ActionTimeColumn = 1, ActionParameterColumn = 2 };

    static inline const QString kMarkInActionName = QStringLiteral("Mark In");
    static inline const QString kMarkOutActionName = QStringLiteral("Mark Out");
    static inline const QString kClearInActionName = QStringLiteral("Clear In");
    static inline const QString kClearOutActionName = QStringLiteral("Clear Out");
    static inline const QString kInSameAsOutMessage = QStringLiteral(
        "The In Point is at the same position as Out Point. Place your cursor before the Out Point, and try again.");
    static inline const QString kOutSameAsInMessage = QStringLiteral(
        "The In Point is at the same position as the Out Point. Place your cursor before the Out Point, and try "
        "again.");
    static inline const QString kInAfterOutMessage = QStringLiteral(
        "The In Point cannot be set after the Mark Out Point. Place your cursor before the Out Point, and try again.");
    // Interval of the position timer.
    static constexpr int kMovieTimerIntervalMs = 40;

    TimelineClipInspectorViewController();
    ~TimelineClipInspectorViewController() override;

    // The maker of previews; an empty one restores the application's.
    void setPreviewFactory(ClipPreview::Factory factory);

    // --- Pane --------------------------------------------------------------
    void updateContents() override;
    void paneDidChange() override {}
    void keyDown(QKeyEvent *event) override;

    // --- Preview -----------------------------------------------------------
    // Drops the preview on show (if any) and shows this one (null: none);
    // the position timer follows.
    void setAssetPlayerLayer(std::unique_ptr<ClipPreview> preview);
    ClipPreview *assetLayer() const { return m_assetLayer.get(); }
    void assetPlayerLayerDidInitialize(ClipPreview *preview) override;
    void assetPlayerLayer(ClipPreview *preview, double time, bool precisely) override;
    void assetPlayerLayerDidFinishPlaying(ClipPreview *preview) override;
    void startTimeCodeMovieTimer();
    void updateCurrentTimeCode();
    void stopTimeCodeMovieTimer();
    bool isMovieTimerActive() const { return m_movieTimer.isActive(); }
    // The preview's time in seconds (0 without one; NaN while unknown).
    double movieCurrentTimeInSeconds() const;

    // --- Transport ---------------------------------------------------------
    void playPauseButtonPushed();
    void positionSliderChanged();
    void userStartedDraggingSlider(QAbstractSlider *slider) override;
    void userStoppedDraggingSlider(QAbstractSlider *slider) override;
    void enableControls(bool enable);

    // --- In and out points -------------------------------------------------
    void inPointFieldAction();
    void outPointFieldAction();
    void inPointSegmentedControlPushed(int segment);
    void outPointSegmentedControlPushed(int segment);
    void markInPoint(double seconds);
    void markOutPoint(double seconds);
    void goInPoint();
    void goOutPoint();
    void clearInPoint();
    void clearOutPoint();
    // Each registers its inverse (values exchanged) with the undo manager.
    void setInPoint(double value, double previousValue, const std::shared_ptr<PlaylistItem> &clip);
    void setHasInPoint(bool value, bool previousValue, const std::shared_ptr<PlaylistItem> &clip);
    void setOutPoint(double value, double previousValue, const std::shared_ptr<PlaylistItem> &clip);
    void setHasOutPoint(bool value, bool previousValue, const std::shared_ptr<PlaylistItem> &clip);
    void updateDisplayForCurrentClip();

    void mediaDurationFieldAction();
    void splitButtonPushed();

    // --- Actions -----------------------------------------------------------
    std::shared_ptr<PlaylistItem> selectedPlaylistItem() const;
    void addAction();
    void deleteAction();
    void changeTimeActions();
    void goToActionTime();
    void loadActionsPopUpButton();
    void reloadActionTableView();
    void enableDisableActionsButton(bool enable);
    void sortActionItem();
    QList<QVariantMap> duplicateActions() const;
    void hideActionsView();
    // The table's data source and delegate.
    int numberOfRowsInTableView() const;
    QVariant tableViewObjectValue(int column, int row) const;
    void tableViewSetObjectValue(const QVariant &value, int column, int row);
    void tableViewSelectionDidChange();
    // Names of the loaded actions, as the name column's pop-up lists them.
    QStringList actionNames() const { return m_actionNames; }
    // The action-time text of seconds at the current clip's rate.
    QString actionTimeString(double seconds) const;

    // --- Outlets (tests) ---------------------------------------------------
    QLabel *selectionValidationLabel() const { return m_selectionValidationLabel; }
    QWidget *contentView() const { return m_contentView; }
    QWidget *assetPlayerView() const { return m_assetPlayerView; }
    QWidget *soundArtworkLayer() const;
    QLabel *mediaOfflineLabel() const { return m_mediaOfflineLabel; }
    QPushButton *playPauseButton() const { return m_playPauseButton; }
    InOutCustomSlider *positionSlider() const { return m_positionSlider; }
    QLineEdit *currentPositionTextField() const { return m_currentPositionTextField; }
    QLineEdit *inPointTextField() const { return m_inPointTextField; }
    QLineEdit *outPointTextField() const { return m_outPointTextField; }
    QLabel *durationLabel() const { return m_durationLabel; }
    QLineEdit *mediaDurationField() const { return m_mediaDurationField; }
    SegmentedControl *inPointSegmentedControl() const { return m_inPointSegmentedControl; }
    SegmentedControl *outPointSegmentedControl() const { return m_outPointSegmentedControl; }
    InOutPointViewer *inOutPointViewer() const { return m_inOutPointViewer; }
    QPushButton *splitButton() const { return m_splitButton; }
    QWidget *actionsView() const { return m_actionsView; }
    QTableView *actionsTableView() const { return m_actionsTableView; }
    QPushButton *addActionButton() const { return m_addActionButton; }
    QPushButton *deleteActionButton() const { return m_deleteActionButton; }
    QPushButton *changeTimeActionsButton() const { return m_changeTimeActionsButton; }
    QPushButton *goToActionTimeButton() const { return m_goToActionTimeButton; }
    // Says where scripts go while no clip action is installed.
    QLabel *noActionsLabel() const { return m_noActionsLabel; }
    QIcon playImage() const { return _playImage; }
    QIcon pauseImage() const { return _pauseImage; }
    // The time texts as the fields show them.
    QString timeString(double seconds) const;
    std::shared_ptr<PlaylistItem> currentClip() const { return _currentClip; }
    bool didScrubToTime() const { return _didScrubToTime; }
    bool didFinishPlaying() const { return _didFinishPlaying; }
    bool isScrubbing() const { return _isScrubbing; }

private:
    void buildView();
    QList<std::shared_ptr<PlaylistItem>> clips() const;
    bool showsOnlyClip(const std::shared_ptr<PlaylistItem> &clip) const;
    std::shared_ptr<PlaylistDocument> currentDocument() const;
    void markDocumentChanged();
    void reloadWindowDurations();
    void recomputeStartTimes(const std::shared_ptr<PlaylistItem> &clip);
    void showAlert(const QString &message);
    void showTime(QLineEdit *field, double seconds);
    bool readTime(const QLineEdit *field, double *seconds) const;
    void showArtwork(const QByteArray &thumbnailData);
    // Opens one undo step of the pane with its name; false without an undo
    // manager (the edit still happens).
    platform::UndoManager *beginStep(const QString &name);
    void endStep(platform::UndoManager *manager);
    void forgetOwnUndoSteps();
    void stableSortActions(const std::shared_ptr<PlaylistItem> &clip);
    QList<int> selectedActionRows() const;

    ClipPreview::Factory m_previewFactory;
    std::unique_ptr<ClipPreview> m_assetLayer;
    QTimer m_movieTimer;
    KVRTimeFormatter m_formatter;
    QStringList m_actionNames;
    // Undo managers that hold steps of this pane (the documents of shown clips).
    std::weak_ptr<PlaylistDocument> m_undoDocument;

    std::shared_ptr<PlaylistItem> _currentClip;
    bool _isScrubbing = false;
    bool _wasPlayingBeforeScrubbing = false;
    double _positionBeforeScrubbing = 0.0;
    bool _didScrubToTime = true;
    bool _didFinishPlaying = false;
    QIcon _playImage;
    QIcon _pauseImage;
    bool m_showingValues = false; // set while the pane itself moves the slider

    QLabel *m_selectionValidationLabel = nullptr;
    QWidget *m_contentView = nullptr;
    QWidget *m_assetPlayerView = nullptr;
    QPointer<TimelineArtworkView> m_soundArtworkLayer;
    QLabel *m_mediaOfflineLabel = nullptr;
    QPushButton *m_playPauseButton = nullptr;
    InOutCustomSlider *m_positionSlider = nullptr;
    QLineEdit *m_currentPositionTextField = nullptr;
    QLineEdit *m_inPointTextField = nullptr;
    QLineEdit *m_outPointTextField = nullptr;
    QLabel *m_durationLabel = nullptr;
    QLineEdit *m_mediaDurationField = nullptr;
    SegmentedControl *m_inPointSegmentedControl = nullptr;
    SegmentedControl *m_outPointSegmentedControl = nullptr;
    InOutPointViewer *m_inOutPointViewer = nullptr;
    QPushButton *m_splitButton = nullptr;
    QWidget *m_actionsView = nullptr;
    QTableView *m_actionsTableView = nullptr;
    TimelineActionsTableModel *m_actionsModel = nullptr;
    QPushButton *m_addActionButton = nullptr;
    QPushButton *m_deleteActionButton = nullptr;
    QPushButton *m_changeTimeActionsButton = nullptr;
    QPushButton *m_goToActionTimeButton = nullptr;
    QLabel *m_noActionsLabel = nullptr;
};
