/*
 * Builds a text item whose text is a clock placeholder made from a stored time pattern. init
 * registers the default pattern and passes it to setFormat, which keeps the pattern under a mutex
 * and rewrites the text.
 */
#include "KVRIOLib/graphics/KVRCGDigitalClockItem.h"

#include "platform/DateFormatter.h"

void KVRCGDigitalClockItem::registerDefaults()
{
    registerDefaultValue(
        platform::DateFormatter::withStyles(platform::DateFormatter::Style::None,
                                            platform::DateFormatter::Style::Medium)
            .pattern(),
        kFormatDefaultKey);
}

void KVRCGDigitalClockItem::init()
{
    KVRCGTextItem::init();
    // Has to come before the default is read on the next line; otherwise the first clock could
    // find no pattern registered.
    registerDefaults();
    setFormat(defaultValueForKey(kFormatDefaultKey).toString());
}

std::shared_ptr<KVRCGItem> KVRCGDigitalClockItem::newBlankItem() const
{
    return std::make_shared<KVRCGDigitalClockItem>(ConstructionKey{});
}

QString KVRCGDigitalClockItem::format() const
{
    std::lock_guard lock(m_formatLock);
    return m_format;
}

void KVRCGDigitalClockItem::setFormat(const QString &format)
{
    {
        std::lock_guard lock(m_formatLock);
        // A null and an empty pattern differ: the first setFormat of an
        // empty default still gives the clock its placeholder.
        if (m_format == format && m_format.isNull() == format.isNull())
            return;
        m_format = format;
    }
    // Runs after the lock is released, so that code reached from setText can call format() without
    // deadlocking on the mutex, which is not recursive.
    setText(QStringLiteral("<!DC:%1!>").arg(format));
}

platform::XmlElement KVRCGDigitalClockItem::XMLElement() const
{
    platform::XmlElement element = KVRCGTextItem::XMLElement();
    element.setName(kElementName);
    return element;
}

QImage KVRCGDigitalClockItem::iconImage() const
{
    return KVRCGItem::applicationImage(QStringLiteral("DigitalClockItemOffState"));
}

QImage KVRCGDigitalClockItem::selectedIconImage() const
{
    return KVRCGItem::applicationImage(QStringLiteral("DigitalClockItemOnState"));
}
