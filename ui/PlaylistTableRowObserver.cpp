#include "ui/PlaylistTableRowObserver.h"

#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/DispatchQueue.h"
#include "playlist/PlaylistItem.h"

#include <QAbstractItemModel>

namespace {

bool isObservedDefault(const QString &key)
{
    // The logo engine's switch decides whether rows show the logo icon.
    return key == QLatin1String("defaultResizeMode") || key == QLatin1String("playbackMode")
           || key == QLatin1String("fileNameColorDisplay") || key == QLatin1String("enableTorvexaPlayoutEngine");
}

} // namespace

const QStringList &PlaylistTableRowObserver::rowKeys()
{
    static const QStringList keys = {
        // The status background, badge, alpha and warning.
        QStringLiteral("playbackStatus"), QStringLiteral("validationStatus"), QStringLiteral("validationErrorReason"),
        QStringLiteral("isAlreadyPlayed"), QStringLiteral("isLocked"),
        // The attribute icons.
        QStringLiteral("playbackMode"), QStringLiteral("logoIsEnabled"), QStringLiteral("resizeMode"),
        QStringLiteral("actions"), QStringLiteral("audioVolume"), QStringLiteral("reverseFieldOrder"),
        // The texts: title, content line (codecs, size, rate), date, captions,
        // the colour label, the start time and the duration.
        QStringLiteral("displayName"), QStringLiteral("contentDescription"), QStringLiteral("framesPerSecond"),
        QStringLiteral("mediaFileLastModificationDate"), QStringLiteral("availableClosedCaptionTypes"),
        QStringLiteral("finderLabelIndex"), QStringLiteral("finderLabel"), QStringLiteral("startTimeInSeconds"),
        QStringLiteral("durationInSeconds"),
        // The picture the row shows once the clip's validation has made it.
        QStringLiteral("thumbnailData"),
        // The in- and out-point marks.
        QStringLiteral("hasInPoint"), QStringLiteral("hasOutPoint")};
    return keys;
}

PlaylistTableRowObserver::PlaylistTableRowObserver(QAbstractItemModel *model, ItemForRow itemForRow)
    : m_model(model), m_itemForRow(std::move(itemForRow)),
      m_self(std::make_shared<PlaylistTableRowObserver *>(this))
{
    std::weak_ptr<PlaylistTableRowObserver *> self = m_self;
    m_defaultsConnection = QObject::connect(
        &platform::Defaults::standard(), &platform::Defaults::valueChanged,
        [self](const QString &key, const QVariant &) {
            if (!isObservedDefault(key))
                return;
            platform::Dispatch::mainQueue()->async([self] {
                if (const auto observer = self.lock())
                    (*observer)->defaultDidChange();
            });
        });
}

PlaylistTableRowObserver::~PlaylistTableRowObserver()
{
    // Before the members go: no change on another thread may reach them.
    stopObserving();
    QObject::disconnect(m_defaultsConnection);
    clear();
}

void PlaylistTableRowObserver::observeRows(int rowCount)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    QList<std::shared_ptr<PlaylistItem>> items;
    QHash<const PlaylistItem *, int> rows;
    items.reserve(rowCount);
    for (int row = 0; row < rowCount; ++row) {
        std::shared_ptr<PlaylistItem> item = m_itemForRow(row);
        if (item && !rows.contains(item.get())) {
            rows.insert(item.get(), row);
            if (!m_rows.contains(item.get()))
                startObserving(*item);
        }
        items.append(std::move(item));
    }
    for (const auto &item : std::as_const(m_items)) {
        if (item && m_rows.contains(item.get()) && !rows.contains(item.get())) {
            m_rows.remove(item.get()); // once only, if it stood in several rows
            stopObservingItem(*item);
        }
    }
    m_items = std::move(items);
    m_rows = std::move(rows);
}

void PlaylistTableRowObserver::clear()
{
    for (const auto &item : std::as_const(m_items)) {
        if (item && m_rows.remove(item.get()))
            stopObservingItem(*item);
    }
    m_items.clear();
    m_rows.clear();
}

void PlaylistTableRowObserver::startObserving(PlaylistItem &item)
{
    for (const QString &key : rowKeys())
        item.addObserver(*this, key);
}

void PlaylistTableRowObserver::stopObservingItem(PlaylistItem &item)
{
    for (const QString &key : rowKeys())
        item.removeObserver(*this, key);
}

void PlaylistTableRowObserver::observeValue(const QString &, platform::Observable &object,
                                            const platform::ObservedChange &change, const void *)
{
    if (change.isPrior)
        return;
    // Only the address travels: the item is looked up among the rows on the
    // main queue, and one that has left the table by then is ignored.
    const auto *item = static_cast<const PlaylistItem *>(&object);
    {
        std::lock_guard lock(m_changedMutex);
        const bool flushQueued = !m_changedItems.isEmpty();
        m_changedItems.insert(item);
        if (flushQueued)
            return;
    }
    std::weak_ptr<PlaylistTableRowObserver *> self = m_self;
    platform::Dispatch::mainQueue()->async([self] {
        if (const auto observer = self.lock())
            (*observer)->changedItemsDidArrive();
    });
}

void PlaylistTableRowObserver::changedItemsDidArrive()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    QSet<const PlaylistItem *> items;
    {
        std::lock_guard lock(m_changedMutex);
        items.swap(m_changedItems);
    }
    for (const PlaylistItem *item : std::as_const(items)) {
        const auto found = m_rows.constFind(item);
        if (found == m_rows.cend())
            continue;
        const QModelIndex index = m_model->index(*found, 0);
        emit m_model->dataChanged(index, index);
    }
}

void PlaylistTableRowObserver::defaultDidChange()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const int rows = m_model->rowCount();
    if (rows > 0)
        emit m_model->dataChanged(m_model->index(0, 0), m_model->index(rows - 1, 0));
}
