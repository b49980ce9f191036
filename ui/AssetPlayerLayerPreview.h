#pragma once

#include "ui/ClipPreview.h"

#include <QPointer>

#include <memory>

class KVRAssetPlayerLayer;

// The clip preview of the application: a thin adapter over the GL clip
// layer. The layer reports its end from its own tick queue; the adapter
// hands every report to the delegate on the main queue, and drops the ones
// still under way when it goes.
//
// Main thread only (the layer's reports are forwarded there).
class AssetPlayerLayerPreview : public ClipPreview
{
public:
    AssetPlayerLayerPreview(const QUrl &fileURL, ClipPreviewDelegate *delegate, QWidget *parent);
    // Takes the layer out of its parent, ends its session and deletes it.
    ~AssetPlayerLayerPreview() override;

    static Factory factory();

    QWidget *view() const override;
    KVRAssetPlayerLayer *layer() const;

    bool play() override;
    bool pause() override;
    bool isPlaying() const override;
    void seekToTime(double seconds, bool precisely, bool backwards) override;
    void displayNextFrame() override;
    void displayPreviousFrame() override;
    double currentTime() const override;
    double sessionDuration() const override;
    void setSessionDuration(double seconds) override;

private:
    class Forwarder;

    std::shared_ptr<Forwarder> m_forwarder; // the layer's delegate, held weakly by it
    QPointer<KVRAssetPlayerLayer> m_layer;  // owned
};
