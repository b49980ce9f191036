// KVRCGItem: frame, anchor point and edges, the vertex buffer and the arrays
// it is rewritten from, texture rectangle and flips, sizes and boxes.

#include "KVRIOLib/graphics/KVRCGItem.h"

#include "KVRIOLib/Utilities/GeometryUtil.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"

#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>
#include <cstddef>
#include <limits>

namespace {

// Compares exactly. Qt's own == on QPointF is approximate, so using it here could make a tiny
// anchor move count as no move and be dropped.
bool isSamePoint(const QPointF &a, const QPointF &b)
{
    return a.x() == b.x() && a.y() == b.y();
}

// Exact for the same reason as isSamePoint: QSizeF's == tolerates small differences, and
// setTileSize returns early on equality.
bool isSameSize(const QSizeF &a, const QSizeF &b)
{
    return a.width() == b.width() && a.height() == b.height();
}

// Both sides must be zero: 0 x 0 matches, 0 x 20 does not.
bool isZeroSize(const QSizeF &size)
{
    return size.width() == 0.0 && size.height() == 0.0;
}

// The corners in drawing order, relative to the anchor point, z 0.
std::array<KVRVertexPosition, 4> cornerPositions(const QRectF &rect, const QPointF &anchorPoint)
{
    // Worked example: rect (10, 20, 100 x 50) with anchor (30, 40) gives minX -20, maxX 80, minY
    // -20, maxY 30. The differences are taken in double and narrowed to float only when stored.
    const double minX = rect.x() - anchorPoint.x();
    const double maxX = rect.x() + rect.width() - anchorPoint.x();
    const double minY = rect.y() - anchorPoint.y();
    const double maxY = rect.y() + rect.height() - anchorPoint.y();
    // The order runs around the rectangle, starting at (minX, maxY).
    // verticesTexturePositionsFromRect lists its corners in the matching order, so a change here
    // must be made there too.
    return {{
        {float(minX), float(maxY), 0.0f},
        {float(maxX), float(maxY), 0.0f},
        {float(maxX), float(minY), 0.0f},
        {float(minX), float(minY), 0.0f},
    }};
}

} // namespace

// --- Frame and anchor point ------------------------------------------------------------

QRectF KVRCGItem::frame() const
{
    std::lock_guard lock(m_itemPropertyLock);
    return m_frame;
}

QPointF KVRCGItem::anchorPoint() const
{
    std::lock_guard lock(m_itemPropertyLock);
    return m_anchorPoint;
}

QRectF KVRCGItem::outerFrame() const
{
    std::lock_guard lock(m_itemPropertyLock);
    return m_outerFrame;
}

// Stores the value and notifies, without touching vertices or frame. The next updateFrameRect
// overwrites it with the frame.
void KVRCGItem::setOuterFrame(const QRectF &rect)
{
    setLockedAndNotify(QStringLiteral("outerFrame"), m_outerFrame, rect);
}

// A rectangle given to setFrame passes through here twice, once there and once in
// setFrameAnchorPoint, so rounding an already rounded rectangle must give the same rectangle
// again.
QRectF KVRCGItem::validRectWithRect(const QRectF &rect) const
{
    return GeometryUtil::roundedCGRectFromCGRect(rect);
}

// Moves the anchor by the same offset as the frame's corner, then leaves the real work to
// setFrameAnchorPoint. Example: frame (10, 20, 100 x 50) with anchor (60, 45), set to (30, 20, 200
// x 50), shifts the corner by (20, 0), so the anchor becomes (80, 45). A change of size alone
// leaves the anchor where it was.
void KVRCGItem::setFrame(const QRectF &rect)
{
    const QRectF valid = validRectWithRect(rect);
    QPointF anchorPoint;
    {
        // The comparison and the new anchor come from one locked read, so m_frame and
        // m_anchorPoint belong together. The lock is released before the call below, which
        // notifies observers.
        std::lock_guard lock(m_itemPropertyLock);
        if (GeometryUtil::isRect(valid, m_frame))
            return;
        // The anchor keeps its place relative to the frame's corner.
        anchorPoint = m_anchorPoint + (valid.topLeft() - m_frame.topLeft());
    }
    setFrameAnchorPoint(valid, anchorPoint);
}

