// The graphic item's vertex buffer on a real GL context: what the one-time
// set-up writes (read back from GL), what it refuses, what later edits
// leave for the rendering thread, and the release of the GL names.

#include "GraphicsTestSupport.h"

#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using namespace vantelo::test;

namespace {

// Counted in the captured stderr to recognise a refused second set-up, one match for each refused
// call.
const QString kAlreadyInitialized = QStringLiteral("already initialized");

// What the per-frame path does the first time it prepares an item.
void buildVertices(KVRCGItem &item)
{
    // The item gets its own values back, so any change seen afterwards, such as a frame made
    // whole, comes from the set-up itself and not from new input.
    item.setFrameColorAnchorPoint(item.frame(), item.color(), item.anchorPoint());
}

KVRVertexPosition positionOf(const GLVertex3D &vertex)
{
    return {vertex.position[0], vertex.position[1], vertex.position[2]};
}

KVRTextureCoordinate texCoordOf(const GLVertex3D &vertex)
{
    return {vertex.texCoord[0], vertex.texCoord[1]};
}

std::array<float, 4> colorOf(const GLVertex3D &vertex)
{
    return {vertex.color[0], vertex.color[1], vertex.color[2], vertex.color[3]};
}

// Compares each component exactly, because QRectF's own == is a fuzzy comparison and could hide a
// small rounding difference.
bool sameRect(const QRectF &a, const QRectF &b)
{
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}

// The sizes are compared first, so memcmp never reads past the shorter vector. The comparison is
// bitwise: 0.0 and -0.0 count as different.
bool sameBytes(const std::vector<GLVertex3D> &a, const std::vector<GLVertex3D> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(GLVertex3D)) == 0;
}

} // namespace

TEST_F(GraphicItemGLTest, AFractionalFrameIsKeptUntilTheRenderingThreadBuildsTheVertices)
{
    const auto item = KVRCGItem::createWithFrame(QRectF(-2.5, 7.25, 40.5, 30));
    item->setOpenGLContext(context);
    // Handing over the context builds nothing yet, so the frame still has its fractions here. They
    // go only when the vertices are built below.
    EXPECT_TRUE(sameRect(item->frame(), QRectF(-2.5, 7.25, 40.5, 30)));

    onRenderingThread([&] { buildVertices(*item); });

    ASSERT_TRUE(item->isGLInitialized());
    // GL never generates the name 0, so a nonzero value shows that an object was made.
    EXPECT_NE(item->vertexArrayObject(), 0u);
    EXPECT_NE(item->vertexBufferObject(), 0u);
    // Each component is rounded up, also a negative one: -2.5 becomes -2, 7.25 becomes 8 and 40.5
    // becomes 41. Rounding to the nearest whole number would give 7 for y.
    EXPECT_TRUE(sameRect(item->frame(), QRectF(-2, 8, 41, 30)));
    // This is still the centre of the fractional frame: -2.5 + 40.5 / 2 = 17.75 and 7.25 + 30 / 2
    // = 22.25. The centre of the rounded frame would be (18.5, 23). The expected positions below
    // are therefore not symmetric: the left edge is -2 - 17.75 = -19.75, the right edge 39 - 17.75
    // = 21.25.
    EXPECT_EQ(item->anchorPoint(), QPointF(17.75, 22.25));
    EXPECT_TRUE(sameRect(item->outerFrame(), item->frame()));
    EXPECT_TRUE(sameRect(item->selectionRect(), item->frame()));
    EXPECT_EQ(item->pendingUpdates(), KVRCGItem::PendingUpdates{}) << "the buffer holds everything";

    const std::vector<GLVertex3D> records = readVertexBuffer(*item);
    ASSERT_EQ(records.size(), 8u);
    // The item's vertices, relative to the anchor, in white...
    const KVRVertexPosition positions[4] = {{-19.75f, 15.75f, 0}, {21.25f, 15.75f, 0}, {21.25f, -14.25f, 0},
                                            {-19.75f, -14.25f, 0}};
    // ...then the selection frame in output coordinates, in the selection colour.
    const KVRVertexPosition selection[4] = {{-2, 38, 0}, {39, 38, 0}, {39, 8, 0}, {-2, 8, 0}};
    const Color stroke = KVRCGItem::defaultSelectionStrokeColor();
    // The alpha is expected to be 1 whatever the stroke colour holds; only its first three
    // components are taken over.
    const std::array<float, 4> strokeComponents = {float(stroke.component(0)), float(stroke.component(1)),
                                                   float(stroke.component(2)), 1.0f};
    // Both groups run through the corners in the same order, starting at the left edge with the
    // larger y, so record 4 + index is the selection's counterpart of record index. The item's own
    // arrays are checked against the same numbers as the buffer.
    for (std::size_t index = 0; index < 4; ++index) {
        EXPECT_EQ(positionOf(records[index]), positions[index]) << "vertex " << index;
        EXPECT_EQ(colorOf(records[index]), (std::array<float, 4>{1, 1, 1, 1})) << "vertex " << index;
        EXPECT_EQ(positionOf(records[4 + index]), selection[index]) << "selection vertex " << index;
        EXPECT_EQ(colorOf(records[4 + index]), strokeComponents) << "selection vertex " << index;
        EXPECT_EQ(item->vertexPositions()[index], positions[index]);
        EXPECT_EQ(item->selectionPositions()[index], selection[index]);
    }
}

