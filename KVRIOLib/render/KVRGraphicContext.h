#pragma once

#include "KVRIOLib/Utilities/Color.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <array>
#include <mutex>

// One rendering view of a composition: the composition's size (the output
// size, in composition units: pixels of the output frame), the size of the
// surface it is drawn into (the view size, in surface pixels), the part of
// the composition the view shows (the ortho rectangle, moved by scrolling
// and scaled by zooming), the orthographic projection that follows from
// them, and flags that tell the renderer what to draw. A renderer hands it
// to every item it draws; items multiply their model-view matrices with
// projectionMatrix() and clip with the scissor rectangles computed here.
//
// Zoom and scroll reach the projection only through the ortho rectangle.
// Changing the output or view size re-fits and re-centres; zoom and scroll
// changes recompute the projection at once; the plain setters recompute
// nothing.
//
// Lifetime: made by its view's owner and alive as long as the view.
// Threads: no lock of its own; it lives on its view's thread. Only the name
// and the background colour may be read and replaced from other threads.
class KVRGraphicContext
{
public:
    // Keys of currentStateDict / applySettingsFromDict.
    static inline const QString kOutputSizeKey = QStringLiteral("outputSize");         // QSizeF
    static inline const QString kViewSizeKey = QStringLiteral("viewSize");             // QSizeF
    static inline const QString kOrthoRectKey = QStringLiteral("orthoRect");           // QRectF
    static inline const QString kHorizontalFlipKey = QStringLiteral("HorizontalFlip"); // bool
    static inline const QString kZoomValueKey = QStringLiteral("zoomValue");           // float

    // "Untitled Graphic Context"; output and view 1 x 1; an empty ortho
    // rectangle at the origin; the identity projection; Y axis down; zooms
    // 1; a screen preview that draws selections, title and safe areas and
    // the tiled background, opaque; the background of setHighlight(false).
    KVRGraphicContext();
    KVRGraphicContext(const KVRGraphicContext &) = delete;
    KVRGraphicContext &operator=(const KVRGraphicContext &) = delete;

    // "<KVRGraphicContext: 0x...> <name>".
    QString description() const;

    QString name() const;
    void setName(const QString &name);

    QSizeF outputSize() const { return m_outputSize; }
    QSizeF viewSize() const { return m_viewSize; }
    // Nothing when the size is the current one; otherwise stores it, then
    // sizeToFit, centerHorizontally and centerVertically.
    void setOutputSize(QSizeF size);
    void setViewSize(QSizeF size);

    QRectF orthoRect() const { return m_orthoRect; }
    // Stores the rectangle with each of its values rounded up to a whole
    // unit; the projection is left as it is.
    void setOrthoRect(const QRectF &rect);
    // Stores the rectangle as it is; horizontal zoom = view width / output
    // width, vertical zoom = view height / output height, zoom 1; then the
    // projection.
    void setOrthoRectFor169(const QRectF &rect);

    // The projection, 16 floats column-major: this object's own matrix, or
    // the caller's after setProjectionMatrix. updateProjectionMatrix writes
    // into whichever it is.
    const float *projectionMatrix() const { return m_projectionMatrix; }
    float *projectionMatrix() { return m_projectionMatrix; }
    // Makes the caller's 16 floats the projection, without copying: the
    // caller keeps owning them and keeps them alive as long as this object
    // uses them. Null goes back to the object's own matrix.
    void setProjectionMatrix(float *matrix);
    // The orthographic projection of the ortho rectangle (left = minimum x,
    // right = maximum x, bottom / top = maximum y / minimum y with the Y
    // flip, minimum y / maximum y without), near -1, far 1. An ortho
    // rectangle without width or height has no projection: the matrix is
    // left as it is.
    void updateProjectionMatrix();

    // Set: the Y axis points down (origin at the top-left of the
    // composition).
    bool flipHorizontal() const { return m_flipHorizontal; }
    void setFlipHorizontal(bool flip) { m_flipHorizontal = flip; }

