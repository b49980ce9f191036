#include "appbase/AboutPanelWindowController.h"

#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>

AboutPanelWindowController::AboutPanelWindowController(AboutPanelDelegate *delegate, QWidget *parent)
    : QDialog(parent)
    , m_delegate(delegate)
    , m_icon(new QLabel(this))
    , m_name(new QLabel(this))
    , m_version(new QLabel(this))
    , m_notice(new QLabel(this))
    , m_copyright(new QLabel(this))
{
    setWindowTitle(tr("About"));
    setFixedSize(kWidth, kHeight);
    QFont nameFont = m_name->font();
    nameFont.setBold(true);
    nameFont.setPointSize(nameFont.pointSize() + 4);
    m_name->setFont(nameFont);
    for (QLabel *label : {m_name, m_version, m_notice, m_copyright})
        label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_notice->setWordWrap(true);
    m_copyright->setText(tr("Copyright © Kelvra Media. All rights reserved."));
    m_icon->setAlignment(Qt::AlignCenter);
    // Centred across the panel: (380 - 128) / 2 gives x = 126, and the top edge falls at 300 - 160
    // - 128 = 12.
    place(m_icon, (kWidth - 128) / 2, 160, 128, 128);
    place(m_name, 17, 128, kWidth - 34, 26);
    place(m_version, 17, 104, kWidth - 34, 20);
    place(m_notice, 17, 38, kWidth - 34, 32);
    place(m_copyright, 17, 6 + kNoticeHeight, kWidth - 34, 20);
}

void AboutPanelWindowController::place(QWidget *field, int x, int yFromBottom, int width, int height)
{
    field->setGeometry(x, this->height() - yFromBottom - height, width, height);
}

QPoint AboutPanelWindowController::designOrigin(const QWidget *field) const
{
    // The inverse of place(): a top edge of 12 and a height of 128 in a panel of 300 give back
    // 160.
    return {field->x(), height() - field->y() - field->height()};
}

void AboutPanelWindowController::windowDidLoad()
{
    // Without a delegate the panel stays unloaded, so a later call can still fill it. Once loaded,
    // a changed delegate no longer alters the fields.
    if (m_loaded || !m_delegate)
        return;
    m_loaded = true;
    const QString bundleName = m_delegate->applicationBundleName();
    // The icon is a resource named after the application.
    const QString iconPath = QStringLiteral(":/images/%1.png").arg(bundleName);
    // Without such a resource the pixmap is null and the icon label stays empty.
    const QPixmap icon = QFile::exists(iconPath) ? QPixmap(iconPath) : QPixmap();

    const QString notice = m_delegate->applicationAdditionalLicenseInfo();
    if (!notice.isEmpty()) {
        // The notice keeps its own line break.
        m_notice->setText(QString(notice).replace(QLatin1Char('\r'), QLatin1Char('\n')));
    } else {
        m_notice->clear();
        m_notice->hide();
        // Lower by the notice's room; every field keeps its distance from
        // the top, the copyright moves to the bottom-left corner.
        const QList<QWidget *> fields = {m_icon, m_name, m_version};
        QList<QPoint> fromTop;
        for (QWidget *field : fields)
            fromTop.append(field->pos());
        setFixedSize(kWidth, kHeight - kNoticeHeight);
        for (qsizetype i = 0; i < fields.size(); ++i)
            fields[i]->move(fromTop[i]);
        // Placed after the resize because place() reads the new height: 268 - 6 - 20 puts the top
        // edge at 242.
        place(m_copyright, 17, 6, m_copyright->width(), m_copyright->height());
    }
    if (!icon.isNull())
        m_icon->setPixmap(icon.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_name->setText(bundleName);
    const QString version = m_delegate->applicationBundleVersionString();
    m_version->setText(QStringLiteral("version %1").arg(version.isEmpty() ? QStringLiteral("0.0.0") : version));
}

void AboutPanelWindowController::displayPanel()
{
    // Loading comes first because it can shorten the panel, and the centring below needs the final
    // size.
    windowDidLoad();
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
    raise();
    activateWindow();
}
