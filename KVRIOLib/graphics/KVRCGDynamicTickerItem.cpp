/*
 * Feeds a scrolling text crawl from a folder or web feed source, one entry at a time. Each frame,
 * prepareForTime records the render time, starts a rebuild if a setting changed and, when the last
 * entry has nearly moved in, queues a request. The worker asks the source, lays the text out and
 * takes the GL context just to commit the result. Resets bump a generation counter, and work
 * prepared under an older generation is thrown away at commit. The rest ties the source to the
 * project, undo, conditions, remote control and the stored XML.
 */
#include "KVRIOLib/graphics/KVRCGDynamicTickerItem.h"
#include "KVRIOLib/graphics/KVRDrawingsInFlight.h"

#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "KVRIOLib/graphics/KVRCGSource.h"
#include "KVRIOLib/graphics/KVRCGSourceItem.h"
#include "KVRIOLib/graphics/KVRCGTextItemUtil.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "platform/Dispatch.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>

// Read at the moment a source is set, so switching it on later does not start a source the ticker
// already has.
std::atomic<bool> KVRCGDynamicTickerItem::s_autoStartSources{false};
// Read each time the display range changes, so a switch takes effect on a running crawl.
// Components dropped earlier do not come back.
std::atomic<bool> KVRCGDynamicTickerItem::s_keepHistory{false};

namespace {

const QString kSourceKey = QStringLiteral("source");
const QString kWatchFolderPathName = QStringLiteral("watchFolderPath");
const QString kErrorDescriptionKey = QStringLiteral("errorDescription");
const QString kWarningDescriptionKey = QStringLiteral("warningDescription");

// Project playback statuses.
constexpr int32_t kStopped = 0;
constexpr int32_t kWaiting = 1;
constexpr int32_t kPlaying = 2;
constexpr int32_t kStopping = 6;

std::shared_ptr<KVRCGProjectDocument> documentOf(const std::shared_ptr<KVRCGProjectInterface> &project)
{
    // Null for no project and for a project that is not a document. Callers test the result before
    // they add or remove a source.
    return std::dynamic_pointer_cast<KVRCGProjectDocument>(project);
}

} // namespace

// The end time starts at the largest double, so no render time reaches it and prepareForTime does
// not announce the end of the text before a first entry is committed.
KVRCGDynamicTickerItem::KVRCGDynamicTickerItem(ConstructionKey key)
    : KVRCGTickerItem(key), m_lastItemEndTime(std::numeric_limits<double>::max())
{
}

KVRCGDynamicTickerItem::~KVRCGDynamicTickerItem()
{
    // Queued worker blocks hold a shared pointer to the ticker, so none of them can still be using
    // the source when this runs.
    releaseSource(m_source, true);
}

std::shared_ptr<KVRCGItem> KVRCGDynamicTickerItem::newBlankItem() const
{
    return std::make_shared<KVRCGDynamicTickerItem>(ConstructionKey{});
}

std::shared_ptr<KVRCGDynamicTickerItem> KVRCGDynamicTickerItem::selfPtr() const
{
    // Null while no shared pointer owns the ticker, as during construction and destruction. The
    // const_cast is needed because weak_from_this gives a pointer to const here.
    return std::static_pointer_cast<KVRCGDynamicTickerItem>(
        std::const_pointer_cast<KVRCGItem>(weak_from_this().lock()));
}

void KVRCGDynamicTickerItem::setShouldAutoStartSources(bool autoStart)
{
    s_autoStartSources.store(autoStart);
}

bool KVRCGDynamicTickerItem::shouldAutoStartSources()
{
    return s_autoStartSources.load();
}

void KVRCGDynamicTickerItem::setShouldKeepHistory(bool keep)
{
    s_keepHistory.store(keep);
}

bool KVRCGDynamicTickerItem::shouldKeepHistory()
{
    return s_keepHistory.load();
}

void KVRCGDynamicTickerItem::registerConditionProperties()
{
    static std::once_flag once;
    std::call_once(once, [] {
        KVRCondition::registerConditionProperty(QStringLiteral("KVRCGDynamicTickerItem"), kTextAvailableKey,
                                                KVRCondition::ValueKind::Number);
    });
}

// --- Creation -------------------------------------------------------------------------------

void KVRCGDynamicTickerItem::init()
{
    registerConditionProperties();
    KVRCGTickerItem::init();
    setType(kNoSourceType);
    // Nothing is laid out yet. With the flag down, the first frame goes straight to asking for an
    // entry rather than through a rebuild.
    KVRCGTickerItem::setShouldReset(false);
}

