// The Timeline pane: view, refresh, preview, transport, points and keys.
// The actions table is in TimelineClipInspectorActions.cpp.

#include "ui/TimelineClipInspectorViewController.h"

#include "KVRIOLib/Utilities/ApplicationBundle.h"
#include "platform/Alert.h"
#include "platform/Dispatch.h"
#include "platform/Document.h"
#include "platform/UndoManager.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "playlist/PlaylistWindowControllerInterface.h"
#include "ui/AssetPlayerLayerPreview.h"
#include "ui/ClipInspectorWindowController.h"
#include "ui/InOutCustomSlider.h"
#include "ui/InOutPointViewer.h"
#include "ui/KeyboardAwarePanel.h"
#include "ui/PlaylistWindowController.h"
#include "ui/SegmentedControl.h"
#include "ui/TimelineActionsTableModel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <cmath>

// A sound file's artwork over the preview: the image fitted into the view
// with its aspect ratio kept, following the view's size (it sits in the
// view's layout).
class TimelineArtworkView : public QWidget
{
public:
    TimelineArtworkView(const QImage &image, QWidget *parent) : QWidget(parent), m_image(image)
    {
        // The artwork lies over the preview's view, so clicks have to pass through it to what is
        // underneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QImage image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // With no image there is nothing to scale, and the black background stays visible.
        if (m_image.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The image is scaled to the largest size that fits and then centred. For 1600 x 900 in a
        // view of 400 x 300 this gives 400 x 225, placed 37.5 from the top; floating-point sizes
        // keep that half pixel.
        const QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - fitted.width()) / 2.0, (height() - fitted.height()) / 2.0), fitted);
        painter.drawImage(target, m_image);
    }

private:
    QImage m_image;
};

namespace {

// The designed size of the pane.
constexpr QSize kPaneSize(420, 440);

// The values are the segments' positions in the control: makePointControl sets the labels by them
// and the push handlers switch on them, so both follow a change here. The segment count has to
// grow with the list.
enum PointSegment : int { MarkSegment = 0, GoToSegment = 1, ClearSegment = 2 };

QIcon imageNamed(const QString &name)
{
    return QIcon(QPixmap(QStringLiteral(":/images/") + name));
}

SegmentedControl *makePointControl(QWidget *parent)
{
    auto *control = new SegmentedControl(parent);
    control->setSegmentCount(3);
    control->setLabel(QStringLiteral("Mark"), MarkSegment);
    control->setLabel(QStringLiteral("Go"), GoToSegment);
    control->setLabel(QStringLiteral("Clear"), ClearSegment);
    return control;
}

// An item that has no usable media: invalid for another reason than its
// rate, or offline.
bool isUnusable(const PlaylistItem &clip)
{
    // A clip that is invalid just because of its frame rate counts as usable, so it keeps its
    // preview and its point controls.
    return (clip.validationStatus() == PlaylistItem::ValidationStatusInvalid
            && clip.validationErrorReason() != PlaylistItem::ValidationReasonIncorrectFrameRate)
           || clip.validationStatus() == PlaylistItem::ValidationStatusOffline;
}

} // namespace

TimelineClipInspectorViewController::TimelineClipInspectorViewController()
    : m_previewFactory(AssetPlayerLayerPreview::factory())
{
    // At load: the images, no preview, a position known, not at the end.
    _playImage = imageNamed(QStringLiteral("PlaySmallGrey"));
    _pauseImage = imageNamed(QStringLiteral("PausedSmallGrey"));
    // The format alone is set here; the frame rate and drop frame belong to a clip and are set in
    // updateContents before a time of that clip is shown.
    m_formatter.setFormat(KVRTimeFormatTimecode);
    m_formatter.setMake0Lighter(false);
    // This sets the interval without starting the timer. It runs once setAssetPlayerLayer has a
    // preview to read and a single clip is selected.
    m_movieTimer.setInterval(kMovieTimerIntervalMs);
    connect(&m_movieTimer, &QTimer::timeout, this, &TimelineClipInspectorViewController::updateCurrentTimeCode);
    buildView();
}

TimelineClipInspectorViewController::~TimelineClipInspectorViewController()
{
    // The order matters: the timer reads the preview, and the preview was given this pane to
    // report to, so both go while the pane's members still exist. The undo blocks capture the raw
    // pane pointer and must not remain in a manager that outlives it.
    stopTimeCodeMovieTimer();
    m_assetLayer.reset();
    forgetOwnUndoSteps();
}

void TimelineClipInspectorViewController::setPreviewFactory(ClipPreview::Factory factory)
{
    // An empty factory brings back the default one, so updateContents can call m_previewFactory
    // without a check. The preview already shown stays until another clip is loaded.
    m_previewFactory = factory ? std::move(factory) : AssetPlayerLayerPreview::factory();
}

// --- View --------------------------------------------------------------------------

