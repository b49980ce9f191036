#pragma once

#include "KVRIOLib/graphics/KVRCGFolderSource.h"
#include "KVRIOLib/graphics/KVRCGTickerItem.h"
#include "KVRIOLib/graphics/KVRCGWebFeedSource.h"
#include "KVRIOLib/graphics/KVRCondition.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class KVRCGSource;
class KVRCGSourceItem;

// A ticker whose text comes entry after entry from a content source (the
// text files of a watched folder, the items of a web feed): shortly before
// the text on the crawl has fully entered, it asks the source for the next
// entry and lays its text out right behind, with the separator between two
// entries that follow each other. A change of direction, speed, play-once
// flag, text attributes, separator or frame rebuilds the crawl from time 0 up
// to the render time at the next frame; the project's start resets it.
// Components that have scrolled out are dropped (unless history is kept).
// `textAvailable` says whether laid-out text remains on the crawl; the
// "Running" and "Not Running" conditions follow it. Stored as
// "watchFolderTicker" or "webFeedTicker" with its source's settings.
//
// The ticker is its source's delegate; the folder source holds it as a plain
// pointer, which the ticker clears when it goes.
//
// Threads. prepareForTime runs on the rendering queue holding the item's GL
// context, and never calls the source: a source may read a file on a
// stalled share or wait for a feed. When text is due it asks a worker (the
// high-priority global queue), which asks the source and lays the entries
// out holding no lock of the ticker, then takes the GL context only to add
// what it prepared to the crawl. A rebuild is prepared by the worker the
// same way: the crawl on air stays until the rebuilt one replaces it. At
// most one worker request runs at a time. New-content reports of the
// sources (their own threads) start a request from any thread
// (updateContent). Locks, always in this order: the worker's request lock,
// the GL context, the ticker's own lock (source, error note), the entry
// list's lock, the component list (KVRCGTickerItem), the source's own lock. `textAvailable` changes on the rendering thread: its
// observers must not assume the main thread.
class KVRCGDynamicTickerItem : public KVRCGTickerItem,
                               public KVRCGFolderSourceDelegate,
                               public KVRCGWebFeedSourceDelegate
{
public:
    static inline const QString kWatchFolderElementName = QStringLiteral("watchFolderTicker");
    static inline const QString kWebFeedElementName = QStringLiteral("webFeedTicker");
    static inline const QString kTextAvailableKey = QStringLiteral("textAvailable");

    // Ticker types.
    static constexpr int32_t kFolderSourceType = 1;
    static constexpr int32_t kWebFeedSourceType = 2;
    static constexpr int32_t kNoSourceType = 3;
    // The direction whose entries are laid out but not animated.
    static constexpr int32_t kStillDirection = 2;

    // Text is asked for this long before the crawl runs out.
    static constexpr double kRequestAhead = 0.5;
    // A rebuild lays out at most this many entries.
    static constexpr int kMaxRebuildEntries = 100;

    using SourcePtr = std::shared_ptr<KVRCGSource>;
    using SourceItemPtr = std::shared_ptr<KVRCGSourceItem>;

    explicit KVRCGDynamicTickerItem(ConstructionKey key);
    // Stops the source, clears its delegate and destroys it.
    ~KVRCGDynamicTickerItem() override;

    // Process-wide switches, off unless set (any thread): a newly set source
    // starts at once; components that have scrolled out stay in the list.
    static void setShouldAutoStartSources(bool autoStart);
    static bool shouldAutoStartSources();
    static void setShouldKeepHistory(bool keep);
    static bool shouldKeepHistory();
    // Offers "textAvailable" of dynamic tickers to conditions; runs once.
    static void registerConditionProperties();

    // --- Source and content ------------------------------------------------------------------

    SourcePtr source() const;
    // Under the ticker's lock, only for another source: the project and
    // the old source let go of, the new one added to the project, the type,
    // the play-once flag given, started when sources auto-start; then
    // updateContent. The caller sets the source's delegate.
    void setSource(const SourcePtr &source);
    SourceItemPtr lastSourceItem() const;
    // A snapshot of the entries laid out since the last reset.
    QList<SourceItemPtr> sourceItems() const;
    // Right behind the last entry: at t, or where the last entry has fully
    // entered when that is later; with the separator in front when t is
    // within 1 s of that moment.
    void appendSourceItemForTime(const SourceItemPtr &entry, double time);
    // Lays the entry's text out from t: components animated from t, the
    // entry's width, appearance duration, start and end times set; entry
    // and components appended, text available. Caller holds the GL context
    // lock (or owns the ticker alone).
    void appendSourceItemAtTime(const SourceItemPtr &entry, double time);
    // While requests are on, no request runs and the crawl runs out within
    // kRequestAhead, asks the worker for the next entry (laid out from half
    // a second past this frame, or from the render time when the source
    // answers later). On the rendering thread (GL context held); never
    // waits.
    void enqueueNextStringIfNeeded();
    // Turns requests on and runs a request on the worker. Any thread.
    void updateContent();
    // Whether a worker request (an entry or a rebuild) has not finished yet.
    bool isRequestingText() const { return m_pendingRequests.load() > 0; }
    // With relayout: asks the worker to reset the source and lay the crawl
    // out again from 0 up to the render time; once done, it replaces the
    // crawl and the entry list. Without: empties
    // the crawl and the entry list now and resets the source on the
    // worker. Either way entries asked for before are not laid out.
    // Rendering thread, GL context held.
    void resetAndRebuild(bool relayout);
    void updateSourceItemsStatus();

    double renderTime() const { return m_renderTime.load(); }
    bool shouldRequestNextText() const { return m_shouldRequestNextText.load(); }
    void setShouldRequestNextText(bool request) { m_shouldRequestNextText.store(request); }
    double lastItemEndTime() const { return m_lastItemEndTime.load(); }
    bool textAvailable() const { return m_textAvailable.load(); }
    // Announced to observers (conditions) at every change, on the calling
    // thread.
    void setTextAvailable(bool available);

    // KVRCGFolderSourceDelegate and KVRCGWebFeedSourceDelegate (the sources'
    // threads).
    void folderSourceHasNewContentAvailable(KVRCGFolderSource &source) override;
    void feedDidUpdate(KVRCGWebFeedSource &source) override;
    void setShouldReset() override { KVRCGTickerItem::setShouldReset(); }
    using KVRCGTickerItem::setShouldReset;

    // --- Overrides ---------------------------------------------------------------------------

    QUrl sourceURL() const override;
    void setCGProject(const std::weak_ptr<KVRCGProjectInterface> &project) override;
    void cleanup() override;
    void stop() override;
    void setDirection(int32_t direction) override;
    void setAttributedString(const AttributedString &string) override;
    void setSpeed(uint64_t speed) override;
    void setPlayContentOnlyOnce(bool once) override;
    // Besides the ticker's rebuild of its animations, the crawl is rebuilt
    // at the next frame: the entries' times follow the frame width.
    void setFrame(const QRectF &rect) override;
    void addAnimationsForTextComponents(const Components &components, double startOffset) override;
    void resetTickerDuration() override {}
    void rebuildTextField() override;
    void prepareForTime(double time) override;
    void setTickerTextComponentsToDisplayRange(const Range &range) override;
    void resetDynamicTicker() override;
    void projectChangedFromStatus(int32_t oldStatus, int32_t newStatus) override;
    QString errorDescription() const override;
    QString warningDescription() const override;
    QList<std::shared_ptr<KVRCondition>> possibleStartConditions() const override;
    QList<std::shared_ptr<KVRCondition>> possibleStopConditions() const override;

    QString defaultDisplayName() const override;
    QString CGItemTypeKey() const override;
    QImage iconImage() const override;
    QImage selectedIconImage() const override;
    QSet<QString> keysForValuesToObserveForUndo() const override;
    QString presentablePropertyNameForKey(const QString &key) const override;
    QStringList keyPathsAffectingKey(const QString &key) const override;
    QVariantMap dictionaryRepresentation() const override;
    bool canApplyValuesFromRESTDictionary(const QVariantMap &dictionary, QString *outErrorString) const override;
    bool applyValuesFromRESTDictionary(const QVariantMap &dictionary) override;
    platform::XmlElement XMLElement() const override;
    // "source": the source (a std::shared_ptr<KVRCGSource>, or none), so that
    // undo of a source swap can put the old one back.
    QVariant valueForKey(const QString &key) const override;
    // "source": becomes the ticker's source, with this ticker as its
    // delegate (setSource does not set it); an invalid value removes it.
    bool setValueForKey(const QString &key, const QVariant &value) override;
    // "source": the source, so that "source.<key>" paths reach its settings.
    std::shared_ptr<platform::Observable> observableForKey(const QString &key) const override;

protected:
    void init() override;
    bool initWithXMLElement(const platform::XmlElement &element, const std::weak_ptr<KVRCGProjectInterface> &project,
                            platform::Error *outError) override;
    std::shared_ptr<KVRCGItem> newBlankItem() const override;

private:
    // An entry laid out and animated, not yet on the crawl.
    struct PreparedEntry
    {
        SourceItemPtr entry;
        Components components;
    };

    std::shared_ptr<KVRCGDynamicTickerItem> selfPtr() const;
    // Queues a worker request: an entry due at `due`, or a rebuild.
    void startRequest(bool rebuild, double due);
    // The worker's side. Asks the source (no GL lock held) and lays out.
    void prepareNextString(double due);
    void prepareRebuild(uint64_t generation);
    // Lays the entry's text out from t and sets its times, as
    // appendSourceItemAtTime does, without touching the crawl.
    PreparedEntry layOutSourceItem(const SourceItemPtr &entry, double time);
    // Puts the separator in front and the time past `last` as
    // appendSourceItemForTime does, then layOutSourceItem.
    PreparedEntry layOutSourceItemAfter(const SourceItemPtr &entry, double time, const SourceItemPtr &last);
    // Adds a laid-out entry to the crawl (GL context held).
    void commitPreparedEntry(const PreparedEntry &prepared);
    // Empties the crawl and the entry list (GL context held).
    void clearCrawl();
    // "error: <text>" when the text differs from the last one written, at
    // most once a second.
    void noteSourceError(const QString &text);
    static void releaseSource(const SourcePtr &source, bool destroy);

    // --- Under m_tickerLock --------------------------------------------------------------------
    mutable std::recursive_mutex m_tickerLock;
    // Replaced under the ticker's lock and m_sourcePointerLock, read under
    // the latter alone: a leaf lock, so that any path may read the source.
    SourcePtr m_source;
    mutable std::mutex m_sourcePointerLock;
    QString m_lastErrorNote;
    QElapsedTimer m_lastErrorNoteTimer;

    // One worker request at a time (see the class comment).
    std::mutex m_requestLock;
    // Worker requests queued and not finished.
    std::atomic<int> m_pendingRequests{0};
    // Bumped by every reset: an entry asked for before one is not laid out
    // after it.
    std::atomic<uint64_t> m_generation{0};
    // A rebuild is asked for and not yet taken: no entry is asked for
    // meanwhile.
    std::atomic<bool> m_rebuildPending{false};


    // --- Under m_sourceItemsLock ---------------------------------------------------------------
    mutable std::recursive_mutex m_sourceItemsLock;
    QList<SourceItemPtr> m_sourceItems;

    std::atomic<double> m_renderTime{0.0};
    std::atomic<bool> m_shouldRequestNextText{false};
    std::atomic<bool> m_textAvailable{false};
    std::atomic<double> m_lastItemEndTime;

    // Made on first use; under m_conditionsLock.
    mutable std::mutex m_conditionsLock;
    mutable QList<std::shared_ptr<KVRCondition>> m_startConditions;
    mutable QList<std::shared_ptr<KVRCondition>> m_stopConditions;

    static std::atomic<bool> s_autoStartSources;
    static std::atomic<bool> s_keepHistory;
};

// A ticker's "source" travels in undo records as this.
Q_DECLARE_METATYPE(std::shared_ptr<KVRCGSource>)
