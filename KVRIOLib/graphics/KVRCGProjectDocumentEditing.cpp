// The editor's commands on the selected items: stacking order and size.

#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "KVRIOLib/graphics/KVRShapeItem.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/DocumentController.h"
#include "platform/UndoManager.h"

#include <QGuiApplication>

#include <algorithm>

// Carries out the editor's commands on the selected items, along with the script commands that
// drive the project. The stacking commands turn the selection into an insertion position and hand
// it to one routine, which rewrites the item list under its lock, then registers the undo and
// restores the selection. The alignment commands work out one target coordinate from the display
// mode, the selection and the held modifier keys, then apply it to the selected items. The play,
// pause, stop and close commands act only while the script control default is on. The editing and
// script commands assert the main queue.
void KVRCGProjectDocument::bringItems(const ItemList &items, uint64_t position)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Read before the list changes and set again at the end, so the same items are selected after
    // the reorder.
    const ItemList selected = selectedItems();
    ItemList moved;           // the given items in the list, in the order given
    ItemList removed;         // the same in list order, for the undo
    platform::IndexSet from;  // where they were
    platform::IndexSet to;    // where they are now
    {
        // The whole reorder in one hold of the lock, so the rendering queue
        // never sees the list with the items taken out; nothing here calls
        // out (undo manager, observers, delegates come after the lock).
        std::lock_guard lock(m_itemsLock);
        const qsizetype count = m_items.size();
        for (const auto &item : items) {
            // Nulls, items not in this document and repeats are dropped. A repeat would be
            // inserted twice although its index is removed only once.
            if (item && m_items.contains(item) && !moved.contains(item))
                moved.append(item);
        }
        if (count == 0 || moved.isEmpty())
            return;
        from = indexesOfItems(moved);
        // The position is a gap in the list as it stands before the removal, so each item taken
        // from below it shifts the target down by one. With A B C D E, items B and D and position
        // 4, the target is 4 - 2 = 2, and the result is A C D B E. Positions past the end are
        // clamped to the end.
        qsizetype target = qsizetype(std::min<uint64_t>(position, uint64_t(count)));
        for (qsizetype index : from) {
            removed.append(m_items.at(index));
            if (uint64_t(index) < position)
                --target;
        }
        // Removing from the highest index down keeps the remaining indexes valid.
        const QList<qsizetype> &positions = from.toList();
        for (auto it = positions.crbegin(); it != positions.crend(); ++it)
            m_items.removeAt(*it);
        // Reversed: the first given item ends up in front of the others.
        for (qsizetype offset = 0; offset < moved.size(); ++offset)
            m_items.insert(target + offset, moved.at(moved.size() - 1 - offset));
        // However scattered the items were, they now form one unbroken run.
        to = platform::IndexSet::range(target, moved.size());
        rearrangeLocked();
    }

    // Both halves are registered, like a removal and an insertion for
    // reordering, so one undo restores the order (and its redo reorders).
    const std::weak_ptr<KVRCGProjectDocument> weak = std::static_pointer_cast<KVRCGProjectDocument>(shared_from_this());
    // These indexes fit the list only once the moved items are out of it, so this insertion relies
    // on the removal registered next being undone first. The weak pointer keeps the undo entries
    // from holding the document alive.
    undoManager().registerUndo(this, [weak, removed, from] {
        if (auto document = weak.lock())
            document->insertItems(removed, from, true);
    });
    undoManager().registerUndo(this, [weak, to] {
        if (auto document = weak.lock())
            document->removeItemsAtIndexes(to, true);
    });
    undoManager().setActionName(QStringLiteral("Reorder Items"));
    setPreviewNeedsRedraw();
    setSelectedItems(selected);
}

void KVRCGProjectDocument::bringSelectedItemsAtPosition(uint64_t position)
{
    bringItems(selectedItems(), position);
}

void KVRCGProjectDocument::bringToFrontAction()
{
    bringSelectedItemsAtPosition(uint64_t(items().size()));
}

void KVRCGProjectDocument::bringForwardAction()
{
    const platform::IndexSet selected = selectedItemsIndexes();
    if (selected.isEmpty())
        return;
    // The gap right in front of the topmost selected item is last + 1, so one more steps over its
    // neighbour. With A B C D and B selected, position 3 becomes target 2 and gives A C B D. At
    // the front of the list the clamp in bringItems absorbs the excess.
    bringSelectedItemsAtPosition(uint64_t(selected.last() + 2));
}

void KVRCGProjectDocument::sendBackwardAction()
{
    const platform::IndexSet selected = selectedItemsIndexes();
    if (selected.isEmpty())
        return;
    // The floor at 0 matters because a negative value would wrap to a huge unsigned position and
    // send the items to the front instead.
    bringSelectedItemsAtPosition(uint64_t(std::max<qsizetype>(selected.first() - 1, 0)));
}

