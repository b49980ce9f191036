#pragma once

#include "KVRIOLib/graphics/KVRCGTextItem.h"
#include "KVRIOLib/graphics/KVRTextComponent.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class KVRTextSubItem;

// A text item that shows its text as one horizontal crawl ("ticker" in a
// project file). The text is cut into text components laid side by side in
// one row; every component gets a position animation of its own that moves
// the bottom-left corner of its texture from just beyond one edge of the
// item to just beyond the other at `speed` points per second, each one
// starting when the one before it has moved by its own advance. Unless the
// ticker plays its content only once, the crawl repeats with the period
// (frame width + row width) / speed.
//
// Only the components inside the window (those on screen, or entering
// within the next 0.2 s so that their texture is drawn in time) hold a
// sub-item; sub-items leaving the window go to a pool, their textures to
// the GL context's deferred deletion, and are reused for the components
// that enter. The window is searched from the previous one, so its cost
// per frame follows the visible components, not the length of the crawl.
// The text item's own lines and sub-items stay empty.
//
// Coordinates: those of the text item (y up from the frame's bottom edge);
// the components' y origins are 0.
//
// Threads. Edited on the main thread; prepared and drawn on the rendering
// queue holding the item's KVROpenGLContext. A content rebuild, setSpeed
// and a frame change take that lock too, so a rendering pass never sees a
// half-built crawl. Lock order: GL context, then the component list
// (m_componentsLock), then the text item's sub-item monitor (ticker
// sub-items, pool and window). The separator has a lock of its own (the
// dynamic ticker reads it on a background queue); the other settings are
// atomics.
class KVRCGTickerItem : public KVRCGTextItem
{
public:
    static inline const QString kElementName = QStringLiteral("ticker");

    // Item defaults ("KVRCGItemDefaults").
    static inline const QString kSpeedDefaultKey = QStringLiteral("KVRDefaultTickerSpeed");
    static inline const QString kPlayContentOnlyOnceDefaultKey = QStringLiteral("KVRDefaultTickerPlayContentOnlyOnce");
    static inline const QString kDirectionDefaultKey = QStringLiteral("KVRDefaultTickerDirection");

    static constexpr int32_t kRightToLeft = 0;
    static constexpr int32_t kLeftToRight = 1;
    // A component counts as started this long before its begin time, so
    // that its texture is drawn before it shows.
    static constexpr double kLookAhead = 0.2;

    using ComponentPtr = KVRTextComponent::Ptr;
    using Components = QList<ComponentPtr>;

    // A run of components: [location, location + length).
    struct Range
    {
        uint64_t location = 0;
        uint64_t length = 0;
        uint64_t end() const { return location + length; }
        friend bool operator==(const Range &, const Range &) = default;
    };

    explicit KVRCGTickerItem(ConstructionKey key);
    ~KVRCGTickerItem() override;

    // Registers the three item defaults once per process (values already
    // there stay).
    static void registerDefaults();
    // "Right to Left" for 0, "Left to Right" for 1; for anything else the
    // console line "Missing Ticker Direction String" and the empty text.
    static QString stringFromTickerDirection(int32_t direction);
    // 1 for exactly "Left to Right", else 0.
    static int32_t tickerDirectionFromString(const QString &text);

    // --- Settings (main thread unless said) ------------------------------------------

    // Every newline character becomes four spaces (a CR LF eight), then as
    // the text item: a ticker's text is always one line.
    void setText(const QString &text) override;
    // Any thread.
    QString separator() const;
    // When it differs: stores it (" " for the empty text) and requests a
    // reset.
    void setSeparator(const QString &separator);
    uint64_t speed() const { return m_speed.load(); }
    // Stores it (1 for 0), then, holding the GL context lock, the new period
    // and new animations. Sub-items already showing a component keep the
    // motion they took up until they take up another component.
    virtual void setSpeed(uint64_t speed);
    int32_t direction() const { return m_direction.load(); }
    // Takes effect at the next rebuild of the animations.
    virtual void setDirection(int32_t direction);
    bool playContentOnlyOnce() const { return m_playContentOnlyOnce.load(); }
    virtual void setPlayContentOnlyOnce(bool once);
    int32_t type() const { return m_type.load(); }
    void setType(int32_t type) { m_type.store(type); }
    bool shouldReset() const { return m_shouldReset.load(); }
    void setShouldReset(bool reset) { m_shouldReset.store(reset); }
    void setShouldReset() { m_shouldReset.store(true); }
    // The source the crawl is fed from: none for a ticker with its own text.
    virtual QUrl sourceURL() const { return {}; }

    // --- Content and crawl ------------------------------------------------------------

    // Nothing while new strings are ignored or for an equal string; else
    // stores it and rebuilds the content.
    void setAttributedString(const AttributedString &string) override;
    void rebuildTextField() override;
    // Cuts the text into components, sets the natural height (the tallest
    // texture frame + 2), then, holding the GL context lock, empties the
    // window and installs the components with a new period and animations.
    void resetContentAndAnimations();
    // The period: (frame width + row width) / speed.
    virtual void resetTickerDuration();
    // addAnimationsForTextComponents with every component from 0 s.
    void addTextComponentAnimations();
    // Gives each component its position animation, the first starting at
    // startOffset seconds and each next one a string-frame width / speed
    // later. Caller holds the GL context lock (or owns the components).
    virtual void addAnimationsForTextComponents(const Components &components, double startOffset);

