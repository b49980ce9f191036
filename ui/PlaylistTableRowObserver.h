#pragma once

#include "platform/Observer.h"

#include <QHash>
#include <QList>
#include <QMetaObject>

#include <functional>
#include <memory>

class PlaylistItem;
class QAbstractItemModel;

// Keeps the playlist table's rows current: observes the item of each row
// ("playbackStatus", "validationStatus", "isAlreadyPlayed", "resizeMode",
// "logoIsEnabled", "actions", "playbackMode", "isLocked", "thumbnailData", and
// "hasInPoint" and "hasOutPoint" for the row's in- and out-point marks) and the user defaults
// the rows depend on ("defaultResizeMode", "playbackMode",
// "fileNameColorDisplay", "enableTorvexaPlayoutEngine"), and answers each change with the model's dataChanged: of that row for an
// item, of every row for a default.
//
// Threads: observeRows and clear on the main thread. Changes arrive on the
// thread that makes them and reach the model through the main queue only.
// Lifetime: owned by the model; changes still queued when it goes are
// dropped.
class PlaylistTableRowObserver : public platform::Observer
{
public:
    using ItemForRow = std::function<std::shared_ptr<PlaylistItem>(int row)>;

    PlaylistTableRowObserver(QAbstractItemModel *model, ItemForRow itemForRow);
    ~PlaylistTableRowObserver() override;

    // Follows the rows 0..rowCount-1: items that left the table stop being
    // observed, new ones start.
    void observeRows(int rowCount);
    void clear();

    int observedItemCount() const { return int(m_rows.size()); }

    void observeValue(const QString &keyPath, platform::Observable &object, const platform::ObservedChange &change,
                      const void *context) override;

private:
    void startObserving(PlaylistItem &item);
    void stopObservingItem(PlaylistItem &item);
    // Main queue.
    void itemDidChange(const PlaylistItem *item);
    void defaultDidChange();

    QAbstractItemModel *m_model;
    ItemForRow m_itemForRow;
    // The observed items by row, and each item's row.
    QList<std::shared_ptr<PlaylistItem>> m_items;
    QHash<const PlaylistItem *, int> m_rows;
    QMetaObject::Connection m_defaultsConnection;
    // Blocks queued on the main queue hold it weakly.
    std::shared_ptr<PlaylistTableRowObserver *> m_self;
};
