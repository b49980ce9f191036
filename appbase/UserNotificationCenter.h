#pragma once

#include "appbase/UpdateCheck.h"

#include <QDBusConnection>
#include <QMutex>
#include <QObject>
#include <QList>
#include <QPair>
#include <QSet>
#include <QUrl>

#include <functional>

// The desktop's notification service (org.freedesktop.Notifications on the
// session bus) as the update check uses it: shows a notification without
// sound, whether or not the program is in front, and reports the operator's
// "Upgrade" on one of ours.
//
// Lifetime: made on the main thread and kept for the run. Thread contract:
// deliver() may run on any thread (the update check calls it on the global
// queue); the upgrade handler runs on the main thread.
class UserNotificationCenter : public QObject
{
    Q_OBJECT

public:
    // service: the bus name of the notification service (tests give their
    // own, so parallel runs on one bus do not meet).
    explicit UserNotificationCenter(QDBusConnection bus = QDBusConnection::sessionBus(),
                                    const QString &service = QStringLiteral("org.freedesktop.Notifications"),
                                    QObject *parent = nullptr);

    // Called with the action's key when the operator picks "Upgrade" on a
    // notification this object sent.
    void setUpgradeHandler(std::function<void()> handler) { m_upgrade = std::move(handler); }

    // How long deliver() waits for the service's answer.
    static constexpr int kCallTimeoutMilliseconds = 10000;
    // Actions kept while their notification's number is unknown.
    static constexpr qsizetype kEarlyActionLimit = 16;

    // Sends the notification; false when the service does not answer.
    bool deliver(const QString &applicationName, const UpdateCheck::Notification &notification);

    // The download address when it has 11 characters or more, else the
    // maker's web site.
    static QUrl upgradeAddress(const QString &downloadAddress, const QString &webSite);

private slots:
    void actionInvoked(uint id, const QString &actionKey);

private:
    QDBusConnection m_bus;
    QString m_service;
    std::function<void()> m_upgrade; // main thread

    // Runs the action of one of our notifications (the object's thread).
    void perform(const QString &actionKey);

    QMutex m_lock; // guards m_sent and m_early: deliver() runs off the main thread
    QSet<uint> m_sent;
    // Actions that came before deliver() had the notification's number back
    // from the service (the answer and the click race on two threads); the
    // last few only.
    QList<QPair<uint, QString>> m_early;
};