void TimelineClipInspectorViewController::buildView()
{
    auto *root = new QWidget;
    root->resize(kPaneSize);
    auto *rootLayout = new QGridLayout(root);
    rootLayout->setContentsMargins(0, 0, 0, 0);

    // The label and the content view share cell 0,0 of the grid. updateContents keeps one of them
    // visible: the label for none or several clips, the content for exactly one.
    m_selectionValidationLabel = new QLabel(root);
    m_selectionValidationLabel->setAlignment(Qt::AlignCenter);
    rootLayout->addWidget(m_selectionValidationLabel, 0, 0);

    m_contentView = new QWidget(root);
    auto *content = new QVBoxLayout(m_contentView);
    content->setContentsMargins(4, 4, 4, 4);
    content->setSpacing(4);

    // The preview on black; the preview's view and any artwork fill it.
    m_assetPlayerView = new QWidget(m_contentView);
    m_assetPlayerView->setAutoFillBackground(true);
    QPalette black = m_assetPlayerView->palette();
    black.setColor(QPalette::Window, Qt::black);
    m_assetPlayerView->setPalette(black);
    m_assetPlayerView->setMinimumHeight(100);
    auto *previewLayout = new QGridLayout(m_assetPlayerView);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    // The preview has the layout's one stretch factor, so it takes the extra height when the pane
    // grows.
    content->addWidget(m_assetPlayerView, 1);

    m_mediaOfflineLabel = new QLabel(QStringLiteral("Media Offline"), m_assetPlayerView->parentWidget());
    m_mediaOfflineLabel->setAlignment(Qt::AlignCenter);
    m_mediaOfflineLabel->hide();
    content->addWidget(m_mediaOfflineLabel);

    auto *transport = new QHBoxLayout;
    m_playPauseButton = new QPushButton(m_contentView);
    m_playPauseButton->setIcon(_playImage);
    m_playPauseButton->setFlat(true);
    // A push button with the focus would take the space bar for itself; without it, the key can
    // reach keyDown, which also handles play and pause.
    m_playPauseButton->setFocusPolicy(Qt::NoFocus);
    m_positionSlider = new InOutCustomSlider(m_contentView);
    m_positionSlider->setController(this);
    m_currentPositionTextField = new QLineEdit(m_contentView);
    m_currentPositionTextField->setReadOnly(true);
    m_currentPositionTextField->setFixedWidth(90);
    m_currentPositionTextField->setFocusPolicy(Qt::NoFocus);
    transport->addWidget(m_playPauseButton);
    transport->addWidget(m_positionSlider, 1);
    transport->addWidget(m_currentPositionTextField);
    content->addLayout(transport);

    m_inOutPointViewer = new InOutPointViewer(m_contentView);
    m_inOutPointViewer->setFixedHeight(12);
    m_inOutPointViewer->setInPointImage(QPixmap(QStringLiteral(":/images/In Point")).toImage());
    m_inOutPointViewer->setOutPointImage(QPixmap(QStringLiteral(":/images/Out Point")).toImage());
    content->addWidget(m_inOutPointViewer);

    auto *points = new QGridLayout;
    m_inPointSegmentedControl = makePointControl(m_contentView);
    m_outPointSegmentedControl = makePointControl(m_contentView);
    m_inPointTextField = new QLineEdit(m_contentView);
    m_outPointTextField = new QLineEdit(m_contentView);
    points->addWidget(new QLabel(QStringLiteral("In:"), m_contentView), 0, 0);
    points->addWidget(m_inPointTextField, 0, 1);
    points->addWidget(m_inPointSegmentedControl, 0, 2);
    points->addWidget(new QLabel(QStringLiteral("Out:"), m_contentView), 1, 0);
    points->addWidget(m_outPointTextField, 1, 1);
    points->addWidget(m_outPointSegmentedControl, 1, 2);
    m_durationLabel = new QLabel(m_contentView);
    m_mediaDurationField = new QLineEdit(m_contentView);
    m_splitButton = new QPushButton(QStringLiteral("Split"), m_contentView);
    m_splitButton->setFocusPolicy(Qt::NoFocus);
    points->addWidget(new QLabel(QStringLiteral("Duration:"), m_contentView), 2, 0);
    points->addWidget(m_durationLabel, 2, 1);
    points->addWidget(m_splitButton, 2, 2);
    points->addWidget(new QLabel(QStringLiteral("Media Duration:"), m_contentView), 3, 0);
    points->addWidget(m_mediaDurationField, 3, 1);
    content->addLayout(points);

    m_actionsView = new QWidget(m_contentView);
    auto *actions = new QVBoxLayout(m_actionsView);
    actions->setContentsMargins(0, 0, 0, 0);
    m_actionsTableView = new QTableView(m_actionsView);
    // The table takes ownership of neither the model nor the delegate, so both are made its
    // children and are destroyed with it.
    m_actionsModel = new TimelineActionsTableModel(this, m_actionsTableView);
    m_actionsTableView->setModel(m_actionsModel);
    m_actionsTableView->setItemDelegateForColumn(ActionNameColumn, new TimelineActionNameDelegate(this, m_actionsTableView));
    m_actionsTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_actionsTableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_actionsTableView->verticalHeader()->hide();
    m_actionsTableView->horizontalHeader()->setStretchLastSection(true);
    m_actionsTableView->setMinimumHeight(60);
    actions->addWidget(m_actionsTableView);
    m_noActionsLabel = new QLabel(m_actionsView);
    m_noActionsLabel->setWordWrap(true);
    m_noActionsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_noActionsLabel->hide();
    actions->addWidget(m_noActionsLabel);
    auto *buttons = new QHBoxLayout;
    m_addActionButton = new QPushButton(QStringLiteral("+"), m_actionsView);
    m_deleteActionButton = new QPushButton(QStringLiteral("-"), m_actionsView);
    m_changeTimeActionsButton = new QPushButton(QStringLiteral("Set Time"), m_actionsView);
    m_goToActionTimeButton = new QPushButton(QStringLiteral("Go To"), m_actionsView);
    for (QPushButton *button : {m_addActionButton, m_deleteActionButton, m_changeTimeActionsButton, m_goToActionTimeButton}) {
        button->setFocusPolicy(Qt::NoFocus);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    actions->addLayout(buttons);
    content->addWidget(m_actionsView);

    rootLayout->addWidget(m_contentView, 0, 0);
    m_contentView->hide();
    // Nothing is selected in a new table, and selectionChanged reports changes alone, so the
    // starting state of the buttons is set here.
    enableDisableActionsButton(false);

    connect(m_playPauseButton, &QPushButton::clicked, this, &TimelineClipInspectorViewController::playPauseButtonPushed);
    // The signal also comes when the pane itself moves the slider to follow the preview.
    // m_showingValues is set around those calls; without it, a shown position would be handled as
    // one the user chose.
    connect(m_positionSlider, &FloatSlider::doubleValueChanged, this, [this] {
        if (!m_showingValues)
            positionSliderChanged();
    });
    connect(m_inPointSegmentedControl, &SegmentedControl::segmentClicked, this,
            &TimelineClipInspectorViewController::inPointSegmentedControlPushed);
    connect(m_outPointSegmentedControl, &SegmentedControl::segmentClicked, this,
            &TimelineClipInspectorViewController::outPointSegmentedControlPushed);
    // Typed values only: a focus change without an edit does nothing.
    const auto onEdit = [this](QLineEdit *field, void (TimelineClipInspectorViewController::*action)()) {
        connect(field, &QLineEdit::editingFinished, this, [this, field, action] {
            if (!field->isModified())
                return;
            // Cleared before the action runs, because editingFinished comes for Return and again
            // when the field loses the focus. An alert opened by the action can cause that second
            // signal, and the same value would then be handled twice.
            field->setModified(false);
            (this->*action)();
        });
    };
    onEdit(m_inPointTextField, &TimelineClipInspectorViewController::inPointFieldAction);
    onEdit(m_outPointTextField, &TimelineClipInspectorViewController::outPointFieldAction);
    onEdit(m_mediaDurationField, &TimelineClipInspectorViewController::mediaDurationFieldAction);
    connect(m_splitButton, &QPushButton::clicked, this, &TimelineClipInspectorViewController::splitButtonPushed);
    connect(m_addActionButton, &QPushButton::clicked, this, &TimelineClipInspectorViewController::addAction);
    connect(m_deleteActionButton, &QPushButton::clicked, this, &TimelineClipInspectorViewController::deleteAction);
    connect(m_changeTimeActionsButton, &QPushButton::clicked, this,
            &TimelineClipInspectorViewController::changeTimeActions);
    connect(m_goToActionTimeButton, &QPushButton::clicked, this, &TimelineClipInspectorViewController::goToActionTime);
    // This must come after setModel, which gives the table a new selection model; a connection
    // made earlier would be to the wrong object or to none.
    connect(m_actionsTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TimelineClipInspectorViewController::tableViewSelectionDidChange);

    setView(root);
}

QWidget *TimelineClipInspectorViewController::soundArtworkLayer() const
{
    return m_soundArtworkLayer.data();
}

// --- Helpers ---------------------------------------------------------------------------

QList<std::shared_ptr<PlaylistItem>> TimelineClipInspectorViewController::clips() const
{
    // Without a delegate the list is empty, which the rest of the pane treats as no selection.
    return delegate() ? delegate()->clipsArray() : QList<std::shared_ptr<PlaylistItem>>();
}

bool TimelineClipInspectorViewController::showsOnlyClip(const std::shared_ptr<PlaylistItem> &clip) const
{
    // Compares the objects, not their contents. The undo blocks ask this before refreshing, since
    // the clip they change may no longer be the one on display.
    const auto selected = clips();
    return selected.size() == 1 && selected.constFirst() == clip;
}

std::shared_ptr<PlaylistDocument> TimelineClipInspectorViewController::currentDocument() const
{
    return delegate() ? delegate()->currentDocument() : nullptr;
}

void TimelineClipInspectorViewController::markDocumentChanged()
{
    if (const auto document = currentDocument())
        document->updateChangeCount(platform::Document::ChangeType::Done);
}

void TimelineClipInspectorViewController::reloadWindowDurations()
{
    const auto document = currentDocument();
    if (const auto window = document ? document->playlistWindowController() : nullptr)
        window->reloadDurationAndInOutPoints();
}

void TimelineClipInspectorViewController::recomputeStartTimes(const std::shared_ptr<PlaylistItem> &clip)
{
    // Asks the clip for its document and not the pane: an undo can run after the selection has
    // changed, when the pane's current document may be another one or none.
    if (const auto document = clip ? clip->document() : nullptr)
        document->updatePlaylistItemsRelativeStartTimes();
}

void TimelineClipInspectorViewController::showAlert(const QString &message)
{
    platform::Alert(ApplicationBundle::applicationBundleName(), message, {QStringLiteral("OK")}, 0).runModal();
}

QString TimelineClipInspectorViewController::timeString(double seconds) const
{
    return m_formatter.stringForObjectValue(seconds);
}

void TimelineClipInspectorViewController::showTime(QLineEdit *field, double seconds)
{
    field->setText(timeString(seconds));
    // A value put in by the pane must not look like typed text, or the next loss of focus would
    // run the field's action with it.
    field->setModified(false);
}

bool TimelineClipInspectorViewController::readTime(const QLineEdit *field, double *seconds) const
{
    QVariant value;
    // Callers may use *seconds after a true result alone: text that doesn't parse leaves it as it
    // was, while a value that is not finite has already been written when false is returned.
    if (!m_formatter.getObjectValue(&value, field->text()) || !value.canConvert<double>())
        return false;
    *seconds = value.toDouble();
    return std::isfinite(*seconds);
}

// Opens an undo group in which the setters' own registrations collect, so a mark or clear is
// undone as one. A null result means there is no undo manager; the caller goes on without undo,
// and endStep accepts the null.
platform::UndoManager *TimelineClipInspectorViewController::beginStep(const QString &name)
{
    platform::UndoManager *manager = undoManager();
    if (!manager)
        return nullptr;
    // Remembered weakly, because updateContents can set the delegate's current document to null
    // before the pane's steps are removed. forgetOwnUndoSteps still finds the right manager this
    // way, and the document is not kept alive by it.
    if (const auto document = currentDocument())
        m_undoDocument = document;
    // Each mark or clear is a step of its own, also two in one key press.
    manager->beginUndoGrouping();
    // While an undo is running, the action name is left alone.
    if (!manager->isUndoing())
        manager->setActionName(name);
    return manager;
}

void TimelineClipInspectorViewController::endStep(platform::UndoManager *manager)
{
    if (!manager)
        return;
    manager->endUndoGrouping();
}

void TimelineClipInspectorViewController::forgetOwnUndoSteps()
{
    // Only the pane's steps: the playlist's own (moves, deletions) stay.
    if (const auto document = m_undoDocument.lock())
        document->undoManager().removeAllActionsWithTarget(this);
    // The manager the pane uses now may differ from that of the remembered document, so both are
    // cleared. If they are the same, the second removal finds nothing left.
    if (platform::UndoManager *manager = undoManager())
        manager->removeAllActionsWithTarget(this);
}

// --- Refresh -------------------------------------------------------------------------

void TimelineClipInspectorViewController::updateContents()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // A drag that began on an earlier selection must not start playback when the slider is
    // released later.
    _wasPlayingBeforeScrubbing = false;

    const QList<std::shared_ptr<PlaylistItem>> selected = clips();
    if (selected.size() != 1) {
        m_contentView->hide();
        m_selectionValidationLabel->setText(selected.isEmpty() ? QStringLiteral("No Selection")
                                                               : QStringLiteral("Multiple Selection"));
        m_selectionValidationLabel->show();
        setAssetPlayerLayer(nullptr);
        if (delegate())
            delegate()->setCurrentDocument(nullptr);
        // Forgetting the clip matters: when the same one is selected alone again, it must get past
        // the comparison below and have its content and preview built anew.
        _currentClip.reset();
        return;
    }
    const std::shared_ptr<PlaylistItem> clip = selected.constFirst();
    // Being told again about the clip on display changes nothing, so its preview keeps playing.
    // Changed points are shown through updateDisplayForCurrentClip instead.
    if (clip == _currentClip)
        return;

    m_playPauseButton->setIcon(_playImage);
    // The steps of the clip that leaves (they would name a clip no longer
    // shown) go; the document's own history stays.
    forgetOwnUndoSteps();
    m_selectionValidationLabel->setText(QString());
    m_selectionValidationLabel->hide();
    m_contentView->show();
    _currentClip = clip;

    // The formatter is shared by the pane's time fields, so it must have this clip's rate before
    // the first of them is filled further down.
    m_formatter.setFormat(KVRTimeFormatTimecode);
    m_formatter.setDropFrame(clip->dropFrame());
    m_formatter.setFramesPerSeconds(clip->framesPerSecond());

    // Still images and live clips take their length from what the operator types: the duration
    // field is open for them, and the in and out controls are closed. For other usable clips it is
    // the other way round.
    const bool timedByOperator = clip->isStillImage() || clip->isLiveClip();
    if (isUnusable(*clip)) {
        // Even without a preview the duration stays editable, so mediaDurationFieldAction has a
        // branch for a missing preview.
        m_mediaDurationField->setEnabled(true);
        m_inPointTextField->setEnabled(false);
        m_outPointTextField->setEnabled(false);
        m_inPointSegmentedControl->setEnabled(false);
        m_outPointSegmentedControl->setEnabled(false);
        setAssetPlayerLayer(nullptr);
        m_assetPlayerView->hide();
        m_mediaOfflineLabel->show();
    } else {
        m_mediaOfflineLabel->hide();
        m_mediaDurationField->setEnabled(timedByOperator);
        m_inPointTextField->setEnabled(!timedByOperator);
        m_outPointTextField->setEnabled(!timedByOperator);
        m_inPointSegmentedControl->setEnabled(!timedByOperator);
        m_outPointSegmentedControl->setEnabled(!timedByOperator);
        m_assetPlayerView->show();
        // The factory is given the pane, so the preview can report to it, and the widget it is to
        // be shown in. The result may be null, which is why m_assetLayer is tested from here on.
        setAssetPlayerLayer(m_previewFactory(PlaylistItem::fileURLWithPath(clip->mediaFilePath()), this,
                                             m_assetPlayerView));
        if (timedByOperator && m_assetLayer)
            m_assetLayer->setSessionDuration(clip->mediaFileDurationInSeconds());
    }

    // The last clip's artwork goes whatever the new clip is, or it would cover the new preview.
    // Deleting a null pointer does nothing, and a deleted widget leaves its layout by itself.
    delete m_soundArtworkLayer.data();
    if (clip->isSoundFile())
        showArtwork(clip->thumbnailData());

    // This follows the choice of preview because the out point and duration may be taken from the
    // preview's session duration.
    updateDisplayForCurrentClip();
    reloadActionTableView();
    m_actionsTableView->clearSelection();
    loadActionsPopUpButton();
}

