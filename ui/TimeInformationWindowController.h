#pragma once

#include "KVRIOLib/Utilities/KVRTimeFormatter.h"
#include "ui/TimeInformationWindowControllerInterface.h"

#include <QFont>
#include <QMetaObject>
#include <QSizeF>
#include <QVariantMap>
#include <QWidget>

class AttributedStringLabel;
class QComboBox;
class QLabel;
class TimeInformationsInterface;

// One large time readout: a resizable window showing one value of the live
// time information, chosen in its pop-up (tags below), with the names of the
// playing and of the next item. Every text is scaled to fill the window.
//
//   0 clip remaining (count-down colours)   3 playlist remaining (count-down)
//   1 clip position                         4 playlist elapsed
//   2 timecode position                     5 time of day
//
// While the player is not playing the readout shows the formatter's
// below-minimum text and the names keep their last texts.
//
// Lifetime: made by the application delegate through the factory and kept
// until the window closes; the close reports to the closed handler, which
// lets the controller go afterwards. It observes the time information given
// at construction (none: it shows nothing until destroyed).
//
// Threads: main thread only.
class TimeInformationWindowController : public QWidget, public TimeInformationWindowControllerInterface
{
    Q_OBJECT

public:
    explicit TimeInformationWindowController(TimeInformationsInterface *timeInformations, QWidget *parent = nullptr);
    ~TimeInformationWindowController() override;

    // Installs the factory of readout windows (observing the time
    // information the time-information factory made) when none is installed.
    static void installFactory();
    // The step between a new window's top-left corner and the last open one's.
    static constexpr int kCascadeStep = 24;

    void showWindow() override;
    void setClosedHandler(ClosedHandler handler) override;

    int timeInfoType() const { return m_timeInfoType; }
    double timeInformationToDisplayAsDouble() const { return m_timeInformationToDisplayAsDouble; }
    void setTimeInformationToDisplayAsDouble(double seconds);

    void updateTimeInformationWithInfosDict(const QVariantMap &information);
    void timeInformationPopUpButtonPushed();
    void adaptTimeFormatter();
    void computeFonts();

    // The font at the size that fits the string into the area; the font
    // itself when the string has no width or height.
    static QFont fontSizedForAreaSize(const QSizeF &areaSize, const QString &string, const QFont &font);
    static double scaleToAspectFit(const QSizeF &source, const QSizeF &into, double padding);

    AttributedStringLabel *timeField() const { return m_timeField; }
    QLabel *currentClipValue() const { return m_currentClipValue; }
    QLabel *nextClipValue() const { return m_nextClipValue; }
    QLabel *currentClipField() const { return m_currentClipField; }
    QLabel *nextClipField() const { return m_nextClipField; }
    QComboBox *timeInformationPopUpButton() const { return m_timeInformationPopUpButton; }
    KVRTimeFormatter &timeFormatter() { return m_timeFormatter; }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void refreshTimeField();
    void fitFonts();

    KVRTimeFormatter m_timeFormatter;
    AttributedStringLabel *m_timeField = nullptr;
    QLabel *m_currentClipValue = nullptr;
    QLabel *m_nextClipValue = nullptr;
    QLabel *m_currentClipField = nullptr;
    QLabel *m_nextClipField = nullptr;
    QComboBox *m_timeInformationPopUpButton = nullptr;
    int m_timeInfoType = 0;
    double m_timeInformationToDisplayAsDouble = -1;
    QMetaObject::Connection m_observation;
    ClosedHandler m_closedHandler;
    bool m_closed = false;
};
