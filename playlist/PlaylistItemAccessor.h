#pragma once

#include <memory>

class PlaylistItem;

// A small copyable holder of one playlist item that does not keep the item
// alive: the item belongs to its document; a holder whose item went away
// answers null. Copies hold the very same item (the item is not copied).
//
// A value type: one holder is not to be changed from two threads at once.
class PlaylistItemAccessor
{
public:
    PlaylistItemAccessor() = default;
    explicit PlaylistItemAccessor(const std::shared_ptr<PlaylistItem> &item) : m_playlistItem(item) {}

    std::shared_ptr<PlaylistItem> playlistItem() const { return m_playlistItem.lock(); }
    void setPlaylistItem(const std::shared_ptr<PlaylistItem> &item) { m_playlistItem = item; }

private:
    std::weak_ptr<PlaylistItem> m_playlistItem;
};
