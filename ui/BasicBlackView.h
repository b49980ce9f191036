#pragma once

#include <QColor>
#include <QWidget>

// A plain view filled with one colour, with optional lines along some of its
// edges: the footer of the live-source pane and the separator under each of
// its rows.
//
// This is the plain form: it fills with the standard colour only (the colour
// of the dark interface is kept for when the view follows the interface
// style).
//
// Main thread only.
class BasicBlackView : public QWidget
{
    Q_OBJECT

public:
    // Edges, as bits of the border options.
    enum BorderEdge : unsigned {
        BorderTop = 2,
        BorderRight = 4,
        BorderBottom = 8,
        BorderLeft = 16,
    };

    explicit BasicBlackView(QWidget *parent = nullptr);

    QColor standardColor() const { return m_standardColor; }
    void setStandardColor(const QColor &color);
    QColor blackInterfaceColor() const { return m_blackInterfaceColor; }
    void setBlackInterfaceColor(const QColor &color);
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor &color);
    // Which edges are stroked (BorderEdge bits); none by default.
    unsigned borderOptions() const { return m_borderOptions; }
    void setBorderOptions(unsigned options);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_standardColor = Qt::black;
    QColor m_blackInterfaceColor = Qt::black;
    QColor m_borderColor = Qt::black;
    unsigned m_borderOptions = 0;
};
