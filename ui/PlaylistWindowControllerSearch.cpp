// The playlist window's search bar, its scrolling to the reading position,
// auto-follow of the playing item, the scrub pop-over over the counters and
// the re-check of offline clips.
#include "ui/PlaylistWindowController.h"

#include "platform/Dispatch.h"
#include "playlist/AsRunLogService.h"
#include "playlist/PlaybackController.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "ui/CountersBackgroundView.h"
#include "ui/KVRColorView.h"
#include "ui/KVRSearchFieldEditor.h"
#include "ui/PlaybackProgressView.h"

#include <QAction>
#include <QBoxLayout>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHeaderView>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QSequentialAnimationGroup>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kScrollDurationMs = 300;
constexpr int kSearchViewFadeMs = 300;
constexpr int kWrapSignInMs = 500;
constexpr int kWrapSignOutMs = 1500;

const QString kReturnToBeginning = QStringLiteral("returnToBeginning");
const QString kReturnToEnding = QStringLiteral("returnToEnding");

// The wrap sign's pictures: a bar with an arrow pointing at it (the top of
// the list for "returnToBeginning", its end for "returnToEnding").
QPixmap returnImageNamed(const QString &name)
{
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const bool up = name == kReturnToBeginning;
    const int barY = up ? 10 : 54;
    painter.drawLine(12, barY, 52, barY);
    const int tipY = up ? 20 : 44;
    const int tailY = up ? 56 : 8;
    painter.drawLine(32, tailY, 32, tipY);
    const int wingY = up ? tipY + 14 : tipY - 14;
    painter.drawLine(18, wingY, 32, tipY);
    painter.drawLine(46, wingY, 32, tipY);
    return pixmap;
}

// The opacity effect that stands for a view's alpha; made on first use.
QGraphicsOpacityEffect *alphaEffect(QWidget *view)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(view->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(view);
        effect->setOpacity(1.0);
        view->setGraphicsEffect(effect);
    }
    return effect;
}

// The metadata as one field of an as-run line: "{key = value; ...}", with
// the line ends and tabs of keys and values made spaces, so that a clip's
// metadata can neither split its line nor add fields.
QString metadataText(const QVariantMap &metadata)
{
    QStringList pairs;
    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it) {
        const QVariant &value = it.value();
        const bool nested = value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QVariantMap;
        const QString valueText = nested ? QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact))
                                         : value.toString();
        pairs.append(it.key() + QStringLiteral(" = ") + valueText + QLatin1Char(';'));
    }
    return AsRunLogService::asRunLogField(QStringLiteral("{") + pairs.join(QLatin1Char(' ')) + QStringLiteral("}"));
}

void writeAsRunLine(const QString &text, const QString &documentName, bool isProblem, bool show)
{
    if (AsRunLogService *log = AsRunLogService::shared())
        log->writeStringToAsRunLog(text, documentName, isProblem, show);
}

// Escape in the search field hides the bar; the field keeps every other key.
class SearchFieldEscapeFilter : public QObject
{
public:
    SearchFieldEscapeFilter(PlaylistWindowController *window, QObject *parent)
        : QObject(parent)
        , m_window(window)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            m_window->hideSearchView(watched);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    PlaylistWindowController *m_window;
};

// The search bar stands directly on the rows' area, the two alone in a
// column of their own with no spacing, so that the bar takes exactly its own
// height from the area as it appears and gives it back as it goes. Both are
// moved out of the window's column; their column takes the area's place and
// stretch there.
void standBarOnArea(QWidget *bar, QWidget *area)
{
    auto *column = qobject_cast<QBoxLayout *>(area->parentWidget() ? area->parentWidget()->layout() : nullptr);
    if (!column || column->indexOf(area) < 0)
        return;
    const int stretch = column->stretch(column->indexOf(area));
    column->removeWidget(bar);
    const int place = column->indexOf(area);
    column->removeWidget(area);
    auto *rows = new QVBoxLayout;
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addWidget(bar);
    rows->addWidget(area, 1);
    column->insertLayout(place, rows, stretch);
    bar->setSizePolicy(bar->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
}

} // namespace

// --- Reading position and auto-follow ---------------------------------------------------------

int PlaylistWindowController::readingPositionForRow(int rowY, int rowHeight, int viewportHeight)
{
    if (rowHeight <= 0)
        return std::max(0, rowY);
    const int visibleRows = static_cast<int>(std::floor(double(viewportHeight) / rowHeight));
    const int rowsAbove = static_cast<int>(std::floor(visibleRows / 4.0));
    return std::max(0, rowY - rowsAbove * rowHeight);
}

