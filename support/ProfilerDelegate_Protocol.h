#pragma once

#include <QVariantMap>

// What the profiler tells the support wizard, and asks of it. The
// notifications are optional (each does nothing unless overridden);
// applicationInfo must be answered.
//
// Thread contract: every call arrives on the main thread.
class ProfilerDelegate_Protocol
{
public:
    virtual ~ProfilerDelegate_Protocol() = default;

    // The system profile has been gathered (or failed to be).
    virtual void systemProfileRetrieved() {}
    // The support folder's archive exists.
    virtual void supportFolderZipped() {}
    // zip ended with a non-zero status or left no archive; the support
    // folder is still there.
    virtual void supportFolderZipFailed(int exitStatus) { (void)exitStatus; }
    // Part of the protocol; the profiler never sends it.
    virtual void ticketListingRetrieved() {}
    // deviceModelName() holds the model, or none.
    virtual void deviceModelNameRetrieved() {}

    // The application facts: "bundleName", "bundleVersion",
    // "macOSVersionString", "contactSupportVersion".
    virtual QVariantMap applicationInfo() const = 0;
};
