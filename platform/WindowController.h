#pragma once

#include <QRectF>

#include <memory>

namespace platform {

class Document;

// The window of a document as the document framework sees it. The windows
// of the applications implement it (the playlist window, a graphics project
// window); a document holds its window controllers and reaches them through
// this interface, and through the subclass's own interface for the rest.
//
// Header only: the framework below the user interface calls it.
//
// Threads: main thread only.
class WindowController
{
public:
    virtual ~WindowController() = default;

    // The document the window shows; not owned (null once it is gone).
    // Set by Document::addWindowController, cleared when it is removed.
    std::shared_ptr<Document> document() const { return m_document.lock(); }
    void setDocument(const std::weak_ptr<Document> &document)
    {
        m_document = document;
        documentDidChange();
    }

    // Shows the window and brings it to the front.
    virtual void showWindow() = 0;
    // Closes the window for good (the document is closing).
    virtual void close() = 0;
    // The window's frame in screen coordinates; all zero while it has none.
    virtual QRectF windowFrame() const = 0;
    virtual void setWindowFrame(const QRectF &frame, bool display) = 0;

protected:
    // Called after every setDocument, document() being the new one (null
    // when the window leaves its document). Windows that observe their
    // document bind and unbind here. During the document's destruction the
    // old document can no longer be reached.
    virtual void documentDidChange() {}

private:
    std::weak_ptr<Document> m_document;
};

} // namespace platform
