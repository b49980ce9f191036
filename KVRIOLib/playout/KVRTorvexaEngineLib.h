#pragma once

#include "platform/Error.h"

#include <QString>

// The GPU engine's class. So far it holds only the operation that every
// failure of the engine and of its video mixer is made with; the engine
// itself joins it later.
//
// Threads: any thread (no state).
class KVRTorvexaEngineLib
{
public:
    KVRTorvexaEngineLib() = delete;

    // An error with the class name as domain, code 0 and the description
    // under "Description"; one technical-log line at level 3, not shown
    // ("<class>: <description>"). A null error, and no line, when either
    // argument is empty.
    static platform::Error errorFromClass(const QString &className, const QString &description);
};
