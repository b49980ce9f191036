#pragma once

#include <QPainterPath>

// Paths the drawn graphic items build on: the path kinds QPainterPath has no
// constructor for. Value functions; any thread.
class BezierPathUtil
{
public:
    // A closed regular polygon of the side count with its corners on the
    // unit circle around the origin. The first corner is at (0, -1), the top
    // of a y-down painter (the drawn textures' bitmaps), and the corners
    // follow clockwise as such a painter shows them, so the polygon stands
    // on a side or a corner pointing down as its count makes it. Fewer than
    // three sides enclose nothing: an empty path.
    static QPainterPath bezierPathForRegularPolygon(int sideCount);

    // The path the painter draws for a path object. Qt draws the path object
    // itself, so this is a copy; it exists so the drawing code reads the
    // same for every path source.
    static QPainterPath copyQuartzPath(const QPainterPath &path) { return path; }
};
