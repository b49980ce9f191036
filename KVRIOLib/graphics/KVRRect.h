#pragma once

#include <QRectF>
#include <QString>

// A rectangle as a key-frame value: the value of "scissorBox" key frames.
//
// A value: the rectangle is read and replaced whole, and copies are
// independent, so no reader ever sees half of a change.
class KVRRect
{
public:
    KVRRect() = default;
    explicit KVRRect(const QRectF &rect) : m_rectValue(rect) {}
    static KVRRect rectFromCGRect(const QRectF &rect) { return KVRRect(rect); }

    QRectF rectValue() const { return m_rectValue; }
    void setRectValue(const QRectF &rect) { m_rectValue = rect; }

    // "<KVRRect: 0x...> {{x, y}, {width, height}}".
    QString description() const;

    // Exactly equal components (QRectF's own == is fuzzy).
    friend bool operator==(const KVRRect &a, const KVRRect &b)
    {
        return a.m_rectValue.x() == b.m_rectValue.x() && a.m_rectValue.y() == b.m_rectValue.y()
            && a.m_rectValue.width() == b.m_rectValue.width() && a.m_rectValue.height() == b.m_rectValue.height();
    }

private:
    QRectF m_rectValue;
};
