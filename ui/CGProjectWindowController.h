#pragma once

#include "platform/CallbackObserver.h"
#include "platform/WindowController.h"

#include <QImage>
#include <QMetaObject>
#include <QObject>

#include <memory>

class CGProjectPreview;
class DocumentMenus;
class KVRCGProjectDocument;
class QLabel;
class QListWidget;
class QMainWindow;
class QWidget;

// The window of a graphics project: its items from front to back, by name,
// beside the project's picture (its preview, kept up to date by a
// CGProjectPreview) and a note on how far the project goes: no output
// shows graphics projects. File and Edit menus, and a Project menu that adds
// a shape. The list follows the project's history (every add, undo and redo)
// and its reads; the picture follows the project's previewImage.
//
// Lifetime: held by its document; the window goes with the controller.
// Threads: main thread only.
class CGProjectWindowController : public QObject, public platform::WindowController
{
    Q_OBJECT

public:
    // The note beneath the picture.
    static const QString kOutputNote;

    CGProjectWindowController();
    ~CGProjectWindowController() override;

    std::shared_ptr<KVRCGProjectDocument> project() const;
    QMainWindow *window() const;
    QListWidget *itemList() const { return m_itemList; }
    DocumentMenus *documentMenus() const { return m_documentMenus; }
    // The view of the project's picture, the picture it shows, and the note
    // beneath it.
    QWidget *pictureView() const;
    QImage picture() const;
    QLabel *outputNote() const { return m_outputNote; }
    CGProjectPreview *preview() const { return m_preview.get(); }

    // The Project menu's command: a shape in the middle of the frame, as one
    // step of the history ("Add Shape").
    void addShape();
    // Lists the project's items again.
    void reloadItems();
    // Shows the project's previewImage.
    void reloadPicture();

    // platform::WindowController
    void showWindow() override;
    void close() override;
    QRectF windowFrame() const override;
    void setWindowFrame(const QRectF &frame, bool display) override;

protected:
    void documentDidChange() override;

private:
    class PictureView;
    class Window;

    std::unique_ptr<Window> m_window;
    QListWidget *m_itemList = nullptr;
    PictureView *m_pictureView = nullptr;
    QLabel *m_outputNote = nullptr;
    DocumentMenus *m_documentMenus = nullptr;
    QMetaObject::Connection m_historyConnection;
    // Told of every new previewImage, on the thread that set it.
    platform::CallbackObserver m_pictureObserver;
    std::weak_ptr<KVRCGProjectDocument> m_observedProject;
    // Ends first: it waits for a thumbnail being drawn, which may tell the
    // observer above.
    std::unique_ptr<CGProjectPreview> m_preview;
    bool m_closing = false;
};
