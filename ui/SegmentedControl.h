#pragma once

#include <QString>
#include <QImage>
#include <QWidget>

#include <vector>

// A row of push segments side by side from the left edge, each with a label
// and a width, one of them selected: a click on a segment selects it and
// reports it. A segment's width 0 means "fit the label".
//
// Main thread only, like every view.
class SegmentedControl : public QWidget
{
    Q_OBJECT

public:
    explicit SegmentedControl(QWidget *parent = nullptr);

    int segmentCount() const { return int(m_segments.size()); }
    // Adds or drops segments at the end; new ones have no label and width 0.
    void setSegmentCount(int count);
    QString labelForSegment(int segment) const;
    void setLabel(const QString &label, int segment);
    // The picture drawn on the segment, beside its label when it has one;
    // a null image for none.
    QImage imageForSegment(int segment) const;
    void setImage(const QImage &image, int segment);
    // What the segment does, shown when the pointer rests on it (and read by
    // accessibility tools); the control's own tool tip where it has none.
    QString toolTipForSegment(int segment) const;
    void setToolTip(const QString &toolTip, int segment);
    using QWidget::setToolTip;
    // The segment's width in pixels as drawn (the label's fitting width when
    // set to 0); 0 for a segment that does not exist.
    int widthForSegment(int segment) const;
    void setWidth(int width, int segment);
    // -1 when none is selected.
    int selectedSegment() const { return m_selectedSegment; }
    void setSelectedSegment(int segment);

    // The segment at the x position (control coordinates): the first one,
    // from the left, whose right edge the running sum of widths reaches or
    // passes; -1 past the last segment.
    int segmentAtPosition(int x) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // A click selected the segment.
    void segmentClicked(int segment);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    struct Segment
    {
        QString label;
        QImage image;
        QString toolTip;
        int width = 0;
    };

    std::vector<Segment> m_segments;
    int m_selectedSegment = -1;
};
