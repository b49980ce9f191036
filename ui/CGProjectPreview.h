#pragma once

#include <QObject>

#include <memory>

class KVRCGCompositionRenderer;
class KVRCGProjectDocument;
class QTimer;

namespace platform {
class DispatchQueue;
}

// Keeps the preview picture of one graphics project up to date, as an
// editing view's compositor does: a compositor in edition mode, with a GL
// context of its own, whose active project is the project. Whenever the
// project asks for a new preview (isPreviewDirty, set half a second after
// each edit), the compositor draws the project's items into its thumbnail
// and gives it to the project (setPreviewData), which makes it the
// project's previewImage. Pictures drawn off the rendering thread (item
// textures, the chessboard) arrive after the first thumbnail; the thumbnail
// is drawn again until none is pending.
//
// Nothing here puts the project on an output: the compositor only draws
// thumbnails.
//
// Lifetime: owned by the project's window; the project is not held between
// passes. The destructor waits for a pass under way.
// Threads: made, told and destroyed on the main thread. The thumbnail is
// drawn on a rendering queue of its own; the main thread looks for work on
// a timer and starts one pass at a time.
class CGProjectPreview : public QObject
{
    Q_OBJECT

public:
    explicit CGProjectPreview(QObject *parent = nullptr);
    ~CGProjectPreview() override;

    // The project whose preview is kept; none stops. A new project's
    // picture is drawn anew at once (a stored thumbnail may be missing or
    // older than its items).
    void setProject(const std::shared_ptr<KVRCGProjectDocument> &project);
    std::shared_ptr<KVRCGProjectDocument> project() const;

    // Whether a thumbnail is being drawn or still waits for a picture.
    bool isBusy() const { return m_passInFlight || m_incomplete; }
    // Thumbnails drawn so far.
    int passCount() const { return m_passCount; }
    // Whether the compositor has a GL context to draw with.
    bool canDraw() const;

signals:
    // A thumbnail pass ended (main thread).
    void passEnded();

private:
    class Source;

    // The timer's check: starts a pass when the project asks for one.
    void startPassIfNeeded();
    void passDidEnd(bool complete);

    std::shared_ptr<Source> m_source;
    std::shared_ptr<KVRCGCompositionRenderer> m_compositor;
    std::shared_ptr<platform::DispatchQueue> m_renderingQueue;
    QTimer *m_timer = nullptr;
    // Main thread only.
    bool m_passInFlight = false;
    bool m_incomplete = false; // the last thumbnail missed a pending picture
    int m_incompletePasses = 0;
    int m_passCount = 0;
    // Callbacks of passes that end after this object are dropped.
    std::shared_ptr<CGProjectPreview *> m_alive;
};