bool KVRCGDynamicTickerItem::initWithXMLElement(const platform::XmlElement &element,
                                                const std::weak_ptr<KVRCGProjectInterface> &project,
                                                platform::Error *outError)
{
    // The element's name picks the kind of source. An empty folder path, or a feed that cannot be
    // made from the element, leaves a ticker without a source and still counts as success; failure
    // comes from the base class alone.
    if (!KVRCGTickerItem::initWithXMLElement(element, project, outError))
        return false;
    if (element.name() == kWatchFolderElementName) {
        const std::optional<QString> path = KVRCGFolderSource::watchFolderPathFromXMLElement(element);
        if (path && !path->isEmpty())
            setSource(std::make_shared<KVRCGFolderSource>(*path, this));
    } else if (element.name() == kWebFeedElementName) {
        if (auto feed = KVRCGWebFeedSource::createWithXMLElement(element)) {
            // Set before setSource, which may start the feed at once. The folder source above gets
            // its delegate through its constructor for the same reason.
            feed->setDelegate(std::static_pointer_cast<KVRCGWebFeedSourceDelegate>(selfPtr()));
            setSource(feed);
        }
    }
    KVRCGTickerItem::setShouldReset(false);
    return true;
}

// --- Source ---------------------------------------------------------------------------------

void KVRCGDynamicTickerItem::releaseSource(const SourcePtr &source, bool destroy)
{
    if (!source)
        return;
    // The delegate goes first: the folder source holds it as a plain pointer.
    if (auto *folder = dynamic_cast<KVRCGFolderSource *>(source.get()))
        folder->setDelegate(nullptr);
    else if (auto *feed = dynamic_cast<KVRCGWebFeedSource *>(source.get()))
        feed->setDelegate({});
    // Stopped before it is destroyed. setSource passes destroy as false, because undo may hand the
    // replaced source back to the ticker later; the destructor passes true.
    source->stopSource();
    if (destroy)
        source->destroySource();
}

KVRCGDynamicTickerItem::SourcePtr KVRCGDynamicTickerItem::source() const
{
    // Held just long enough to copy the pointer. The caller's copy keeps the source alive even if
    // setSource replaces it meanwhile, so methods take one copy and work with that.
    std::lock_guard lock(m_sourcePointerLock);
    return m_source;
}

void KVRCGDynamicTickerItem::setSource(const SourcePtr &newSource)
{
    // Setting the same source again must not stop and restart it, nor announce a change.
    if (newSource == source())
        return;
    // Announced before m_tickerLock is taken, and didChange after it is released, so this method
    // does not hold that lock while observers run.
    willChange(kSourceKey);
    {
        std::lock_guard lock(m_tickerLock);
        const SourcePtr old = source();
        const std::shared_ptr<KVRCGProjectDocument> document = documentOf(CGProject());
        if (old) {
            // The old source leaves the project first, then loses its delegate and is stopped, all
            // before m_source changes.
            if (document)
                document->removeSource(old);
            releaseSource(old, false);
        }
        {
            // Taken inside m_tickerLock and released before the new source is called, which keeps
            // it a leaf lock.
            std::lock_guard pointer(m_sourcePointerLock);
            m_source = newSource;
        }
        if (newSource) {
            if (document)
                document->addSource(newSource);
            setType(std::dynamic_pointer_cast<KVRCGWebFeedSource>(newSource) ? kWebFeedSourceType
                                                                              : kFolderSourceType);
            // Given before the start, so that the source already knows the flag when it begins to
            // work.
            newSource->setPlayContentOnlyOnce(playContentOnlyOnce());
            if (s_autoStartSources.load())
                newSource->startSource();
        }
    }
    didChange(kSourceKey);
    // Runs for a removed source too: once the worker's request gets as far as asking, it finds no
    // entry and turns requests off again.
    updateContent();
}

QUrl KVRCGDynamicTickerItem::sourceURL() const
{
    const SourcePtr current = source();
    return current ? current->url() : QUrl();
}

KVRCGDynamicTickerItem::SourceItemPtr KVRCGDynamicTickerItem::lastSourceItem() const
{
    std::lock_guard lock(m_sourceItemsLock);
    return m_sourceItems.isEmpty() ? nullptr : m_sourceItems.last();
}

QList<KVRCGDynamicTickerItem::SourceItemPtr> KVRCGDynamicTickerItem::sourceItems() const
{
    std::lock_guard lock(m_sourceItemsLock);
    return m_sourceItems;
}

void KVRCGDynamicTickerItem::setTextAvailable(bool available)
{
    // Observers hear of real changes only. commitPreparedEntry calls this for each entry, and most
    // of those calls change nothing while a crawl is running.
    if (m_textAvailable.load() == available)
        return;
    willChange(kTextAvailableKey);
    m_textAvailable.store(available);
    didChange(kTextAvailableKey);
}

// --- Laying entries out --------------------------------------------------------------------------