// The vertices are stored relative to the anchor, and the translation carries the anchor itself. A
// move that shifts rect and anchor equally therefore changes only the translation and leaves the
// vertex positions as they are.
void KVRCGItem::setFrameAnchorPoint(const QRectF &rect, const QPointF &anchorPoint)
{
    const QRectF valid = validRectWithRect(rect);
    {
        std::lock_guard lock(m_itemPropertyLock);
        // The rectangle is compared with the outer frame, not the frame. Both rectangle and anchor
        // must match to return early, since a new anchor alone still changes the translation and
        // the relative positions.
        if (GeometryUtil::isRect(valid, m_outerFrame) && isSamePoint(anchorPoint, m_anchorPoint))
            return;
    }
    setTranslationX(float(anchorPoint.x()));
    setTranslationY(float(anchorPoint.y()));
    // Uses the anchor passed in, because m_anchorPoint still holds the old one at this point.
    const std::array<KVRVertexPosition, 4> positions = verticesPositionsFromRect(valid, anchorPoint);
    willChange(kAnchorPointKey);
    {
        std::lock_guard lock(m_itemPropertyLock);
        m_anchorPoint = anchorPoint;
        m_outerFrame = valid;
    }
    didChange(kAnchorPointKey);
    // Must come after m_anchorPoint is stored and before updateFrameRect, which adds that anchor
    // to these positions. With the old positions and the new anchor it would compute a frame that
    // matches neither state.
    setPositions(positions);
    updateFrameRect();
    // Comes last, when anchor, positions and frame already hold their new values.
    if (isUserItem())
        updateKeyFrameAnimations();
}

// Builds the item's first vertex records: four for the drawn quad, then four for the selection
// outline. The anchor is stored first because setVertices ends in updateFrameRect, which adds
// m_anchorPoint to the positions.
void KVRCGItem::setFrameColorAnchorPoint(const QRectF &rect, const Color &color, const QPointF &anchorPoint)
{
    const QRectF valid = validRectWithRect(rect);
    willChange(kAnchorPointKey);
    {
        std::lock_guard lock(m_itemPropertyLock);
        m_anchorPoint = anchorPoint;
    }
    didChange(kAnchorPointKey);

    const QRectF texture = textureRect();
    const std::array<GLVertex3D, 4> vertices = verticesFromRect(valid, texture, color, anchorPoint);
    // The selection corners take a zero anchor, so they are in the frame's own coordinates, while
    // the drawn corners are relative to the anchor.
    const std::array<GLVertex3D, 4> selection =
        verticesFromRect(valid, texture, selectionColor(), QPointF(0.0, 0.0));
    std::array<GLVertex3D, 8> records{};
    std::copy(vertices.cbegin(), vertices.cend(), records.begin());
    std::copy(selection.cbegin(), selection.cend(), records.begin() + 4);
    // The count is 4 although 8 records are passed: it covers the drawn vertices only, and
    // setVertices looks for the selection records right after them.
    setVertices(records, 4, primitiveType());
}

void KVRCGItem::setFrameColor(const QRectF &rect, const Color &color)
{
    if (isGLInitialized()) {
        setFrameColorAnchorPoint(rect, color, anchorPoint());
        return;
    }
    setLockedAndNotify(kFrameKey, m_frame, validRectWithRect(rect));
    setColor(color);
}

// --- Vertex buffer -------------------------------------------------------------------------