void TimelineClipInspectorViewController::showArtwork(const QByteArray &thumbnailData)
{
    auto *artwork = new TimelineArtworkView(PlaylistItem::imageWithData(thumbnailData), m_assetPlayerView);
    auto *layout = static_cast<QGridLayout *>(m_assetPlayerView->layout());
    layout->addWidget(artwork, 0, 0);
    // Artwork and preview share one grid cell, so the stacking order decides what is seen. The
    // preview's view is lowered in setAssetPlayerLayer for the same reason.
    artwork->raise();
    artwork->show();
    m_soundArtworkLayer = artwork;
}

void TimelineClipInspectorViewController::updateDisplayForCurrentClip()
{
    const QList<std::shared_ptr<PlaylistItem>> selected = clips();
    if (selected.size() != 1)
        return;
    const std::shared_ptr<PlaylistItem> &clip = selected.constFirst();
    // Without a preview the length counts as 0, so a clip with no out point shows 0 in the Out
    // field.
    const double previewDuration = m_assetLayer ? m_assetLayer->sessionDuration() : 0.0;
    const bool hasIn = clip->hasInPoint();
    const bool hasOut = clip->hasOutPoint();

    showTime(m_inPointTextField, hasIn ? clip->inPointInSeconds() : 0.0);
    showTime(m_outPointTextField, hasOut ? clip->outPointInSeconds() : previewDuration);
    // The clip's own duration holds when it has an in point, and for stills and live clips without
    // points. With an out point alone the item plays from 0, so an out point at 12 s gives 12 s;
    // with neither point, other clips show the preview's full length.
    double duration = clip->durationInSeconds();
    if (!hasIn && hasOut)
        duration = clip->outPointInSeconds();
    else if (!hasIn && !hasOut && !clip->isStillImage() && !clip->isLiveClip())
        duration = previewDuration;
    m_durationLabel->setText(timeString(duration));
    m_inOutPointViewer->setInPointValue(hasIn ? clip->inPointInSeconds() : 0.0);
    m_inOutPointViewer->setOutPointValue(hasOut ? clip->outPointInSeconds() : 0.0);
    showTime(m_mediaDurationField, clip->mediaFileDurationInSeconds());
}

