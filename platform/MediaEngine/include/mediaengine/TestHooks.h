// Hooks that libMediaEngine.so exports for its own tests; no host calls
// them. Safe from any thread.
#pragma once

#include <ctime>

extern "C" {

// Stamps the default output names of every engine with the time `now` gives
// (seconds since the epoch, read at each StartMux), so that a test can start
// several muxes within one second; null restores the system's clock.
__attribute__((visibility("default"))) void MediaEngine_SetWallClockForTesting(time_t (*now)());

// Puts `resolve` in place of the system's resolver for the host names of
// output URLs: it fills `address` (numeric, terminated, at most `size`
// bytes) and returns 0, or returns an EAI_ code; it may block as long as it
// likes, on a thread of the engine's. Null restores the system's resolver.
__attribute__((visibility("default"))) void MediaEngine_SetResolverForTesting(
    int (*resolve)(const char* host, char* address, unsigned size));

// How long StopMux waits for the output to close before it returns (the
// output closes on the engine's thread anyway), and how long after StopMux
// the output's waits and writes may still take: `ms` milliseconds for both,
// or the engine's own bounds when `ms` is 0. A test that reads the recording
// or the counts after StopMux, and is not about those bounds, gives them its
// patience, so that a loaded machine's slowness (encoding and writing the
// frames still queued) never decides it.
__attribute__((visibility("default"))) void MediaEngine_SetStopWaitForTesting(int ms);

// Runs `hook` before every write of a file output, on the engine's worker
// (a hook that blocks stands for a file system that froze); null removes it.
__attribute__((visibility("default"))) void MediaEngine_SetFileWriteHookForTesting(void (*hook)());

}  // extern "C"
