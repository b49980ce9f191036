#pragma once

#include "KVRIOLib/Utilities/AttributedString.h"
#include "KVRIOLib/graphics/KVRTypesetLine.h"
#include "KVRIOLib/render/KVRCGDrawableObject.h"

#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class KVRCGItem;
class KVRKeyFrameAnimation;

// One piece of laid-out text of a text item or ticker: a line holding a run
// of words, the alias of an inline image, or a clock placeholder
// (KVRClockComponent). It knows where it sits in its item, how large its
// texture is, how far the next piece starts, and draws itself into its
// texture's bitmap; it carries the key-frame animations that move it.
//
// Geometry, in points, y up from the baseline of the component's text:
// - lineImageBoundsWithStroke (imgB): the line's ink box inset by s
//   horizontally and s - 5 vertically, s being the stroke-width attribute
//   of the first character (a percentage of the font size, negative for
//   filled and stroked text). Text items store negative widths, so the box
//   grows by |s| left and right and |s| + 5 at top and bottom. The outline
//   itself is drawn |s| / 100 x font size wide (KVRTextAttributes.h);
// - the typographic bounds (lb) of the line; stringWidth is their width;
// - for an inline image (the text is an alias of the smile table) the box
//   takes the text's height and the image item's aspect ratio.
// textureFrame, stringFrame and textOffset combine these with the origin
// and the baseline offset (see below).
//
// Made once per layout, shared as std::shared_ptr (the sub-item and its
// drawn texture both hold it), dropped with the layout.
//
// Threads: made and placed on the main thread; the rendering thread reads
// geometry and animations and prepares it (clocks replace their text
// there); drawInContext runs on the drawing queue. The line and the text
// are guarded by the component's monitor (held while drawing and while a
// clock replaces them), the geometry by its own lock, the animation table
// and the span it covers by the table's mutex.
class KVRTextComponent : public KVRCGDrawableObject, public std::enable_shared_from_this<KVRTextComponent>
{
public:
    using Ptr = std::shared_ptr<KVRTextComponent>;
    using LinePtr = std::shared_ptr<const KVRTypesetLine>;
    using AnimationPtr = std::shared_ptr<KVRKeyFrameAnimation>;
    using ItemPtr = std::shared_ptr<KVRCGItem>;

    // How much more the ink box grows at the top and the bottom than at the
    // sides.
    static constexpr double kVerticalInkMargin = 5.0;

    // init: no text, no line, no animations, times 0, not dirty, origin
    // (0, 0), no linked item, baseline offset 0.
    KVRTextComponent();
    ~KVRTextComponent() override;

    KVRTextComponent(const KVRTextComponent &) = delete;
    KVRTextComponent &operator=(const KVRTextComponent &) = delete;

    // initWithAttributedString: a plain component with a line of its own
    // text; initWithAttributedString:CTLine: with the given line (its own
    // line when none is given).
    static Ptr createWithAttributedString(const AttributedString &text, LinePtr line = nullptr);

    // A clock component when the text contains "<#Time#>" or
    // "<#ShortTime#>", else a plain component with a line of its own.
    static Ptr textComponentFromAttributedString(const AttributedString &text);
    // A clock component (KVRClockComponent), laid out for the user's
    // character direction (which it does not keep).
    static Ptr clockComponentWithAttributedString(const AttributedString &text);
    // A plain component with the given line.
    static Ptr textComponentWithAttributedString(const AttributedString &text, LinePtr line);

    // Keeps the text and the line (a line of the text when none is given)
    // and measures the boxes (see the class comment); the linked item
    // becomes the smile table's entry for the text, or none. Main thread,
    // before the component is shared.
    void setupForAttributedString(const AttributedString &text, LinePtr line);

    // --- Text ---------------------------------------------------------------

    AttributedString attributedString() const;
    void setAttributedString(const AttributedString &text);
    QString string() const;
    LinePtr line() const;

    // --- Geometry ------------------------------------------------------------

    // (minX(imgB) + o.x - minX(lb), minY(imgB) + o.y + baseLineOffset,
    //  width(imgB), height(imgB)): where the texture sits in the item.
    QRectF textureFrame() const;
    // (minX(imgB) + o.x, minY(imgB) + o.y, width(lb), height(lb)): how far
    // the text advances.
    QRectF stringFrame() const;
    // (minX(textureFrame) - o.x, minY(textureFrame) - o.y).
    QPointF textOffset() const;
    double stringWidth() const;
    QRectF lineImageBoundsWithStroke() const;
    // The typographic bounds, widened for an inline image.
    QRectF lineBounds() const;

    QPointF origin() const;
    void setOriginX(double x);
    void setOriginY(double y);
    double baseLineOffset() const;
    void setBaseLineOffset(double offset);
    // Kept for its callers; no operation of the system sets either.
    uint64_t hAlign() const { return m_hAlign.load(); }
    void setHAlign(uint64_t hAlign) { m_hAlign.store(hAlign); }
    QRectF frame() const { return QRectF(); }

    ItemPtr linkedItem() const;
    void setLinkedItem(const ItemPtr &item);

    // --- Animations and timing ----------------------------------------------

    // Stores the animation under its key (replacing the one held there),
    // then beginTime = max(0, smallest begin time) and duration = largest
    // end - smallest begin time over all animations held.
    void addKeyFrameAnimation(const AnimationPtr &animation);
    QHash<QString, AnimationPtr> animations() const;
    double beginTime() const;
    void setBeginTime(double seconds);
    double duration() const;
    void setDuration(double seconds);
    double endTime() const;

    // -1 when t > endTime (done), 1 when t < beginTime (not started), else 0.
    int compareWithTime(double time) const;
    // -1 when endTime < t - before, 1 when beginTime > t + after, else 0.
    int compareWithTime(double time, double toleranceBefore, double toleranceAfter) const;

    // --- Drawing ---------------------------------------------------------------

    bool isDirty() const { return m_dirty.load(); }
    void setIsDirty(bool dirty) { m_dirty.store(dirty); }

    // Nothing for a plain component (a clock refreshes its text here).
    // Rendering thread.
    virtual void prepareForTime(double time);

    // Clears the dirty flag and draws the line so that the ink box fills the
    // bitmap (its bottom on the bitmap's bottom row), holding the monitor.
    // Drawing queue.
    void drawInContext(QPainter &context) override;

    // "<Class: 0x...>"; debugDescription adds " Text: " and the text.
    QString description() const;
    QString debugDescription() const;

protected:
    virtual QString className() const;
    // Guards the line and the text.
    std::mutex &monitor() const { return m_monitor; }
    // Replaces the text and the line without touching the boxes. Caller
    // holds the monitor.
    void replaceTextAndLineLocked(const AttributedString &text, LinePtr line);

private:
    mutable std::mutex m_monitor; // m_attributedString, m_line
    AttributedString m_attributedString;
    LinePtr m_line;

    mutable std::mutex m_geometryLock; // the members below up to m_linkedItem
    QPointF m_origin;
    QRectF m_lineBounds;
    QRectF m_lineImageBoundsWithStroke;
    double m_baseLineOffset = 0.0;
    ItemPtr m_linkedItem;

    mutable std::mutex m_animationsLock; // m_animations, m_beginTime, m_duration
    QHash<QString, AnimationPtr> m_animations;
    double m_beginTime = 0.0;
    double m_duration = 0.0;

    std::atomic<bool> m_dirty{false};
    std::atomic<uint64_t> m_hAlign{0};
};
