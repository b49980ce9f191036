#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

class KVRCGProjectDocument;
class QCheckBox;
class QLabel;

// The choice, offered beside a save panel, of copying a graphics project's
// media into its package: a check box and a text that says what saving will
// do (with the size of the media when they are copied).
//
// The project is not owned (held weakly); without one the controller does
// nothing. Main thread only, as every widget.
class KVRCGProjectDocumentSavePanelAccessoryViewController : public QWidget
{
public:
    explicit KVRCGProjectDocumentSavePanelAccessoryViewController(QWidget *parent = nullptr);

    std::shared_ptr<KVRCGProjectDocument> project() const { return m_project.lock(); }
    // Stores it, then updateUI.
    void setProject(const std::shared_ptr<KVRCGProjectDocument> &project);
    // The box and the text from the project's collectsAssets.
    void updateUI();
    // The project collects its media as the box says; then updateUI.
    void collectMediaCheckBoxAction();

    QCheckBox *collectAssetCheckBox() const { return m_collectAssetCheckBox; }
    QLabel *commentTextField() const { return m_commentTextField; }

    // Decimal units as a file browser shows sizes: "340 KB", "2 MB",
    // "2.5 MB", "1.25 GB"; below a kilobyte "<n> bytes", nothing "Zero KB".
    static QString stringFromByteCount(uint64_t bytes);

private:
    QCheckBox *m_collectAssetCheckBox = nullptr;
    QLabel *m_commentTextField = nullptr;
    std::weak_ptr<KVRCGProjectDocument> m_project;
};
