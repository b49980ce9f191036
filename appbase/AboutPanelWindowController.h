#pragma once

#include <QDialog>
#include <QPoint>

#include <optional>

class QLabel;

// What the About panel shows of the application.
class AboutPanelDelegate
{
public:
    virtual ~AboutPanelDelegate() = default;
    virtual QString applicationBundleName() const = 0;
    // Empty when the application has no version.
    virtual QString applicationBundleVersionString() const = 0;
    // The legal notice; empty for none.
    virtual QString applicationAdditionalLicenseInfo() const = 0;
};

// The About panel: icon, name, "version x.y.z", the legal notice and the
// copyright. Laid out as a fixed panel; positions are kept as the panel's
// design gives them, from its bottom-left corner, and converted for Qt.
// Without a notice the notice field is hidden and the panel is 32 points
// lower, with the copyright at (17, 6).
//
// Lifetime: made by the application on first use and kept. Thread contract:
// main thread. The delegate is not owned and must outlive the panel.
class AboutPanelWindowController : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kWidth = 380;
    static constexpr int kHeight = 300;
    static constexpr int kNoticeHeight = 32;

    explicit AboutPanelWindowController(AboutPanelDelegate *delegate, QWidget *parent = nullptr);

    AboutPanelDelegate *delegate() const { return m_delegate; }
    void setDelegate(AboutPanelDelegate *delegate) { m_delegate = delegate; }

    // Fills the panel from the delegate (once, before the first showing).
    void windowDidLoad();
    // Centres the panel on the screen, brings it to the front and shows it.
    void displayPanel();

    QLabel *aboutApplicationName() const { return m_name; }
    QLabel *aboutVersionField() const { return m_version; }
    QLabel *additionalLicenseInfoField() const { return m_notice; }
    QLabel *copyrightField() const { return m_copyright; }
    QLabel *applicationIconImageView() const { return m_icon; }
    // A field's origin from the panel's bottom-left corner.
    QPoint designOrigin(const QWidget *field) const;

private:
    void place(QWidget *field, int x, int yFromBottom, int width, int height);

    AboutPanelDelegate *m_delegate; // not owned
    bool m_loaded = false;
    QLabel *m_icon;
    QLabel *m_name;
    QLabel *m_version;
    QLabel *m_notice;
    QLabel *m_copyright;
};
