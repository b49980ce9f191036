/*
 * Lays out one row of widgets and keeps them in step with a source by observing its keys.
 * setObjectValue() moves the observer from the old source to the new one for every key in
 * kShownKeys, then show() with an empty key fills the whole row. After that, a change of one key
 * makes the observer call show() for that key, directly on the row's thread or queued to it from
 * another. show() reads the value from m_objectValue when it runs, so a queued call that arrives
 * after the source was swapped displays the present source.
 */
#include "app/KVRSourceTableCellView.h"

#include "ui/BasicBlackView.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QStyle>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Adding and removing the observer both walk this list, and show() tests for the same spellings. A
// key missing here would be filled in when the source is set but not followed afterwards.
const QStringList kShownKeys = {QStringLiteral("displayName"),       QStringLiteral("enabled"),
                                QStringLiteral("hasWarning"),        QStringLiteral("warningToolTip"),
                                QStringLiteral("inputDeviceLogoImage"), QStringLiteral("inputDescription")};
constexpr int kLogoSize = 32;

} // namespace

KVRSourceTableCellView::KVRSourceTableCellView(QWidget *parent)
    : QWidget(parent),
      m_displayNameTextField(new QLineEdit(this)),
      m_settingsButton(new QToolButton(this)),
      m_enableInputCheckBox(new QCheckBox(tr("Enabled"), this)),
      m_warningButton(new QToolButton(this)),
      m_logoImageView(new QLabel(this)),
      m_inputDescriptionTextField(new QLabel(this)),
      m_separator(new BasicBlackView(this)),
      m_observer([this](const QString &keyPath, platform::Observable &, const platform::ObservedChange &,
                        const void *) {
          // The row is the context object of the queued call, so Qt drops the call if the row is
          // destroyed before it runs. The key is captured by value because the reference may not
          // outlast the callback.
          if (QThread::currentThread() == thread())
              show(keyPath);
          else
              QMetaObject::invokeMethod(this, [this, keyPath] { show(keyPath); }, Qt::QueuedConnection);
      })
{
    m_displayNameTextField->setFrame(false);
    m_settingsButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    m_settingsButton->setToolTip(tr("Configure this live source"));
    m_warningButton->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
    m_warningButton->setAutoRaise(true);
    m_warningButton->hide();
    m_logoImageView->setFixedSize(kLogoSize, kLogoSize);
    m_logoImageView->setAlignment(Qt::AlignCenter);
    QFont small = m_inputDescriptionTextField->font();
    // Relative to the label's own font: 10 points become 8.5.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_inputDescriptionTextField->setFont(small);
    m_inputDescriptionTextField->setForegroundRole(QPalette::PlaceholderText);
    // Black at a tenth: a faint line between rows, in either interface style.
    m_separator->setStandardColor(Color::calibratedWhite(0.0, 0.1));
    m_separator->setBlackInterfaceColor(Color::calibratedWhite(0.0, 0.1));
    m_separator->setFixedHeight(1);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(m_displayNameTextField);
    texts->addWidget(m_inputDescriptionTextField);
    auto *layout = new QGridLayout(this);
    // No bottom margin, so that the separator in the last grid row lies on the row's lower edge.
    layout->setContentsMargins(6, 4, 6, 0);
    layout->addWidget(m_logoImageView, 0, 0);
    layout->addLayout(texts, 0, 1);
    layout->addWidget(m_warningButton, 0, 2);
    layout->addWidget(m_settingsButton, 0, 3);
    layout->addWidget(m_enableInputCheckBox, 0, 4);
    layout->addWidget(m_separator, 1, 0, 1, 5);
    layout->setColumnStretch(1, 1);

    connect(m_warningButton, &QToolButton::clicked, this, &KVRSourceTableCellView::warningButtonPushed);
}

KVRSourceTableCellView::~KVRSourceTableCellView()
{
    // The source is shared and may outlive the row, so the observer is taken off it key by key
    // while m_observer still exists.
    if (m_objectValue)
        for (const QString &key : kShownKeys)
            m_objectValue->removeObserver(m_observer, key);
}

void KVRSourceTableCellView::setObjectValue(const std::shared_ptr<KVRLiveSource> &source)
{
    if (source == m_objectValue)
        return;
    if (m_objectValue)
        for (const QString &key : kShownKeys)
            m_objectValue->removeObserver(m_observer, key);
    m_objectValue = source;
    if (m_objectValue)
        for (const QString &key : kShownKeys)
            m_objectValue->addObserver(m_observer, key);
    show(QString());
}

void KVRSourceTableCellView::warningButtonPushed()
{
    // No widget is touched here: the button disappears when the source reports a change of
    // hasWarning.
    if (m_objectValue)
        m_objectValue->setEnabled(true);
}

void KVRSourceTableCellView::show(const QString &key)
{
    // The copied pointer keeps the source alive until the method ends. With no source the texts
    // are emptied, the box is unchecked and the warning button is hidden.
    const std::shared_ptr<KVRLiveSource> source = m_objectValue;
    const auto shows = [&key](const char *name) { return key.isEmpty() || key == QLatin1String(name); };
    if (shows("displayName"))
        m_displayNameTextField->setText(source ? source->displayName() : QString());
    // setChecked() emits toggled() when the state changes, but not clicked(); whoever wires this
    // box can tell the operator's action by the latter.
    if (shows("enabled"))
        m_enableInputCheckBox->setChecked(source && source->isEnabled());
    if (shows("hasWarning"))
        m_warningButton->setVisible(source && source->hasWarning());
    if (shows("warningToolTip"))
        m_warningButton->setToolTip(source ? source->warningToolTip() : QString());
    // The logo is fitted into the 32 by 32 label without distortion: 128 by 64 becomes 32 by 16,
    // centred by the label's alignment. A null image clears the logo.
    if (shows("inputDeviceLogoImage")) {
        const QImage logo = source ? source->inputDeviceLogoImage() : QImage();
        m_logoImageView->setPixmap(logo.isNull() ? QPixmap()
                                                 : QPixmap::fromImage(logo.scaled(kLogoSize, kLogoSize,
                                                                                  Qt::KeepAspectRatio,
                                                                                  Qt::SmoothTransformation)));
    }
    if (shows("inputDescription"))
        m_inputDescriptionTextField->setText(source ? source->inputDescription() : QString());
}
