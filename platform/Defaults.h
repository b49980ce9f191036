#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace platform {

class DefaultsStore;

// The user's settings of one application: values the user stored, over the
// factory values registered at start-up (never written to the file).
//
// Storage: an INI file read and written through QSettings. The standard
// instance uses $XDG_CONFIG_HOME/Kelvra/<application name>.ini; other files
// (tests, a second domain) are opened by path. Values keep their types through
// the file: text, Booleans, integers, doubles, data, dates, and lists and
// dictionaries of those, nested (the encoding is described in Defaults.cpp).
// Numbers are written and read in the C locale whatever the user's locale.
// A change is written to the file at once.
//
// Every Defaults object on the same file shares one in-memory copy, so a
// change made through one is seen, and signalled, by all of them.
//
// Threads: every member may be called from any thread; reads take a shared
// lock only. valueChanged is emitted on the thread that made the change, after
// the new value is readable. Files changed by another process while this one
// runs are not re-read.
class Defaults : public QObject
{
    Q_OBJECT

public:
    // The process-wide settings of this application (created on first use,
    // never destroyed). The application name must be set before the first call.
    static Defaults &standard();

    // Settings kept in the given file (created when the first value is stored).
    explicit Defaults(const QString &filePath, QObject *parent = nullptr);
    ~Defaults() override;

    QString filePath() const;

    // Adds factory values (a later registration of the same key replaces the
    // earlier one). Registered values are shared by every object on the file.
    void registerDefaults(const QVariantMap &defaults);

    // The stored value, else the registered one, else an invalid QVariant.
    QVariant value(const QString &key) const;
    bool contains(const QString &key) const { return value(key).isValid(); }
    // Every value the user stored (registered factory values left out), as
    // the file holds them.
    QVariantMap storedValues() const;

    // Typed reads: an absent key, or a value of another kind, reads as false, 0
    // or empty. Numbers stored as text are read in the C locale; Booleans also
    // read "YES"/"true" texts, and any non-zero number, as true.
    bool boolForKey(const QString &key) const;
    qint64 integerForKey(const QString &key) const;
    double doubleForKey(const QString &key) const;
    QString stringForKey(const QString &key) const;       // texts, and numbers as text
    QVariantList arrayForKey(const QString &key) const;
    QVariantMap dictionaryForKey(const QString &key) const;
    QByteArray dataForKey(const QString &key) const;

    // Stores the value (an invalid QVariant removes the key). Values of a type
    // that cannot be kept in the file are refused with a log line and false.
    bool setValue(const QString &key, const QVariant &value);
    void removeObject(const QString &key);

    // Writes pending changes now (changes are written at once anyway); false
    // with a log line when the file cannot be written.
    bool synchronize();

    // Calls callback(newValue) after each change of the key's value, on the
    // context object's thread (directly when the change happens there, queued
    // otherwise); the observation ends with the context object or the
    // returned connection.
    QMetaObject::Connection observe(const QString &key, const QObject *context,
                                    std::function<void(const QVariant &newValue)> callback);

signals:
    // The value that value(key) returns changed (stored, removed, or a new
    // registration for a key that holds no stored value).
    void valueChanged(const QString &key, const QVariant &newValue);

private:
    friend class DefaultsStore;
    std::shared_ptr<DefaultsStore> m_store;
};

} // namespace platform
