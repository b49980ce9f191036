#include "app/KVRMIDINote.h"

namespace {

constexpr uint8_t kNoteOnStatus = 0x90;

} // namespace

std::optional<KVRMIDINote> KVRMIDINote::initWithMIDIPacket(std::span<const uint8_t> packet, int32_t sourceIndex)
{
    // Longer messages (system exclusive, several messages at once) are
    // refused whole rather than read in part.
    if (packet.size() != 3)
        return std::nullopt;
    if ((packet[0] & 0xF0) != kNoteOnStatus)
        return std::nullopt;
    if (packet[2] == 0)
        return std::nullopt; // a note on with velocity 0 ends a note
    return KVRMIDINote(packet[0] & 0x0F, packet[1] & 0x7F, sourceIndex);
}

KVRMIDINote KVRMIDINote::initWithChannel(int32_t channel, int32_t note, int32_t sourceIndex)
{
    return KVRMIDINote(channel, note, sourceIndex);
}