    // The window for the crawl time: from the first component not yet done
    // to the last one started (looking kLookAhead ahead), searched from the
    // current window; (0, 0) when nothing is on.
    Range tickerTextComponentsRangeToDisplayForTime(double time) const;
    // Returns the sub-items leaving the window to the pool, takes sub-items
    // for those entering, gives sub-item k component location + k and
    // updates the scissor box. Holding the GL context lock.
    virtual void setTickerTextComponentsToDisplayRange(const Range &range);
    // The ticker sub-items at those indexes lose their component and
    // textures and go to the end of the pool.
    void removeTickerSubItemsWithRange(const Range &range);
    // The first pooled sub-item, else a new one (frame (0, 0, 10, 10), a
    // random colour) whose super item is the ticker.
    SubItemPtr reuseOrCreateNewTickerSubItem();
    // The natural scissor box's y and height follow the ticker sub-items
    // (with the anchor point); x and width stay the frame's.
    void updateScissorBox() override;

    // Read-only views (any thread).
    Components textComponents() const;
    QList<SubItemPtr> tickerSubItems() const;
    QList<SubItemPtr> reusableTickerSubItems() const;
    Range tickerTextComponentsRange() const;
    double tickerDuration() const { return m_tickerDuration.load(); }
    double tickerTextWidth() const { return m_tickerTextWidth.load(); }
    // Sub-items made since the ticker was created (pool misses).
    uint64_t createdTickerSubItemCount() const { return m_createdSubItems.load(); }

    // --- Overrides ------------------------------------------------------------------------

    // beginTime + the first component's begin time + frame width / speed:
    // the moment the first component has crossed the whole item.
    double previewTime() const override;
    void prepareForTime(double time) override;
    void render(KVRGraphicContext &context) override;
    void setFrame(const QRectF &rect) override;
    void setOpenGLContext(std::shared_ptr<KVROpenGLContext> context) override;
    void cleanTexture() override;
    // The in and out transitions none (0) and fade (1) only.
    bool acceptAnimationType(int32_t type) const override { return type == 0 || type == 1; }
    QString defaultDisplayName() const override { return QStringLiteral("Ticker Item"); }
    QString CGItemTypeKey() const override { return kElementName; }
    QImage iconImage() const override;
    QImage selectedIconImage() const override;
    // The text item's keys and "direction", "speed", "separator",
    // "playContentOnlyOnce".
    static const QSet<QString> &keyPathsForValuesAffectingTextProperties();
    QSet<QString> keysForValuesToObserveForUndo() const override;
    QString presentablePropertyNameForKey(const QString &key) const override;
    platform::XmlElement XMLElement() const override;
    QVariant valueForKey(const QString &key) const override;
    bool setValueForKey(const QString &key, const QVariant &value) override;

protected:
    void init() override;
    void initWithFrame(const QRectF &frame) override;
    bool initWithXMLElement(const platform::XmlElement &element, const std::weak_ptr<KVRCGProjectInterface> &project,
                            platform::Error *outError) override;
    std::shared_ptr<KVRCGItem> newBlankItem() const override;

    // Runs the block holding the item's GL context lock (when it has one).
    void withGLContextLock(const std::function<void()> &block);
    // The component list, for kinds that append to it; guards
    // m_textComponents.
    std::recursive_mutex &componentsLock() const { return m_componentsLock; }
    // Replaces the component list (caller holds the GL context lock).
    void setTextComponents(const Components &components);
    // Appends to the component list (caller holds the GL context lock).
    void appendTextComponents(const Components &components);
    // Removes the components before the index from the list and moves the
    // window with them (caller holds the GL context lock).
    void dropTextComponentsBefore(uint64_t index);
    void setTickerTextWidth(double width) { m_tickerTextWidth.store(width); }
    void setTickerDuration(double duration) { m_tickerDuration.store(duration); }

private:
    mutable std::recursive_mutex m_componentsLock;
    Components m_textComponents;

    // --- Under the text item's sub-item monitor -------------------------------------------
    Range m_range;
    QList<SubItemPtr> m_tickerSubItems;
    QList<SubItemPtr> m_reusableTickerSubItems;

    mutable std::mutex m_separatorLock;
    QString m_separator = QStringLiteral(" ");

    std::atomic<double> m_tickerTextWidth{0.0};
    std::atomic<int32_t> m_direction{kRightToLeft};
    std::atomic<uint64_t> m_speed{250};
    std::atomic<double> m_tickerDuration{kStayForeverDuration};
    std::atomic<bool> m_playContentOnlyOnce{false};
    std::atomic<int32_t> m_type{0};
    std::atomic<bool> m_shouldReset{false};
    std::atomic<uint64_t> m_createdSubItems{0};
    // The off-screen note, written once per change of state: -1 unknown,
    // 0 not rendering, 1 rendering.
    std::atomic<int> m_renderNoteState{-1};
};
