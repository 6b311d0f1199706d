// The exports of libMediaEngine.so.
#include <new>

#include "Engine.h"
#include "mediaengine/Exports.h"
#include "mediaengine/TestHooks.h"

#define MEDIAENGINE_API __attribute__((visibility("default")))

extern "C" {

MEDIAENGINE_API MediaEngine::IMediaEngine* CreateMediaEngine() { return new (std::nothrow) mediaengine::Engine(); }

// Releases the engine when Release was not called, then frees it.
MEDIAENGINE_API void DestroyMediaEngine(MediaEngine::IMediaEngine* engine) {
  delete static_cast<mediaengine::Engine*>(engine);
}

void MediaEngine_SetWallClockForTesting(time_t (*now)()) { mediaengine::Engine::SetWallClockForTesting(now); }

}  // extern "C"