    float zoomValue() const { return m_zoomValue; }
    // Keeps the ortho rectangle's centre and gives it the size view size /
    // zoom; zoom, vertical and horizontal zoom all become the value; then
    // the projection. A zoom that is not a positive number would give the
    // rectangle no size: refused (console message), nothing changes.
    void setZoomValue(float zoom);
    float horizontalZoomValue() const { return m_horizontalZoomValue; }
    float verticalZoomValue() const { return m_verticalZoomValue; }
    void setHorizontalZoomValue(float zoom) { m_horizontalZoomValue = zoom; } // stores only

    // The ortho rectangle's origin, then the projection.
    float horizontalScrollValue() const { return float(m_orthoRect.x()); }
    float verticalScrollValue() const { return float(m_orthoRect.y()); }
    void setHorizontalScrollValue(float value);
    void setVerticalScrollValue(float value);

    // Centre the ortho rectangle over the output on one axis, then the
    // projection.
    void centerHorizontally();
    void centerVertically();
    // The zoom that fits the output into the view: the smaller of view /
    // output per axis (single precision) minus insetRectDeltaXY. Nothing
    // when the view or the output has a side that is not above 0.
    void sizeToFit();

    double insetRectDeltaXY() const { return m_insetRectDeltaXY; }
    void setInsetRectDeltaXY(double delta) { m_insetRectDeltaXY = delta; }

    // A point of the view (surface pixels) in composition units.
    QPointF convertPoint(QPointF point) const;
    // The whole composition in view pixels.
    QRectF scissorRect() const;
    // A box of the composition as a rectangle for the GL scissor test.
    QRectF scissorRectFromNaturalBox(const QRectF &box) const;

    bool shouldRenderTiledBackground() const { return m_renderBackground; }
    void setShouldRenderTiledBackground(bool render) { m_renderBackground = render; }
    bool shouldRenderSelections() const { return m_renderSelections; }
    void setShouldRenderSelections(bool render) { m_renderSelections = render; }
    bool shouldRenderTitleAndSafeArea() const { return m_renderTitleAndSafeArea; }
    void setShouldRenderTitleAndSafeArea(bool render) { m_renderTitleAndSafeArea = render; }
    bool isTransparent() const { return m_transparent; }
    void setIsTransparent(bool transparent) { m_transparent = transparent; }
    bool isScreenPreview() const { return m_screenPreview; }
    void setIsScreenPreview(bool preview) { m_screenPreview = preview; }
    bool isThumbnailContext() const { return m_thumbnailContext; }
    void setIsThumbnailContext(bool thumbnail) { m_thumbnailContext = thumbnail; }

    Color backgroundColor() const;
    void setBackgroundColor(const Color &color);
    // Background = calibrated grey 0.2 when set, 43/255 when not, opaque.
    void setHighlight(bool highlight);

    // The keys above with the current values.
    QVariantMap currentStateDict() const;
    // In this order: setOutputSize, setViewSize, setOrthoRect (the zero
    // rectangle when absent), setFlipHorizontal, setZoomValue,
    // updateProjectionMatrix. A value missing or of another kind reads as a
    // zero size, the zero rectangle, false or 0 (a zoom of 0 is refused).
    void applySettingsFromDict(const QVariantMap &dictionary);

private:
    // Read and replaced whole from any thread.
    mutable std::mutex m_sharedLock;
    QString m_name;
    Color m_backgroundColor;

    // The view's thread only.
    QSizeF m_outputSize{1, 1};
    QSizeF m_viewSize{1, 1};
    QRectF m_orthoRect{0, 0, 0, 0};
    double m_insetRectDeltaXY = 0;
    std::array<float, 16> m_ownProjectionMatrix{};
    float *m_projectionMatrix = nullptr; // m_ownProjectionMatrix or the caller's
    bool m_flipHorizontal = true;
    float m_zoomValue = 1;
    float m_verticalZoomValue = 1;
    float m_horizontalZoomValue = 1;
    bool m_screenPreview = true;
    bool m_thumbnailContext = false;
    bool m_renderSelections = true;
    bool m_renderTitleAndSafeArea = true;
    bool m_renderBackground = true;
    bool m_transparent = false;
};