TEST_F(GraphicItemGLTest, FlipsReachTheTextureCoordinatesOfTheBuffer)
{
    using Coordinates = std::array<KVRTextureCoordinate, 4>;
    // The entries follow the vertex order. A horizontal flip turns u into 1 - u and a vertical one
    // turns v into 1 - v, so the first corner (0, 0) becomes (1, 0) or (0, 1).
    const Coordinates upright = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    const Coordinates horizontal = {{{1, 0}, {0, 0}, {0, 1}, {1, 1}}};
    const Coordinates vertical = {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}};
    const Coordinates both = {{{1, 1}, {0, 1}, {0, 0}, {1, 0}}};
    struct Case {
        bool flipHorizontally;
        bool flipVertically;
        // Combines with the item's vertical flip as an exclusive or: either one alone turns the
        // picture over, both together cancel out, as in the row {false, true, true} that expects
        // upright.
        bool textureFlips;
        Coordinates expected;
    };
    const Case cases[] = {
        {false, false, false, upright},   {true, false, false, horizontal}, {false, true, false, vertical},
        {true, true, false, both},        {false, false, true, vertical},   {true, false, true, both},
        {false, true, true, upright},     {true, true, true, horizontal},
    };
    for (const Case &c : cases) {
        for (const bool selectable : {true, false}) {
            SCOPED_TRACE(testing::Message() << "item flips " << c.flipHorizontally << c.flipVertically
                                            << ", texture flips " << c.textureFlips
                                            << (selectable ? ", selectable" : ", unselectable"));
            const auto item = KVRCGItem::createWithFrame(QRectF(0, 0, 16, 9));
            item->setIsSelectable(selectable);
            // The flips must be set before the vertices are built, since a later edit leaves the
            // buffer as it is and only raises a pending update.
            item->setFlipTextureHorizontally(c.flipHorizontally);
            item->setFlipTextureVertically(c.flipVertically);
            item->texture()->setShouldFlipVertically(c.textureFlips);
            item->setOpenGLContext(context);
            buildVertices(*item);

            const std::vector<GLVertex3D> records = readVertexBuffer(*item);
            // An unselectable item has no selection frame, so its buffer ends after the item's
            // four vertices.
            ASSERT_EQ(records.size(), selectable ? 8u : 4u);
            // The selection records repeat the item's coordinates, hence the modulo: record 5 is
            // checked against entry 1.
            for (std::size_t index = 0; index < records.size(); ++index)
                EXPECT_EQ(texCoordOf(records[index]), c.expected[index % 4]) << "record " << index;
        }
    }
}

TEST_F(GraphicItemGLTest, ASecondVertexSetUpIsRefusedAndTheBufferStaysAsItWas)
{
    const auto item = KVRCGItem::createWithFrame(QRectF(10, 10, 20, 20));
    item->setOpenGLContext(context);
    buildVertices(*item);
    const GLuint vertexArray = item->vertexArrayObject();
    const GLuint buffer = item->vertexBufferObject();
    const std::vector<GLVertex3D> before = readVertexBuffer(*item);

    std::array<GLVertex3D, 8> other{};
    // No position in the first buffer comes near 1234, so a single overwritten record would show
    // in the byte comparison.
    for (GLVertex3D &record : other)
        record.position[0] = 1234.0f;
    // Capturing starts after the valid set-up, so the count covers just the two calls that follow.
    StderrCapture console;
    item->setVertices(other, 4, GL_TRIANGLES);
    item->setFrameColor(QRectF(0, 0, 5, 5), Color::calibratedRGB(1, 0, 0));
    EXPECT_EQ(console.count(kAlreadyInitialized), 2);

    EXPECT_EQ(item->vertexArrayObject(), vertexArray);
    EXPECT_EQ(item->vertexBufferObject(), buffer);
    EXPECT_EQ(item->primitiveType(), GLenum(GL_TRIANGLE_FAN));
    EXPECT_TRUE(sameRect(item->frame(), QRectF(10, 10, 20, 20)));
    EXPECT_TRUE(sameBytes(readVertexBuffer(*item), before));
}

