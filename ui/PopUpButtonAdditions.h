#pragma once

#include <Qt>
#include <QVariant>

class QComboBox;

// Pop-up menus are combo boxes. An item's represented object is its
// Qt::UserRole data (what QComboBox::addItem(text, data) stores); its tag is
// the int under kTagRole. Main thread only.
namespace PopUpButtonAdditions {

inline constexpr int kRepresentedObjectRole = Qt::UserRole;
inline constexpr int kTagRole = Qt::UserRole + 1;
// Tag of the "<Multiple Values>" item.
inline constexpr int kMixedTag = -1;

// Set: unless the first item already has the tag -1, puts a disabled
// "<Multiple Values>" item with that tag and a separator below it at the top;
// then selects it. Cleared: when the first item has the tag -1, removes it and
// its separator; otherwise nothing changes.
void setMixed(QComboBox &popUp, bool mixed);

// Selects the first item whose represented object equals the object; false
// when none does (the selection stays).
bool selectItemWithRepresentedObject(QComboBox &popUp, const QVariant &object);

// Selects the last item; false when there is none.
bool selectLastItem(QComboBox &popUp);

} // namespace PopUpButtonAdditions
