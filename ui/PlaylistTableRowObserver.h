#pragma once

#include "platform/Observer.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

class PlaylistItem;
class QAbstractItemModel;

// Keeps the playlist table's rows current: observes every value of each
// row's item that the row paints (rowKeys()) and the user defaults the rows
// depend on ("defaultResizeMode", "playbackMode", "fileNameColorDisplay",
// "enableTorvexaPlayoutEngine"), and answers the changes with the model's
// dataChanged: of that row for an item, of every row for a default. The
// changes of one item that arrive before the main queue gets to them repaint
// its row once (a validation sets a dozen fields, and every answer moves the
// start times of the rows after it).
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

    // The item keys a row paints from.
    static const QStringList &rowKeys();

    void observeValue(const QString &keyPath, platform::Observable &object, const platform::ObservedChange &change,
                      const void *context) override;

private:
    void startObserving(PlaylistItem &item);
    void stopObservingItem(PlaylistItem &item);
    // Main queue.
    void changedItemsDidArrive();
    void defaultDidChange();

    QAbstractItemModel *m_model;
    ItemForRow m_itemForRow;
    // The observed items by row, and each item's row.
    QList<std::shared_ptr<PlaylistItem>> m_items;
    QHash<const PlaylistItem *, int> m_rows;
    QMetaObject::Connection m_defaultsConnection;
    // Items changed since the main queue last repainted their rows; only
    // the addresses (an item that left the table is not looked up). Any
    // thread, under the lock; a flush is queued when the set stops being
    // empty.
    std::mutex m_changedMutex;
    QSet<const PlaylistItem *> m_changedItems;
    // Blocks queued on the main queue hold it weakly.
    std::shared_ptr<PlaylistTableRowObserver *> m_self;
};