// --- Preview -------------------------------------------------------------------------------

void TimelineClipInspectorViewController::setAssetPlayerLayer(std::unique_ptr<ClipPreview> preview)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The timer is stopped before the swap so it cannot tick for a preview that is going away. The
    // assignment below destroys the old preview, and passing null is the way to clear it.
    stopTimeCodeMovieTimer();
    m_assetLayer = std::move(preview);
    if (!m_assetLayer)
        return;
    if (QWidget *view = m_assetLayer->view()) {
        // The cast holds because buildView gives this widget a QGridLayout.
        auto *layout = static_cast<QGridLayout *>(m_assetPlayerView->layout());
        layout->addWidget(view, 0, 0);
        view->lower();
        view->show();
    }
    if (clips().size() == 1)
        startTimeCodeMovieTimer();
}

void TimelineClipInspectorViewController::assetPlayerLayerDidInitialize(ClipPreview *preview)
{
    // A replaced preview may still report; its length and position must not be shown for the new
    // clip. The checks in the other two callbacks serve the same end.
    if (preview != m_assetLayer.get() || !_currentClip)
        return;
    m_contentView->show();
    const double duration = preview->sessionDuration();
    const double time = preview->currentTime();
    m_showingValues = true;
    // The slider holds a fraction of the session: 3 s of 12 s is 0.25. With no length or an
    // unknown time it goes to 0, which avoids a division by zero.
    m_positionSlider->setDoubleValue(duration > 0 && std::isfinite(time) ? time / duration : 0.0);
    m_showingValues = false;
    m_inOutPointViewer->setDuration(_currentClip->mediaFileDurationInSeconds());
    updateDisplayForCurrentClip();
}

