#pragma once

#include "platform/Error.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace platform {
class Defaults;
}

// The factory values of VanteloVideo's settings, and the default folders
// they name. Registered once per run at start-up, before the application
// delegate exists; the user's stored values take precedence and the
// registration itself is never written to the settings file.
//
// Building the table creates the technical-log and as-run log folders when
// nothing exists at their paths, so a fresh account has both on disk, and a
// user who chose other folders still gets the defaults made.
//
// Thread contract: main thread, at start-up.
class FactoryDefaults
{
public:
    FactoryDefaults() = delete;

    // Shows a failure to the user (the application's error alert). Failures
    // are also written to the console whether or not one is given.
    using ErrorPresenter = std::function<void(const platform::Error &error)>;

    // The whole table, key to typed value, computing (and creating) the
    // default folders.
    static QVariantMap factoryDefaults(const ErrorPresenter &presentError = {});

    // Builds the table and registers it with the settings (the standard ones
    // when none are given).
    static void registerFactoryDefaults(const ErrorPresenter &presentError = {});
    static void registerFactoryDefaults(platform::Defaults &defaults, const ErrorPresenter &presentError = {});

    // Library/Logs/Kelvra/<bundle name>; created with its parents when nothing
    // exists there. A folder that cannot be made is presented and its path
    // returned anyway.
    static QString defaultTechnicalLogsDestinationDirectory(const ErrorPresenter &presentError = {});
    // Documents/<bundle name> Logs; created the same way.
    static QString defaultAsRunLogsDestinationDirectory(const ErrorPresenter &presentError = {});
    // The Pictures folder (not created).
    static QString defaultJPEGDestinationDirectory();

    // The entries ("Key", "DisplayName") of the application's metadata-key
    // resource; empty when the resource is missing or unreadable.
    static QVariantList defaultMetadataKeys();
};
