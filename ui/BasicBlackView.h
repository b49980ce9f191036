#pragma once

#include "KVRIOLib/Utilities/Color.h"
#include "platform/NotificationCenter.h"

#include <QWidget>

// A view filled with one colour that follows the interface style, with
// optional single-pixel lines along some of its edges.
//
// The dark style is read from the defaults key "BlackInterface" when the view
// is made, and then follows the notification "appInterfaceStyleDidChange" on
// the default centre for the view's whole life: the style is dark exactly when
// the notification's object (its kObjectValueKey value) is the text
// "BlackInterface". The observation ends when the view goes.
//
// Threads: main thread only. A notification posted on another thread is
// carried over to the view's thread before the view changes.
class BasicBlackView : public QWidget
{
    Q_OBJECT

public:
    // Edges, as bits of the border options, as seen on screen.
    enum BorderEdge : unsigned {
        BorderTop = 2,
        BorderRight = 4,
        BorderBottom = 8,
        BorderLeft = 16,
    };

    static inline const QString kAppInterfaceStyleDidChange = QStringLiteral("appInterfaceStyleDidChange");
    static inline const QString kBlackInterfaceKey = QStringLiteral("BlackInterface");

    explicit BasicBlackView(QWidget *parent = nullptr);
    ~BasicBlackView() override;

    // Fill of the dark style; darkBlackColor by default.
    Color blackInterfaceColor() const { return m_blackInterfaceColor; }
    void setBlackInterfaceColor(const Color &color);
    // Fill of the standard style; the palette's button (control) colour by default.
    Color standardColor() const { return m_standardColor; }
    void setStandardColor(const Color &color);
    // Black by default.
    Color borderColor() const { return m_borderColor; }
    void setBorderColor(const Color &color);
    // Which edges are stroked (BorderEdge bits); none by default.
    unsigned borderOptions() const { return m_borderOptions; }
    void setBorderOptions(unsigned options);

    bool isBlackInterface() const { return m_blackInterface; }

    // The notification handler.
    void appInterfaceStyleDidChange(const platform::Notification &notification);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void setupInit();

    Color m_blackInterfaceColor;
    Color m_standardColor;
    bool m_blackInterface = false;
    Color m_borderColor;
    unsigned m_borderOptions = 0;
    platform::NotificationCenter::Token m_styleToken;
};