KVRCGDynamicTickerItem::PreparedEntry KVRCGDynamicTickerItem::layOutSourceItem(const SourceItemPtr &entry,
                                                                                double time)
{
    // Works on the entry and on new components without touching the crawl, which is why the worker
    // can call it without the GL context.
    const AttributedString text = attributedStringWithString(entry->string());
    double width = 0.0;
    Components components =
        text.text.isEmpty() ? Components()
                            : KVRCGTextItemUtil::textComponentsFromAttributedString(text, &width, baseLineOffset());
    // Animations start at the same time that is stored below as the entry's start, so the drawn
    // text and the entry's times agree.
    addAnimationsForTextComponents(components, time);

    // A speed of 0 counts as 1, which keeps the divisions below finite.
    const double v = double(std::max<uint64_t>(speed(), 1));
    entry->setTextWidth(width);
    // The time the text needs to move in completely. With a frame 1920 wide, text 480 wide, speed
    // 240 and a start at 10, it is 480 / 240 = 2 s, so the text has entered at 12.
    entry->setAppearanceDuration(width / v);
    entry->setStartTime(time);
    // The end is when the text's tail has crossed the whole frame: in the same example 10 + (1920
    // + 480) / 240 = 20.
    entry->setEndTime(time + (frame().width() + width) / v);
    return {entry, std::move(components)};
}

KVRCGDynamicTickerItem::PreparedEntry
KVRCGDynamicTickerItem::layOutSourceItemAfter(const SourceItemPtr &entry, double time, const SourceItemPtr &last)
{
    // Example: the last entry starts at 10 and needs 2 s, so it has entered at 12. A new entry for
    // 12.5 gets the separator and starts at 12.5; one for 14 starts at 14 without it, since a
    // visible gap already parts the two.
    if (last) {
        const double entered = last->startTime() + last->appearanceDuration();
        // The separator becomes part of the entry's own string, so it counts in the width and
        // times worked out next. It has to be added before the layout.
        if (std::abs(time - entered) <= 1.0)
            entry->setString(separator() + entry->string());
        time = std::max(time, entered);
    }
    return layOutSourceItem(entry, time);
}

void KVRCGDynamicTickerItem::commitPreparedEntry(const PreparedEntry &prepared)
{
    // Held over the whole commit, so that the entry list and the components grow together for
    // anyone who takes this lock. It is recursive: an observer told by setTextAvailable on this
    // thread can still read the entries.
    std::lock_guard lock(m_sourceItemsLock);
    m_sourceItems.append(prepared.entry);
    appendTextComponents(prepared.components);
    setTextAvailable(true);
    // prepareForTime compares the frame's time with this value to tell when the last text has
    // left.
    m_lastItemEndTime.store(prepared.entry->endTime());
}

void KVRCGDynamicTickerItem::appendSourceItemForTime(const SourceItemPtr &entry, double time)
{
    commitPreparedEntry(layOutSourceItemAfter(entry, time, lastSourceItem()));
}

void KVRCGDynamicTickerItem::appendSourceItemAtTime(const SourceItemPtr &entry, double time)
{
    commitPreparedEntry(layOutSourceItem(entry, time));
}

void KVRCGDynamicTickerItem::enqueueNextStringIfNeeded()
{
    // Checked on every frame, so it must stay cheap and must not wait. A pending request blocks a
    // second one, a pending rebuild will bring its own entries, and requests are off once the
    // source has run dry.
    if (!m_shouldRequestNextText.load() || m_rebuildPending.load() || m_pendingRequests.load() > 0)
        return;
    const SourceItemPtr last = lastSourceItem();
    // With no entry on the crawl this is 0, and since the render time is never below 0 the first
    // frame asks at once.
    const double entered = last ? last->startTime() + last->appearanceDuration() : 0.0;
    // If the last entry has fully entered at 12, the request goes out from render time 11.5 on,
    // which gives the source half a second to answer.
    const double due = renderTime() + kRequestAhead;
    if (due >= entered)
        startRequest(false, due);
}

void KVRCGDynamicTickerItem::updateContent()
{
    // Turned on before the request is queued, because the worker gives up when it finds requests
    // off. This is also how a crawl whose source ran dry starts asking again.
    m_shouldRequestNextText.store(true);
    startRequest(false, -1.0);
}

void KVRCGDynamicTickerItem::startRequest(bool rebuild, double due)
{
    // A ticker that no shared pointer owns cannot be kept alive for the worker, so nothing is
    // queued.
    const std::shared_ptr<KVRCGDynamicTickerItem> self = selfPtr();
    if (!self)
        return;
    // The block keeps the ticker until it has run.
    const uint64_t generation = m_generation.load();
    // Counted before the block is queued, not when it runs. Otherwise the next frame would see no
    // pending request and queue another.
    m_pendingRequests.fetch_add(1);
    platform::Dispatch::globalQueue(platform::DispatchPriority::High)->async([self, rebuild, due, generation] {
        // The entries are laid out with the toolkit's fonts: counted as a
        // drawing, so that the application does not go from under it, and
        // none starts once it is going.
        const KVRDrawingsInFlight::Drawing drawing = KVRDrawingsInFlight::begin();
        if (drawing) {
            if (rebuild)
                self->prepareRebuild(generation);
            else
                self->prepareNextString(due);
        }
        // Reached on every path through the block, also when no drawing may begin. A count left up
        // would keep enqueueNextStringIfNeeded from ever asking again.
        self->m_pendingRequests.fetch_sub(1);
    });
}

