#include "ui/TimeInformationWindowController.h"
#include "ui/DocumentMenus.h"

#include <QMenuBar>

#include "platform/Dispatch.h"
#include "playlist/PlaylistItem.h"
#include "ui/AttributedStringLabel.h"
#include "ui/TimeInformations.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The time information the factory made, for the readout windows the other
// factory makes; it clears itself when that object goes.
QPointer<TimeInformations> &factoryTimeInformations()
{
    static QPointer<TimeInformations> timeInformations;
    return timeInformations;
}

// Open readout windows in the order they were shown, to place a new one
// below and right of the last.
QList<QPointer<TimeInformationWindowController>> &shownWindows()
{
    static QList<QPointer<TimeInformationWindowController>> windows;
    return windows;
}

const char *const kValueKeys[] = {"clipRemainingTime", "clipPositionTime", "timeCodePosition",
                                  "playlistRemainingTime", "playlistElapsedTime", "internalMacClock"};
const bool kCountDownColouring[] = {true, false, false, true, false, false};
const char *const kValueTitles[] = {"Clip Remaining", "Clip Position", "Timecode",
                                    "Playlist Remaining", "Playlist Elapsed", "Time of Day"};
constexpr int kValueCount = 6;

QString displayNameOf(const QVariantMap &information, const QString &key)
{
    const auto item = information.value(key).value<std::shared_ptr<PlaylistItem>>();
    return item ? item->displayName() : QStringLiteral("<none>");
}

QLabel *makeNameLabel(const QString &text, Qt::Alignment alignment, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(alignment | Qt::AlignVCenter);
    // The fonts follow the window's size, never the other way round.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    label->setMinimumSize(1, 1);
    return label;
}

} // namespace

void TimeInformations::installFactoriesHook(TimeInformations *made)
{
    factoryTimeInformations() = made;
}