void KVRCGItem::setVertices(std::span<const GLVertex3D> vertices, uint32_t count, GLenum primitiveType)
{
    {
        std::lock_guard lock(m_itemPropertyLock);
        // The vertex array and buffer are made once per initialization. Later changes go through
        // setPositions, setTexCoord and the pending flags instead.
        if (m_glInitialized) {
            KVRConsole::log(QStringLiteral("already initialized"));
            return;
        }
        const std::shared_ptr<KVROpenGLContext> context = openGLContext();
        QOpenGLFunctions_3_3_Core *gl = context ? context->functions() : nullptr;
        // The GL calls below act on the context current on this thread, so the item's context must
        // exist and be held by the caller.
        if (!gl || !context->isLockedByCurrentThread()) {
            KVRConsole::log(QStringLiteral("setVertices: the item's GL context is not held by this thread"));
            return;
        }
        const bool selectable = isSelectable();
        // A selectable item with 4 vertices needs 8 records. One that is not selectable uses only
        // the first 4, and any records after them are neither read nor uploaded.
        const std::size_t recordCount = std::size_t(count) + (selectable ? 4 : 0);
        if (count == 0 || vertices.size() < recordCount) {
            KVRConsole::log(QStringLiteral("setVertices: %1 records for %2 vertices").arg(vertices.size()).arg(count));
            return;
        }

        // The upload below already contains colours, positions and texture coordinates, so changes
        // waiting from before are superseded and must not be written over it.
        m_pending.color = false;
        m_pending.selectionColor = false;
        m_pending.textureCoordinates = false;
        m_pending.positions = false;
        m_verticeCount.store(count);
        m_primitiveType.store(primitiveType);
        // These arrays are the copies in memory that later setters compare with and that
        // updateFrameRect measures. They hold the drawn vertices only, and their size fixes how
        // many entries setPositions and setTexCoord accept.
        m_positions.resize(count);
        m_texCoords.resize(count);
        for (uint32_t index = 0; index < count; ++index) {
            const GLVertex3D &vertex = vertices[index];
            m_positions[index] = {vertex.position[0], vertex.position[1], vertex.position[2]};
            m_texCoords[index] = {vertex.texCoord[0], vertex.texCoord[1]};
        }

        gl->glGenVertexArrays(1, &m_vertexArray);
        // Bound before the attribute calls, because the vertex array object records the enabled
        // attributes and, for each pointer call, the buffer bound at that moment.
        gl->glBindVertexArray(m_vertexArray);
        gl->glGenBuffers(1, &m_vertexBuffer);
        gl->glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
        if (selectable) {
            for (std::size_t corner = 0; corner < 4; ++corner) {
                const GLVertex3D &vertex = vertices[count + corner];
                m_selectionPositions[corner] = {vertex.position[0], vertex.position[1], vertex.position[2]};
            }
        }
        // One upload covers drawn and selection records together. The usage hint is dynamic
        // because the contents are rewritten when the item changes.
        gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(recordCount * sizeof(GLVertex3D)), vertices.data(),
                         GL_DYNAMIC_DRAW);
        gl->glEnableVertexAttribArray(kGLVertex3DPositionAttribute);
        // The stride is a whole record, since position, colour and texture coordinate are
        // interleaved. The last argument is a byte offset into the bound buffer, not an address in
        // memory.
        gl->glVertexAttribPointer(kGLVertex3DPositionAttribute, 3, GL_FLOAT, GL_FALSE, sizeof(GLVertex3D),
                                  reinterpret_cast<const void *>(offsetof(GLVertex3D, position)));
        gl->glEnableVertexAttribArray(kGLVertex3DColorAttribute);
        gl->glVertexAttribPointer(kGLVertex3DColorAttribute, 4, GL_FLOAT, GL_FALSE, sizeof(GLVertex3D),
                                  reinterpret_cast<const void *>(offsetof(GLVertex3D, color)));
        gl->glEnableVertexAttribArray(kGLVertex3DTexCoordAttribute);
        gl->glVertexAttribPointer(kGLVertex3DTexCoordAttribute, 2, GL_FLOAT, GL_FALSE, sizeof(GLVertex3D),
                                  reinterpret_cast<const void *>(offsetof(GLVertex3D, texCoord)));
        m_glInitialized = true;
        // Unbinding keeps later attribute calls for other objects from altering this item's vertex
        // array.
        gl->glBindVertexArray(0);
    }
    // Outside the lock scope of this function: observers of "frame" run here.
    updateFrameRect();
}

std::array<GLVertex3D, 4> KVRCGItem::verticesFromRect(const QRectF &rect, const QRectF &textureRect,
                                                      const Color &color, const QPointF &anchorPoint) const
{
    // Positions and texture coordinates come from separate functions and are joined by index, so
    // both must list the corners in the same order.
    const std::array<KVRVertexPosition, 4> positions = verticesPositionsFromRect(rect, anchorPoint);
    const std::array<KVRTextureCoordinate, 4> coordinates = verticesTexturePositionsFromRect(textureRect);
    // Colours given as grey levels still fill all four components.
    const Color rgba = color.rgbaColor();
    std::array<GLVertex3D, 4> vertices{};
    for (std::size_t index = 0; index < 4; ++index) {
        GLVertex3D &vertex = vertices[index];
        vertex.position[0] = positions[index].x;
        vertex.position[1] = positions[index].y;
        vertex.position[2] = positions[index].z;
        vertex.color[0] = float(rgba.component(0));
        vertex.color[1] = float(rgba.component(1));
        vertex.color[2] = float(rgba.component(2));
        vertex.color[3] = float(rgba.alphaComponent());
        vertex.texCoord[0] = coordinates[index].s;
        vertex.texCoord[1] = coordinates[index].t;
    }
    return vertices;
}

