#pragma once

#include <QString>
#include <QVariantMap>

namespace platform {

// One notification: a name, the object it is about (or none) and an
// information map.
//
// The object is an identity: observers filter on it and may cast it back to
// the type the notification's name promises (objectAs). It is not owned: a
// poster whose notification goes to queued observers must keep the object
// alive until they have run, or observers must not dereference it. A
// notification whose "object" is a value (a list of names, a text) carries it
// in the information map under kObjectValueKey, with a null object.
class Notification
{
public:
    // Information key of a value that stands as the notification's object.
    static inline const QString kObjectValueKey = QStringLiteral("object");

    Notification() = default;
    Notification(QString name, const void *object, QVariantMap userInfo)
        : m_name(std::move(name)), m_object(object), m_userInfo(std::move(userInfo))
    {
    }

    const QString &name() const { return m_name; }
    const void *object() const { return m_object; }
    const QVariantMap &userInfo() const { return m_userInfo; }

    // The object as the type the poster documents for this name.
    template<typename T>
    T *objectAs() const
    {
        return static_cast<T *>(const_cast<void *>(m_object));
    }

private:
    QString m_name;
    const void *m_object = nullptr;
    QVariantMap m_userInfo;
};

} // namespace platform