void PlaylistWindowController::scrollClipToCenter(int32_t row, bool animation)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (row < 0 || row >= numberOfRows())
        return;
    const QHeaderView *rows = m_tableView->verticalHeader();
    const int target = readingPositionForRow(rows->sectionPosition(row), rows->sectionSize(row),
                                             m_tableView->viewport()->height());
    QScrollBar *vertical = m_tableView->verticalScrollBar();
    m_tableView->horizontalScrollBar()->setValue(0); // the row's x
    // A scroll asked while the window's own still runs takes its place, from
    // where that one has got to: dropped, it would leave the playing row
    // away from the reading position whenever an item starts before the
    // last item's scroll has ended (short items, a loaded machine).
    if (m_scrollAnimation) {
        // Deleted later; it has stopped now.
        m_scrollAnimation->stop();
        m_scrollAnimation.clear();
    }
    if (!animation) {
        vertical->setValue(target);
        m_boundsChangedNotificationsEnabled = true;
        return;
    }
    m_boundsChangedNotificationsEnabled = false;
    auto *move = new QPropertyAnimation(vertical, "value", this);
    move->setDuration(kScrollDurationMs);
    move->setStartValue(vertical->value());
    move->setEndValue(target);
    move->setEasingCurve(QEasingCurve::InOutQuad);
    connect(move, &QAbstractAnimation::finished, this, [this] { activePlaylistBoundsChangedNotification(); });
    m_scrollAnimation = move;
    move->start(QAbstractAnimation::DeleteWhenStopped);
}

void PlaylistWindowController::activePlaylistBoundsChangedNotification()
{
    m_boundsChangedNotificationsEnabled = true;
}

QAbstractAnimation *PlaylistWindowController::scrollAnimation() const
{
    return m_scrollAnimation;
}

void PlaylistWindowController::scrollToPlayingItem()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto document = playlistDocument();
    if (!document || !m_currentlyPlayingClip)
        return;
    const qsizetype index = document->indexOfPlaylistItem(m_currentlyPlayingClip);
    if (index >= 0)
        scrollClipToCenter(int32_t(index), true);
}

void PlaylistWindowController::now(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_currentlyPlayingClip)
        return;
    m_boundsChangedNotificationsEnabled = true;
    const auto document = playlistDocument();
    const qsizetype index = document ? document->indexOfPlaylistItem(m_currentlyPlayingClip) : -1;
    if (index < 0)
        return;
    scrollClipToCenter(int32_t(index), true);
    m_autoFollowPlayback = true;
}

void PlaylistWindowController::playlistBoundsChanged()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_currentlyPlayingClip && m_autoFollowPlayback) {
        // The window's own animation is not the operator scrolling.
        if (!m_boundsChangedNotificationsEnabled)
            return;
        const auto document = playlistDocument();
        const qsizetype index = document ? document->indexOfPlaylistItem(m_currentlyPlayingClip) : -1;
        if (index >= 0) {
            const QHeaderView *rows = m_tableView->verticalHeader();
            const int top = rows->sectionPosition(int(index));
            const int bottom = top + rows->sectionSize(int(index));
            const int visibleTop = m_tableView->verticalScrollBar()->value();
            const int visibleBottom = visibleTop + m_tableView->viewport()->height();
            if (top < visibleTop || bottom > visibleBottom)
                m_autoFollowPlayback = false;
        }
    }
    m_tableView->setIsScrolling(true);
}

// --- Scrub pop-over ------------------------------------------------------------------------------

void PlaylistWindowController::showScrubView(PlaybackProgressView *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_scrubPopover->isVisible())
        return;
    m_scrubPopover->adjustSize();
    // Above the counters, centred on them, its bottom on their top.
    const QPoint countersTop = m_countersBackgroundView->mapToGlobal(QPoint(0, 0));
    const int x = countersTop.x() + (m_countersBackgroundView->width() - m_scrubPopover->width()) / 2;
    m_scrubPopover->move(x, countersTop.y() - m_scrubPopover->height());
    m_scrubPopover->show();
}

void PlaylistWindowController::updateScrubTimeInformationsWithPosition(double positionInSeconds,
                                                                       double remainingInSeconds)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const PlaybackController *player = videoPlayer();
    const bool playing = player && player->isPlaying();
    m_scrubPositionField->setText(m_elapsedTextFormatter.stringForObjectValue(playing ? positionInSeconds : 0.0));
    m_scrubRemainingField->setText(m_elapsedTextFormatter.stringForObjectValue(playing ? remainingInSeconds : 0.0));
}

// --- Search bar -----------------------------------------------------------------------------------

