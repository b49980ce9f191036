#pragma once

#include <QString>

// A point in three dimensions: the value of "position" key frames (where an
// item's anchor point is placed).
//
// A value: copy it freely; any thread (one object is not written from two
// threads at once).
class KVRPosition
{
public:
    // (0, 0, 1).
    KVRPosition() = default;
    KVRPosition(double x, double y, double z) : m_x(x), m_y(y), m_z(z) {}

    double x() const { return m_x; }
    void setX(double x) { m_x = x; }
    double y() const { return m_y; }
    void setY(double y) { m_y = y; }
    double z() const { return m_z; }
    void setZ(double z) { m_z = z; }

    // "<KVRPosition: 0x...> x:%f y:%f  z:%f".
    QString description() const;

    friend bool operator==(const KVRPosition &a, const KVRPosition &b)
    {
        return a.m_x == b.m_x && a.m_y == b.m_y && a.m_z == b.m_z;
    }

private:
    double m_x = 0.0;
    double m_y = 0.0;
    double m_z = 1.0;
};