// On the worker. `due` < 0: from half a second past the current render time.
void KVRCGDynamicTickerItem::prepareNextString(double due)
{
    // Held while the source is asked, so requests run one after another and a reset on the worker
    // cannot fall into the middle of a read.
    std::lock_guard request(m_requestLock);
    // Checked again here, since an earlier request or a reset may have changed both flags while
    // this one waited in the queue.
    if (!m_shouldRequestNextText.load() || m_rebuildPending.load())
        return;

    // Taken before the last entry and the source are read. Any reset after this point then shows
    // up as a different generation at commit.
    const uint64_t generation = m_generation.load();
    const SourceItemPtr last = lastSourceItem();
    const double entered = last ? last->startTime() + last->appearanceDuration() : 0.0;
    if (due < 0.0)
        due = renderTime() + kRequestAhead;
    // The last entry is still moving in, so there is no room yet. This happens when a source
    // reports new content in the middle of a long text; requests stay on and a later frame asks in
    // time.
    if (due < entered)
        return;

    const SourcePtr current = source();
    platform::Error error;
    const SourceItemPtr entry = current ? current->nextSourceItem(&error) : nullptr;
    if (error) {
        // The entry that came with the error is skipped; the next frame asks
        // again.
        noteSourceError(error.description());
        return;
    }
    // The source has nothing more. Frames stop asking until updateContent or a reset turns
    // requests on again.
    if (!entry) {
        m_shouldRequestNextText.store(false);
        return;
    }
    {
        // A good entry ends the run of errors, so the same error text can be logged again if it
        // returns later.
        std::lock_guard lock(m_tickerLock);
        m_lastErrorNote.clear();
    }
    // Laid out before the GL lock is taken; a source that answered late
    // must not start the text where it would already have moved in, so never
    // before the current render time.
    const PreparedEntry prepared = layOutSourceItemAfter(entry, std::max({entered, due, renderTime()}), last);
    withGLContextLock([&] {
        // A reset meanwhile emptied the crawl and restarted the source.
        if (m_generation.load() == generation)
            commitPreparedEntry(prepared);
    });
}

// On the worker.
void KVRCGDynamicTickerItem::prepareRebuild(uint64_t generation)
{
    std::lock_guard request(m_requestLock);
    // Checked once the request lock is held, because the wait for a running request can be long
    // enough for another reset.
    if (m_generation.load() != generation)
        return; // a later reset has its own request
    const SourcePtr current = source();
    if (current)
        current->reset();

    QList<PreparedEntry> entries;
    double t = 0.0;
    bool answered = false;
    SourceItemPtr last;
    for (int n = 1;; ++n) {
        // Looked at before every read, as each one may be slow and the result of an outdated
        // rebuild would be thrown away anyway.
        if (m_generation.load() != generation)
            return;
        platform::Error ignored; // an entry that comes with an error is laid out all the same
        const SourceItemPtr entry = current ? current->nextSourceItem(&ignored) : nullptr;
        // Remembers whether the source was still giving entries when the loop ended. This decides
        // below whether frames go on asking.
        answered = bool(entry);
        if (!entry)
            break;
        entries.append(layOutSourceItemAfter(entry, t, last));
        last = entry;
        // The next entry starts where this one has fully entered, so the texts follow each other
        // without a gap.
        t = entry->startTime() + entry->appearanceDuration();
        // Stops once the text reaches more than 2 s past the render time, which is read anew
        // because frames go on meanwhile. At render time 30 with entries of 8 s each, t = 32 is
        // not enough (30 < 30 fails) and t = 40 ends the loop after five entries. The entry limit
        // also ends a run of entries without width, which would never move t.
        if (n == kMaxRebuildEntries || renderTime() < t - 2.0)
            break;
    }
    // The old crawl is emptied and the new one put in under a single hold of the GL context, so no
    // frame is drawn with half of it.
    withGLContextLock([&] {
        // An outdated rebuild leaves m_rebuildPending alone: the flag now belongs to the later
        // reset, which set or cleared it for itself.
        if (m_generation.load() != generation)
            return;
        clearCrawl();
        for (const PreparedEntry &prepared : entries)
            commitPreparedEntry(prepared);
        m_shouldRequestNextText.store(answered);
        m_rebuildPending.store(false);
    });
}

void KVRCGDynamicTickerItem::clearCrawl()
{
    std::lock_guard lock(m_sourceItemsLock);
    m_sourceItems.clear();
    setTextAvailable(false);
    // The display range is emptied before the components, so that it does not cover components
    // that are already gone.
    setTickerTextComponentsToDisplayRange(Range{});
    setTextComponents({});
}

void KVRCGDynamicTickerItem::noteSourceError(const QString &text)
{
    std::lock_guard lock(m_tickerLock);
    // A source that keeps failing is asked again frame after frame; without this check each
    // failure would add a line to the log.
    if (text == m_lastErrorNote)
        return;
    // A different text within a second is dropped, not kept for later. If A is logged at 0 ms, B
    // at 400 ms is lost, but B is still unknown here and gets logged when it comes again at 1000
    // ms or after.
    if (m_lastErrorNoteTimer.isValid() && m_lastErrorNoteTimer.elapsed() < 1000)
        return;
    m_lastErrorNote = text;
    m_lastErrorNoteTimer.start();
    KVRConsole::log(QStringLiteral("error: %1").arg(text));
}

