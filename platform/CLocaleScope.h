#pragma once

#include <locale.h>

namespace platform {

// Switches the calling thread to the C locale for as long as it lives.
//
// The application runs in the user's locale (the GUI library sets it at
// start-up), but numbers in files are always written and read in the C locale.
// Code that formats or parses numbers with C library calls (printf, strtod,
// and libraries that use them) holds one of these around the call. Only the
// calling thread is affected (uselocale), so other threads keep their locale.
class CLocaleScope
{
public:
    CLocaleScope();
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope &) = delete;
    CLocaleScope &operator=(const CLocaleScope &) = delete;

    // The process-wide C locale object, for the *_l functions (strtod_l).
    static locale_t cLocale();

private:
    locale_t m_previous;
};

} // namespace platform
