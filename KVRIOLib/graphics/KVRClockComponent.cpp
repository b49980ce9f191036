/*
 * Turns a placeholder text into a date formatter once, at creation, and from then on keeps the
 * drawn text at the current second. Creation formats a fixed date to set the boxes, then puts the
 * real time in its place; later prepareForTime compares the clock with the stored stamp and has
 * updateClockString replace the text when they have drifted apart. The stamp links these steps:
 * stringValue formats the stamp and not the clock, so it must be stored before the text is made.
 */
#include "KVRIOLib/graphics/KVRClockComponent.h"

#include "KVRIOLib/Utilities/CharacterSet.h"
#include "KVRIOLib/Utilities/StringAdditions.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "platform/Clock.h"

#include <cmath>

namespace {

const QString kShortTimeToken = QStringLiteral("<#ShortTime#>");
const QString kTimeToken = QStringLiteral("<#Time#>");
const QString kEmptyDatePlaceholder = QStringLiteral("<!DC:!>");
constexpr qsizetype kDatePrefixLength = 5; // "<!DC:"
constexpr qsizetype kDateSuffixLength = 2; // "!>"

QDateTime dateOfTimeStamp(double stamp)
{
    // Rounding keeps a product that lands just under a whole millisecond from losing one. A stamp
    // of 0.0 gives 978307200000 ms.
    return QDateTime::fromMSecsSinceEpoch(
        qint64(std::llround((stamp + KVRClockComponent::kReferenceDateOffset) * 1000.0)));
}

} // namespace

KVRClockComponent::KVRClockComponent() = default;
KVRClockComponent::~KVRClockComponent() = default;

std::shared_ptr<KVRClockComponent> KVRClockComponent::createWithAttributedString(const AttributedString &text,
                                                                                uint64_t)
{
    auto component = std::make_shared<KVRClockComponent>();
    component->initWithAttributedString(text);
    return component;
}

void KVRClockComponent::initWithAttributedString(const AttributedString &text)
{
    m_updateStringTimeStamp.store(now());
    m_attributes = text.text.isEmpty() ? QTextCharFormat() : text.formatAt(0);

    using Style = platform::DateFormatter::Style;
    if (text.text == kShortTimeToken) {
        m_dateFormatter = platform::DateFormatter::withStyles(Style::None, Style::Short);
    } else if (text.text == kTimeToken) {
        m_dateFormatter = platform::DateFormatter::withStyles(Style::None, Style::Medium);
    } else if (text.text.size() >= kEmptyDatePlaceholder.size()) {
        // For "<!DC:HH:mm!>", 12 characters, the length is 12 - 5 - 2 = 5, which cuts out "HH:mm".
        // Texts shorter than 7 characters never get here and leave the formatter unset.
        const QString pattern =
            text.text.mid(kDatePrefixLength, text.text.size() - kDatePrefixLength - kDateSuffixLength);
        if (pattern.size() <= kMaximumPatternLength) {
            KVRConsole::log(QStringLiteral("dateFormat : %1").arg(pattern));
            m_dateFormatter = platform::DateFormatter(pattern);
        } else {
            KVRConsole::log(QStringLiteral("dateFormat : a pattern of %1 characters is too long, the clock stays empty")
                                .arg(pattern.size()));
        }
    }

    // The boxes must be set before the first update, which swaps only text and line; in the other
    // order the row of eights would stay on show.
    setupForAttributedString(toAttributedString(refStringValue()), nullptr);
    updateClockString();
}

QString KVRClockComponent::stringValue() const
{
    if (!m_dateFormatter)
        return QString();
    return m_dateFormatter->stringFromDate(dateOfTimeStamp(updateStringTimeStamp()));
}

QString KVRClockComponent::refStringValue() const
{
    if (!m_dateFormatter)
        return QString();
    // With the pattern "HH:mm" the reference date gives "22:22", and so "88:88".
    return StringAdditions::stringByReplacingCharactersFromSet(m_dateFormatter->stringFromDate(referenceDate()),
                                              CharacterSet::decimalDigits(), QStringLiteral("8"));
}

QDateTime KVRClockComponent::referenceDate()
{
    return QDateTime(QDate(2015, 9, 23), QTime(22, 22, 22), Qt::LocalTime);
}

AttributedString KVRClockComponent::toAttributedString(const QString &text) const
{
    return AttributedString(text, m_attributes);
}

double KVRClockComponent::now()
{
    return double(platform::Clock::now().toMSecsSinceEpoch()) / 1000.0 - kReferenceDateOffset;
}

void KVRClockComponent::updateClockString()
{
    // Cutting to the whole second keeps refreshes on second boundaries: at 1000.7 the stamp
    // becomes 1000, so the next one is due at 1001.0 and not at 1001.7.
    m_updateStringTimeStamp.store(std::floor(now()));
    // The new line is made before taking the monitor, so drawing waits only
    // for the swap.
    const AttributedString text = toAttributedString(stringValue());
    auto line = std::make_shared<const KVRTypesetLine>(text);
    {
        std::lock_guard lock(monitor());
        replaceTextAndLineLocked(text, std::move(line));
    }
    setIsDirty(true);
}

void KVRClockComponent::prepareForTime(double)
{
    // With a stamp of 1000, 1000.9 changes nothing and 1001.0 refreshes. The absolute value lets a
    // clock set back to 990 refresh too, instead of freezing until time catches up.
    if (std::abs(now() - updateStringTimeStamp()) >= 1.0)
        updateClockString();
}

QString KVRClockComponent::className() const
{
    return QStringLiteral("KVRClockComponent");
}
