#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

namespace vantelo::test {

// The desktop's handler for https addresses while it lives: keeps each
// address the program asks the desktop to open instead of starting a browser.
class AddressRecorder : public QObject
{
    Q_OBJECT

public:
    AddressRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openAddress"); }
    ~AddressRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

    QList<QUrl> opened;

public slots:
    void openAddress(const QUrl &url) { opened.append(url); }
};

} // namespace vantelo::test
