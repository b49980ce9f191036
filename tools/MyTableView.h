#pragma once

#include <QPointF>
#include <QTableView>

class QEnterEvent;

namespace tools {

// The schedule editor's table: after it paints, it strokes a thin gray
// cross-hair through the mouse (a horizontal line across the table and a
// vertical one over its height), so the eye can follow a row and a column
// in a long schedule. Leaving the table hides the lines.
//
// The mouse position is the one of the last mouse event the table saw
// (movement, entry, dragging, press, release); until the first one there
// is none, so nothing is drawn.
//
// Threads: main thread only, like every widget.
class MyTableView : public QTableView
{
    Q_OBJECT

public:
    explicit MyTableView(QWidget *parent = nullptr);

    // Whether the cross-hair is hidden (the mouse left the table, or has not
    // entered it yet).
    bool dontDraw() const { return mDontDraw; }
    // Where the lines cross, in the viewport's coordinates.
    QPointF mousePosition() const { return mMousePosition; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    // Takes the position, shows the lines and repaints.
    void trackMouse(const QPointF &position);

    QPointF mMousePosition;
    bool mDontDraw = true;
};

} // namespace tools
