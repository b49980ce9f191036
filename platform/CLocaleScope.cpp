#include "platform/CLocaleScope.h"

#include <cstdlib>

namespace platform {

locale_t CLocaleScope::cLocale()
{
    // Made once and never freed: it lives as long as the process.
    static const locale_t locale = [] {
        locale_t made = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        if (!made)
            std::abort(); // the C locale always exists; no memory left to go on
        return made;
    }();
    return locale;
}

CLocaleScope::CLocaleScope() : m_previous(uselocale(cLocale()))
{
}

CLocaleScope::~CLocaleScope()
{
    uselocale(m_previous);
}

} // namespace platform
