#pragma once

#include <QImage>
#include <QWidget>

// The in/out bar of the Timeline pane: a grey track (40 % opacity) with the
// played region darker (80 %), and the in-point and out-point images with
// their left edges one pixel before the points, on the bottom edge. A point
// counts only when it and the duration are above 0; with neither point the
// whole bar is the played region.
//
// Values in seconds: 0, 0 and a duration of 1.0 when made. Main thread only.
class InOutPointViewer : public QWidget
{
    Q_OBJECT

public:
    explicit InOutPointViewer(QWidget *parent = nullptr);

    QImage inPointImage() const { return m_inPointImage; }
    void setInPointImage(const QImage &image) { m_inPointImage = image; update(); }
    QImage outPointImage() const { return m_outPointImage; }
    void setOutPointImage(const QImage &image) { m_outPointImage = image; update(); }

    double inPointValue() const { return m_inPointValue; }
    double outPointValue() const { return m_outPointValue; }
    double durationValue() const { return m_durationValue; }
    // Stores and redraws.
    void setInPointValue(double seconds);
    void setOutPointValue(double seconds);
    // Stores only: the next point change redraws.
    void setDuration(double seconds) { m_durationValue = seconds; }

    QSize sizeHint() const override { return QSize(200, 12); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_inPointImage;
    QImage m_outPointImage;
    double m_inPointValue = 0.0;
    double m_outPointValue = 0.0;
    double m_durationValue = 1.0;
};