void PlaylistWindowController::setUpSearch()
{
    // Hidden until the operator first asks for it.
    standBarOnArea(m_searchView, m_playlistContainerView);
    m_searchView->hide();
    m_searchField->setFindActionDelegate(this);
    m_searchField->installEventFilter(new SearchFieldEscapeFilter(this, m_searchField));
    connect(m_searchField, &QLineEdit::textEdited, this, [this] { searchFieldChanged(m_searchField); });
    const struct
    {
        const char *title;
        QKeySequence::StandardKey key;
        int tag;
    } items[] = {{"Find...", QKeySequence::Find, KVRSearchFieldEditor::ShowFindPanel},
                 {"Find Next", QKeySequence::FindNext, KVRSearchFieldEditor::Next},
                 {"Find Previous", QKeySequence::FindPrevious, KVRSearchFieldEditor::Previous}};
    for (const auto &item : items) {
        auto *action = new QAction(QString::fromLatin1(item.title), m_window);
        action->setShortcut(item.key);
        action->setShortcutContext(Qt::WindowShortcut);
        action->setData(item.tag);
        const int tag = item.tag;
        connect(action, &QAction::triggered, this, [this, tag] { performFindPanelAction(tag); });
        m_window->addAction(action);
        m_findMenuItems.append(action);
    }
}

void PlaylistWindowController::showSearchView(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_searchField->clear();
    m_matchNumberLabel->setText(QStringLiteral("Search Result"));
    m_searchField->setFocus();
    m_searchField->selectAll();
    if (!m_searchView->isHidden())
        return;
    if (m_searchViewAnimation)
        m_searchViewAnimation->stop();
    // The bar takes its height from the table's area as it fades in.
    QGraphicsOpacityEffect *alpha = alphaEffect(m_searchView);
    alpha->setOpacity(0.0);
    const int height = m_searchView->sizeHint().height();
    m_searchView->setMaximumHeight(0);
    m_searchView->show();
    auto *group = new QParallelAnimationGroup(this);
    auto *fade = new QPropertyAnimation(alpha, "opacity", group);
    fade->setDuration(kSearchViewFadeMs);
    fade->setEndValue(1.0);
    auto *grow = new QPropertyAnimation(m_searchView, "maximumHeight", group);
    grow->setDuration(kSearchViewFadeMs);
    grow->setStartValue(0);
    grow->setEndValue(height);
    connect(group, &QAbstractAnimation::finished, this, [this] { m_searchView->setMaximumHeight(QWIDGETSIZE_MAX); });
    m_searchViewAnimation = group;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void PlaylistWindowController::hideSearchView(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_tableView->setFocus();
    if (m_searchView->isHidden())
        return;
    if (m_searchViewAnimation)
        m_searchViewAnimation->stop();
    QGraphicsOpacityEffect *alpha = alphaEffect(m_searchView);
    auto *group = new QParallelAnimationGroup(this);
    auto *fade = new QPropertyAnimation(alpha, "opacity", group);
    fade->setDuration(kSearchViewFadeMs);
    fade->setEndValue(0.0);
    auto *shrink = new QPropertyAnimation(m_searchView, "maximumHeight", group);
    shrink->setDuration(kSearchViewFadeMs);
    shrink->setStartValue(m_searchView->height());
    shrink->setEndValue(0);
    connect(group, &QAbstractAnimation::finished, this, [this] {
        m_searchView->hide();
        m_searchView->setMaximumHeight(QWIDGETSIZE_MAX);
    });
    m_searchViewAnimation = group;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

QAbstractAnimation *PlaylistWindowController::searchViewAnimation() const
{
    return m_searchViewAnimation;
}

void PlaylistWindowController::performFindPanelAction(int tag)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    switch (tag) {
    case KVRSearchFieldEditor::ShowFindPanel:
        showSearchView(nullptr);
        break;
    case KVRSearchFieldEditor::Next:
        findNextClip();
        break;
    case KVRSearchFieldEditor::Previous:
        findPreviousClip();
        break;
    default:
        break;
    }
}

void PlaylistWindowController::findPreviousNextSoundClipSegmentedControlPushed(int segment)
{
    if (segment == 1)
        findNextClip();
    else if (segment == 0)
        findPreviousClip();
}

bool PlaylistWindowController::stringContainsString(const QString &text, const QString &pattern)
{
    if (pattern.isEmpty())
        return false;
    return text.toUpper().contains(pattern.toUpper());
}

void PlaylistWindowController::searchFieldChanged(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_tableView->clearSelection();
    const QString pattern = m_searchField->text();
    qulonglong matches = 0;
    if (const auto document = playlistDocument()) {
        for (const auto &item : document->playlistItems()) {
            if (item && stringContainsString(item->displayName(), pattern))
                ++matches;
        }
    }
    findNextClip();
    if (matches == 0)
        m_matchNumberLabel->setText(QStringLiteral("Not found"));
    else if (matches == 1)
        m_matchNumberLabel->setText(QStringLiteral("1 match"));
    else
        m_matchNumberLabel->setText(QStringLiteral("%1 matches").arg(matches));
}

namespace {

// The first row whose top is in the visible area; -1 for an empty table.
int firstVisibleRow(const QTableView *table)
{
    return table->rowAt(0);
}

} // namespace

void PlaylistWindowController::findNextClip()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    findClip(1);
}

