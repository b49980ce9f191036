/*
 * Supplies text tests with fonts, text attributes and temporary changes to process-wide state:
 * environment variables, the smile table and the clock. Each scoped type makes its change in the
 * constructor and undoes it in the destructor, so a test that fails midway leaves nothing behind
 * for the next. The state is shared by the whole process, so nested scopes must end in reverse
 * order.
 */
#include "TextTestSupport.h"

#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGSmileTable.h"
#include "KVRIOLib/graphics/KVRTextAttributes.h"
#include "platform/Clock.h"

#include <QFontDatabase>

#include <cstdlib>

namespace vantelo::test {

bool registerDejaVuFonts()
{
    // The static initialiser runs once and its result is kept, so a failed registration is not
    // tried again.
    static const bool registered = [] {
        const int regular = QFontDatabase::addApplicationFont(
            QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
        const int bold = QFontDatabase::addApplicationFont(
            QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"));
        return regular >= 0 && bold >= 0;
    }();
    return registered;
}

QTextCharFormat dejaVuAttributes(double strokeWidth, double size, const QColor &fill, const QColor &stroke)
{
    // The result is ignored here; a test that depends on the real glyphs has to check
    // registerDejaVuFonts itself.
    registerDejaVuFonts();
    const QFont font = KVRTextAttributes::fontWithName(QStringLiteral("DejaVu Sans Bold"), size);
    return KVRTextAttributes::attributes(font, fill, stroke, strokeWidth);
}

AttributedString dejaVuText(const QString &text, double strokeWidth)
{
    return AttributedString(text, dejaVuAttributes(strokeWidth));
}

ScopedEnvironment::ScopedEnvironment(const char *name, const char *value) : m_name(name)
{
    // Copied before the change, because setenv may invalidate the pointer from getenv. m_old stays
    // empty for an unset variable, which differs from one set to empty text.
    if (const char *old = std::getenv(name))
        m_old = old;
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (m_old)
        ::setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

ScopedSmile::ScopedSmile(const QString &alias, double naturalWidth, double naturalHeight)
    : m_alias(alias), m_item(KVRCGItem::create())
{
    m_item->setNaturalSize(QSizeF(naturalWidth, naturalHeight));
    KVRCGSmileTable::shared().setSmile(alias, m_item);
}

ScopedSmile::~ScopedSmile()
{
    KVRCGSmileTable::shared().removeSmile(m_alias, m_item);
}

ScopedFixedClock::ScopedFixedClock(const QDateTime &now)
{
    platform::Clock::setFixed(now);
}

ScopedFixedClock::~ScopedFixedClock()
{
    platform::Clock::setSource({});
}

void ScopedFixedClock::set(const QDateTime &now)
{
    platform::Clock::setFixed(now);
}

} // namespace vantelo::test
