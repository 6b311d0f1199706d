// Hooks that libMediaEngine.so exports for its own tests; no host calls
// them. Safe from any thread.
#pragma once

#include <ctime>

extern "C" {

// Stamps the default output names of every engine with the time `now` gives
// (seconds since the epoch, read at each StartMux), so that a test can start
// several muxes within one second; null restores the system's clock.
__attribute__((visibility("default"))) void MediaEngine_SetWallClockForTesting(time_t (*now)());

// The name servers that the host names of output URLs are looked up at from
// the next lookup on, in place of /etc/resolv.conf's: "host:port" (a stand-in
// DNS server on the loopback), several separated by commas; null or empty
// restores the system's. False when the text is too long to keep
// (mediaengine/Resolve.h).
__attribute__((visibility("default"))) bool MediaEngine_SetNameServersForTesting(const char* servers);

// How long StopMux and Release wait for the output to close before they
// return (the output closes on the engine's thread anyway), and how long
// after either the output's waits and writes may still take: `ms`
// milliseconds for both, or the engine's own bounds when `ms` is 0 (a write
// already stuck past its deadline keeps Release's short wait). A test that
// reads the recording or the counts after StopMux or Release, and is not
// about those bounds, gives them its patience, so that a loaded machine's
// slowness (encoding and writing the frames still queued) never decides it.
__attribute__((visibility("default"))) void MediaEngine_SetStopWaitForTesting(int ms);

// Every output started from now on waits `ms` milliseconds for its receiver
// (connecting, the handshake, each write, the trailer) where it would wait
// its own 5 s, and is told as stuck only past that (0 restores the engine's
// own wait). A test that streams for real and is not about that wait gives
// it its patience, so that a loaded machine's pauses, however long one call
// is held up, never fail its output.
__attribute__((visibility("default"))) void MediaEngine_SetOutputWaitForTesting(int ms);

// With `on` false, no engine sends its last frame again while the host
// pushes none (true, the default, restores it). For tests whose frames carry
// times of their own, unrelated to the real clock (pushed as fast as the
// queue takes them): the stream's real time then never decides what they
// record, however slowly a loaded machine runs their pushes.
__attribute__((visibility("default"))) void MediaEngine_SetRepeatsForTesting(bool on);

// Runs `hook` before every write of a file output, on the engine's worker
// (a hook that blocks stands for a file system that froze); null removes it.
__attribute__((visibility("default"))) void MediaEngine_SetFileWriteHookForTesting(void (*hook)());

// Every video frame encoded from now on (the host's and the repeats) first
// waits `ms` milliseconds on the engine's worker, as on a machine too busy
// to encode at the stream's rate; 0 removes the wait.
__attribute__((visibility("default"))) void MediaEngine_SetEncodeDelayForTesting(int ms);

}  // extern "C"
