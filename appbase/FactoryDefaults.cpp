/*
 * Collects the starting values of the settings into one table and hands it to a settings object.
 * The metadata keys come from a property list built into the program, and the first two also
 * become the values of two settings of their own. Making the table is more than a computation: it
 * creates the two log folders where nothing exists yet, logs a failure to do so and passes it to
 * the presenter if there is one. Such a failure does not keep the table from being completed.
 */
#include "appbase/FactoryDefaults.h"

#include "KVRIOLib/Utilities/ApplicationBundle.h"
#include "KVRIOLib/Utilities/KVRLogController.h"
#include "platform/Defaults.h"
#include "platform/Folders.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <plist/plist.h>

#include <cstdlib>
#include <memory>

// Outside any namespace: the resource's registration function is global.
// Resources of a static library must be registered by hand, once.
static void initialiseFactoryResources()
{
    // The lambda is the initialiser of a local static, so it runs on the first call only and
    // repeated calls to defaultMetadataKeys() register the resource once.
    static const bool initialised = [] {
        Q_INIT_RESOURCE(FactoryDefaults);
        return true;
    }();
    Q_UNUSED(initialised);
}

namespace {

const QString kMetadataKeysResource = QStringLiteral(":/resources/DefaultMetadataKeys.plist");

// Creates the folder (with its parents) when nothing exists at the path. The
// path is returned in every case: the setting still names it, and the
// operator has been told it could not be made.
QString ensureDefaultFolder(const QString &path, const FactoryDefaults::ErrorPresenter &presentError)
{
    if (QFileInfo::exists(path))
        return path;
    if (const platform::Error error = platform::Folders::ensureFolder(path)) {
        qWarning().noquote() << QStringLiteral("Cannot create the folder %1: %2").arg(path, error.toString());
        // An empty std::function throws when called, so it is tested first; the failure has
        // already been logged either way.
        if (presentError)
            presentError(error);
    }
    return path;
}

// The text value of a plist node; empty for other kinds.
QString plistString(plist_t node)
{
    // plist_dict_get_item() answers null for a missing key, so an entry without Key or DisplayName
    // gets an empty text here and is still listed.
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return {};
    char *text = nullptr;
    plist_get_string_val(node, &text);
    // fromUtf8() copies the bytes, which is why the buffer can be freed straight after.
    const QString value = QString::fromUtf8(text ? text : "");
    free(text); // allocated by the library with malloc
    return value;
}

} // namespace

QString FactoryDefaults::defaultTechnicalLogsDestinationDirectory(const ErrorPresenter &presentError)
{
    // The same folder the technical log falls back on when its setting is empty.
    return ensureDefaultFolder(KVRLogController::defaultTechnicalLogFolderPath(), presentError);
}

QString FactoryDefaults::defaultAsRunLogsDestinationDirectory(const ErrorPresenter &presentError)
{
    const QString path = QDir(platform::Folders::documentsFolder()).filePath(QStringLiteral("%1 Logs").arg(ApplicationBundle::applicationBundleName()));
    return ensureDefaultFolder(path, presentError);
}

QString FactoryDefaults::defaultJPEGDestinationDirectory()
{
    return platform::Folders::picturesFolder();
}

QVariantList FactoryDefaults::defaultMetadataKeys()
{
    // Must come before the file is opened: until the resource is registered, its path cannot be
    // found.
    initialiseFactoryResources();
    QFile file(kMetadataKeysResource);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "The metadata key list is missing from the application's resources";
        return {};
    }
    const QByteArray bytes = file.readAll();

    // root stays null when the bytes cannot be parsed, and the check on list below covers that
    // case too.
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    // Frees the whole tree on each way out of the function. list and entry are nodes inside that
    // tree, so they must not be freed on their own; the returned entries hold copied text and
    // outlive it.
    std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    plist_t list = root && plist_get_node_type(root) == PLIST_DICT
                       ? plist_dict_get_item(root, "DefaultMetadataKeys") : nullptr;
    if (!list || plist_get_node_type(list) != PLIST_ARRAY) {
        qWarning().noquote() << "The metadata key list of the application's resources cannot be read";
        return {};
    }

    QVariantList entries;
    const uint32_t count = plist_array_get_size(list);
    for (uint32_t i = 0; i < count; ++i) {
        // Nodes that are not dictionaries are left out, so positions can shift: from a dictionary,
        // a string and a dictionary come two entries, and the third node lands at index 1.
        plist_t entry = plist_array_get_item(list, i);
        if (!entry || plist_get_node_type(entry) != PLIST_DICT)
            continue;
        entries.append(QVariantMap{
            {QStringLiteral("Key"), plistString(plist_dict_get_item(entry, "Key"))},
            {QStringLiteral("DisplayName"), plistString(plist_dict_get_item(entry, "DisplayName"))},
        });
    }
    return entries;
}

