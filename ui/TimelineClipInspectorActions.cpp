// The Timeline pane's time-based actions: the table, its buttons and the
// order of the actions.

#include "playlist/ActionsController.h"
#include "playlist/AppleScriptAction.h"
#include "playlist/PlaylistItem.h"
#include "ui/PlaylistWindowServices.h"
#include "ui/TimecodeFormatter.h"
#include "ui/TimelineActionsTableModel.h"
#include "ui/TimelineClipInspectorViewController.h"
#include "ui/WindowPlacement.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QFont>
#include <QFontDatabase>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableView>

#include <algorithm>

namespace {

// The entries must stay in the order of the pane's column constants, because the time and
// parameter columns are read from an action under the key returned here. A column outside the
// range is clamped rather than refused: 7 gives the parameter key and -1 the name key.
const QString &columnIdentifier(int column)
{
    // Local to the function, so the keys are copied on the first call and not during static
    // initialisation, when strings defined elsewhere may not be constructed yet. The reference
    // handed back stays valid because the array is static.
    static const QString identifiers[] = {PlaylistItem::kActionNameKey, PlaylistItem::kActionTimeKey,
                                          PlaylistItem::kActionParameterKey};
    return identifiers[std::clamp(column, 0, 2)];
}

} // namespace

// --- The table's model and name editor ---------------------------------------------------

TimelineActionsTableModel::TimelineActionsTableModel(TimelineClipInspectorViewController *pane, QObject *parent)
    : QAbstractTableModel(parent), m_pane(pane)
{
}

// The model keeps no copy of the rows, so an empty reset is enough: the views drop what they had
// and ask the pane again. It also drops the table's selection.
void TimelineActionsTableModel::reload()
{
    beginResetModel();
    endResetModel();
}

int TimelineActionsTableModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat, so a valid parent (a cell) must report no children; the same holds for
    // the columns.
    return parent.isValid() ? 0 : m_pane->numberOfRowsInTableView();
}

int TimelineActionsTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant TimelineActionsTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    // The raw value: an index into the loaded names for the name column, seconds for the time
    // column, the stored value for the parameter. The roles below decide how it is shown or
    // edited.
    const QVariant value = m_pane->tableViewObjectValue(index.column(), index.row());
    // The time is edited as the timecode it shows.
    if (role == Qt::EditRole)
        return index.column() == TimelineClipInspectorViewController::ActionTimeColumn
                   ? QVariant(m_pane->actionTimeString(value.toDouble()))
                   : value;
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case TimelineClipInspectorViewController::ActionNameColumn:
        // An action whose name is not among the loaded ones has index -1, and value() then gives
        // an empty string instead of going out of range.
        return m_pane->actionNames().value(value.toInt());
    case TimelineClipInspectorViewController::ActionTimeColumn:
        return m_pane->actionTimeString(value.toDouble());
    default:
        return value;
    }
}

// No dataChanged is emitted here: an edit the pane takes ends in reloadActionTableView, which
// resets the whole model. That is needed because a new time can move the row.
bool TimelineActionsTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    m_pane->tableViewSetObjectValue(value, index.column(), index.row());
    return true;
}

Qt::ItemFlags TimelineActionsTableModel::flags(const QModelIndex &index) const
{
    return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
}

QVariant TimelineActionsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return columnIdentifier(section);
    return {};
}

TimelineActionNameDelegate::TimelineActionNameDelegate(TimelineClipInspectorViewController *pane, QObject *parent)
    : QStyledItemDelegate(parent), m_pane(pane)
{
}

QWidget *TimelineActionNameDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                                  const QModelIndex &) const
{
    auto *popUp = new QComboBox(parent);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(10);
    popUp->setFont(font);
    // The names are copied when the editor opens, in the order of the pane's list, so the pop-up's
    // index can be used directly as the cell's edit value.
    popUp->addItems(m_pane->actionNames());
    return popUp;
}

void TimelineActionNameDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    // The cast relies on createEditor making nothing but a QComboBox. An index of -1, for a name
    // that is not loaded, leaves the pop-up with no choice.
    static_cast<QComboBox *>(editor)->setCurrentIndex(index.data(Qt::EditRole).toInt());
}

void TimelineActionNameDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    model->setData(index, static_cast<QComboBox *>(editor)->currentIndex(), Qt::EditRole);
}

// --- The pane's actions --------------------------------------------------------------------

std::shared_ptr<PlaylistItem> TimelineClipInspectorViewController::selectedPlaylistItem() const
{
    // With several clips selected this is the first one, so callers that need a single selection
    // have to check for it themselves, as showsOnlyClip does.
    const auto selected = clips();
    return selected.isEmpty() ? nullptr : selected.constFirst();
}