void PlaylistWindowController::findPreviousClip()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    findClip(-1);
}

// From the selected row (centred first unless it is the top visible one), or
// from the top visible row when none is selected.
void PlaylistWindowController::findClip(int direction)
{
    const QString imageName = direction > 0 ? kReturnToBeginning : kReturnToEnding;
    m_returnToBeginningEndingImageName = imageName;
    m_returnToBeginningEndingImageView->setPixmap(returnImageNamed(imageName));
    const auto document = playlistDocument();
    if (!document || numberOfRows() <= 0)
        return;
    const int selected = int(selectedRow());
    const int first = firstVisibleRow(m_tableView);
    int row;
    if (selected < 0) {
        row = std::max(first, 0);
    } else {
        if (selected != first)
            scrollClipToCenter(selected, false);
        row = selected + direction;
    }
    searchRowsFrom(*document, row, direction);
}

// Walks the rows from `row` one `direction` step at a time, selecting the
// first whose name holds the search text. Running off either end shows the
// wrap sign and goes on from the other end; the wrap uses up one step.
void PlaylistWindowController::searchRowsFrom(const PlaylistDocument &document, int row, int direction)
{
    const int count = int(numberOfRows());
    m_tableView->clearSelection();
    const QString pattern = m_searchField->text();
    for (int step = 0; step < count; ++step) {
        if (row >= 0 && row < count) {
            const auto item = document.playlistItemAtIndex(row);
            if (item && stringContainsString(item->displayName(), pattern)) {
                scrollClipToCenter(row, false);
                selectRowsAtIndexes(platform::IndexSet(row));
                return;
            }
            row += direction;
        } else {
            runWrapSign();
            row = direction > 0 ? 0 : count - 1;
        }
    }
}

void PlaylistWindowController::runWrapSign()
{
    if (m_wrapSignAnimation)
        m_wrapSignAnimation->stop();
    QWidget *sign = m_returnToBeginningEndingView;
    QGraphicsOpacityEffect *alpha = alphaEffect(sign);
    alpha->setOpacity(0.0);
    // Centred over the rows the operator sees.
    sign->move((m_tableView->width() - sign->width()) / 2, (m_tableView->height() - sign->height()) / 2);
    sign->show();
    sign->raise();
    auto *group = new QSequentialAnimationGroup(this);
    auto *in = new QPropertyAnimation(alpha, "opacity", group);
    in->setDuration(kWrapSignInMs);
    in->setEndValue(1.0);
    auto *out = new QPropertyAnimation(alpha, "opacity", group);
    out->setDuration(kWrapSignOutMs);
    out->setStartValue(1.0);
    out->setEndValue(0.0);
    connect(group, &QAbstractAnimation::finished, sign, &QWidget::hide);
    m_wrapSignAnimation = group;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

QAbstractAnimation *PlaylistWindowController::wrapSignAnimation() const
{
    return m_wrapSignAnimation;
}

// --- Offline re-check --------------------------------------------------------------------------

void PlaylistWindowController::updateOfflineClips()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto document = playlistDocument();
    if (!document)
        return;
    const QString documentName = document->displayName();
    const auto items = document->playlistItems();
    for (qsizetype index = 0; index < items.size(); ++index) {
        const auto &item = items.at(index);
        if (!item || item->isLiveClip())
            continue;
        const QString path = item->mediaFilePath();
        const bool exists = !path.isEmpty() && QFileInfo::exists(path);
        const int32_t status = item->validationStatus();
        const QString arguments = QStringLiteral("%1\t%2\t%3")
                                      .arg(index + 1)
                                      .arg(AsRunLogService::asRunLogField(item->displayName()),
                                           metadataText(item->metadata()));
        if (exists && status == PlaylistItem::ValidationStatusOffline) {
            item->setValidationStatus(PlaylistItem::ValidationStatusValid);
            writeAsRunLine(QStringLiteral("RELINK CLIP AT POSITION ") + arguments, documentName, false, false);
        } else if (!exists && status != PlaylistItem::ValidationStatusOffline) {
            item->setValidationStatus(PlaylistItem::ValidationStatusOffline);
            writeAsRunLine(QStringLiteral("MISSING CLIP AT POSITION ") + arguments, documentName, true, true);
        }
    }
}
