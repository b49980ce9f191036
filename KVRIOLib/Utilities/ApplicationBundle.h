#pragma once

#include <QString>

// What the running program knows of itself, in place of the main bundle's
// information on the desktop platform. KelvraApplication, the application
// base class of both programs, answers its applicationBundleName from here.
//
// Thread-safe once the application object exists.
class ApplicationBundle
{
public:
    ApplicationBundle() = delete;

    // The bundle name: the application name given to the Qt application object
    // ("VanteloVideo"); empty before it is set.
    static QString applicationBundleName();

    // Whether the application object is a KelvraApplication (or a subclass).
    static bool isKelvraApplication();
};
