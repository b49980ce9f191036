/*
 * Shows a platform alert as a modal warning box and maps the clicked button back to its index in
 * the alert's titles.
 */
#include "appbase/AlertPanel.h"

#include "platform/Alert.h"
#include "platform/Dispatch.h"

#include <QAbstractButton>
#include <QList>
#include <QMessageBox>
#include <QPushButton>

int AlertPanel::present(const platform::Alert &alert)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setText(alert.messageText());
    box.setInformativeText(alert.informativeText());
    QList<QAbstractButton *> buttons;
    for (const QString &title : alert.buttonTitles())
        buttons.append(box.addButton(title, QMessageBox::ActionRole));
    if (!buttons.isEmpty())
        box.setDefaultButton(static_cast<QPushButton *>(buttons.first()));
    // A fallback outside the range of buttons sets no escape button.
    if (alert.fallbackButton() >= 0 && alert.fallbackButton() < buttons.size())
        box.setEscapeButton(buttons.at(alert.fallbackButton()));
    box.exec();
    // With no listed button clicked the index is -1, and the alert's fallback is returned as it
    // stands.
    const qsizetype chosen = buttons.indexOf(box.clickedButton());
    return chosen < 0 ? alert.fallbackButton() : int(chosen);
}
