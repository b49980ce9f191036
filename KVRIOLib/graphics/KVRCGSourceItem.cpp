/*
 * Stores one source entry: text fields replaced whole under a mutex, and play times in atomics
 * that need no lock. The scripting specifier is built upward, by asking the owning source where
 * this entry sits.
 */
#include "KVRIOLib/graphics/KVRCGSourceItem.h"

#include "KVRIOLib/graphics/KVRCGSource.h"

namespace {

// Keeps the first time: only the never-set value -1 is replaced.
void keepFirst(std::atomic<double> &first, double seconds)
{
    // A failed exchange writes the value it found into never, so the expected value must be a
    // local. From -1, times 12.5 and then 20.0 leave the first at 12.5 and the latest at 20.0.
    double never = -1.0;
    first.compare_exchange_strong(never, seconds);
}

} // namespace

std::shared_ptr<KVRCGSource> KVRCGSourceItem::source() const
{
    std::lock_guard lock(m_lock);
    return m_source.lock();
}

void KVRCGSourceItem::setSource(const std::weak_ptr<KVRCGSource> &source)
{
    std::lock_guard lock(m_lock);
    m_source = source;
}

QString KVRCGSourceItem::title() const
{
    std::lock_guard lock(m_lock);
    return m_title;
}

void KVRCGSourceItem::setTitle(const QString &title)
{
    std::lock_guard lock(m_lock);
    m_title = title;
}

QString KVRCGSourceItem::string() const
{
    std::lock_guard lock(m_lock);
    return m_string;
}

void KVRCGSourceItem::setString(const QString &string)
{
    std::lock_guard lock(m_lock);
    m_string = string;
}

QUrl KVRCGSourceItem::url() const
{
    std::lock_guard lock(m_lock);
    return m_url;
}

void KVRCGSourceItem::setUrl(const QUrl &url)
{
    std::lock_guard lock(m_lock);
    m_url = url;
}

void KVRCGSourceItem::setStartTime(double seconds)
{
    // Written before the latest time, so a thread that sees the new start time also finds the
    // first one set.
    keepFirst(m_firstStartTime, seconds);
    m_startTime.store(seconds);
}

void KVRCGSourceItem::setEndTime(double seconds)
{
    keepFirst(m_firstEndTime, seconds);
    m_endTime.store(seconds);
}

QString KVRCGSourceItem::description() const
{
    return QStringLiteral("<KVRCGSourceItem: 0x%1> - %2")
        .arg(reinterpret_cast<quintptr>(this), 0, 16)
        .arg(string());
}

QVariantMap KVRCGSourceItem::dictionaryRepresentation() const
{
    return {{QStringLiteral("Title"), title()},
            {QStringLiteral("Played"), played()},
            {QStringLiteral("Playing"), playing()}};
}

std::optional<platform::ObjectSpecifier> KVRCGSourceItem::objectSpecifier() const
{
    // The strong pointer keeps the source alive during the call.
    const auto source = this->source();
    if (!source)
        return std::nullopt;
    return source->objectSpecifierForSourceItem(*this);
}