void KVRCGDynamicTickerItem::resetAndRebuild(bool relayout)
{
    // Bumped first: work already under way becomes outdated, and the request started below picks
    // up the new number.
    m_generation.fetch_add(1);
    KVRCGTickerItem::setShouldReset(false);
    // Set before the request is queued, so that neither a frame nor a waiting request adds an
    // entry to the crawl that is about to be replaced.
    if (relayout) {
        // The crawl on air stays until the rebuilt one replaces it.
        m_rebuildPending.store(true);
        startRequest(true, 0.0);
        return;
    }
    clearCrawl();
    m_rebuildPending.store(false);
    m_shouldRequestNextText.store(true);
    m_renderTime.store(0.0);
    // The source is reset on the worker: it may be busy with a slow read.
    if (const std::shared_ptr<KVRCGDynamicTickerItem> self = selfPtr()) {
        const uint64_t generation = m_generation.load();
        // Counted like any other request, so frames do not ask for an entry before the source has
        // been reset.
        m_pendingRequests.fetch_add(1);
        // Nothing is laid out in this block, so unlike startRequest it does not register a
        // drawing.
        platform::Dispatch::globalQueue(platform::DispatchPriority::High)->async([self, generation] {
            {
                std::lock_guard request(self->m_requestLock);
                // A later reset queues its own source reset, so this one would only repeat the
                // work.
                if (self->m_generation.load() == generation) {
                    if (const SourcePtr current = self->source())
                        current->reset();
                }
            }
            self->m_pendingRequests.fetch_sub(1);
        });
    }
}

void KVRCGDynamicTickerItem::updateSourceItemsStatus()
{
    const SourcePtr current = source();
    if (!current)
        return;
    const double now = renderTime();
    // Goes through the source's own entries, not the crawl's list, so entries that were never laid
    // out are met here too; the test below passes over those whose first times are not above -1.
    for (const SourceItemPtr &entry : current->sourceItems()) {
        if (entry->firstStartTime() > -1.0 && entry->firstEndTime() > -1.0) {
            entry->setPlayed(now >= entry->firstEndTime());
            // With a start at 10 and an end at 20, the entry counts as playing from 9.8 until just
            // before 20. Played looks at the first end time and playing at the current times, so
            // both can be true for an entry that is shown again.
            entry->setPlaying(now + 0.2 >= entry->startTime() && entry->endTime() > now);
        }
    }
}

// --- Per-frame path --------------------------------------------------------------------------------

void KVRCGDynamicTickerItem::prepareForTime(double time)
{
    // The later steps change the crawl, which needs the GL context held by this very thread.
    const std::shared_ptr<KVROpenGLContext> context = openGLContext();
    if (!context || !context->isLockedByCurrentThread()) {
        KVRCGTickerItem::prepareForTime(time); // refuses with its note
        return;
    }
    // Stored before the reset check, because a rebuild lays entries out up to this time. Negative
    // times count as 0.
    m_renderTime.store(std::max(time, 0.0));
    // The setters only raise a flag, from whatever thread they run on. It is acted on here, where
    // the GL context is held, so several changes between two frames cost one rebuild.
    if (shouldReset())
        resetAndRebuild(true);
    KVRCGTickerItem::prepareForTime(time);
    enqueueNextStringIfNeeded();
    // The tail of the last entry has left the frame, so the "Not Running" condition can fire. The
    // next commit turns the text on again.
    if (time >= m_lastItemEndTime.load())
        setTextAvailable(false);
}

void KVRCGDynamicTickerItem::setTickerTextComponentsToDisplayRange(const Range &range)
{
    KVRCGTickerItem::setTickerTextComponentsToDisplayRange(range);
    // Components in front of the displayed range have scrolled out. Dropping them keeps the list
    // from growing for as long as the crawl runs; a range that starts at 0 has none in front.
    if (!s_keepHistory.load() && range.location > 0)
        dropTextComponentsBefore(range.location);
    updateSourceItemsStatus();
}

void KVRCGDynamicTickerItem::addAnimationsForTextComponents(const Components &components, double startOffset)
{
    // layOutSourceItem still sets the entry's times, so entries follow one another by the clock in
    // this direction too.
    if (direction() == kStillDirection)
        return;
    KVRCGTickerItem::addAnimationsForTextComponents(components, startOffset);
}

// --- Settings that rebuild ----------------------------------------------------------------------------

void KVRCGDynamicTickerItem::setDirection(int32_t newDirection)
{
    const int32_t old = direction();
    KVRCGTickerItem::setDirection(newDirection);
    if (old != newDirection)
        setShouldReset();
}

void KVRCGDynamicTickerItem::setAttributedString(const AttributedString &)
{
    // The text shown comes from the source; new attributes rebuild it.
    if (!isIgnoringAttributesChanges())
        setShouldReset();
}

