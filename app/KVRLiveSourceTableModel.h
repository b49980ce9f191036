#pragma once

#include "KVRIOLib/decoding/KVRLiveSource.h"
#include "platform/CallbackObserver.h"

#include <QAbstractListModel>
#include <QList>

#include <memory>

class KVRLiveSourceController;

// The live-source list as a table model: one row per source, in list order,
// unsorted, so that row numbers are list indexes. It follows the list's
// insertions and removals row by row (a selection and the rows' widgets
// stay with their sources) and a replacement of the whole list as a reset.
//
// The row's source is under kLiveSourceRole; rows have no display text.
//
// Threads: the model lives on the main thread. The list announces its
// changes on the thread that makes them: a change made on the main thread
// is shown at once; one made elsewhere is shown from the main queue, by
// taking the list as it then is.
class KVRLiveSourceTableModel : public QAbstractListModel
{
    Q_OBJECT

public:
    static constexpr int kLiveSourceRole = Qt::UserRole + 1;

    // Shows the controller's list; the controller outlives the model.
    explicit KVRLiveSourceTableModel(KVRLiveSourceController &controller, QObject *parent = nullptr);
    ~KVRLiveSourceTableModel() override;

    // The source of a row (none outside the list).
    std::shared_ptr<KVRLiveSource> sourceAtRow(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    void listDidChange(const platform::ObservedChange &change);
    void reloadFromList();

    KVRLiveSourceController &m_controller;
    QList<std::shared_ptr<KVRLiveSource>> m_sources;
    // Last: stops (and waits for calls on other threads) first.
    platform::CallbackObserver m_observer;
};
