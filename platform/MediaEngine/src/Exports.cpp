// The exports of libMediaEngine.so.
#include <new>

#include "Engine.h"
#include "mediaengine/Exports.h"
#include "mediaengine/TestHooks.h"

extern "C" {

MediaEngine::IMediaEngine* CreateMediaEngine() { return new (std::nothrow) mediaengine::Engine(); }

// Releases the engine when Release was not called, then frees it.
void DestroyMediaEngine(MediaEngine::IMediaEngine* engine) {
  delete static_cast<mediaengine::Engine*>(engine);
}

void MediaEngine_SetWallClockForTesting(time_t (*now)()) { mediaengine::Engine::SetWallClockForTesting(now); }

}  // extern "C"
