#pragma once

#include <cstdint>
#include <optional>
#include <span>

// One MIDI note: the channel (0 to 15), the note (0 to 127) and the source
// connection it came from. A value, read-only once made; copies travel from
// the MIDI receive thread to the main queue.
//
// Threads: any.
class KVRMIDINote
{
public:
    // A note received as one message from a source, or none when the message
    // is refused: only a message of exactly three bytes whose status is a
    // note on (0x9n, any channel) with a velocity above 0 gives a note (a
    // note on with velocity 0 is a note off). The channel is the status
    // byte's low four bits, the note the second byte's low seven bits.
    static std::optional<KVRMIDINote> initWithMIDIPacket(std::span<const uint8_t> packet, int32_t sourceIndex);
    // A note to send (source 0 when made for sending).
    static KVRMIDINote initWithChannel(int32_t channel, int32_t note, int32_t sourceIndex);

    int32_t channel() const { return m_channel; }
    int32_t note() const { return m_note; }
    // The source connection the note came from; 0 for notes made to send.
    int32_t sourceIndex() const { return m_sourceIndex; }

private:
    KVRMIDINote(int32_t channel, int32_t note, int32_t sourceIndex)
        : m_channel(channel), m_note(note), m_sourceIndex(sourceIndex)
    {
    }

    int32_t m_channel = 0;
    int32_t m_note = 0;
    int32_t m_sourceIndex = 0;
};