QVariantMap FactoryDefaults::factoryDefaults(const ErrorPresenter &presentError)
{
    const QVariantList metadataKeys = defaultMetadataKeys();
    // The bounds check lets the two line settings fall back to an empty text: with one entry in
    // the list, index 0 gives its key and index 1 an empty string.
    auto metadataKeyAt = [&metadataKeys](int index) {
        return index < metadataKeys.size() ? metadataKeys.at(index).toMap().value(QStringLiteral("Key")).toString()
                                           : QString();
    };
    // "unsigned" values are numbers made from an unsigned machine integer.
    using Unsigned = qulonglong;

    QVariantMap table;
    table.insert(QStringLiteral("Preferences Initialized"), false);
    table.insert(QStringLiteral("StillImagesDefaultDuration"), 10.0);
    table.insert(QStringLiteral("isAutoCueDelayed"), false);
    table.insert(QStringLiteral("autoCueDelay"), 2.0);
    table.insert(QStringLiteral("LoopByDefault"), false);
    table.insert(QStringLiteral("ChainByDefault"), false);
    table.insert(QStringLiteral("CueByDefault"), false);
    table.insert(QStringLiteral("KeyByDefault"), false);
    table.insert(QStringLiteral("fileNameColorDisplay"), false);
    table.insert(QStringLiteral("updateAbsoluteStartTimes"), false);
    table.insert(QStringLiteral("useImagesAsLogos"), false);
    table.insert(QStringLiteral("defaultResizeMode"), int(2));
    table.insert(QStringLiteral("technicalLogLevel"), int(2));
    table.insert(QStringLiteral("ShowJogShuttle"), false);
    table.insert(QStringLiteral("MovieSpeed"), 1.0);
    table.insert(QStringLiteral("JPEGCompressionQuality"), 0.5);
    table.insert(QStringLiteral("JPEGDestinationFolder"), defaultJPEGDestinationDirectory());
    table.insert(QStringLiteral("JPEGPlaySound"), true);
    table.insert(QStringLiteral("MetadataKeysArray"), metadataKeys);
    table.insert(QStringLiteral("MetadataLine1Key"), metadataKeyAt(0));
    table.insert(QStringLiteral("MetadataLine2Key"), metadataKeyAt(1));
    table.insert(QStringLiteral("GPICommanderSerialNumber"), QStringLiteral("<None>"));
    table.insert(QStringLiteral("GPICommanderTriggerAllDocuments"), false);
    // Makes one key per name, such as GPICommanderStopActionInputIndex. The names are parts of the
    // setting keys, so changing one changes the key.
    for (const char *command : {"Stop", "Play", "Pause", "CueNext", "ReleasePause", "ReCue"})
        table.insert(QStringLiteral("GPICommander%1ActionInputIndex").arg(QLatin1String(command)), int(0));
    for (const char *state : {"Playing", "Paused", "Cued"})
        table.insert(QStringLiteral("GPICommander%1ActionOutputIndex").arg(QLatin1String(state)), int(0));
    table.insert(QStringLiteral("enabledMIDI"), false);
    table.insert(QStringLiteral("MIDISourceName"), QString(""));
    table.insert(QStringLiteral("MIDIDestinationName"), QString(""));
    table.insert(QStringLiteral("sendMIDIEventsToAllOpenDocuments"), false);
    // Makes two keys for each of the nine controls, 18 in all: Stop gives MIDIChannelStopButton
    // and MIDINoteStopButton.
    for (const char *control : {"Stop", "Pause", "Play", "SkipToNext", "SkipToPrevious", "Loop", "Chain", "Cue", "AlphaKey"}) {
        table.insert(QStringLiteral("MIDIChannel%1Button").arg(QLatin1String(control)), int(0));
        table.insert(QStringLiteral("MIDINote%1Button").arg(QLatin1String(control)), int(0));
    }
    table.insert(QStringLiteral("ShowThumbnails"), true);
    table.insert(QStringLiteral("ATEMSwitcherUseSwitcher"), false);
    table.insert(QStringLiteral("ATEMSwitcherIPAddress"), QStringLiteral("192.168.0.1"));
    table.insert(QStringLiteral("ATEMSwitcherSelectedVideoSourceIndex"), int(1));
    table.insert(QStringLiteral("GenerateLogs"), true);
    // This call and the one for technicalLogFolderPath may create a folder while computing the
    // value, so the presenter can be called up to twice, for the as-run folder first.
    table.insert(QStringLiteral("asRunLogFolderPath"), defaultAsRunLogsDestinationDirectory(presentError));
    // Only the path is put together; no file is looked for or created here.
    table.insert(QStringLiteral("ScheduleFilePath"), QDir(platform::Folders::homeFolder()).filePath(QStringLiteral("Schedule.txt")));
    table.insert(QStringLiteral("enableTorvexaPlayoutEngine"), true);
    table.insert(QStringLiteral("technicalLogFolderPath"), defaultTechnicalLogsDestinationDirectory(presentError));
    table.insert(QStringLiteral("ScheduleIsEnabled"), false);
    table.insert(QStringLiteral("logoEnabledByDefault"), false);
    table.insert(QStringLiteral("waitForLogo"), false);
    table.insert(QStringLiteral("defaultLogoFolderPath"), QString(""));
    table.insert(QStringLiteral("defaultLogoName"), QString(""));
    table.insert(QStringLiteral("DefaultDetailsLevel"), Unsigned(1));
    table.insert(QStringLiteral("ShowInspector"), false);
    table.insert(QStringLiteral("ShowLogWindowOnError"), true);
    table.insert(QStringLiteral("ATEMAutoCueNextItem"), true);
    return table;
}

void FactoryDefaults::registerFactoryDefaults(const ErrorPresenter &presentError)
{
    registerFactoryDefaults(platform::Defaults::standard(), presentError);
}

void FactoryDefaults::registerFactoryDefaults(platform::Defaults &defaults, const ErrorPresenter &presentError)
{
    // The table is finished, folders included, before the settings object receives it, so
    // presentError has to be usable before the defaults are registered.
    defaults.registerDefaults(factoryDefaults(presentError));
}