void KVRCGDynamicTickerItem::setSpeed(uint64_t newSpeed)
{
    // A speed that arrives while attribute changes are ignored is dropped, not stored for later.
    if (isIgnoringAttributesChanges())
        return;
    setShouldReset();
    KVRCGTickerItem::setSpeed(newSpeed);
}

void KVRCGDynamicTickerItem::setPlayContentOnlyOnce(bool once)
{
    if (once == playContentOnlyOnce())
        return;
    KVRCGTickerItem::setPlayContentOnlyOnce(once);
    // Passed on before the rebuild is asked for, so the source already follows the new flag when
    // the worker reads it from the start.
    if (const SourcePtr current = source())
        current->setPlayContentOnlyOnce(once);
    setShouldReset();
}

void KVRCGDynamicTickerItem::setFrame(const QRectF &rect)
{
    const QRectF old = frame();
    KVRCGTickerItem::setFrame(rect);
    // Compared with what the base class kept rather than with rect, so a call that leaves the
    // frame as it was does not rebuild the crawl.
    if (frame() != old)
        setShouldReset();
}

void KVRCGDynamicTickerItem::rebuildTextField()
{
    setShouldReset();
}

void KVRCGDynamicTickerItem::stop()
{
    // The source keeps running; it is stopped by cleanup and by the project's change to stopped.
    // Here the crawl is only marked to be laid out again at the next frame.
    setShouldReset();
}

void KVRCGDynamicTickerItem::folderSourceHasNewContentAvailable(KVRCGFolderSource &)
{
    // Runs on the source's thread. updateContent just sets a flag and queues a block, so the
    // source is not called back from inside its own report.
    updateContent();
}

void KVRCGDynamicTickerItem::feedDidUpdate(KVRCGWebFeedSource &)
{
    updateContent();
}

// --- Project --------------------------------------------------------------------------------------

void KVRCGDynamicTickerItem::setCGProject(const std::weak_ptr<KVRCGProjectInterface> &project)
{
    const std::shared_ptr<KVRCGProjectInterface> old = CGProject();
    const std::shared_ptr<KVRCGProjectInterface> next = project.lock();
    // Compared as locked pointers: setting the same project again must not take the source out of
    // the document and put it back.
    if (old == next) {
        KVRCGTickerItem::setCGProject(project);
        return;
    }
    const SourcePtr current = source();
    // The local shared pointer keeps the old project alive until the source has been taken out of
    // it.
    if (const auto document = documentOf(old); document && current)
        document->removeSource(current);
    KVRCGTickerItem::setCGProject(project);
    if (const auto document = documentOf(next); document && current)
        document->addSource(current);
}

void KVRCGDynamicTickerItem::cleanup()
{
    KVRCGTickerItem::cleanup();
    // Stopped but kept, with its delegate, so that resetDynamicTicker can start it again.
    if (const SourcePtr current = source())
        current->stopSource();
}

void KVRCGDynamicTickerItem::resetDynamicTicker()
{
    // The locks are taken in the order the class asks for: GL context, ticker, entry list. Another
    // order could deadlock with a commit on the worker.
    withGLContextLock([this] {
        std::lock_guard lock(m_tickerLock);
        // Entries and rebuilds still being prepared for the old run fail the generation check.
        // That is also why the pending rebuild can simply be forgotten on the next line.
        m_generation.fetch_add(1);
        m_rebuildPending.store(false);
        {
            std::lock_guard list(m_sourceItemsLock);
            m_sourceItems.clear();
            setTickerTextComponentsToDisplayRange(Range{});
            setTextComponents({});
        }
        m_renderTime.store(0.0);
    });
    // Without the GL lock: starting a folder source lists the folder, and a
    // source may be busy with a slow read.
    if (const SourcePtr current = source()) {
        // Reset before the start, so that the source begins the new run from a clean position.
        current->reset();
        current->startSource();
    }
}

void KVRCGDynamicTickerItem::projectChangedFromStatus(int32_t oldStatus, int32_t newStatus)
{
    // From stopped (0) to waiting (1) or playing (2) the crawl starts afresh. From waiting to
    // playing it does not, so text prepared while waiting stays on the crawl.
    const bool starts = (oldStatus == kStopped || oldStatus == kStopping) &&
                        (newStatus == kWaiting || newStatus == kPlaying);
    // Falling back from playing to waiting is a restart as well: the crawl has moved on and has to
    // begin from time 0 again.
    const bool fallsBack = oldStatus == kPlaying && newStatus == kWaiting;
    if (starts || fallsBack)
        resetDynamicTicker();
    if (newStatus == kStopped) {
        if (const SourcePtr current = source())
            current->stopSource();
    }
    KVRCGTickerItem::projectChangedFromStatus(oldStatus, newStatus);
}

QString KVRCGDynamicTickerItem::errorDescription() const
{
    const SourcePtr current = source();
    return current ? current->errorDescription() : QStringLiteral("");
}