void TimelineClipInspectorViewController::assetPlayerLayer(ClipPreview *preview, double time, bool precisely)
{
    Q_UNUSED(precisely);
    if (preview != m_assetLayer.get() || std::isnan(preview->currentTime()))
        return;
    // Lets the keys work again after a drag; userStartedDraggingSlider cleared the flag, and
    // keyDown ignores keys while it is false. The controls locked at the same moment are opened on
    // the next line.
    _didScrubToTime = true;
    enableControls(true);
    showTime(m_currentPositionTextField, time);
    // During a drag the slider belongs to the user: writing a reported position into it would pull
    // the handle away from the pointer. The time field is still updated.
    if (!_isScrubbing) {
        const double duration = preview->sessionDuration();
        m_showingValues = true;
        m_positionSlider->setDoubleValue(duration > 0 ? preview->currentTime() / duration : 0.0);
        m_showingValues = false;
    }
}

void TimelineClipInspectorViewController::assetPlayerLayerDidFinishPlaying(ClipPreview *preview)
{
    if (preview != m_assetLayer.get())
        return;
    // Remembered so the next push of Play rewinds to the start instead of playing on from the end.
    _didFinishPlaying = true;
    m_playPauseButton->setIcon(_playImage);
}

void TimelineClipInspectorViewController::startTimeCodeMovieTimer()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_movieTimer.start();
}

void TimelineClipInspectorViewController::stopTimeCodeMovieTimer()
{
    m_movieTimer.stop();
}

void TimelineClipInspectorViewController::updateCurrentTimeCode()
{
    // A drag updates the time through the preview's reports, so the timer leaves the field and
    // slider alone until it ends.
    if (!m_assetLayer || _isScrubbing)
        return;
    const double time = m_assetLayer->currentTime();
    // Not a number means the position is not known; the last one shown stays.
    if (std::isnan(time))
        return;
    showTime(m_currentPositionTextField, time);
    const double duration = m_assetLayer->sessionDuration();
    m_showingValues = true;
    m_positionSlider->setDoubleValue(duration > 0 ? time / duration : 0.0);
    m_showingValues = false;
}

double TimelineClipInspectorViewController::movieCurrentTimeInSeconds() const
{
    // With a preview the result can be NaN while its position is unknown. The mark methods refuse
    // that with isfinite, and splitButtonPushed through its range test.
    return m_assetLayer ? m_assetLayer->currentTime() : 0.0;
}

// --- Transport -------------------------------------------------------------------------------

void TimelineClipInspectorViewController::playPauseButtonPushed()
{
    if (!m_assetLayer)
        return;
    if (m_assetLayer->isPlaying()) {
        m_assetLayer->pause();
        m_playPauseButton->setIcon(_playImage);
        return;
    }
    // Playback that ran to its end starts over from 0. The flag is cleared at once, so a later
    // pause and play continues from where it stopped.
    if (_didFinishPlaying) {
        m_assetLayer->seekToTime(0.0, true, true);
        _didFinishPlaying = false;
        _wasPlayingBeforeScrubbing = true;
    }
    m_assetLayer->play();
    m_playPauseButton->setIcon(_pauseImage);
}

void TimelineClipInspectorViewController::userStartedDraggingSlider(QAbstractSlider *)
{
    _isScrubbing = true;
    _didScrubToTime = false;
    enableControls(false);
    if (m_assetLayer) {
        // The playing state has to be read before the pause, since it decides whether releasing
        // the slider resumes playback.
        _wasPlayingBeforeScrubbing = m_assetLayer->isPlaying();
        if (_wasPlayingBeforeScrubbing)
            m_assetLayer->pause();
        m_assetLayer->seekToTime(m_positionSlider->doubleValue() * m_assetLayer->sessionDuration(), true);
    }
    // The starting point for the drag: positionSliderChanged and userStoppedDraggingSlider seek
    // when the slider differs from it, so a press without movement causes no further seek.
    _positionBeforeScrubbing = m_positionSlider->doubleValue();
}

