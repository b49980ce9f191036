/*
 * Fills a widget with one of two colours and strokes chosen edges over it. setupInit reads the
 * style from the defaults once and subscribes to the style notification; after that
 * appInterfaceStyleDidChange sets the flag and paintEvent picks the fill from it. The setters
 * store their value and call update(), so the painting itself comes later.
 */
#include "ui/BasicBlackView.h"

#include "platform/Defaults.h"
#include "ui/KVRBlackColors.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QThread>

BasicBlackView::BasicBlackView(QWidget *parent) : QWidget(parent)
{
    setupInit();
}

BasicBlackView::~BasicBlackView()
{
    // The callback captures `this`, so the observation has to end before the members it writes to
    // are destroyed.
    platform::NotificationCenter::defaultCenter().removeObserver(m_styleToken);
}

void BasicBlackView::setupInit()
{
    m_blackInterface = platform::Defaults::standard().boolForKey(kBlackInterfaceKey);
    m_styleToken = platform::NotificationCenter::defaultCenter().addObserver(
        kAppInterfaceStyleDidChange, nullptr, [this](const platform::Notification &notification) {
            if (QThread::currentThread() == thread()) {
                appInterfaceStyleDidChange(notification);
                return;
            }
            // The destructor waits for this callback, so `this` is alive here;
            // the queued call is dropped if the view goes before it runs.
            QMetaObject::invokeMethod(
                this, [this, notification] { appInterfaceStyleDidChange(notification); }, Qt::QueuedConnection);
        });
    m_blackInterfaceColor = KVRBlackColors::darkBlackColor();
    m_standardColor = Color::fromQColor(palette().color(QPalette::Button));
    m_borderColor = Color::calibratedWhite(0.0);
    m_borderOptions = 0;
}

void BasicBlackView::appInterfaceStyleDidChange(const platform::Notification &notification)
{
    const QVariant object = notification.userInfo().value(platform::Notification::kObjectValueKey);
    // A missing value or one of another type counts as the standard style, not as "no change".
    m_blackInterface = object.typeId() == QMetaType::QString && object.toString() == kBlackInterfaceKey;
    update();
}

void BasicBlackView::setBlackInterfaceColor(const Color &color)
{
    if (color == m_blackInterfaceColor)
        return;
    m_blackInterfaceColor = color;
    update();
}

void BasicBlackView::setStandardColor(const Color &color)
{
    if (color == m_standardColor)
        return;
    m_standardColor = color;
    update();
}

void BasicBlackView::setBorderColor(const Color &color)
{
    m_borderColor = color;
    update();
}

void BasicBlackView::setBorderOptions(unsigned options)
{
    m_borderOptions = options;
    update();
}

void BasicBlackView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), (m_blackInterface ? m_blackInterfaceColor : m_standardColor).toQColor());
    // Bits outside BorderEdge pass this test but add no line, so the path stays empty.
    if (!m_borderOptions)
        return;
    // Lines on the bounds inset by half a pixel, so that each covers exactly
    // the outermost row or column of pixels. Vertical lines run from the
    // bottom up, as in a view whose y grows upwards.
    const QRectF edges = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // In a 100 by 50 view the edges run from 0.5 to 99.5 and from 0.5 to 49.5; a one-pixel pen on
    // the top line then covers y 0 to 1.
    QPainterPath path;
    // Each line is a subpath of its own: options 10 (2 + 8) give top and bottom with nothing
    // joining them.
    const auto line = [&path](QPointF from, QPointF to) {
        path.moveTo(from);
        path.lineTo(to);
    };
    if (m_borderOptions & BorderBottom)
        line(edges.bottomLeft(), edges.bottomRight());
    if (m_borderOptions & BorderRight)
        line(edges.bottomRight(), edges.topRight());
    if (m_borderOptions & BorderTop)
        line(edges.topLeft(), edges.topRight());
    if (m_borderOptions & BorderLeft)
        line(edges.bottomLeft(), edges.topLeft());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_borderColor.toQColor(), 1.0, Qt::SolidLine, Qt::FlatCap));
    painter.strokePath(path, painter.pen());
}