std::array<KVRVertexPosition, 4> KVRCGItem::verticesPositionsFromRect(const QRectF &rect,
                                                                     const QPointF &anchorPoint) const
{
    return cornerPositions(rect, anchorPoint);
}

// Gives the corner with the greatest y the smallest t when nothing is flipped. A 640 x 480
// rectangle at the origin yields (0,0), (640,0), (640,480), (0,480). The result depends on the
// flip flags and the current texture, so it has to be computed again when they change.
std::array<KVRTextureCoordinate, 4> KVRCGItem::verticesTexturePositionsFromRect(const QRectF &textureRect) const
{
    const float minX = float(textureRect.x());
    const float maxX = float(textureRect.x() + textureRect.width());
    const float minY = float(textureRect.y());
    const float maxY = float(textureRect.y() + textureRect.height());
    std::array<KVRTextureCoordinate, 4> coordinates{{{minX, minY}, {maxX, minY}, {maxX, maxY}, {minX, maxY}}};
    // Exchanges left and right within each horizontal edge: corners 0 and 1, then 2 and 3.
    if (flipTextureHorizontally()) {
        std::swap(coordinates[0], coordinates[1]);
        std::swap(coordinates[2], coordinates[3]);
    }
    const std::shared_ptr<KVROpenGLTexture> drawn = texture();
    const bool textureFlips = drawn && drawn->shouldFlipVertically();
    // Flips when exactly one of the two asks for it; a texture that flips itself and an item set
    // to flip cancel out. For the 640 x 480 case one flip gives (0,480), (640,480), (640,0),
    // (0,0).
    if (textureFlips != flipTextureVertically()) {
        std::swap(coordinates[0], coordinates[3]);
        std::swap(coordinates[1], coordinates[2]);
    }
    return coordinates;
}

// Derives the frame from the vertex positions instead of from the rectangle that was set, so it
// also fits vertex lists that are not a plain quad. Call it after both positions and anchor are in
// place.
void KVRCGItem::updateFrameRect()
{
    willChange(kFrameKey);
    QRectF frame;
    {
        std::lock_guard lock(m_itemPropertyLock);
        float minX = std::numeric_limits<float>::max();
        float minY = std::numeric_limits<float>::max();
        // lowest() is the most negative float. min() would be the smallest positive one, and
        // corners left of or below the anchor would then give a wrong maximum.
        float maxX = std::numeric_limits<float>::lowest();
        float maxY = std::numeric_limits<float>::lowest();
        for (const KVRVertexPosition &position : m_positions) {
            minX = std::min(minX, position.x);
            minY = std::min(minY, position.y);
            maxX = std::max(maxX, position.x);
            maxY = std::max(maxY, position.y);
        }
        // Without vertices the limits above are still at their start values, so the previous frame
        // is kept. Otherwise, anchor (30, 40) with positions from (-20, -20) to (80, 30) gives the
        // frame (10, 20, 100 x 50).
        if (!m_positions.empty()) {
            m_frame = QRectF(m_anchorPoint.x() + double(minX), m_anchorPoint.y() + double(minY),
                             double(maxX) - double(minX), double(maxY) - double(minY));
        }
        m_outerFrame = m_frame;
        frame = m_frame;
    }
    didChange(kFrameKey);
    // Uses the local copy taken under the lock. The selection outline follows each frame update
    // this way.
    setSelectionRect(frame);
}

// Replaces the copies in memory and marks them pending; no GL call is made, so the caller need not
// hold the context. The number of vertices cannot change here.
void KVRCGItem::setPositions(std::span<const KVRVertexPosition> positions)
{
    std::lock_guard lock(m_itemPropertyLock);
    // Checked before the comparison below, which reads as many entries from the argument as
    // m_positions holds.
    if (positions.size() != m_positions.size()) {
        KVRConsole::log(
            QStringLiteral("setPositions: %1 positions for %2 vertices").arg(positions.size()).arg(m_positions.size()));
        return;
    }
    const bool unchanged = std::equal(m_positions.cbegin(), m_positions.cend(), positions.begin(),
                                      [](const KVRVertexPosition &a, const KVRVertexPosition &b) {
                                          // Only x and y decide whether anything changed;
                                          // cornerPositions gives every corner z 0.
                                          return a.x == b.x && a.y == b.y;
                                      });
    if (unchanged)
        return;
    std::copy(positions.begin(), positions.end(), m_positions.begin());
    m_pending.positions = true;
}

