#pragma once

#include "KVRIOLib/graphics/KVRCGTextItem.h"

#include <QString>

#include <mutex>

// A text item whose whole text is one date placeholder, "<!DC:" pattern
// "!>": the text layout turns it into a clock component that shows the
// time of day in that ICU pattern and refreshes itself at whole seconds
// ("digitalClock" in a project file). The pattern travels inside the
// stored text; format is what setFormat last stored, so an item read from
// a file answers the item default while it shows the saved pattern.
//
// Threads: as the text item (edited on the main thread; its clock
// component is prepared and drawn on the rendering queue). format may be
// read on any thread.
class KVRCGDigitalClockItem : public KVRCGTextItem
{
public:
    static inline const QString kElementName = QStringLiteral("digitalClock");
    // Item default ("KVRCGItemDefaults"): the pattern of new clocks.
    static inline const QString kFormatDefaultKey = QStringLiteral("KVRDigitalClockFormat");

    explicit KVRCGDigitalClockItem(ConstructionKey key) : KVRCGTextItem(key) {}

    // Registers the item default (a value already there stays): the
    // pattern of the medium time style, without date, in the user's locale
    // at the time of registration. Every init runs it.
    static void registerDefaults();

    QString format() const;
    // Nothing for an equal pattern; else stores it and sets the text to
    // "<!DC:pattern!>", which rebuilds the layout. Main thread.
    void setFormat(const QString &format);

    // The text item's element under the name "digitalClock".
    platform::XmlElement XMLElement() const override;
    // The application images "DigitalClockItemOffState" and
    // "DigitalClockItemOnState". Display name and type key stay the text
    // item's.
    QImage iconImage() const override;
    QImage selectedIconImage() const override;

protected:
    // The text item's init, then setFormat with the item default.
    void init() override;
    std::shared_ptr<KVRCGItem> newBlankItem() const override;

private:
    mutable std::mutex m_formatLock;
    QString m_format; // guarded by m_formatLock
};