QString TimelineClipInspectorViewController::actionTimeString(double seconds) const
{
    // The formatter is built anew from the clip's rate for each call; without a clip it falls back
    // to 25 frames per second without drop frame.
    const std::shared_ptr<PlaylistItem> clip = selectedPlaylistItem();
    const TimecodeFormatter formatter(clip ? clip->framesPerSecond() : 25.0, clip ? clip->dropFrame() : false);
    return formatter.stringForObjectValue(seconds);
}

QList<int> TimelineClipInspectorViewController::selectedActionRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : m_actionsTableView->selectionModel()->selectedRows())
        rows.append(index.row());
    // Qt gives the selected rows in no promised order. goToActionTime depends on ascending rows to
    // end at the topmost one.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TimelineClipInspectorViewController::loadActionsPopUpButton()
{
    // The position in this list is what the name column edits, and it can change with each load.
    // That is why an action stores its name and not its index.
    m_actionNames.clear();
    PlaylistWindowServices *services = PlaylistWindowServices::shared();
    ActionsController *controller = services ? services->actionsController() : nullptr;
    if (controller) {
        controller->loadActions();
        for (const auto &action : controller->actionsArray())
            m_actionNames.append(action->name());
    }
    // An empty list of actions says why and where scripts go.
    m_noActionsLabel->setVisible(m_actionNames.isEmpty());
    if (m_actionNames.isEmpty()) {
        m_noActionsLabel->setText(
            controller ? QStringLiteral("No clip actions are installed. Put executable scripts in %1 to use them here.")
                             .arg(QDir::toNativeSeparators(controller->actionsFolderPath()))
                       : QStringLiteral("No clip actions are available."));
    }
}

void TimelineClipInspectorViewController::reloadActionTableView()
{
    // The reset clears the selection without a selectionChanged signal, so the button states are
    // brought up to date by hand. Without that call Delete, Set Time and Go To would stay enabled
    // with no row selected.
    m_actionsModel->reload();
    tableViewSelectionDidChange();
}

void TimelineClipInspectorViewController::enableDisableActionsButton(bool enable)
{
    m_deleteActionButton->setEnabled(enable);
    m_changeTimeActionsButton->setEnabled(enable);
    m_goToActionTimeButton->setEnabled(enable);
}

void TimelineClipInspectorViewController::tableViewSelectionDidChange()
{
    enableDisableActionsButton(m_actionsTableView->selectionModel()->hasSelection());
}

int TimelineClipInspectorViewController::numberOfRowsInTableView() const
{
    const std::shared_ptr<PlaylistItem> clip = selectedPlaylistItem();
    return clip ? int(clip->actions().count()) : 0;
}

QVariant TimelineClipInspectorViewController::tableViewObjectValue(int column, int row) const
{
    const std::shared_ptr<PlaylistItem> clip = selectedPlaylistItem();
    // The view may still ask for a row of a clip that has just left or lost actions, so a missing
    // clip or row gives an empty value.
    if (!clip || row < 0 || row >= clip->actions().count())
        return {};
    const QVariantMap action = clip->actions().at(row);
    if (column == ActionNameColumn)
        return int(m_actionNames.indexOf(action.value(PlaylistItem::kActionNameKey).toString()));
    return action.value(columnIdentifier(column));
}

void TimelineClipInspectorViewController::tableViewSetObjectValue(const QVariant &value, int column, int row)
{
    const std::shared_ptr<PlaylistItem> clip = selectedPlaylistItem();
    if (!clip || row < 0 || row >= clip->actions().count())
        return;
    // The map is a copy: changing it does nothing to the clip until replace() puts it back at the
    // same row.
    QVariantMap action = clip->actions().at(row);
    if (column == ActionNameColumn) {
        action.insert(PlaylistItem::kActionNameKey, m_actionNames.value(value.toInt()));
    } else if (column == ActionTimeColumn) {
        // Typed as timecode at the clip's rate; a number is taken as it is.
        double seconds = 0;
        // The table's time editor hands back the text that data() gave it, so a string goes
        // through the formatter. Other types are read as seconds: 12.5 stays 12.5.
        if (value.typeId() == QMetaType::QString) {
            QVariant parsed;
            TimecodeFormatter(clip->framesPerSecond(), clip->dropFrame()).getObjectValue(&parsed, value.toString());
            seconds = parsed.toDouble();
        } else {
            seconds = value.toDouble();
        }
        action.insert(PlaylistItem::kActionTimeKey, seconds);
    } else {
        action.insert(columnIdentifier(column), value.toString());
    }
    // This has to come before the sort, which reads the clip's list afresh and may move the row;
    // after it, row can name another action.
    clip->actions().replace(platform::IndexSet(row), {action});
    // A new time may put the action out of order.
    if (column == ActionTimeColumn)
        stableSortActions(clip);
    reloadActionTableView();
    markDocumentChanged();
}