void TimelineClipInspectorViewController::positionSliderChanged()
{
    const double fraction = m_positionSlider->doubleValue();
    if (!m_assetLayer) {
        // Without a preview the slider still shows a time, worked out from the clip's stored media
        // length: halfway through 40 s reads as 20 s.
        if (_currentClip)
            showTime(m_currentPositionTextField, fraction * _currentClip->mediaFileDurationInSeconds());
        return;
    }
    // Seeks when the slider moves in a drag; a change outside one is ignored here. These seeks
    // pass false where the one on release passes true.
    if (_isScrubbing && fraction != _positionBeforeScrubbing)
        m_assetLayer->seekToTime(fraction * m_assetLayer->sessionDuration(), false);
}

void TimelineClipInspectorViewController::userStoppedDraggingSlider(QAbstractSlider *)
{
    // Cleared before the checks below, so the timer and the preview's reports can move the slider
    // again even if there is no preview now.
    _isScrubbing = false;
    if (!m_assetLayer)
        return;
    const double fraction = m_positionSlider->doubleValue();
    if (fraction != _positionBeforeScrubbing)
        m_assetLayer->seekToTime(fraction * m_assetLayer->sessionDuration(), true);
    // The remembered state is used up when play() succeeds; otherwise it stays set.
    if (_wasPlayingBeforeScrubbing && m_assetLayer->play())
        _wasPlayingBeforeScrubbing = false;
}

void TimelineClipInspectorViewController::enableControls(bool enable)
{
    // For stills and live clips updateContents has closed the point controls. Returning here keeps
    // a report from the preview from opening them.
    if (_currentClip && (_currentClip->isStillImage() || _currentClip->isLiveClip()))
        return;
    m_inPointSegmentedControl->setEnabled(enable);
    m_outPointSegmentedControl->setEnabled(enable);
    m_addActionButton->setEnabled(enable);
    m_inPointTextField->setEnabled(enable);
    m_outPointTextField->setEnabled(enable);
    // Delete is switched off here but not on again: enabling it depends on a selected row and is
    // left to tableViewSelectionDidChange.
    if (!enable)
        m_deleteActionButton->setEnabled(false);
}

// --- In and out points ----------------------------------------------------------------------

void TimelineClipInspectorViewController::inPointFieldAction()
{
    double seconds = 0;
    // Text that cannot be read as a time changes nothing in the clip.
    if (readTime(m_inPointTextField, &seconds))
        markInPoint(seconds);
}

void TimelineClipInspectorViewController::outPointFieldAction()
{
    double seconds = 0;
    if (readTime(m_outPointTextField, &seconds))
        markOutPoint(seconds);
}

void TimelineClipInspectorViewController::inPointSegmentedControlPushed(int segment)
{
    switch (segment) {
    case MarkSegment:
        markInPoint(movieCurrentTimeInSeconds());
        break;
    case GoToSegment:
        goInPoint();
        break;
    case ClearSegment:
        clearInPoint();
        break;
    default:
        break;
    }
}

void TimelineClipInspectorViewController::outPointSegmentedControlPushed(int segment)
{
    switch (segment) {
    case MarkSegment:
        markOutPoint(movieCurrentTimeInSeconds());
        break;
    case GoToSegment:
        goOutPoint();
        break;
    case ClearSegment:
        clearOutPoint();
        break;
    default:
        break;
    }
}

void TimelineClipInspectorViewController::markInPoint(double t)
{
    const std::shared_ptr<PlaylistItem> clip = selectedPlaylistItem();
    // An unknown preview position arrives as NaN. It would pass both comparisons below, since they
    // are false for NaN, and be stored as the in point.
    if (!clip || !std::isfinite(t))
        return;
    // The in point must lie before the out point. With an out point at 10 s, 8 s is taken, while
    // 10 s and 12 s each bring up their own message; refusing here leaves no empty undo step
    // behind.
    if (clip->hasOutPoint() && t == clip->outPointInSeconds()) {
        showAlert(kInSameAsOutMessage);
        return;
    }
    if (clip->hasOutPoint() && t > clip->outPointInSeconds()) {
        showAlert(kInAfterOutMessage);
        return;
    }
    // Both old values are read before anything changes, since the undo blocks must hold the state
    // from before the mark.
    const double previousIn = clip->inPointInSeconds();
    const bool previousHasIn = clip->hasInPoint();
    platform::UndoManager *manager = beginStep(kMarkInActionName);
    if (manager) {
        // Puts both old values back directly and registers nothing itself; redo comes from the
        // setters below, whose blocks call them again with the values swapped. The block holds the
        // clip by shared pointer, so it stays alive as long as the step does.
        manager->registerUndo(this, [this, clip, previousIn, previousHasIn] {
            clip->setInPointInSeconds(previousIn);
            clip->setHasInPoint(previousHasIn);
            clip->updateDuration();
            if (showsOnlyClip(clip))
                updateDisplayForCurrentClip();
        });
    }
    // The flag goes first: setInPoint refreshes the display, and the In field shows 0 as long as
    // the clip says it has no in point.
    setHasInPoint(true, previousHasIn, clip);
    setInPoint(t, previousIn, clip);
    endStep(manager);
    // The setters update the clip and its document's start times; the window's durations are
    // refreshed once, after the step is closed.
    reloadWindowDurations();
}

void TimelineClipInspectorViewController::markOutPoint(double t)
{
    const std::shared_ptr<PlaylistItem> clip = selectedPlaylistItem();
    if (!clip || !std::isfinite(t))
        return;
    double previousOut = clip->outPointInSeconds();
    // A stored out point of 0 stands for the end of the media here, so undo brings back the
    // preview's length and not 0.
    if (previousOut == 0 && m_assetLayer)
        previousOut = m_assetLayer->sessionDuration();
    const bool previousHasOut = clip->hasOutPoint();

    // A time past the end of the media is not stored. With media of 30 s, typing 45 s puts 30 s in
    // the field, and the clip and its undo history stay as they were.
    if (t > clip->mediaFileDurationInSeconds()) {
        showTime(m_outPointTextField, clip->mediaFileDurationInSeconds());
        return;
    }
    // The out point must come after the start of what plays (the in point,
    // else 0), or the item would last nothing or less.
    const double start = clip->hasInPoint() ? clip->inPointInSeconds() : 0.0;
    if (t == start) {
        showAlert(kOutSameAsInMessage);
        return;
    }
    if (t < start) {
        showAlert(kInAfterOutMessage);
        return;
    }
    platform::UndoManager *manager = beginStep(kMarkOutActionName);
    if (manager) {
        manager->registerUndo(this, [this, clip, previousOut, previousHasOut] {
            clip->setOutPointInSeconds(previousOut);
            clip->setHasOutPoint(previousHasOut);
            clip->updateDuration();
            if (showsOnlyClip(clip))
                updateDisplayForCurrentClip();
        });
    }
    // As with the in point, the flag precedes the value, so the refresh in setOutPoint shows the
    // new out point and not the preview's length.
    setHasOutPoint(true, previousHasOut, clip);
    setOutPoint(t, previousOut, clip);
    endStep(manager);
    reloadWindowDurations();
}

