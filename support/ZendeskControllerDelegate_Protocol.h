#pragma once

#include <QString>
#include <QVariantMap>

// What the support-desk client tells its delegate (the support wizard).
// Every operation does nothing unless the delegate overrides it, so the
// client "sends" an operation only to a delegate that answers it.
//
// Thread contract: every call arrives on the main thread, from the client's
// event handling; a delegate may start the client's next request from inside
// a call.
class ZendeskControllerDelegate_Protocol
{
public:
    virtual ~ZendeskControllerDelegate_Protocol() = default;

    // Kept for delegates written against it; the client never sends it (it
    // asks the desk to e-mail a verification link instead).
    virtual void userHasBeenVerified() {}
    // A user has been created for the address.
    virtual void newUserCreated() {}
    // The desk has been asked to e-mail its verification link to the address.
    virtual void verificationEmailRequested() {}
    // A user search has been answered; the client's zendeskUserState() tells
    // the result.
    virtual void userInfoRetrieved() {}
    // The ticket number is empty when the desk's answer held none.
    virtual void zendeskTicketSentSuccessFullyWithTicketUniqueID(const QString &ticketUniqueID) {}
    virtual void zendeskTicketUpdatedSuccessFullyWithTicketUniqueID(const QString &ticketUniqueID) {}
    // relatedTickets() is complete, or the listing was given no e-mail.
    virtual void ticketListingRetrieved() {}
    // The desk refused the user's own sign-in for the listing or the client
    // holds none for that address; the listing stopped.
    virtual void userSignInRefused() {}
    virtual void filesUploadedWithToken(const QString &uploadToken) {}
    // A request failed at the network or TLS level, or a step that has no
    // failure text of its own failed.
    virtual void zendeskConnectionDidFail() {}
    virtual void ticketFieldsInfoRetrievedWithFieldUniqueID(const QString &fieldUniqueID) {}
    // Never sent by the client.
    virtual void creationTicketCanceled() {}
    // A user search was answered with an error status.
    virtual void userInfoRetrievedFailed() {}
    virtual void creationTicketFailedErrorDescription(const QString &errorDescription) {}
    virtual void updateTicketFailedErrorDescription(const QString &errorDescription) {}
    // Asked by the client: "bundleName", "bundleVersion", "macOSVersionString".
    virtual QVariantMap applicationInfo() { return {}; }
};