void KVRCGItem::setTexCoord(std::span<const KVRTextureCoordinate> coordinates)
{
    std::lock_guard lock(m_itemPropertyLock);
    // As in setPositions, the count must match before the comparison and the copy. Before
    // setVertices has run the array is empty, so four coordinates are refused and logged.
    if (coordinates.size() != m_texCoords.size()) {
        KVRConsole::log(QStringLiteral("setTexCoord: %1 coordinates for %2 vertices")
                            .arg(coordinates.size())
                            .arg(m_texCoords.size()));
        return;
    }
    if (std::equal(m_texCoords.cbegin(), m_texCoords.cend(), coordinates.begin()))
        return;
    std::copy(coordinates.begin(), coordinates.end(), m_texCoords.begin());
    m_pending.textureCoordinates = true;
}

// Has no effect on items that cannot be selected, as their buffer has no selection records. The
// check for an equal rectangle avoids needless notifications, since updateFrameRect calls this
// each time.
void KVRCGItem::setSelectionRect(const QRectF &rect)
{
    if (!isSelectable())
        return;
    {
        std::lock_guard lock(m_itemPropertyLock);
        if (GeometryUtil::isRect(rect, m_selectionRect))
            return;
    }
    setLockedAndNotify(QStringLiteral("selectionRect"), m_selectionRect, rect);
    setSelectionPositions(cornerPositions(rect, QPointF(0.0, 0.0)));
}

QRectF KVRCGItem::selectionRect() const
{
    std::lock_guard lock(m_itemPropertyLock);
    return m_selectionRect;
}

// The span's fixed length of 4 replaces the count check that setPositions needs.
void KVRCGItem::setSelectionPositions(std::span<const KVRVertexPosition, 4> positions)
{
    std::lock_guard lock(m_itemPropertyLock);
    const bool unchanged = std::equal(m_selectionPositions.cbegin(), m_selectionPositions.cend(), positions.begin(),
                                      [](const KVRVertexPosition &a, const KVRVertexPosition &b) {
                                          return a.x == b.x && a.y == b.y;
                                      });
    if (unchanged)
        return;
    std::copy(positions.begin(), positions.end(), m_selectionPositions.begin());
    m_pending.selectionPositions = true;
}

// --- Texture rectangle and flips --------------------------------------------------------------

QRectF KVRCGItem::textureRect() const
{
    std::lock_guard lock(m_itemPropertyLock);
    return m_textureRect;
}

void KVRCGItem::setTextureRect(const QRectF &rect)
{
    setLockedAndNotify(QStringLiteral("textureRect"), m_textureRect, rect);
    // Runs even when the rectangle is the same as before. The flip setters rely on this to have
    // the coordinates recalculated; setTexCoord then drops them if they really are unchanged.
    setTexCoord(verticesTexturePositionsFromRect(rect));
}

void KVRCGItem::setFlipTextureHorizontally(bool flip)
{
    // The flag must be stored before setTextureRect is called, because the coordinates are
    // computed from it there.
    setAtomicAndNotify(QStringLiteral("flipTextureHorizontally"), m_flipTextureHorizontally, flip);
    setTextureRect(textureRect());
}

void KVRCGItem::setFlipTextureVertically(bool flip)
{
    setAtomicAndNotify(QStringLiteral("flipTextureVertically"), m_flipTextureVertically, flip);
    setTextureRect(textureRect());
}

// --- Edges and sizes ------------------------------------------------------------------------------

void KVRCGItem::setMinX(double x)
{
    // The edge setters all rebuild the full rectangle and pass it to setFrame, so rounding, anchor
    // shift and notifications are the same as for a direct frame change.
    const QRectF current = frame();
    setFrame(QRectF(x, current.y(), current.width(), current.height()));
}

void KVRCGItem::setMinY(double y)
{
    const QRectF current = frame();
    setFrame(QRectF(current.x(), y, current.width(), current.height()));
}

void KVRCGItem::setMidX(double x)
{
    const QRectF current = frame();
    // With width 100, a middle of 200 puts the left edge at 150.
    setFrame(QRectF(x - current.width() / 2.0, current.y(), current.width(), current.height()));
}

void KVRCGItem::setMidY(double y)
{
    const QRectF current = frame();
    setFrame(QRectF(current.x(), y - current.height() / 2.0, current.width(), current.height()));
}