void TimelineClipInspectorViewController::goInPoint()
{
    if (!m_assetLayer || !_currentClip)
        return;
    m_assetLayer->pause();
    m_playPauseButton->setIcon(_playImage);
    m_assetLayer->seekToTime(_currentClip->inPointInSeconds(), true);
    // Without this, Play after a finished run would jump back to 0 instead of starting from the in
    // point.
    _didFinishPlaying = false;
}

void TimelineClipInspectorViewController::goOutPoint()
{
    if (!m_assetLayer || !_currentClip)
        return;
    m_assetLayer->pause();
    m_playPauseButton->setIcon(_playImage);
    m_assetLayer->seekToTime(_currentClip->outPointInSeconds(), true);
    _didFinishPlaying = false;
}

void TimelineClipInspectorViewController::clearInPoint()
{
    const std::shared_ptr<PlaylistItem> clip = selectedPlaylistItem();
    if (!clip)
        return;
    const double previousIn = clip->inPointInSeconds();
    const bool previousHasIn = clip->hasInPoint();
    platform::UndoManager *manager = beginStep(kClearInActionName);
    if (manager) {
        manager->registerUndo(this, [this, clip, previousIn, previousHasIn] {
            clip->setInPointInSeconds(previousIn);
            clip->setHasInPoint(previousHasIn);
            clip->updateDuration();
            if (showsOnlyClip(clip))
                updateDisplayForCurrentClip();
        });
    }
    setHasInPoint(false, previousHasIn, clip);
    // Clearing resets the stored time as well as the flag, so code that reads the value without
    // the flag, such as goInPoint, goes to the start.
    setInPoint(0.0, previousIn, clip);
    endStep(manager);
    recomputeStartTimes(clip);
    reloadWindowDurations();
}

void TimelineClipInspectorViewController::clearOutPoint()
{
    const std::shared_ptr<PlaylistItem> clip = selectedPlaylistItem();
    if (!clip)
        return;
    const double previousOut = clip->outPointInSeconds();
    const bool previousHasOut = clip->hasOutPoint();
    platform::UndoManager *manager = beginStep(kClearOutActionName);
    if (manager) {
        manager->registerUndo(this, [this, clip, previousOut, previousHasOut] {
            clip->setOutPointInSeconds(previousOut);
            clip->setHasOutPoint(previousHasOut);
            clip->updateDuration();
            if (showsOnlyClip(clip))
                updateDisplayForCurrentClip();
        });
    }
    setHasOutPoint(false, previousHasOut, clip);
    // A cleared out point is stored as the preview's full length, or as 0 when there is no
    // preview. goOutPoint reads this value without looking at the flag, so it then goes to the end
    // of the session.
    setOutPoint(m_assetLayer ? m_assetLayer->sessionDuration() : 0.0, previousOut, clip);
    endStep(manager);
    recomputeStartTimes(clip);
    reloadWindowDurations();
}

void TimelineClipInspectorViewController::setInPoint(double value, double previousValue,
                                                     const std::shared_ptr<PlaylistItem> &clip)
{
    if (!clip)
        return;
    if (platform::UndoManager *manager = undoManager()) {
        // The block calls the method again with the values swapped, and that call registers the
        // opposite step, which is how redo comes about. A change from 0 to 5 is undone by
        // setInPoint(0, 5), which registers setInPoint(5, 0).
        manager->registerUndo(this, [this, clip, value, previousValue] {
            setInPoint(previousValue, value, clip);
            // The window is refreshed here because an undo does not pass through markInPoint or
            // clearInPoint, which do it for the direct case.
            reloadWindowDurations();
        });
    }
    clip->setInPointInSeconds(value);
    clip->updateDuration();
    if (showsOnlyClip(clip))
        updateDisplayForCurrentClip();
    // A changed in point changes how long the clip lasts, and with that the start of the items
    // after it.
    recomputeStartTimes(clip);
}

void TimelineClipInspectorViewController::setHasInPoint(bool value, bool previousValue,
                                                        const std::shared_ptr<PlaylistItem> &clip)
{
    if (!clip)
        return;
    if (platform::UndoManager *manager = undoManager()) {
        // Undo works by swapped values as in setInPoint. The block refreshes the display itself
        // because the method doesn't: in the direct case setInPoint follows and does it.
        manager->registerUndo(this, [this, clip, value, previousValue] {
            setHasInPoint(previousValue, value, clip);
            if (showsOnlyClip(clip))
                updateDisplayForCurrentClip();
        });
    }
    clip->setHasInPoint(value);
    clip->updateDuration();
}

void TimelineClipInspectorViewController::setOutPoint(double value, double previousValue,
                                                      const std::shared_ptr<PlaylistItem> &clip)
{
    if (!clip)
        return;
    if (platform::UndoManager *manager = undoManager()) {
        // The counterpart of setInPoint's block: swapped values give undo and redo, and the
        // window's durations are reloaded for both.
        manager->registerUndo(this, [this, clip, value, previousValue] {
            setOutPoint(previousValue, value, clip);
            reloadWindowDurations();
        });
    }
    clip->setOutPointInSeconds(value);
    clip->updateDuration();
    if (showsOnlyClip(clip))
        updateDisplayForCurrentClip();
    recomputeStartTimes(clip);
}

