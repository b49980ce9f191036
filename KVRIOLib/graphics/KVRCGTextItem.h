#pragma once

#include "KVRIOLib/Utilities/AttributedString.h"
#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGItemDelegate.h"

#include <QColor>
#include <QFont>
#include <QList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class KVRCGTextLine;
class KVRTextSubItem;

// The graphic item that shows a text in one font, fill colour, stroke
// colour and stroke width, aligned inside its frame ("textField" in a
// project file). It draws nothing itself: its text is cut into lines (at
// line breaks only, never wrapped) and every line into text components,
// each drawn by a KVRTextSubItem with a texture of its own and grouped per
// line in a KVRCGTextLine.
//
// Double buffering: a change of the text, font, colours or stroke builds a
// new set of sub-items (the temporary layout) beside the one on screen and
// switches to it only when every new texture is ready (or failed to load),
// so the screen shows the whole old text or the whole new one. A new build
// discards a pending one. Readiness: the item starts ready; after a build
// every report of a sub-item makes it ready exactly when no sub-item of the
// build is pending.
//
// Coordinates inside the item grow upward from the frame's bottom edge
// (y = 0), with the anchor point at the frame's bottom-left corner.
// Horizontal alignment: 0 left, 1 right, 2 center, 4 natural (placed as
// left in a left-to-right interface and as right in a right-to-left one);
// vertical: 0 top, 1 middle, 2 bottom.
//
// Threads. Edited on the main thread; prepared and drawn on the rendering
// queue holding the item's KVROpenGLContext. A build, an alignment or a
// frame change on the main thread holds that context's lock (when the item
// has a context), so it never overlaps a rendering pass. Two monitors guard
// the layout: the current sub-item monitor (build, switch, readiness
// callback, scissor box, drawing) and the temporary list monitor (adding,
// preparing and cleaning temporary sub-items); when both are held the
// current one is taken first. The readiness callback comes on the
// rendering thread when a sub-item's uploaded texture is swapped in.
class KVRCGTextItem : public KVRCGItem, public KVRCGItemDelegate
{
public:
    static inline const QString kElementName = QStringLiteral("textField");

    // Item defaults ("KVRCGItemDefaults").
    static inline const QString kFontNameDefaultKey = QStringLiteral("KVRTextFontName");
    static inline const QString kFontSizeDefaultKey = QStringLiteral("KVRTextFontSize");
    static inline const QString kFontColorDefaultKey = QStringLiteral("KVRTextFontColor");
    static inline const QString kStrokeColorDefaultKey = QStringLiteral("KVRTextStrokeColor");
    static inline const QString kStrokeWidthDefaultKey = QStringLiteral("KVRTextStrokeWidth");
    static inline const QString kHAlignmentDefaultKey = QStringLiteral("KVRTextHAlignment");
    static inline const QString kVAlignmentDefaultKey = QStringLiteral("KVRTextVAlignment");

    using SubItemPtr = std::shared_ptr<KVRTextSubItem>;
    using LinePtr = std::shared_ptr<KVRCGTextLine>;

    explicit KVRCGTextItem(ConstructionKey key);
    ~KVRCGTextItem() override;

    // Registers the item defaults (values already there stay); every init
    // runs it.
    static void registerDefaults();
    // The mipmap setting new sub-item textures take; off until called.
    static void enableMipMapForStaticText(bool enable);
    static bool mipMapForStaticTextEnabled();

    // --- Properties (main thread) -----------------------------------------------------

    QString text() const;
    // Stores the text with every tab replaced by four spaces and rebuilds
    // (always, even for the same text).
    virtual void setText(const QString &text);
    QString fontName() const;
    // Nothing for an empty or equal name; else stores it and updateFont.
    void setTextFontName(const QString &name);
    // Stores only.
    void setFontName(const QString &name);
    uint64_t fontSize() const;
    // When different: stores it and updateFont.
    void setFontSize(uint64_t size);
    // The font named fontName at fontSize; without one a console line and
    // the system font of that size. Then rebuilds.
    void updateFont();

    // Nothing when the item has no fill colour.
    std::optional<Color> textFillColor() const;
    Color fillColor() const override;
    // Nothing for the same colour. A colour becomes the fill attribute (and
    // rebuilds when update); nothing keeps the old attribute while
    // textFillColor answers nothing.
    void setFillColor(const std::optional<Color> &color, bool update);
    void setFillColor(const Color &color) override { setFillColor(std::optional<Color>(color), true); }
    std::optional<Color> strokeColor() const;
    void setStrokeColor(const std::optional<Color> &color, bool update);
    void setStrokeColor(const Color &color) { setStrokeColor(std::optional<Color>(color), true); }
    int64_t strokeWidth() const;
    // When different: the stroke attribute becomes minus the width (fill
    // and stroke for a positive width); rebuilds.
    void setStrokeWidth(int64_t width);
    uint8_t hAlign() const;
    void setHAlign(uint8_t alignment);
    int32_t vAlign() const;
    void setVAlign(int32_t alignment);

    // The four text attributes as they stand.
    QTextCharFormat attributes() const;
    AttributedString attributedString() const;
    AttributedString attributedStringWithString(const QString &text) const;
    void updateAttributedString();
    // Nothing while new strings are ignored or for an equal string; else,
    // holding the GL context's lock, stores it and builds the layout.
    virtual void setAttributedString(const AttributedString &string);
    virtual void rebuildTextField();