QString KVRCGDynamicTickerItem::warningDescription() const
{
    const SourcePtr current = source();
    return current ? current->warningDescription() : QStringLiteral("");
}

QList<std::shared_ptr<KVRCondition>> KVRCGDynamicTickerItem::possibleStartConditions() const
{
    std::lock_guard lock(m_conditionsLock);
    // Made on first use rather than in the constructor, because shared_from_this needs a shared
    // pointer that already owns the ticker. Later calls return the same condition objects.
    if (m_startConditions.isEmpty()) {
        const std::shared_ptr<KVRCGItem> self = std::const_pointer_cast<KVRCGItem>(shared_from_this());
        // Met while textAvailable is 1; the stop condition below uses the same key with 0.
        m_startConditions.append(KVRCondition::create(self, kTextAvailableKey, 1, QStringLiteral("Running")));
    }
    return m_startConditions;
}

QList<std::shared_ptr<KVRCondition>> KVRCGDynamicTickerItem::possibleStopConditions() const
{
    std::lock_guard lock(m_conditionsLock);
    if (m_stopConditions.isEmpty()) {
        const std::shared_ptr<KVRCGItem> self = std::const_pointer_cast<KVRCGItem>(shared_from_this());
        m_stopConditions.append(KVRCondition::create(self, kTextAvailableKey, 0, QStringLiteral("Not Running")));
    }
    return m_stopConditions;
}

// --- Names and keys --------------------------------------------------------------------------------

QString KVRCGDynamicTickerItem::defaultDisplayName() const
{
    return std::dynamic_pointer_cast<KVRCGFolderSource>(source()) ? QStringLiteral("Folder Based Ticker")
                                                                  : QStringLiteral("Web Feed Ticker");
}

QString KVRCGDynamicTickerItem::CGItemTypeKey() const
{
    // One copy serves both tests, so a source swapped in between cannot fail the two of them. The
    // names returned are those of the stored XML elements.
    const SourcePtr current = source();
    if (std::dynamic_pointer_cast<KVRCGFolderSource>(current))
        return kWatchFolderElementName;
    if (std::dynamic_pointer_cast<KVRCGWebFeedSource>(current))
        return kWebFeedElementName;
    return QStringLiteral("Dynamic Ticker");
}

QImage KVRCGDynamicTickerItem::iconImage() const
{
    return KVRCGItem::applicationImage(std::dynamic_pointer_cast<KVRCGWebFeedSource>(source())
                                           ? QStringLiteral("RSSTickerItemOffState")
                                           : QStringLiteral("FolderBasedTickerItemOffState"));
}

QImage KVRCGDynamicTickerItem::selectedIconImage() const
{
    return KVRCGItem::applicationImage(std::dynamic_pointer_cast<KVRCGWebFeedSource>(source())
                                           ? QStringLiteral("RSSTickerItemOnState")
                                           : QStringLiteral("FolderBasedTickerItemOnState"));
}

QSet<QString> KVRCGDynamicTickerItem::keysForValuesToObserveForUndo() const
{
    // The same set whatever the source: the project observes these paths
    // when the ticker joins it and stops when it leaves, and "source.<key>"
    // follows the source when it is replaced, so the settings of a source
    // set later are undoable too and no observation outlives the project.
    static const QSet<QString> keys = [this] {
        // Built once, by the first ticker that asks, and then shared by all of them. The base
        // class's set must therefore not depend on the single ticker.
        QSet<QString> all = KVRCGTickerItem::keysForValuesToObserveForUndo();
        all.insert(kSourceKey);
        // Keys of both kinds of source go in with the prefix, so a key "url" would become
        // "source.url".
        for (const QString &key : KVRCGWebFeedSource::undoKeys() | KVRCGFolderSource::undoKeys())
            all.insert(kSourceKey + QLatin1Char('.') + key);
        return all;
    }();
    return keys;
}

QString KVRCGDynamicTickerItem::presentablePropertyNameForKey(const QString &key) const
{
    // Most of these are "source.<key>" paths, named here because the ticker, not the source, is
    // asked for them. A path that is not listed falls through to the base class.
    static const QHash<QString, QString> names = {
        {QStringLiteral("source"), QStringLiteral("Feed")},
        {QStringLiteral("source.url"), QStringLiteral("Feed URL")},
        {QStringLiteral("source.refreshInterval"), QStringLiteral("Feed Refresh Interval")},
        {QStringLiteral("source.showDescription"), QStringLiteral("Feed 'Show/Hide' Description")},
        {QStringLiteral("source.showContent"), QStringLiteral("Feed 'Show/Hide' Content")},
        {QStringLiteral("source.sortType"), QStringLiteral("Feed Sort Type")},
        {QStringLiteral("source.isAscending"), QStringLiteral("Feed Sort Order")},
        {QStringLiteral("source.playContentOnlyOnce"), QStringLiteral("Play Content Only Once")},
    };
    const auto found = names.constFind(key);
    return found != names.constEnd() ? *found : KVRCGTickerItem::presentablePropertyNameForKey(key);
}

