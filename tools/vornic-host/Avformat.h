// What vornic-host asks of the system's libavformat, the library the media
// engine writes its outputs with (both load the one the system installed):
// whether it has a protocol to write with. Any thread; nothing is kept.
//
// Not guaranteed: that a protocol it lists works (rtmps:// still needs a
// server whose certificate checks out).
#pragma once

namespace vornic_host {

// Whether libavformat writes through the protocol of that name ("rtmps",
// which it has only when built with TLS).
bool AvformatWrites(const char* protocol);

}  // namespace vornic_host