TimeInformationWindowController::TimeInformationWindowController(TimeInformationsInterface *timeInformations,
                                                                 QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    setWindowTitle(QStringLiteral("Time Information"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(480, 240);

    m_timeInformationPopUpButton = new QComboBox(this);
    for (int tag = 0; tag < kValueCount; ++tag)
        m_timeInformationPopUpButton->addItem(QString::fromLatin1(kValueTitles[tag]), tag);

    m_timeField = new AttributedStringLabel(this);
    m_timeField->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_timeField->setMinimumSize(1, 1);
    // The narrow bold face of the big counters once the playlist window has
    // registered it; the default bold face until then.
    QFont readoutFont = font();
    if (QFontDatabase::families().contains(QStringLiteral("Arial Narrow")))
        readoutFont.setFamily(QStringLiteral("Arial Narrow"));
    readoutFont.setBold(true);
    m_timeField->setFont(readoutFont);

    m_currentClipField = makeNameLabel(QStringLiteral("Current:"), Qt::AlignRight, this);
    m_nextClipField = makeNameLabel(QStringLiteral("Next:"), Qt::AlignRight, this);
    // The labels take the width of their text at the shared size; the names
    // the rest.
    for (QLabel *label : {m_currentClipField, m_nextClipField})
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    m_currentClipValue = makeNameLabel(QStringLiteral("<none>"), Qt::AlignLeft, this);
    m_nextClipValue = makeNameLabel(QStringLiteral("<none>"), Qt::AlignLeft, this);

    auto *names = new QGridLayout;
    names->addWidget(m_currentClipField, 0, 0);
    names->addWidget(m_currentClipValue, 0, 1);
    names->addWidget(m_nextClipField, 1, 0);
    names->addWidget(m_nextClipValue, 1, 1);
    names->setColumnStretch(1, 1);

    auto *layout = new QVBoxLayout(this);
    auto *menuBar = new QMenuBar(this);
    layout->setMenuBar(menuBar);
    new DocumentMenus(menuBar, this);
    layout->addWidget(m_timeInformationPopUpButton, 0, Qt::AlignHCenter);
    layout->addWidget(m_timeField, 3);
    layout->addLayout(names, 1);

    // Clock format; negative values (nothing to show) read as the
    // below-minimum text.
    m_timeFormatter.setFormat(KVRTimeFormatClock);
    m_timeFormatter.setMinForStringValue(0.0);
    m_timeInfoType = m_timeInformationPopUpButton->currentData().toInt();
    adaptTimeFormatter();
    refreshTimeField();
    computeFonts();

    connect(m_timeInformationPopUpButton, &QComboBox::activated, this,
            [this](int) { timeInformationPopUpButtonPushed(); });

    if (timeInformations) {
        m_observation = timeInformations->observeTimeInformation(
            this, [this](const QVariantMap &information) { updateTimeInformationWithInfosDict(information); });
        const QVariantMap initial = timeInformations->timeInformation();
        if (!initial.isEmpty())
            updateTimeInformationWithInfosDict(initial);
    }
}

TimeInformationWindowController::~TimeInformationWindowController()
{
    QObject::disconnect(m_observation);
}

void TimeInformationWindowController::installFactory()
{
    if (TimeInformationWindowControllerInterface::factory())
        return;
    TimeInformationWindowControllerInterface::setFactory([] {
        return std::make_unique<TimeInformationWindowController>(factoryTimeInformations().data());
    });
}

void TimeInformationWindowController::showWindow()
{
    auto &windows = shownWindows();
    windows.removeAll(QPointer<TimeInformationWindowController>());
    if (!windows.contains(this)) {
        const auto last = std::find_if(windows.rbegin(), windows.rend(),
                                       [](const auto &window) { return window && window->isVisible(); });
        if (last != windows.rend())
            move((*last)->pos() + QPoint(kCascadeStep, kCascadeStep));
        windows.append(this);
    }
    show();
    raise();
    activateWindow();
}

void TimeInformationWindowController::setClosedHandler(ClosedHandler handler)
{
    m_closedHandler = std::move(handler);
}

void TimeInformationWindowController::setTimeInformationToDisplayAsDouble(double seconds)
{
    m_timeInformationToDisplayAsDouble = seconds;
    refreshTimeField();
}

void TimeInformationWindowController::refreshTimeField()
{
    QTextCharFormat attributes;
    attributes.setForeground(palette().color(QPalette::WindowText));
    const QString before = m_timeField->text();
    m_timeField->setAttributedString(
        m_timeFormatter.attributedStringForObjectValue(m_timeInformationToDisplayAsDouble, attributes));
    // Another text (the below-minimum text giving way to digits, wider
    // digits, an hour digit more) would be cut at the size fitted to the
    // old one.
    if (m_timeField->text() != before)
        m_timeField->setFont(
            fontSizedForAreaSize(m_timeField->size(), m_timeField->text(), m_timeField->font()));
}

void TimeInformationWindowController::updateTimeInformationWithInfosDict(const QVariantMap &information)
{
    double value = -1;
    if (information.value(QStringLiteral("videoPlayerIsPlaying")).toBool()) {
        m_currentClipValue->setText(displayNameOf(information, QStringLiteral("currentlyPlayingItem")));
        m_nextClipValue->setText(displayNameOf(information, QStringLiteral("nextValidItem")));
        if (m_timeInfoType < 0 || m_timeInfoType >= kValueCount)
            return;
        value = information.value(QString::fromLatin1(kValueKeys[m_timeInfoType])).toDouble();
    }
    setTimeInformationToDisplayAsDouble(value);
}

void TimeInformationWindowController::timeInformationPopUpButtonPushed()
{
    setTimeInformationToDisplayAsDouble(-1);
    m_timeInfoType = m_timeInformationPopUpButton->currentData().toInt();
    adaptTimeFormatter();
    computeFonts();
}

void TimeInformationWindowController::adaptTimeFormatter()
{
    if (m_timeInfoType >= 0 && m_timeInfoType < kValueCount)
        m_timeFormatter.setMakeCountDownColor(kCountDownColouring[m_timeInfoType]);
    refreshTimeField();
}

double TimeInformationWindowController::scaleToAspectFit(const QSizeF &source, const QSizeF &into, double padding)
{
    return std::min((into.width() - padding) / source.width(), (into.height() - padding) / source.height());
}

QFont TimeInformationWindowController::fontSizedForAreaSize(const QSizeF &areaSize, const QString &string,
                                                            const QFont &font)
{
    QFont measured = font;
    measured.setPointSizeF(12);
    const QFontMetricsF metrics(measured);
    const QSizeF size(metrics.horizontalAdvance(string), metrics.height());
    // An empty string has no size to scale: keep the font rather than make
    // an infinite one.
    if (size.width() <= 0 || size.height() <= 0)
        return font;
    const double factor = scaleToAspectFit(size, areaSize, 0);
    if (!(factor > 0))
        return font;
    measured.setPointSizeF(12 * factor);
    // Glyphs do not scale exactly with the point size: a text that comes out
    // wider or taller than the area at the scaled size is brought back in,
    // rather than cut at its edges.
    const QFontMetricsF scaled(measured);
    const double over = std::max(scaled.horizontalAdvance(string) / areaSize.width(), scaled.height() / areaSize.height());
    if (over > 1.0 && measured.pointSizeF() / over > 0)
        measured.setPointSizeF(measured.pointSizeF() / over);
    return measured;
}

void TimeInformationWindowController::computeFonts()
{
    fitFonts();
    // The labels' new size moves the names' column: fit once more to it.
    if (layout()) {
        layout()->activate();
        fitFonts();
    }
}

void TimeInformationWindowController::fitFonts()
{
    m_timeField->setFont(fontSizedForAreaSize(m_timeField->size(), m_timeField->text(), m_timeField->font()));

    const QFont current =
        fontSizedForAreaSize(m_currentClipValue->size(), m_currentClipValue->text(), m_currentClipValue->font());
    const QFont next = fontSizedForAreaSize(m_nextClipValue->size(), m_nextClipValue->text(), m_nextClipValue->font());
    const QFont shared = current.pointSizeF() < next.pointSizeF() ? current : next;
    for (QLabel *label : {m_currentClipValue, m_nextClipValue, m_currentClipField, m_nextClipField})
        label->setFont(shared);
}

void TimeInformationWindowController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The fonts of the constructor were fitted before the layout gave the
    // fields their size.
    computeFonts();
}

void TimeInformationWindowController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    computeFonts();
}

void TimeInformationWindowController::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    shownWindows().removeAll(QPointer<TimeInformationWindowController>(this));
    if (m_closed)
        return;
    m_closed = true;
    if (m_closedHandler)
        m_closedHandler(this);
}