void KVRCGProjectDocument::sendToBackAction()
{
    bringSelectedItemsAtPosition(0);
}

void KVRCGProjectDocument::revertToItemsNaturalSize()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    for (const auto &item : selectedItems())
        item->revertToNaturalSize();
}

void KVRCGProjectDocument::resizeSelectedItemsToProjectSize()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const KVRDisplayMode::Ptr mode = displayMode();
    if (!mode)
        return;
    for (const auto &item : selectedItems())
        item->setFrame(QRectF(0, 0, mode->width(), mode->height()));
}

// --- Alignment -------------------------------------------------------------------------

namespace {

// One provider shared by all documents, returned by reference so that the setter can replace it.
// While it is empty, Qt's own keyboard state is used.
std::function<Qt::KeyboardModifiers()> &modifiersProvider()
{
    static std::function<Qt::KeyboardModifiers()> provider;
    return provider;
}

Qt::KeyboardModifiers currentModifiers()
{
    const auto &provider = modifiersProvider();
    return provider ? provider() : QGuiApplication::keyboardModifiers();
}

enum class Edge { Left, Right, Top, Bottom };

double edgeOf(const QRectF &rect, Edge edge)
{
    switch (edge) {
    case Edge::Left:
        return rect.left();
    case Edge::Right:
        return rect.right();
    case Edge::Top:
        // y grows upwards: the top is the greatest y.
        return rect.bottom();
    case Edge::Bottom:
        return rect.top();
    }
    return 0;
}

void setEdge(KVRCGItem &item, Edge edge, double value)
{
    switch (edge) {
    case Edge::Left:
        item.setMinX(value);
        break;
    case Edge::Right:
        item.setMaxX(value);
        break;
    case Edge::Top:
        item.setMaxY(value);
        break;
    case Edge::Bottom:
        item.setMinY(value);
        break;
    }
}

} // namespace

// Passing an empty function goes back to the modifiers reported by Qt.
void KVRCGProjectDocument::setKeyboardModifiersProvider(std::function<Qt::KeyboardModifiers()> provider)
{
    modifiersProvider() = std::move(provider);
}

namespace {

// Moves the chosen edge of each selected item to one common coordinate. Without a selection or a
// display mode nothing happens.
void alignEdge(KVRCGProjectDocument &document, Edge edge)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto selected = document.selectedItems();
    const KVRDisplayMode::Ptr mode = document.displayMode();
    if (selected.isEmpty() || !mode)
        return;
    const Qt::KeyboardModifiers modifiers = currentModifiers();
    // On macOS Qt reports the Command key as ControlModifier by default, hence the name.
    const bool command = modifiers & Qt::ControlModifier;
    const bool option = modifiers & Qt::AltModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool lowest = edge == Edge::Left || edge == Edge::Bottom;

    int64_t target = 0;
    if (!command && selected.size() > 1) {
        // The starting value lies far outside normal coordinates, so the first item's edge
        // replaces it.
        double extreme = lowest ? 9999999 : -9999999;
        for (const auto &item : selected) {
            const double value = edgeOf(item->frame(), edge);
            extreme = lowest ? std::min(extreme, value) : std::max(extreme, value);
        }
        // The cast drops the fraction towards zero, so 12.8 becomes 12, and even the outermost
        // item may shift by less than a unit.
        target = int64_t(extreme);
    } else if (command && option && shift) {
        // With all three modifiers the items go to the edge of the full frame. The width used is
        // the display width if the mode has one, otherwise the plain width.
        switch (edge) {
        case Edge::Left:
        case Edge::Bottom:
            target = 0;
            break;
        case Edge::Right:
            target = mode->displayWidth().value_or(mode->width());
            break;
        case Edge::Top:
            target = mode->height();
            break;
        }
    } else {
        // Reached by a single item without Command, or by any selection with Command but not all
        // three modifiers. Only Command with Option picks the safe area; the other combinations
        // use the title area.
        const QRectF area = command && option ? document.safeAreaRect() : document.titleAreaRect();
        target = int64_t(edgeOf(area, edge));
    }
    for (const auto &item : selected)
        setEdge(*item, edge, double(target));
}