QStringList KVRCGDynamicTickerItem::keyPathsAffectingKey(const QString &key) const
{
    // Ties the ticker's two descriptions to those of its source, so observers of the ticker are
    // told when the source's text changes.
    QStringList paths = KVRCGTickerItem::keyPathsAffectingKey(key);
    if (key == kWarningDescriptionKey)
        paths.append(QStringLiteral("source.warningDescription"));
    else if (key == kErrorDescriptionKey)
        paths.append(QStringLiteral("source.errorDescription"));
    return paths;
}

QVariant KVRCGDynamicTickerItem::valueForKey(const QString &key) const
{
    if (key == kTextAvailableKey)
        return textAvailable();
    if (key == kErrorDescriptionKey)
        return errorDescription();
    if (key == kWarningDescriptionKey)
        return warningDescription();
    if (key == kSourceKey) {
        // No source gives an invalid value, and setValueForKey takes an invalid value as removal.
        // What is read here can thus be written back unchanged, which undo relies on.
        const SourcePtr current = source();
        return current ? QVariant::fromValue(current) : QVariant();
    }
    return KVRCGTickerItem::valueForKey(key);
}

bool KVRCGDynamicTickerItem::setValueForKey(const QString &key, const QVariant &value)
{
    if (key != kSourceKey)
        return KVRCGTickerItem::setValueForKey(key, value);
    // A value of another type is refused before anything is touched.
    if (value.isValid() && !value.canConvert<SourcePtr>())
        return false;
    const SourcePtr newSource = value.isValid() ? value.value<SourcePtr>() : SourcePtr();
    // The source let go of by setSource has no delegate any more.
    if (auto folder = std::dynamic_pointer_cast<KVRCGFolderSource>(newSource))
        folder->setDelegate(this);
    else if (auto feed = std::dynamic_pointer_cast<KVRCGWebFeedSource>(newSource))
        feed->setDelegate(std::static_pointer_cast<KVRCGWebFeedSourceDelegate>(selfPtr()));
    // The delegate is in place by now, since setSource may start the source at once and its first
    // report needs a receiver.
    setSource(newSource);
    return true;
}

std::shared_ptr<platform::Observable> KVRCGDynamicTickerItem::observableForKey(const QString &key) const
{
    if (key == kSourceKey)
        return source();
    return KVRCGTickerItem::observableForKey(key);
}

// --- Remote control and stored form ---------------------------------------------------------------

QVariantMap KVRCGDynamicTickerItem::dictionaryRepresentation() const
{
    QVariantMap dictionary = KVRCGTickerItem::dictionaryRepresentation();
    if (const SourcePtr current = source()) {
        // On a key that both use, the source's value replaces the ticker's.
        if (const std::optional<QVariantMap> own = current->dictionaryRepresentation())
            dictionary.insert(*own);
    }
    return dictionary;
}

bool KVRCGDynamicTickerItem::canApplyValuesFromRESTDictionary(const QVariantMap &dictionary,
                                                               QString *outErrorString) const
{
    // The source takes the keys it can apply out of this copy, so that the base class judges only
    // what is left and does not refuse a key meant for the source.
    QVariantMap rest = dictionary;
    QString error;
    if (const SourcePtr current = source())
        current->removeAppliableValuesFromRESTDictionary(rest, &error);
    // The first error wins: the base class is asked only if the source had none. The error text,
    // not the base's return value, decides the result.
    if (error.isEmpty())
        KVRCGTickerItem::canApplyValuesFromRESTDictionary(rest, &error);
    if (outErrorString)
        *outErrorString = error;
    return error.isEmpty();
}

bool KVRCGDynamicTickerItem::applyValuesFromRESTDictionary(const QVariantMap &dictionary)
{
    // Source and base class both get the whole dictionary, and the result is true whatever they do
    // with it. A caller learns of bad values from canApplyValuesFromRESTDictionary, asked
    // beforehand.
    if (const SourcePtr current = source())
        current->applyValuesFromRESTDictionary(dictionary);
    KVRCGTickerItem::applyValuesFromRESTDictionary(dictionary);
    return true;
}

platform::XmlElement KVRCGDynamicTickerItem::XMLElement() const
{
    platform::XmlElement element = KVRCGTickerItem::XMLElement();
    const SourcePtr current = source();
    const platform::XmlElement own = current ? current->XMLElement() : platform::XmlElement();
    if (own.isNull()) {
        // Without a source: an empty folder path, which reads back as a
        // ticker without a source.
        element.setName(kWatchFolderElementName);
        element.appendChild(platform::XmlElement(kWatchFolderPathName, QStringLiteral("")));
        return element;
    }
    // The name has to be the source's, because initWithXMLElement chooses the kind of source by
    // it.
    element.setName(own.name());
    // Only the name and text of direct children are carried over. A source setting stored as an
    // attribute or in a deeper element would not reach the saved ticker.
    for (const platform::XmlElement &child : own.childElements())
        element.appendChild(platform::XmlElement(child.name(), child.text()));
    return element;
}