    // The font's descent (positive).
    double baseLineOffset() const;
    // The typographic size of "Tj" in the attributes.
    QSizeF naturalSizeForTextAttributes() const;
    QString fontFamily() const;
    QString fontTypeFace() const;

    // --- Layout -------------------------------------------------------------------------

    // Builds the temporary layout and switches to it at once when none of
    // its sub-items waits for a texture. Main thread, holding the GL lock.
    void buildSubItems();
    void addTempSubItem(const SubItemPtr &subItem);
    void performTempItemsSwitch();
    void applyVAlignForLines(const QList<LinePtr> &lines);
    void applyHAlignForLines(const QList<LinePtr> &lines);
    // The natural scissor box's y and height follow the current sub-items
    // (with the item's origin); its x and width stay the frame's.
    virtual void updateScissorBox();

    QList<SubItemPtr> subItems() const;
    QList<LinePtr> lines() const;
    QList<SubItemPtr> tempSubItems() const;
    QList<LinePtr> tempLines() const;
    QList<SubItemPtr> notReadyForPlaybackItems() const;

    // KVRCGItemDelegate: a sub-item's readiness changed (rendering thread).
    void item(const std::shared_ptr<KVRCGItem> &subItem, bool readyForPlaybackValueChangedTo) override;

    // --- Overrides ----------------------------------------------------------------------

    void setOpenGLContext(std::shared_ptr<KVROpenGLContext> context) override;
    void cleanTexture() override;
    void setShouldUpdateTexture(bool value) override;
    void setFrame(const QRectF &rect) override;
    void revertToNaturalSize() override;
    void prepareForTime(double time) override;
    void render(KVRGraphicContext &context) override;
    void renderSelection(KVRGraphicContext &context) override;
    bool clipsTransitionsWithScissorBox() const override { return true; }
    QString defaultDisplayName() const override { return QStringLiteral("TextField"); }
    QString CGItemTypeKey() const override { return kElementName; }
    QImage iconImage() const override;
    QImage selectedIconImage() const override;
    bool isPublishable() const override { return true; }
    QStringList publishedKeys() const override { return {QStringLiteral("text")}; }
    static const QSet<QString> &keyPathsForValuesAffectingTextProperties();
    QSet<QString> keysForValuesToObserveForUndo() const override;
    QString presentablePropertyNameForKey(const QString &key) const override;
    bool canApplyValuesFromRESTDictionary(const QVariantMap &dictionary, QString *outErrorString) const override;
    bool applyValuesFromRESTDictionary(const QVariantMap &dictionary) override;
    QVariantMap dictionaryRepresentation() const override;
    platform::XmlElement XMLElement() const override;
    QVariant valueForKey(const QString &key) const override;

protected:
    void init() override;
    void initWithFrame(const QRectF &frame) override;
    bool initWithXMLElement(const platform::XmlElement &element, const std::weak_ptr<KVRCGProjectInterface> &project,
                            platform::Error *outError) override;
    std::shared_ptr<KVRCGItem> newBlankItem() const override;

    // For kinds that lay the text out their own way (the ticker): stores the
    // string unless new strings are ignored or it equals the current one,
    // and answers whether it did; nothing is built.
    bool replaceAttributedString(const AttributedString &string);
    // Whether new strings are ignored (while the item is made or read).
    bool isIgnoringAttributesChanges() const { return m_ignoreAttributesChanges.load(); }
    // The current sub-item monitor, which kinds with sub-items of their own
    // hold around them too.
    std::recursive_mutex &subItemsMonitor() const { return m_subItemsMonitor; }

private:
    std::shared_ptr<KVRCGTextItem> selfPtr() const;
    // Runs the block holding the item's GL context lock (when it has one).
    void withContextLock(const std::function<void()> &block);
    void applyAlignmentsLocked();
    // The off-screen notes, written once per change of state.
    void noteRenderState(std::atomic<int> &state, bool renders, const char *text);

    // --- Main thread (text properties, under m_textLock for readers elsewhere) ---
    mutable std::mutex m_textLock;
    QString m_text;
    QString m_fontName;
    uint64_t m_fontSize = 0;
    std::optional<Color> m_fillColor;
    std::optional<Color> m_strokeColor;
    int64_t m_strokeWidth = 0;
    AttributedString m_attributedString;
    // The attribute dictionary: absent entries are left out of the format.
    std::optional<QFont> m_fontAttribute;
    std::optional<QColor> m_fillAttribute;
    std::optional<QColor> m_strokeAttribute;
    std::optional<double> m_strokeWidthAttribute;

    std::atomic<uint8_t> m_hAlign{0};
    std::atomic<int32_t> m_vAlign{0};
    std::atomic<bool> m_ignoreAttributesChanges{false};

    // --- Under m_subItemsMonitor --------------------------------------------------------
    mutable std::recursive_mutex m_subItemsMonitor;
    QList<SubItemPtr> m_subItems;
    QList<SubItemPtr> m_notReadyForPlaybackItems;
    QList<LinePtr> m_lines;
    QList<LinePtr> m_tempLines;

    // --- Under m_tempSubItemsMonitor ----------------------------------------------------
    mutable std::recursive_mutex m_tempSubItemsMonitor;
    QList<SubItemPtr> m_tempSubItems;

    // Last state of the off-screen notes: -1 unknown, 0 not rendering, 1 rendering.
    std::atomic<int> m_renderNoteState{-1};
    std::atomic<int> m_subItemNoteState{-1};

    static std::atomic<bool> s_mipMapForStaticText;
};
