#pragma once

// The stand-ins for the desktop platform's facilities (queues, media times,
// settings, notifications, documents, XML and property lists) live in this
// folder, in the namespace below.
namespace platform {

// Name of the maker's reverse-DNS domain word used in queue labels and
// notification names ("com.kelvramedia.asRunLog").
inline constexpr const char *kMakerDomain = "com.kelvramedia";

} // namespace platform
