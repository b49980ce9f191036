#pragma once

#include <string>

// Puts the whole process in a German locale (decimal comma) while it lives,
// the way a user's locale reaches the application at start-up, so tests can
// show that numbers in files stay in the C locale. The locale is compiled
// with localedef into the test's private folder on first use; where the
// tool or its sources are missing, isActive() is false and the test skips.
class CommaDecimalLocale
{
public:
    CommaDecimalLocale();
    ~CommaDecimalLocale();
    CommaDecimalLocale(const CommaDecimalLocale &) = delete;
    CommaDecimalLocale &operator=(const CommaDecimalLocale &) = delete;

    bool isActive() const { return m_active; }

private:
    bool m_active = false;
    std::string m_previous;
};
