#pragma once

#include "KVRIOLib/Utilities/Gradient.h"

#include <QBrush>
#include <QImage>
#include <QWidget>

#include <optional>

// The background of the playlist area: a flat light grey (0.96) over the
// part being drawn.
//
// It also keeps a tiled pattern made from an image and a shadow gradient for
// an edge border; the flat look draws neither, but the playlist window may
// set them.
//
// Main thread only.
class PatternView : public QWidget
{
    Q_OBJECT

public:
    explicit PatternView(QWidget *parent = nullptr);

    // The tiled pattern; no brush until an image is set.
    const QBrush &customBackgroundColor() const { return m_customBackgroundColor; }
    // Makes the pattern from the image and redraws.
    void setPaternImage(const QImage &image);

    // Whether the edges get the shadow gradient; false at creation.
    bool drawGradientBorder() const { return m_drawGradientBorder; }
    void setDrawGradientBorder(bool draw) { m_drawGradientBorder = draw; }

    // Black at half alpha to clear; made on first use, then the same object.
    const Gradient &gradient() const;

    static QColor backgroundColor();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QBrush m_customBackgroundColor;
    bool m_drawGradientBorder = false;
    mutable std::optional<Gradient> m_gradient;
};
