#pragma once

#include <QRectF>

class QPainter;

// The chessboard drawn behind transparent pictures.
class ChessboardUtil
{
public:
    ChessboardUtil() = delete;

    // Fills the rectangle with 24-unit squares: grey 7/255 at (0, 0) and
    // (24, 24) of every 48-unit cell, grey 24/255 elsewhere. The tiles are
    // anchored at the painter's origin, not at the rectangle, so neighbouring
    // fills line up. The painter's state is left as it was.
    static void drawInContext(QPainter *painter, const QRectF &bounds);
};
