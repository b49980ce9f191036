#pragma once

#include "KVRIOLib/Utilities/AttributedString.h"
#include "KVRIOLib/Utilities/Color.h"

#include <QComboBox>

#include <optional>

// The dark pop-up button: a grey gradient bezel with two small arrows, a
// light title, an undefined (mixed) look with a dimmed title, and hover
// feedback (a whiter title and the pointing-hand cursor while the mouse is
// over it).
//
// It carries what a pop-up cell holds: isUndefined, mouseEntered and the
// cached styled title. The title colour: calibrated white 235/255 when
// enabled, the system light grey when disabled; then white 0.32 when
// undefined; then white 0.9 while the mouse is over it (the later rule wins).
//
// The pointing-hand cursor is an application-wide override: it is pushed at
// most once per hover, only while enabled, and popped when the mouse leaves
// or the button is hidden, disabled or destroyed under it, or opens its menu,
// so that the hand never stays behind.
//
// Main thread only.
class BlackPopUpButton : public QComboBox
{
    Q_OBJECT

public:
    enum class ControlSize { Regular, Small, Mini };

    explicit BlackPopUpButton(QWidget *parent = nullptr);
    ~BlackPopUpButton() override;

    bool isUndefined() const { return m_isUndefined; }
    void setIsUndefined(bool isUndefined);
    bool mouseEntered() const { return m_mouseEntered; }
    void setMouseEntered(bool mouseEntered);

    // The cached title when there is one, its text is the current title and
    // the button is bordered; otherwise a title made now (not kept): the
    // font one point smaller, the title colour of the state.
    AttributedString attributedTitle() const;
    // Keeps a copy as the cached title.
    void setAttributedTitle(const AttributedString &title);
    // The colour a title made now gets.
    Color titleColor() const;

    // Regular by default; it sets the bezel's insets and the arrows' scale.
    ControlSize controlSize() const { return m_controlSize; }
    void setControlSize(ControlSize controlSize);

    // Pressed or showing its menu.
    bool isHighlighted() const { return m_highlighted; }

    void showPopup() override;
    void hidePopup() override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void drawBezel(QPainter &painter, QRectF frame) const;
    void drawTitle(QPainter &painter, QRectF frame) const;
    void pushCursor();
    void popCursor();

    bool m_isUndefined = false;
    bool m_mouseEntered = false;
    std::optional<AttributedString> m_attributedTitle;
    ControlSize m_controlSize = ControlSize::Regular;
    bool m_highlighted = false;
    bool m_cursorPushed = false; // our hand is on the override-cursor stack
};