void TimelineClipInspectorViewController::addAction()
{
    const std::shared_ptr<PlaylistItem> clip = selectedPlaylistItem();
    if (!clip)
        return;
    // A new action takes the first loaded name, or an empty one when none is loaded, and the
    // preview's current time. It is appended and then sorted, so it lands after existing actions
    // with the same time.
    const QVariantMap action{{PlaylistItem::kActionNameKey, m_actionNames.value(0)},
                             {PlaylistItem::kActionTimeKey, movieCurrentTimeInSeconds()},
                             {PlaylistItem::kActionParameterKey, QString()}};
    clip->actions().append(action);
    stableSortActions(clip);
    reloadActionTableView();
    markDocumentChanged();
}

void TimelineClipInspectorViewController::deleteAction()
{
    const std::shared_ptr<PlaylistItem> clip = selectedPlaylistItem();
    if (!clip)
        return;
    // Ends any editing in the table first.
    view()->setFocus(Qt::OtherFocusReason);
    const QList<int> rows = selectedActionRows();
    platform::IndexSet indexes;
    for (int row : rows)
        indexes.add(row);
    if (!indexes.isEmpty())
        clip->actions().remove(indexes);
    m_actionsTableView->clearSelection();
    reloadActionTableView();
    markDocumentChanged();
}

void TimelineClipInspectorViewController::changeTimeActions()
{
    const std::shared_ptr<PlaylistItem> clip = selectedPlaylistItem();
    if (!clip)
        return;
    const double now = movieCurrentTimeInSeconds();
    // The rows stay valid during the loop because replace() keeps the order; sorting waits until
    // the end. With times 2, 5, 8, 20 and rows 1 and 3 set to 12.5, the list becomes 2, 12.5, 8,
    // 12.5 and then sorts to 2, 8, 12.5, 12.5.
    for (int row : selectedActionRows()) {
        QVariantMap action = clip->actions().at(row);
        action.insert(PlaylistItem::kActionTimeKey, now);
        clip->actions().replace(platform::IndexSet(row), {action});
    }
    stableSortActions(clip);
    reloadActionTableView();
    markDocumentChanged();
}

void TimelineClipInspectorViewController::goToActionTime()
{
    const std::shared_ptr<PlaylistItem> clip = selectedPlaylistItem();
    if (!clip)
        return;
    const QList<int> rows = selectedActionRows();
    // From the last row to the first: the first selected row's time stays.
    for (auto row = rows.crbegin(); row != rows.crend(); ++row) {
        if (m_assetLayer)
            m_assetLayer->seekToTime(clip->actions().at(*row).value(PlaylistItem::kActionTimeKey).toDouble(), true);
    }
    reloadActionTableView();
}

void TimelineClipInspectorViewController::stableSortActions(const std::shared_ptr<PlaylistItem> &clip)
{
    // Works on a snapshot, so the clip sees one complete new list and no half-sorted state. The
    // sort is stable: actions at the same time keep the order they had.
    QList<QVariantMap> actions = clip->actions().snapshot();
    const QList<QVariantMap> before = actions;
    std::stable_sort(actions.begin(), actions.end(), [](const QVariantMap &a, const QVariantMap &b) {
        return a.value(PlaylistItem::kActionTimeKey).toDouble() < b.value(PlaylistItem::kActionTimeKey).toDouble();
    });
    // An order that is already right leaves the clip untouched, with no needless setActions.
    if (actions != before)
        clip->setActions(actions);
}

void TimelineClipInspectorViewController::sortActionItem()
{
    // Puts the clip's list in order and nothing more: unlike the button actions it neither reloads
    // the table nor marks the document changed.
    if (const std::shared_ptr<PlaylistItem> clip = selectedPlaylistItem())
        stableSortActions(clip);
}

QList<QVariantMap> TimelineClipInspectorViewController::duplicateActions() const
{
    QList<QVariantMap> copies;
    const std::shared_ptr<PlaylistItem> clip = selectedPlaylistItem();
    if (!clip)
        return copies;
    // Each copy is built from the three known keys, so anything else stored in an action's map is
    // left behind.
    for (const QVariantMap &action : clip->actions().snapshot()) {
        copies.append({{PlaylistItem::kActionNameKey, action.value(PlaylistItem::kActionNameKey)},
                       {PlaylistItem::kActionTimeKey, action.value(PlaylistItem::kActionTimeKey)},
                       {PlaylistItem::kActionParameterKey, action.value(PlaylistItem::kActionParameterKey)}});
    }
    return copies;
}

void TimelineClipInspectorViewController::hideActionsView()
{
    // isHidden tells whether the area was hidden explicitly, not whether it is on screen, so this
    // also works before the window is shown. A second call must stop here or the window would
    // shrink again.
    if (m_actionsView->isHidden())
        return;
    const int height = m_actionsView->height();
    m_actionsView->hide();
    QWidget *window = view()->window();
    // The window's bottom-left corner stays: it loses the area's height at the top.
    QRect frame = window->geometry();
    // setTop moves the top edge and leaves the bottom where it is: a frame from 200 to 700 with an
    // area 120 high becomes 320 to 700.
    frame.setTop(frame.top() + height);
    WindowPlacement::setInnerGeometry(window, frame);
}
