// The engine over the real controls, and the library's two engine exports.
#include "Vornic/LiveEngine.h"

#include "Control/CameraControl/CameraControl.h"
#include "Control/ChatMsgDPControl/ChatMsgDPControl.h"
#include "Control/EnterRoomControl/EnterRoomControl.h"
#include "Control/GameLiveEngine/GameLiveEngineControl.h"
#include "Control/VideoFriendsSelectDPControl/VideoFriendsSelectDPControl.h"
#include "Control/VideoShareDPControl/VideoShareDPControl.h"
#include "MediaEngine/IMediaEngine.h"
#include "Util/UtilDataChnl.h"

// The media engine's data-sink values reach the host unchanged, so the
// host's names of the stream's failures are the engine's.
static_assert(kStreamOk == static_cast<int>(MediaEngine::kOutputOk), "");
static_assert(kStreamOpenFailed == static_cast<int>(MediaEngine::kOutputOpenFailed), "");
static_assert(kStreamWriteFailed == static_cast<int>(MediaEngine::kOutputWriteFailed), "");
static_assert(kStreamTimedOut == static_cast<int>(MediaEngine::kOutputTimedOut), "");
static_assert(kStreamRefused == static_cast<int>(MediaEngine::kOutputRefused), "");
static_assert(kStreamUnsupported == static_cast<int>(MediaEngine::kOutputUnsupported), "");
static_assert(kStreamNameNotResolved == static_cast<int>(MediaEngine::kOutputNameNotResolved), "");
static_assert(kStreamNoSpace == static_cast<int>(MediaEngine::kOutputNoSpace), "");
static_assert(kStreamStalled == static_cast<int>(MediaEngine::kOutputStalled), "");
// The two report kinds are checked the same way, so a report kind from the engine means the same
// to the host.
static_assert(kMediaDataCauses == MediaEngine::kDataCausesReport, "");
static_assert(kMediaDataLink == MediaEngine::kDataLinkReport, "");

namespace vornic {

// Goes through the process-wide data-channel object, creating it on the first call; the result is
// dropped, so the engine carries on whether or not the channels loaded.
void LiveControls::LoadDataChnl() { CDataChnlUtil::GetUtil()->LoadDataChnl(); }

// The engine's one explicit instantiation; the header's extern template keeps other files from
// compiling its members again.
template class LiveEngineT<LiveControls>;

}  // namespace vornic

CLiveEngine* g_pLiveEngine = nullptr;

extern "C" {

// Every call before a release returns the same engine.
VORNIC_EXPORT ILiveEngine* GLCreateLiveEngine() {
  if (g_pLiveEngine == nullptr) g_pLiveEngine = new CLiveEngine();
  return g_pLiveEngine;
}

VORNIC_EXPORT void GLReleaseLiveEngine() {
  if (g_pLiveEngine == nullptr) return;
  CLiveEngine* engine = g_pLiveEngine;
  // The global is cleared before the delete, so a create called while the old engine is being
  // destroyed makes a new engine instead of returning the one going away.
  g_pLiveEngine = nullptr;
  delete engine;
}

}  // extern "C"
