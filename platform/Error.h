#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>
#include <utility>

namespace platform {

// A failure as a value: domain, code and information, the information holding
// the text shown to the user under "Description".
//
// Convention for the whole code base (no exception ever leaves a function):
//  - an operation that produces nothing returns an Error; a null Error
//    (default-constructed) means success:
//        if (const platform::Error error = folder.create()) report(error);
//  - an operation that produces a value returns a Result<T>, holding either the
//    value or an Error:
//        auto result = readThing(path);
//        if (!result) return result.error();
//        use(*result);
// An Error converts to true when an error is present; isNull() is its negation.
class Error
{
public:
    // Key of the information map that holds the user-facing description.
    static constexpr QLatin1String kDescriptionKey{"Description"};

    // A null Error: no error.
    Error() = default;

    // An error of the domain with the code; description (when not empty) is
    // stored in the information under "Description", replacing one there.
    Error(const QString &domain, int code, const QString &description = {},
          const QVariantMap &information = {});

    bool isNull() const { return m_domain.isEmpty() && m_code == 0 && m_information.isEmpty(); }
    explicit operator bool() const { return !isNull(); }

    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }
    const QVariantMap &information() const { return m_information; }

    // The "Description" of the information; when there is none, a generic text
    // naming the domain and the code.
    QString description() const;

    // One line for logs: description, domain and code.
    QString toString() const;

    bool operator==(const Error &other) const = default;

private:
    QString m_domain;
    int m_code = 0;
    QVariantMap m_information;
};

// Either a value or an Error (see the convention above). Converts to true
// when it holds a value.
template <typename T>
class Result
{
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Error error) : m_error(std::move(error))
    {
        // A failed result must say why; a null Error would read as success.
        if (!m_error)
            m_error = Error(QStringLiteral("platform"), -1, QStringLiteral("Unknown error."));
    }

    bool hasValue() const { return m_value.has_value(); }
    explicit operator bool() const { return hasValue(); }

    // Only when hasValue().
    const T &value() const & { return *m_value; }
    T &value() & { return *m_value; }
    T &&value() && { return std::move(*m_value); }
    const T &operator*() const & { return *m_value; }
    T &operator*() & { return *m_value; }
    const T *operator->() const { return &*m_value; }
    T *operator->() { return &*m_value; }

    T valueOr(T fallback) const { return m_value ? *m_value : std::move(fallback); }

    // Null when the result holds a value.
    const Error &error() const { return m_error; }

private:
    std::optional<T> m_value;
    Error m_error;
};

} // namespace platform
