#pragma once

#include <QCursor>
#include <QImage>
#include <QString>

// The editing cursors of the graphics views: made on first use from the image
// of their name, hot spot (8, 8), and the same cursor on every later call.
//
// Main thread only (cursors need the GUI application).
class CursorAdditions
{
public:
    CursorAdditions() = delete;

    static const QCursor &myResizeDiagonalDown();
    static const QCursor &myResizeDiagonalUp();
    static const QCursor &myResizeHeight();
    static const QCursor &myResizeWidth();
    static const QCursor &myRotateTopLeft();
    static const QCursor &myRotateTopMiddle();
    static const QCursor &myRotateTopRight();
    static const QCursor &myRotateMiddleLeft();
    static const QCursor &myRotateMiddleRight();
    static const QCursor &myRotateBottomLeft();
    static const QCursor &myRotateBottomMiddle();
    static const QCursor &myRotateBottomRight();

    // The 16 by 16 image of a cursor by name ("CursorResizeWidth", ...): a
    // black arrow outlined in white. A null image for an unknown name.
    static QImage cursorImageNamed(const QString &name);
};
