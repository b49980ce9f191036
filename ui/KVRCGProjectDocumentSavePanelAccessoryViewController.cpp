/*
 * Ties a check box and an explanatory label to one project's setting for collecting media. The
 * project holds the state: a click writes the box into it, and updateUI then reads the setting
 * back into both widgets. stringFromByteCount uses no widget state and only formats the size shown
 * in the label.
 */
#include "ui/KVRCGProjectDocumentSavePanelAccessoryViewController.h"

#include "KVRIOLib/graphics/KVRCGProjectDocument.h"

#include <QCheckBox>
#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cmath>
#include <iterator>

KVRCGProjectDocumentSavePanelAccessoryViewController::KVRCGProjectDocumentSavePanelAccessoryViewController(
    QWidget *parent)
    : QWidget(parent)
{
    m_collectAssetCheckBox = new QCheckBox(QStringLiteral("Copy media into the document"), this);
    m_commentTextField = new QLabel(this);
    m_commentTextField->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_collectAssetCheckBox);
    layout->addWidget(m_commentTextField);
    // Qt emits clicked for a click but not for setChecked, so updateUI can set the box without
    // running the action again.
    connect(m_collectAssetCheckBox, &QCheckBox::clicked, this, [this] { collectMediaCheckBoxAction(); });
    updateUI();
}

void KVRCGProjectDocumentSavePanelAccessoryViewController::setProject(
    const std::shared_ptr<KVRCGProjectDocument> &project)
{
    m_project = project;
    updateUI();
}

void KVRCGProjectDocumentSavePanelAccessoryViewController::updateUI()
{
    // The locked pointer keeps the project alive until this method returns.
    const auto current = project();
    if (!current)
        return;
    if (current->collectsAssets()) {
        m_collectAssetCheckBox->setChecked(true);
        m_commentTextField->setText(QStringLiteral("Any external media will be copied along with this document. (%1)")
                                        .arg(stringFromByteCount(current->assetsBytesCount())));
    } else {
        m_collectAssetCheckBox->setChecked(false);
        m_commentTextField->setText(
            QStringLiteral("Any external media will need to be accessible to play this document correcly"));
    }
    updateGeometry();
}

void KVRCGProjectDocumentSavePanelAccessoryViewController::collectMediaCheckBoxAction()
{
    const auto current = project();
    if (!current)
        return;
    current->setCollectsAssets(m_collectAssetCheckBox->isChecked());
    updateUI();
}

QString KVRCGProjectDocumentSavePanelAccessoryViewController::stringFromByteCount(uint64_t bytes)
{
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    if (bytes < 1000)
        return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
    struct Unit
    {
        double size;
        const char *name;
        int decimals;
    };
    // Must stay in ascending order of size, since the search below stops at the first unit that is
    // too large.
    static const Unit units[] = {{1e3, "KB", 0}, {1e6, "MB", 1}, {1e9, "GB", 2}, {1e12, "TB", 2}};
    const double value = double(bytes);
    constexpr size_t kUnitCount = std::size(units);
    size_t index = 0;
    // 2,500,000 reaches MB but not GB, so index ends at 1. The bound keeps anything from 1e12 up
    // in TB.
    while (index + 1 < kUnitCount && value >= units[index + 1].size)
        ++index;
    // Rounded to the unit's decimals, trailing zeros dropped ("2 MB"). A
    // value that rounds up to 1000 of a unit is shown in the next one
    // (999,600 bytes: "1 MB", not "1000 KB").
    const auto rounded = [value](const Unit &unit) {
        // For 1,254,000,000 bytes in GB, 1.254 x 100 rounds to 125, and dividing again gives 1.25.
        const double scale = std::pow(10.0, unit.decimals);
        return std::round(value / unit.size * scale) / scale;
    };
    double shown = rounded(units[index]);
    if (shown >= 1000.0 && index + 1 < kUnitCount)
        shown = rounded(units[++index]);
    const Unit *unit = &units[index];
    QString number = QString::number(shown, 'f', unit->decimals);
    // Skipped for KB, where the pattern would eat significant zeros and turn "340" into "34". With
    // decimals, "2.50" becomes "2.5".
    if (unit->decimals > 0)
        number.remove(QRegularExpression(QStringLiteral("\\.?0+$")));
    return QStringLiteral("%1 %2").arg(number, QString::fromLatin1(unit->name));
}
