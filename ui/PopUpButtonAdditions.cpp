/*
 * Shows a "several values" state in a combo box and selects entries by their stored data. The
 * placeholder is recognised purely by its tag on row 0, so setMixed can be called repeatedly
 * without stacking placeholders, and clearing the state undoes exactly what setting it inserted.
 */
#include "ui/PopUpButtonAdditions.h"

#include <QComboBox>
#include <QStandardItemModel>

namespace PopUpButtonAdditions {

namespace {

bool firstItemIsMixed(const QComboBox &popUp)
{
    if (popUp.count() == 0)
        return false;
    const QVariant tag = popUp.itemData(0, kTagRole);
    return tag.isValid() && tag.toInt() == kMixedTag;
}

} // namespace

void setMixed(QComboBox &popUp, bool mixed)
{
    if (mixed) {
        if (!firstItemIsMixed(popUp)) {
            // The separator goes in first, so the item then inserted at 0 lands above it.
            popUp.insertSeparator(0);
            popUp.insertItem(0, QStringLiteral("<Multiple Values>"));
            popUp.setItemData(0, kMixedTag, kTagRole);
            // The item shows the state; it can't be chosen.
            if (auto *model = qobject_cast<QStandardItemModel *>(popUp.model())) {
                if (QStandardItem *item = model->item(0))
                    item->setEnabled(false);
            }
        }
        popUp.setCurrentIndex(popUp.findData(kMixedTag, kTagRole));
        return;
    }
    if (firstItemIsMixed(popUp)) {
        // Removing row 0 moves the separator up into its place, so the second call takes the
        // separator.
        popUp.removeItem(0);
        popUp.removeItem(0);
    }
}

bool selectItemWithRepresentedObject(QComboBox &popUp, const QVariant &object)
{
    for (int i = 0; i < popUp.count(); ++i) {
        const QVariant represented = popUp.itemData(i, kRepresentedObjectRole);
        if (represented.isValid() && represented == object) {
            popUp.setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

bool selectLastItem(QComboBox &popUp)
{
    if (popUp.count() == 0)
        return false;
    popUp.setCurrentIndex(popUp.count() - 1);
    return true;
}

} // namespace PopUpButtonAdditions