void TimelineClipInspectorViewController::setHasOutPoint(bool value, bool previousValue,
                                                         const std::shared_ptr<PlaylistItem> &clip)
{
    if (!clip)
        return;
    if (platform::UndoManager *manager = undoManager()) {
        // Refreshes for undo and redo; in a direct mark or clear, setOutPoint comes next and does
        // so.
        manager->registerUndo(this, [this, clip, value, previousValue] {
            setHasOutPoint(previousValue, value, clip);
            if (showsOnlyClip(clip))
                updateDisplayForCurrentClip();
        });
    }
    clip->setHasOutPoint(value);
    clip->updateDuration();
}

// --- Media duration and split -------------------------------------------------------------------

void TimelineClipInspectorViewController::mediaDurationFieldAction()
{
    const std::shared_ptr<PlaylistItem> clip = selectedPlaylistItem();
    double seconds = 0;
    if (!clip || !readTime(m_mediaDurationField, &seconds))
        return;
    if (m_assetLayer) {
        // A length shorter than the session is treated as playback that has ended, so the next
        // push of Play starts from 0. The old length must be read before setSessionDuration
        // replaces it.
        if (seconds < m_assetLayer->sessionDuration())
            _didFinishPlaying = true;
        m_assetLayer->setSessionDuration(seconds);
    } else {
        // No preview will report a position, so it is worked out from the slider: 0.5 of a new
        // length of 20 s reads as 10 s.
        showTime(m_currentPositionTextField, m_positionSlider->doubleValue() * seconds);
    }
    // Length, out point and duration are set together so they agree; the field gives the time the
    // item stays on.
    clip->setMediaFileDurationInSeconds(seconds);
    clip->setOutPointInSeconds(seconds);
    clip->setDurationInSeconds(seconds);
    m_durationLabel->setText(timeString(seconds));
    showTime(m_outPointTextField, seconds);
    // The playlist's total and the start times after the clip follow.
    recomputeStartTimes(clip);
    reloadWindowDurations();
    markDocumentChanged();
}

void TimelineClipInspectorViewController::splitButtonPushed()
{
    const std::shared_ptr<PlaylistItem> clip = selectedPlaylistItem();
    if (!clip || !m_assetLayer)
        return;
    const double t = movieCurrentTimeInSeconds();
    // t is a time of the media: it must fall inside what plays of it.
    const double start = clip->hasInPoint() ? clip->inPointInSeconds() : 0.0;
    const double end = clip->hasOutPoint() ? clip->outPointInSeconds() : clip->mediaFileDurationInSeconds();
    // A split at either end would leave a part with no length: with points at 5 and 20 s, 12 s is
    // taken and 5 or 20 s is not. Written as a negated condition so that a NaN time, for which
    // each comparison is false, is refused too.
    if (!(t > 0 && t > start && t < end))
        return;
    const auto document = clip->document();
    // Splitting is done by the concrete window controller, so a document with no window, or with
    // another kind of controller behind the interface, leaves the clip whole.
    auto *window = document ? dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get())
                            : nullptr;
    if (!window)
        return;
    window->splitClip(clip, t);
    updateDisplayForCurrentClip();
}

// --- Keys ----------------------------------------------------------------------------------------------

void TimelineClipInspectorViewController::keyDown(QKeyEvent *event)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Until the preview has reported where a drag left it, keys do nothing.
    if (!_didScrubToTime) {
        // Accepted although nothing happens, so a key pressed too early is not handed on to a
        // parent widget.
        event->accept();
        return;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const bool option = modifiers.testFlag(Qt::AltModifier);
    const int key = event->key();
    // Accepted in advance for the keys handled below; the last branch takes it back for the
    // others.
    event->accept();

    if (key == Qt::Key_I && shift) {
        goInPoint();
    } else if (key == Qt::Key_O && shift) {
        goOutPoint();
    } else if (key == Qt::Key_I && option) {
        clearInPoint();
    } else if (key == Qt::Key_O && option) {
        clearOutPoint();
    } else if (key == Qt::Key_X && option) {
        // Both clears run in full, each with an undo group of its own.
        clearInPoint();
        clearOutPoint();
    } else if (key == Qt::Key_O) {
        markOutPoint(movieCurrentTimeInSeconds());
    } else if (key == Qt::Key_I) {
        markInPoint(movieCurrentTimeInSeconds());
    } else if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        // Tab goes from the In field to the Out field, then to the window, and from there or
        // elsewhere back to the In field.
        QWidget *focus = view()->window()->focusWidget();
        if (focus == m_inPointTextField) {
            m_outPointTextField->setFocus(Qt::TabFocusReason);
        } else if (focus == m_outPointTextField) {
            view()->window()->setFocus(Qt::TabFocusReason);
        } else {
            m_inPointTextField->setFocus(Qt::TabFocusReason);
        }
    } else if (key == Qt::Key_Space) {
        playPauseButtonPushed();
    } else if (key == Qt::Key_Left || key == Qt::Key_Right) {
        if (m_assetLayer) {
            const bool left = key == Qt::Key_Left;
            const double now = m_assetLayer->currentTime();
            if (option) {
                // With Option the arrows jump to the ends: left to 0, right to the clip's stored
                // media length.
                m_assetLayer->seekToTime(left ? 0.0 : (_currentClip ? _currentClip->mediaFileDurationInSeconds() : 0.0),
                                         true);
            } else if (shift) {
                // With Shift the arrows move by one second, from 7.5 to 6.5 or 8.5. The comparison
                // is also false for NaN, so an unknown position is not used to work out a target.
                if (now > -1)
                    m_assetLayer->seekToTime(left ? now - 1.0 : now + 1.0, true, left);
            } else if (left) {
                m_assetLayer->displayPreviousFrame();
            } else {
                m_assetLayer->displayNextFrame();
            }
        }
        m_playPauseButton->setIcon(_playImage);
    } else {
        // The inspector's window passes it up to the application.
        event->ignore();
    }
}
