#pragma once

#include <QColor>
#include <QWidget>

// A view that only paints itself in one colour, with rounded corners when
// asked: the backgrounds of the playlist window's search bar and of its
// return-to-beginning overlay.
//
// Main thread only.
class KVRColorView : public QWidget
{
    Q_OBJECT

public:
    explicit KVRColorView(QWidget *parent = nullptr);

    QColor color() const { return m_color; }
    // Keeps the colour with that alpha and repaints.
    void setColor(const QColor &color, double alpha);
    bool roundedPath() const { return m_roundedPath; }
    // Corner radius in pixels of the rounded outline.
    double radius() const { return m_radius; }
    void setRoundedPath(bool roundedPath, double radius);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color = QColor(255, 165, 0); // orange until told otherwise
    bool m_roundedPath = false;
    double m_radius = 10;
};
