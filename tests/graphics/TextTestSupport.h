#pragma once

// Helpers of the text tests: DejaVu fonts registered with the application,
// the four text attributes at DejaVu Sans Bold 40, an environment variable
// set for one test, an inline image entered in the process-wide smile table
// for one test, and a fixed clock for one test.

#include "KVRIOLib/Utilities/AttributedString.h"

#include <QColor>
#include <QDateTime>
#include <QString>
#include <QTextCharFormat>

#include <memory>
#include <optional>
#include <string>

class KVRCGItem;

namespace vantelo::test {

// Registers DejaVu Sans and DejaVu Sans Bold once; false when they are not
// installed.
bool registerDejaVuFonts();

// DejaVu Sans Bold at the size, with the colours and the stroke width.
QTextCharFormat dejaVuAttributes(double strokeWidth = -3.0, double size = 40.0,
                                 const QColor &fill = Qt::white, const QColor &stroke = Qt::black);
AttributedString dejaVuText(const QString &text, double strokeWidth = -3.0);

// Sets (or, with null, unsets) the variable until it goes out of scope.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char *name, const char *value);
    ~ScopedEnvironment();

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// The user's locale for one test (LC_ALL).
class ScopedLocale
{
public:
    explicit ScopedLocale(const char *locale) : m_all("LC_ALL", locale) {}

private:
    ScopedEnvironment m_all;
};

// An item with the natural size entered in the smile table under the
// alias, removed again at the end of the scope.
class ScopedSmile
{
public:
    ScopedSmile(const QString &alias, double naturalWidth, double naturalHeight);
    ~ScopedSmile();
    const std::shared_ptr<KVRCGItem> &item() const { return m_item; }

private:
    QString m_alias;
    std::shared_ptr<KVRCGItem> m_item;
};

// platform::Clock fixed at the local time until the end of the scope.
class ScopedFixedClock
{
public:
    explicit ScopedFixedClock(const QDateTime &now);
    ~ScopedFixedClock();
    void set(const QDateTime &now);
};

} // namespace vantelo::test