void alignCentre(KVRCGProjectDocument &document, bool horizontal)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto selected = document.selectedItems();
    const KVRDisplayMode::Ptr mode = document.displayMode();
    if (selected.isEmpty() || !mode)
        return;
    const double extent = horizontal ? mode->displayWidth().value_or(mode->width()) : mode->height();
    const auto centreOf = [horizontal](const QRectF &rect) { return horizontal ? rect.center().x() : rect.center().y(); };
    const auto setCentre = [horizontal](KVRCGItem &item, double value) {
        horizontal ? item.setMidX(value) : item.setMidY(value);
    };

    // With this modifier the items keep their distances from one another, and the positions are
    // not rounded.
    if (currentModifiers() & Qt::ControlModifier) {
        // The selection as a block, centred on the frame.
        double low = 99999;
        double high = -99999;
        for (const auto &item : selected) {
            const QRectF frame = item->frame();
            low = std::min(low, horizontal ? frame.left() : frame.top());
            high = std::max(high, horizontal ? frame.right() : frame.bottom());
        }
        // The distance from the frame's centre to the block's centre. For a block from 100 to 500
        // in a width of 1920 it is 300 - 960 = -660, so an item at 100 moves to 760 and the block
        // ends at 1160.
        const double offset = (low + high) * 0.5 - extent * 0.5;
        for (const auto &item : selected) {
            const QRectF frame = item->frame();
            horizontal ? item->setMinX(frame.left() - offset) : item->setMinY(frame.top() - offset);
        }
        return;
    }
    int64_t target = 0;
    // A single item has no others to line up with, so it is centred on the frame.
    if (selected.size() == 1) {
        target = int64_t(extent / 2);
    } else {
        int64_t sum = 0;
        for (const auto &item : selected)
            sum = int64_t(double(sum) + centreOf(item->frame()));
        // The mean of the centres, not the middle of the enclosing block. Fractions are cut at
        // every addition and again in the division: centres 10.6 and 20.7 add up to 30 and give
        // 15.
        target = sum / int64_t(selected.size());
    }
    for (const auto &item : selected)
        setCentre(*item, double(target));
}

} // namespace

void KVRCGProjectDocument::alignLeft()
{
    alignEdge(*this, Edge::Left);
}

void KVRCGProjectDocument::alignRight()
{
    alignEdge(*this, Edge::Right);
}

void KVRCGProjectDocument::alignTop()
{
    alignEdge(*this, Edge::Top);
}

void KVRCGProjectDocument::alignBottom()
{
    alignEdge(*this, Edge::Bottom);
}

void KVRCGProjectDocument::alignCenter()
{
    alignCentre(*this, true);
}

void KVRCGProjectDocument::alignMiddle()
{
    alignCentre(*this, false);
}

// --- Script commands ---------------------------------------------------------------------

bool KVRCGProjectDocument::acceptsAppleScriptEvents() const
{
    return platform::Defaults::standard().boolForKey(kScriptControlDefaultsKey);
}

void KVRCGProjectDocument::handlePlayScriptCommand()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!acceptsAppleScriptEvents())
        return;
    KVRConsole::log(QStringLiteral("AppleScript PLAY PROJECT '%1'").arg(displayName()));
    // The delegate is optional; without one the command is logged but starts nothing.
    if (m_remoteControlDelegate)
        m_remoteControlDelegate->startProject(*this);
}

void KVRCGProjectDocument::handlePauseScriptCommand()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!acceptsAppleScriptEvents())
        return;
    KVRConsole::log(QStringLiteral("AppleScript PAUSE PROJECT '%1'").arg(displayName()));
    if (m_remoteControlDelegate)
        m_remoteControlDelegate->pauseProject(*this);
}

void KVRCGProjectDocument::handleStopScriptCommand()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!acceptsAppleScriptEvents())
        return;
    KVRConsole::log(QStringLiteral("AppleScript STOP PROJECT '%1'").arg(displayName()));
    if (m_remoteControlDelegate)
        m_remoteControlDelegate->manualStopProject(*this);
}

// An empty error is returned both after closing and when script control is off; only unsaved
// changes yield a real one.
platform::Error KVRCGProjectDocument::handleCloseScriptCommand()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!acceptsAppleScriptEvents())
        return {};
    // An edited document stays open and the script gets the reason, so no changes are discarded
    // without a prompt.
    if (isDocumentEdited())
        return platform::Error(kErrorDomain, ErrorCancelled,
                               QStringLiteral("The project \u201C%1\u201D has unsaved changes.").arg(displayName()));
    KVRConsole::log(QStringLiteral("AppleScript CLOSE PROJECT '%1'").arg(displayName()));
    // The name is logged before the removal and no member is used after it, so this still holds if
    // the controller had the last reference.
    if (platform::DocumentController *controller = platform::DocumentController::shared())
        controller->removeDocument(this);
    return {};
}

// Only the class name counts; the other arguments are ignored. The new item is not added to the
// document here, and an unknown class gives null.
KVRCGProjectDocument::ItemPtr KVRCGProjectDocument::newScriptingObjectOfClass(const QString &className, const QString &,
                                                                             const QVariant &, const QVariantMap &)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // A generic graphic cannot be drawn: scripts asking for one get a shape.
    if (className == QLatin1String("KVRCGItem") || className == QLatin1String("KVRShapeItem"))
        return KVRCGItem::create<KVRShapeItem>();
    return nullptr;
}
