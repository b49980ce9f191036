#pragma once

#include "KVRIOLib/graphics/KVRTextComponent.h"
#include "platform/DateFormatter.h"

#include <QDateTime>
#include <QTextCharFormat>

#include <atomic>
#include <optional>

// A text component that shows the current time, made from a clock
// placeholder: "<#ShortTime#>" (the short time style of the user's locale),
// "<#Time#>" (the medium time style) or "<!DC:pattern!>" (an ICU date
// pattern). The time is the injectable platform::Clock's, formatted in the
// user's locale and time zone, refreshed at whole seconds.
//
// Its boxes are measured once, from the reference date's text with every
// decimal digit (of any script) shown as "8", so that its texture keeps
// one size while the time runs; a time text wider than that box is cut at
// the box's edges.
//
// Patterns come from outside (watched folders, feeds): they go to ICU as
// written, and whatever it prints is what the clock shows (nothing for a
// pattern ICU refuses). A pattern longer than kMaximumPatternLength
// characters is not handed over at all and shows nothing, so that a huge
// placeholder cannot make huge texts.
//
// Threads: made on the main thread; prepareForTime and updateClockString
// on the rendering thread (they replace the text and the line under the
// component's monitor, which drawing holds too). The formatter may be used
// from any thread.
class KVRClockComponent : public KVRTextComponent
{
public:
    static constexpr qsizetype kMaximumPatternLength = 256;
    // Seconds from 1970-01-01 to 2001-01-01 UTC, the start of the time
    // stamps.
    static constexpr double kReferenceDateOffset = 978307200.0;

    KVRClockComponent();
    ~KVRClockComponent() override;

    // initWithAttributedString:hAlign: the stamp is now; the attributes of
    // the first character are kept for every time text; the formatter
    // follows the placeholder; the boxes come from refStringValue; then
    // updateClockString. The alignment is not kept.
    static std::shared_ptr<KVRClockComponent> createWithAttributedString(const AttributedString &text,
                                                                        uint64_t hAlign);

    // The formatter's text for the time stamp's second.
    QString stringValue() const;
    // The formatter's text for referenceDate with every decimal digit
    // replaced by "8".
    QString refStringValue() const;
    // Wednesday 23 September 2015, 22:22:22, local time.
    static QDateTime referenceDate();
    // The text with the kept attributes.
    AttributedString toAttributedString(const QString &text) const;

    // The whole second the text shows, in seconds since 2001-01-01 UTC.
    double updateStringTimeStamp() const { return m_updateStringTimeStamp.load(); }

    // Stamp = now cut down to the whole second; the text and its line
    // become those of stringValue (the boxes stay); marks the component
    // dirty. Rendering thread.
    void updateClockString();

    // updateClockString when now differs from the stamp by a second or more
    // in either direction (the time argument is not used). Rendering thread.
    void prepareForTime(double time) override;

    // Now as a time stamp.
    static double now();

protected:
    QString className() const override;

private:
    void initWithAttributedString(const AttributedString &text);

    std::atomic<double> m_updateStringTimeStamp{0.0};
    QTextCharFormat m_attributes;                        // set once, before sharing
    std::optional<platform::DateFormatter> m_dateFormatter; // none: the clock shows nothing
};
