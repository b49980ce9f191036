#pragma once

#include <QList>

#include <memory>

class KVRCGItem;
class KVRCGProjectInterface;

// What a compositor (KVRCGCompositionRenderer) asks of the graphics projects
// it draws besides its own items. Every answer defaults to nothing, so an
// implementation overrides only what it has; a compositor without a data
// source draws only its own items.
//
// Threads: the item lists, activeProject, projectsToRender and
// closedCaptionProject are asked on the rendering queue with the GL context
// locked (projectsToRender also on the main thread, when an editing view
// moves the time); resetProjectsForNewOutputSettings comes on the main
// thread while the output starts. An implementation answers from state it
// guards itself.
class KVRCGRendererDataSource
{
public:
    using ItemList = QList<std::shared_ptr<KVRCGItem>>;
    using ProjectList = QList<std::shared_ptr<KVRCGProjectInterface>>;

    virtual ~KVRCGRendererDataSource() = default;

    // The items of the projects on air, in drawing order.
    virtual ItemList itemsToDraw() { return {}; }
    // The items whose selection frames are drawn (editing views).
    virtual ItemList selectedItemsToDraw() { return {}; }
    // Items prepared every frame but not drawn.
    virtual ItemList itemsToPrepare() { return {}; }
    // The project whose thumbnail the compositor keeps up to date.
    virtual std::shared_ptr<KVRCGProjectInterface> activeProject() { return {}; }
    // The projects whose time follows the composition time.
    virtual ProjectList projectsToRender() { return {}; }
    // The project whose caption item supplies the captions, or none.
    virtual std::shared_ptr<KVRCGProjectInterface> closedCaptionProject() { return {}; }
    // The compositor's output format or audio format has changed.
    virtual void resetProjectsForNewOutputSettings() {}
};