void KVRCGItem::setMaxX(double x)
{
    const QRectF current = frame();
    // Moves the item, without resizing it: width 100 and a maximum of 300 give a left edge of 200.
    setFrame(QRectF(x - current.width(), current.y(), current.width(), current.height()));
}

void KVRCGItem::setMaxY(double y)
{
    const QRectF current = frame();
    setFrame(QRectF(current.x(), y - current.height(), current.width(), current.height()));
}

void KVRCGItem::setWidth(double width)
{
    const QRectF current = frame();
    // Keeping the ratio, 200 x 100 set to width 300 becomes 300 x 150. The divisor is at least 1,
    // so a width of zero does not divide by zero; for widths below 1 the ratio is then not exact.
    const double height =
        keepAspectRatio() ? current.height() * width / std::max(1.0, current.width()) : current.height();
    setFrame(QRectF(current.x(), current.y(), width, height));
}

void KVRCGItem::setHeight(double height)
{
    const QRectF current = frame();
    // The counterpart of setWidth: 200 x 100 set to height 50 becomes 100 x 50 when the ratio is
    // kept. The origin stays, so growth goes towards greater x and y.
    const double width =
        keepAspectRatio() ? current.width() * height / std::max(1.0, current.height()) : current.width();
    setFrame(QRectF(current.x(), current.y(), width, height));
}

QSizeF KVRCGItem::naturalSize() const
{
    std::lock_guard lock(m_itemPropertyLock);
    return m_naturalSize;
}

void KVRCGItem::setNaturalSize(const QSizeF &size)
{
    setLockedAndNotify(QStringLiteral("naturalSize"), m_naturalSize, GeometryUtil::roundedCGSizeFromCGSize(size));
}

void KVRCGItem::revertToNaturalSize()
{
    // Passes the current centre on, so the item is resized about its middle and not from its
    // corner.
    setFrame(GeometryUtil::CGRectMakeWithCenter(frame().center(), naturalSize()));
}

QRectF KVRCGItem::animationBox() const
{
    std::lock_guard lock(m_itemPropertyLock);
    // kNoBox marks that no scissor box was set, and the frame is used then. Both are read under
    // one lock.
    return GeometryUtil::isRect(m_naturalScissorBox, kNoBox) ? m_frame : m_naturalScissorBox;
}

QRectF KVRCGItem::naturalScissorBox() const
{
    std::lock_guard lock(m_itemPropertyLock);
    return m_naturalScissorBox;
}

void KVRCGItem::setNaturalScissorBox(const QRectF &box)
{
    setLockedAndNotify(QStringLiteral("naturalScissorBox"), m_naturalScissorBox, box);
}

QRectF KVRCGItem::scissorBox() const
{
    std::lock_guard lock(m_itemPropertyLock);
    return m_scissorBox;
}

void KVRCGItem::setScissorBox(const QRectF &box)
{
    setLockedAndNotify(QStringLiteral("scissorBox"), m_scissorBox, box);
}

QSizeF KVRCGItem::textureSize() const
{
    std::lock_guard lock(m_itemPropertyLock);
    return m_textureSize;
}

void KVRCGItem::setTextureSize(const QSizeF &size)
{
    setLockedAndNotify(QStringLiteral("textureSize"), m_textureSize, size);
}

QSizeF KVRCGItem::tileSize() const
{
    // The tile size is guarded by m_referencesLock, unlike the other sizes here, which use
    // m_itemPropertyLock. Readers and writers must use the same one.
    std::lock_guard lock(m_referencesLock);
    return m_tileSize;
}

void KVRCGItem::setTileSize(const QSizeF &size)
{
    static const QString key = QStringLiteral("tileSize");
    {
        std::lock_guard lock(m_referencesLock);
        if (isSameSize(size, m_tileSize))
            return;
    }
    // The lock is dropped around both notifications, so observers do not run while it is held.
    willChange(key);
    {
        std::lock_guard lock(m_referencesLock);
        m_tileSize = size;
    }
    didChange(key);
    // A zero size is stored and announced, but the textures keep the size and wrap mode they had.
    if (isZeroSize(size))
        return;
    // The drawn tile repeats over the item.
    for (const auto &each : {texture(), textureToUpdate()}) {
        // Either texture may be absent.
        if (each) {
            each->setSize(size);
            each->setWrapMode(GL_REPEAT);
        }
    }
}
