#include "ui/WindowPlacement.h"

#include "platform/Dispatch.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <limits>

namespace {

const char *const kKeeperName = "vantelo.frameKeeper";

QMargins marginsOf(const QWidget *window)
{
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom());
}

// Sets the window's size once more when the window manager's frame turns out
// other than the one guessed: the outer frame then has the size asked for.
// Goes once the frame is known, or when the window hides before.
class FrameKeeper : public QObject
{
public:
    FrameKeeper(QWidget *window, const QRect &frame, const QMargins &guessed)
        : QObject(window), m_window(window), m_frame(frame), m_guessed(guessed)
    {
        setObjectName(QLatin1String(kKeeperName));
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window)
            return false;
        switch (event->type()) {
        case QEvent::Hide:
            if (m_window->isVisible())
                break;
            deleteLater();
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show: {
            if (!m_window->isVisible())
                break;
            const QMargins real = marginsOf(m_window);
            if (real.isNull())
                break; // not decorated yet (or never: no window manager)
            m_window->removeEventFilter(this);
            deleteLater();
            if (real != m_guessed)
                m_window->resize(m_frame.size().shrunkBy(real));
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
    QRect m_frame;
    QMargins m_guessed;
};

} // namespace

namespace WindowPlacement {

QRect fittedToScreens(const QRect &frame, const QList<QRect> &screenAreas)
{
    if (screenAreas.isEmpty() || frame.isEmpty())
        return frame;
    const QRect *screen = nullptr;
    qint64 largestOverlap = 0;
    for (const QRect &area : screenAreas) {
        const QRect overlap = area.intersected(frame);
        const qint64 size = qint64(overlap.width()) * overlap.height();
        if (size > largestOverlap) {
            largestOverlap = size;
            screen = &area;
        }
    }
    if (!screen) {
        // On no screen (one that has gone, another machine's): the nearest.
        const QPoint centre = frame.center();
        qint64 nearest = std::numeric_limits<qint64>::max();
        for (const QRect &area : screenAreas) {
            const qint64 dx = std::max({area.left() - centre.x(), 0, centre.x() - area.right()});
            const qint64 dy = std::max({area.top() - centre.y(), 0, centre.y() - area.bottom()});
            if (dx * dx + dy * dy < nearest) {
                nearest = dx * dx + dy * dy;
                screen = &area;
            }
        }
    }
    QRect fitted(frame.topLeft(), frame.size().boundedTo(screen->size()));
    if (fitted.right() > screen->right())
        fitted.moveRight(screen->right());
    if (fitted.bottom() > screen->bottom())
        fitted.moveBottom(screen->bottom());
    // The top-left corner last: the title bar stays reachable.
    if (fitted.left() < screen->left())
        fitted.moveLeft(screen->left());
    if (fitted.top() < screen->top())
        fitted.moveTop(screen->top());
    return fitted;
}

QList<QRect> availableScreenAreas()
{
    QList<QRect> areas;
    for (const QScreen *screen : QGuiApplication::screens())
        areas.append(screen->availableGeometry());
    return areas;
}

QMargins frameMargins(const QWidget *window)
{
    if (window->isVisible()) {
        if (const QMargins own = marginsOf(window); !own.isNull())
            return own;
    }
    for (const QWidget *other : QApplication::topLevelWidgets()) {
        if (other == window || !other->isVisible() || other->windowType() != window->windowType())
            continue;
        if (const QMargins margins = marginsOf(other); !margins.isNull())
            return margins;
    }
    return {};
}

void setFrame(QWidget *window, const QRect &frame)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (auto *earlier = window->findChild<QObject *>(QLatin1String(kKeeperName), Qt::FindDirectChildrenOnly))
        delete earlier;
    const QMargins margins = frameMargins(window);
    const QRect placed = fittedToScreens(frame, availableScreenAreas());
    window->resize(placed.size().shrunkBy(margins));
    // A top-level window's position is its outer frame's.
    window->move(placed.topLeft());
    const bool decorated = window->isVisible() && !marginsOf(window).isNull();
    if (!decorated)
        new FrameKeeper(window, placed, margins);
}

void setInnerGeometry(QWidget *window, const QRect &geometry)
{
    if (window->isVisible() || window->testAttribute(Qt::WA_Moved))
        window->setGeometry(geometry);
    else
        window->resize(geometry.size());
}

} // namespace WindowPlacement
