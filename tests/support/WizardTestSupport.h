#pragma once

// A support wizard on a recording fake desk that it trusts, with a
// recording application delegate, a recording browser and recording file
// panels.

#include "DeskTestSupport.h"
#include "GatheringTestSupport.h"

#include <QButtonGroup>
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTcpServer>

namespace vantelo::test {

class RecordingFilePanels : public SupportFilePanels
{
public:
    QStringList files;
    QString folder;
    QStringList startFolders;
    QStringList prompts;
    QStringList chooseFiles(QWidget *, const QString &startFolder, const QStringList &) override
    {
        startFolders.append(startFolder);
        return files;
    }
    QString chooseFolder(QWidget *, const QString &startFolder, const QString &prompt) override
    {
        startFolders.append(startFolder);
        prompts.append(prompt);
        return folder;
    }
};

class WizardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        desk = std::make_unique<FakeSupportDesk>();
        setDeskHost(desk->host());
        writeDeskAccountFile(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ZendeskController::setAdditionalCaCertificates({desk->authority()});
        platform::Alert::setPresenter([](const platform::Alert &) { return 0; });
    }
    void TearDown() override
    {
        wizardPtr.reset();
        platform::Alert::setPresenter({});
        ZendeskController::setAdditionalCaCertificates({});
    }

    RecordingWizard &makeWizard()
    {
        wizardPtr = std::make_unique<RecordingWizard>(delegate.information, &delegate);
        wizardPtr->setUrlOpener([this](const QUrl &url) {
            opened.append(url);
            return true;
        });
        panels = std::make_shared<RecordingFilePanels>();
        wizardPtr->setFilePanels(panels);
        return *wizardPtr;
    }
    RecordingWizard &wizard() { return *wizardPtr; }

    template<typename T = QWidget> T *outlet(const char *name)
    {
        T *widget = wizardPtr->outlet<T>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QAbstractButton *row(int index)
    {
        return wizardPtr->window()->findChild<QButtonGroup *>()->button(index);
    }
    void chooseRow(int index)
    {
        row(index)->setChecked(true);
        wizardPtr->contactTypeChose();
    }
    QColor colorOf(const char *name) { return ContactSupportWindowController::labelColor(outlet(name)); }
    QString information() { return outlet<QLabel>("informationLabel")->text(); }

    // Shows the window and waits until the reachability check has answered.
    bool showAndWaitForCheck()
    {
        wizardPtr->showWindow();
        return spinUntil([&] { return information() != QStringLiteral("Trying to connect to zendesk…"); },
                         std::chrono::seconds(15));
    }
    // Shows the window connected, and waits for the system profile too, and
    // for the desk's ticket fields that a first answer of the desk asks for
    // (unscripted, the first is answered 404 and ends the chain).
    bool showConnected()
    {
        return showAndWaitForCheck() && wizardPtr->connectedToZendesk()
               && spinUntil([&] { return wizardPtr->systemProfileIsRetrieved(); }, std::chrono::seconds(30))
               && spinUntil([&] { return !wizardPtr->zendeskController().hasRequestInProgress(); },
                            std::chrono::seconds(15));
    }
    QStringList deskRoutes() const
    {
        QStringList list;
        for (const DeskRequest &request : desk->requests())
            list.append(request.route());
        return list;
    }
    // A port on which nothing listens.
    static quint16 closedPort()
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        const quint16 port = server.serverPort();
        server.close();
        return port;
    }

    RecordingSupportDelegate delegate;
    std::unique_ptr<FakeSupportDesk> desk;
    std::unique_ptr<RecordingWizard> wizardPtr;
    std::shared_ptr<RecordingFilePanels> panels;
    QList<QUrl> opened;
};

} // namespace vantelo::test
