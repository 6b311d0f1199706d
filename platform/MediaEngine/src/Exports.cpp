// The exports of libMediaEngine.so.
#include <new>

#include "Engine.h"
#include "mediaengine/Exports.h"
#include "mediaengine/Resolve.h"
#include "mediaengine/StreamWriter.h"
#include "mediaengine/TestHooks.h"

extern "C" {

// The nothrow form of new yields null when allocation fails instead of throwing, so callers must
// check the result and no exception crosses the C boundary.
MediaEngine::IMediaEngine* CreateMediaEngine() { return new (std::nothrow) mediaengine::Engine(); }

// Releases the engine when Release was not called, then frees it.
void DestroyMediaEngine(MediaEngine::IMediaEngine* engine) {
  // A null engine is ignored; the static cast back to Engine assumes the pointer came from
  // CreateMediaEngine.
  if (engine != nullptr) mediaengine::Engine::Destroy(static_cast<mediaengine::Engine*>(engine));
}

// Each testing export forwards its argument unchanged to the engine-wide setting it names, with no
// checking here.
void MediaEngine_SetWallClockForTesting(time_t (*now)()) { mediaengine::Engine::SetWallClockForTesting(now); }

void MediaEngine_SetStopWaitForTesting(int ms) { mediaengine::Engine::SetStopWaitForTesting(ms); }

void MediaEngine_SetOutputWaitForTesting(int ms) { mediaengine::SetOutputWaitForTesting(ms); }

void MediaEngine_SetRepeatsForTesting(bool on) { mediaengine::Engine::SetRepeatsForTesting(on); }

// Passes back the forwarded call's result, letting a test know whether the servers were taken.
bool MediaEngine_SetNameServersForTesting(const char* servers) {
  return mediaengine::SetNameServersForTesting(servers);
}

void MediaEngine_SetFileWriteHookForTesting(void (*hook)()) { mediaengine::SetFileWriteHookForTesting(hook); }

void MediaEngine_SetEncodeDelayForTesting(int ms) { mediaengine::SetEncodeDelayForTesting(ms); }

}  // extern "C"
