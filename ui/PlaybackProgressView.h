#pragma once

#include "KVRIOLib/Utilities/Color.h"

#include <QPointF>
#include <QWidget>

class PlaybackProgressView_Protocol;

// The flat progress bar of the playlist window, and a scrubbing surface: with
// Ctrl held (or always in accurate mode) pressing or dragging sends the
// fraction under the pointer to the delegate; moving over the bar reports the
// time under the pointer; a double click asks for the scrub view.
//
// The value is clamped to at most 1 (a negative value draws no fill); a
// redraw is asked only when it changed.
//
// Threads: main thread only. The delegate is not owned and must outlive the
// view or be cleared first.
class PlaybackProgressView : public QWidget
{
    Q_OBJECT

public:
    explicit PlaybackProgressView(QWidget *parent = nullptr);

    void setDoubleValue(double value);
    double doubleValue() const { return m_myValue; }

    Color color() const { return m_color; }
    void setColor(const Color &color);
    bool accurateMode() const { return m_accurateMode; }
    void setAccurateMode(bool accurateMode) { m_accurateMode = accurateMode; }
    bool bordered() const { return m_bordered; }
    void setBordered(bool bordered) { m_bordered = bordered; }
    double durationInSeconds() const { return m_durationInSeconds; }
    void setDurationInSeconds(double seconds) { m_durationInSeconds = seconds; }
    PlaybackProgressView_Protocol *delegate() const { return m_delegate; }
    void setDelegate(PlaybackProgressView_Protocol *delegate) { m_delegate = delegate; }

    double convertPointToTimeInSeconds(const QPointF &point) const;
    void updateScrubTimeInformations();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void drawBackground(QPainter &painter, const QRectF &rect) const;
    void drawFilled(QPainter &painter, const QRectF &rect) const;
    void sendMoviePositionToDelegateWithEvent(const QMouseEvent *event);

    double m_myValue = 0;
    double m_myPreviousValue = 0;           // the value at the last redraw request
    Color m_color;
    Color m_dimmedColor;                    // m_color at alpha 0.3, for inactive windows
    Color m_backgroundColor;
    bool m_accurateMode = false;
    bool m_bordered = false;
    double m_durationInSeconds = 0;
    QPointF m_mousePosition;
    bool m_secondClick = false;             // the press in progress is a double click's second
    PlaybackProgressView_Protocol *m_delegate = nullptr;
};