TEST_F(GraphicItemGLTest, NoBufferIsMadeWithoutTheItemsContextHeld)
{
    const auto item = KVRCGItem::createWithFrame(QRectF(0, 0, 8, 8));
    {
        StderrCapture console;
        buildVertices(*item); // no context given to the item
        EXPECT_EQ(console.lines().size(), 1);
    }
    EXPECT_FALSE(item->isGLInitialized());

    item->setOpenGLContext(context);
    {
        StderrCapture console;
        std::thread other([&] { buildVertices(*item); }); // the test body holds the context
        // Joining first makes sure the thread's message has been written before the lines are
        // counted.
        other.join();
        EXPECT_EQ(console.lines().size(), 1);
    }
    EXPECT_FALSE(item->isGLInitialized());
    EXPECT_EQ(item->vertexBufferObject(), 0u);

    // Nothing was spent: the rendering thread can still make it.
    buildVertices(*item);
    EXPECT_TRUE(item->isGLInitialized());
    EXPECT_EQ(readVertexBuffer(*item).size(), 8u);
}

TEST_F(GraphicItemGLTest, EditsAfterTheSetUpOnlyRaisePendingUpdates)
{
    const auto item = KVRCGItem::createWithFrame(QRectF(0, 0, 40, 20));
    item->setOpenGLContext(context);
    buildVertices(*item);
    const std::vector<GLVertex3D> before = readVertexBuffer(*item);
    ASSERT_EQ(item->pendingUpdates(), KVRCGItem::PendingUpdates{});

    // A move alone changes only the anchor point (the positions are relative
    // to it); a new size changes the positions.
    item->setFrame(QRectF(5, 5, 40, 20));
    // The move from (0, 0) to (5, 5) takes the anchor along, so the relative positions stay the
    // same.
    EXPECT_FALSE(item->pendingUpdates().positions);
    item->setFrame(QRectF(5, 5, 50, 20));
    item->setColor(Color::calibratedRGB(0, 1, 0));
    item->setSelectionColor(Color::calibratedRGB(1, 0, 0));
    item->setFlipTextureHorizontally(true);

    const KVRCGItem::PendingUpdates expected{true, true, true, true, true};
    EXPECT_EQ(item->pendingUpdates(), expected);
    EXPECT_TRUE(sameBytes(readVertexBuffer(*item), before)) << "the rendering thread rewrites the buffer";
    EXPECT_TRUE(sameRect(item->frame(), QRectF(5, 5, 50, 20)));
    // The move shifted the anchor from (20, 10) to (25, 15), and the widening leaves it there
    // instead of centring it again at (30, 15). The right edge at 55 thus lies 55 - 25 = 30 from
    // the anchor.
    EXPECT_EQ(item->anchorPoint(), QPointF(25, 15));
    EXPECT_EQ(item->vertexPositions()[1], (KVRVertexPosition{30, 10, 0}));
    EXPECT_EQ(item->textureCoordinates()[0], (KVRTextureCoordinate{1, 0}));
    // Selection positions are not relative to the anchor, so this corner is the frame's origin
    // itself.
    EXPECT_EQ(item->selectionPositions()[3], (KVRVertexPosition{5, 5, 0}));
}

TEST_F(GraphicItemGLTest, AReleasedItemLeavesItsGLNamesToTheRenderingThread)
{
    auto item = KVRCGItem::createWithFrame(QRectF(0, 0, 8, 8));
    item->setOpenGLContext(context);
    buildVertices(*item);
    // The names are copied now because the item is moved into the other thread and gone by the
    // time they are checked.
    const GLuint vertexArray = item->vertexArrayObject();
    const GLuint buffer = item->vertexBufferObject();
    ASSERT_TRUE(gl()->glIsBuffer(buffer));

    // The last owner lets go on a thread without the context.
    std::thread other([released = std::move(item)]() mutable { released.reset(); });
    other.join();
    EXPECT_EQ(context->pendingVertexArrayCount(), 1u);
    EXPECT_EQ(context->pendingBufferCount(), 1u);
    EXPECT_EQ(context->pendingTextureCount(), 0u) << "textures without a GL name need no deletion";
    EXPECT_TRUE(gl()->glIsBuffer(buffer)) << "nothing deleted off the rendering thread";

    // Runs on the thread that holds the context, where the queued names can really be deleted.
    context->cleanup();
    EXPECT_FALSE(gl()->glIsVertexArray(vertexArray));
    EXPECT_FALSE(gl()->glIsBuffer(buffer));
}
