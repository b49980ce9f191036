#pragma once

#include "platform/Error.h"

#include <QString>

namespace platform {

// The user's standard folders, laid out as the system expects them:
//   Library              $XDG_DATA_HOME               (~/.local/share)
//   Library/Logs         logs, technical and as-run defaults
//   Library/Application Support
//   Caches               $XDG_CACHE_HOME              (~/.cache)
//   Preferences          $XDG_CONFIG_HOME             (~/.config; settings files)
//   Runtime              $XDG_RUNTIME_DIR/kelvra      (0700; files shared between
//                        our own processes, e.g. mapped memory)
// All locations come from QStandardPaths, so the XDG variables (and the test
// harness's private copies of them) are honoured.
//
// Thread-safe: every function may be called from any thread. Only the ones
// that say so create anything.
class Folders
{
public:
    static QString homeFolder();
    static QString libraryFolder();
    static QString logsFolder();
    static QString applicationSupportFolder();
    static QString cachesFolder();
    static QString preferencesFolder();
    static QString documentsFolder();
    static QString picturesFolder();

    // Folder for temporary files shared between the user's own processes.
    // Created (0700, owned by the user) on every call when missing. When
    // $XDG_RUNTIME_DIR is unset, Qt's fallback under the temporary folder is
    // used, which Qt creates owner-only as well. Empty when no safe folder
    // could be made; the reason is logged.
    static QString runtimeFolder();

    // Creates the folder and any missing parents. With ownerOnly the folder
    // itself must be a real directory (not a link) owned by the user and is
    // set to mode 0700; anything else is refused with an error, so a folder
    // planted by someone else is never used for private files.
    static Error ensureFolder(const QString &path, bool ownerOnly = false);
};

} // namespace platform
