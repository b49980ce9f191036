#pragma once

#include <QColor>
#include <QWidget>

// A view that only paints itself in one colour, with rounded corners when
// asked: the backgrounds of the playlist window's search bar and of its
// "return to the playing clip" badge.
//
// Main thread only.
class PlainColorView : public QWidget
{
    Q_OBJECT

public:
    explicit PlainColorView(QWidget *parent = nullptr);

    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor &color);
    // Radius of the outline's corners in pixels; 0 for a plain rectangle.
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_backgroundColor = Qt::white;
    double m_cornerRadius = 0;
};
