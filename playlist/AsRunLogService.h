#pragma once

#include "playlist/ServiceSlot.h"

#include <QString>

// The as-run log of the application: what went on air, and what failed.
//
//     if (AsRunLogService *log = AsRunLogService::shared())
//         log->writeStringToAsRunLog(text, documentName, false, false);
class AsRunLogService : public ServiceSlot<AsRunLogService>
{
public:
    virtual ~AsRunLogService() = default;

    // Appends the line to the as-run log under the document's name; a problem
    // is marked as one, and shown to the operator when show is set. Main
    // thread.
    virtual void writeStringToAsRunLog(const QString &text, const QString &documentName, bool isProblem,
                                       bool show) = 0;
};
