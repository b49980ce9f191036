#pragma once

#include "platform/FourCC.h"

// The codes of the video switcher interface (Switcher*.h): events,
// properties, port and audio types, mix options and connection failures.
// Each is a four-character code, first letter most significant.
namespace SwitcherCode {
// Events
inline constexpr platform::FourCC Disconnected{"sedi"};       // the switcher: the connection is lost
inline constexpr platform::FourCC ProgramInput{"pgip"};       // mix-effect block: program input (also its property)
inline constexpr platform::FourCC PreviewInput{"pvip"};       // mix-effect block: preview input (also its property)
inline constexpr platform::FourCC InTransition{"iits"};       // mix-effect block: a transition started, moved on or ended
inline constexpr platform::FourCC TransitionPosition{"tsps"}; // mix-effect block: transition position (a property)
inline constexpr platform::FourCC LongName{"lgnm"};           // input: long name (also its property)
inline constexpr platform::FourCC InputSourceChanged{"ipsC"}; // aux output: its source
inline constexpr platform::FourCC OnAirChanged{"onaC"};       // downstream key: on air or not
inline constexpr platform::FourCC MixOptionChanged{"imiC"};   // audio input: its mix option
// Properties that are not events
inline constexpr platform::FourCC PortType{"prtp"};           // input: port type (an integer holding a code below)
// Port types
inline constexpr platform::FourCC PortTypeAuxOutput{"auxo"};
inline constexpr platform::FourCC PortTypeExternal{"extn"};
// Audio
inline constexpr platform::FourCC AudioInputTypeExternal{"adin"};
inline constexpr platform::FourCC MixOptionOn{"onon"};
inline constexpr platform::FourCC MixOptionOff{"offf"};
// Connection failures
inline constexpr platform::FourCC ConnectNoResponse{"cfnr"};        // nothing answered within the time-out
inline constexpr platform::FourCC ConnectIncompatible{"cfif"};      // the switcher speaks another protocol version
inline constexpr platform::FourCC ConnectRejected{"cfrj"};          // the switcher refused the session or closed it at once
inline constexpr platform::FourCC ConnectInvalidAddress{"cfia"};    // the address is not a numeric IPv4 or IPv6 address
inline constexpr platform::FourCC ConnectNetworkError{"cfne"};      // no socket could be made
} // namespace SwitcherCode

// Receives the events of one switcher object. Each object of the interface
// has its own kind of callback (SwitcherCallback, SwitcherInputCallback ...),
// all of this shape, so that a callback is registered only where it belongs.
//
// Threads: notify() runs on the thread of the switcher's connection, one
// event at a time, under no lock that the interface's own calls take: the
// callback may read and set properties, and add or remove callbacks, from
// inside notify(). It must not wait for a thread that is removing a callback
// (see Switcher::removeCallback).
// Lifetime: the object a callback is registered on holds it (a shared
// pointer) until it is removed.
class SwitcherEventCallback
{
public:
    virtual ~SwitcherEventCallback() = default;
    // The event; the new value is read from the object.
    virtual void notify(platform::FourCC eventType) = 0;
};

