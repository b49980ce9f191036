/*
 * Sets up the application object and answers the support wizard. The constructor registers the
 * factory settings and builds the date formatter, so both are ready before init(), which runs the
 * base class's part and then installs the label colours. The support overrides read the stored
 * settings or extend the base class's answer.
 */
#include "tools/VNTTApp.h"

#include "platform/Defaults.h"
#include "tools/FinderLabelColors.h"
#include "tools/ScheduleWindowController.h"
#include "tools/ToolsDefaults.h"

#include <mutex>

namespace tools {

VNTTApp::VNTTApp(int &argc, char **argv)
    : KelvraApplication(argc, argv), m_XMLDateFormatter(platform::DateFormatter::posix(kXMLDatePattern))
{
    initialize();
}

VNTTApp::~VNTTApp() = default;

void VNTTApp::initialize()
{
    // The flag is shared by all calls, so initialize() may be called before the constructor does.
    static std::once_flag once;
    std::call_once(once, [] { ToolsDefaults::registerDefaults(platform::Defaults::standard()); });
}

void VNTTApp::init()
{
    KelvraApplication::init();
    initializeFinderLabelColors();
}

void VNTTApp::initializeFinderLabelColors()
{
    setFinderLabelColorsArray(finderLabelColorsTable());
}

QString VNTTApp::XMLStringWithDate(const QDateTime &date) const
{
    return m_XMLDateFormatter.stringFromDate(date);
}

QDateTime VNTTApp::dateWithXMLString(const QString &string) const
{
    return m_XMLDateFormatter.dateFromString(string);
}

QStringList VNTTApp::supportFilePathsWithDate(const QDate &) const
{
    return toolsSupportFilePaths(platform::Defaults::standard());
}

QStringList VNTTApp::toolsSupportFilePaths(const platform::Defaults &defaults)
{
    const QString schedule = defaults.stringForKey(ScheduleWindowController::kScheduleFilePathKey);
    // An unset path gives an empty list, not a list holding one empty name.
    return schedule.isEmpty() ? QStringList() : QStringList{schedule};
}

QVariantMap VNTTApp::applicationInformationForSupport() const
{
    QVariantMap information = KelvraApplication::applicationInformationForSupport();
    // Replaces the base class's entry if it has one under this key.
    information.insert(QStringLiteral("contactSupportVersion"), kContactSupportVersion);
    return information;
}

} // namespace tools
