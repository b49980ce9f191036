#pragma once

#include "appbase/KelvraApplication.h"
#include "platform/DateFormatter.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace platform {
class Defaults;
}

namespace tools {

// The tools program's application object: the tools' factory defaults, the
// file label colours, the dates of the XML texts, and what the support
// wizard asks of this program. Of the base class it uses the support hooks
// and the system version only: it has no crash-report identifier (so the
// update check and the test crash do nothing) and shows no About panel.
//
// Lifetime: one per process, made by main() (by the test program in tests)
// once the application name is set. Thread contract: main thread, except
// XMLStringWithDate and dateWithXMLString (any thread).
class VNTTApp : public KelvraApplication
{
    Q_OBJECT

public:
    // The text of the support wizard's own version in this program.
    static inline const QString kContactSupportVersion = QStringLiteral("1.0.2");
    static inline const QString kXMLDatePattern = QStringLiteral("yyyy-MM-dd HH:mm:ss");

    // Runs initialize() first.
    VNTTApp(int &argc, char **argv);
    ~VNTTApp() override;

    // Registers the tools' factory defaults in this program's own settings
    // (Defaults::standard(), so the application name must be set); once per
    // process, whatever the number of calls.
    static void initialize();

    // The base initialisation, then the label colours and the XML date
    // formatter.
    void init() override;
    // Installs the table of label colours the schedule editor draws file
    // names with.
    void initializeFinderLabelColors();

    // Dates as "yyyy-MM-dd HH:mm:ss" in the local zone, in fixed English
    // digits; an invalid date or a text that does not match gives empty.
    QString XMLStringWithDate(const QDateTime &date) const;
    QDateTime dateWithXMLString(const QString &string) const;

    // --- The support wizard's delegate ---------------------------------------
    // The schedule file last opened or saved ("scheduleFilePath") when set;
    // the date plays no part.
    QStringList supportFilePathsWithDate(const QDate &date) const override;
    // The base class's facts with this program's wizard version.
    QVariantMap applicationInformationForSupport() const override;
    bool showInvolvedDocumentsView() const override { return false; }

    // The files of supportFilePathsWithDate in the given settings.
    static QStringList toolsSupportFilePaths(const platform::Defaults &defaults);

private:
    platform::DateFormatter m_XMLDateFormatter;
};

} // namespace tools
