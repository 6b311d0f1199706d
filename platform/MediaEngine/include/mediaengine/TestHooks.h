// Hooks that libMediaEngine.so exports for its own tests; no host calls
// them. Safe from any thread.
#pragma once

#include <ctime>

extern "C" {

// Stamps the default output names of every engine with the time `now` gives
// (seconds since the epoch, read at each StartMux), so that a test can start
// several muxes within one second; null restores the system's clock.
__attribute__((visibility("default"))) void MediaEngine_SetWallClockForTesting(time_t (*now)());

}  // extern "C"
