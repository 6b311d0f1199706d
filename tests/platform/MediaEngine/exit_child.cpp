// A host of the media engine that leaves the engine's thread behind and
// exits at once, as vornic-host does after a Release that outlasted its
// bound. The library is loaded at run time from the program's folder, as
// libvornic.so loads it, so its dependencies (libavformat, libsrt) are set up
// by that load, as in a real host.
//
//   mediaengine_exit_child <file output> <second output> thaws|stays
//
// The engine streams to the file output, whose writes freeze (the file-write
// hook) once one of them comes; a second mux toward the second output is
// started behind it, and Release leaves the worker in the frozen write.
// With "thaws" the write returns as the program returns from main, so the
// worker goes on while the process exits: it ends the file's mux and opens
// the second output (an srt:// one: libsrt's first use in the process,
// which builds its global state then), past the stop's deadline. With
// "stays" the write never returns. The library is unloaded (dlclose) before
// the program returns, as a host may. Reads the settings file that
// VORNIC_SETTINGS_FILE names and rewrites its Output before each mux.
// Exit status 0; 2 on a usage error, 3 when the library or an export is
// missing, 4 when a mux is refused, 5 when no write froze within the
// tests' patience.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "MediaEngine/IMediaEngine.h"
#include "support/gate.h"
#include "support/patience.h"
#include "support/program_folder.h"

namespace {

// The frozen file system: a closed gate that every file write enters. Never
// destroyed: the thread left behind may still wait in it while the process
// exits.
vornic_test::Gate& Frozen() {
  static vornic_test::Gate* const gate = [] {
    auto* closed = new vornic_test::Gate();
    closed->Close();
    return closed;
  }();
  return *gate;
}

void FrozenWrite() { Frozen().Enter(); }

}  // namespace

int main(int argc, char** argv) {
  const char* settings = std::getenv("VORNIC_SETTINGS_FILE");
  if (argc != 4 || (std::strcmp(argv[3], "thaws") != 0 && std::strcmp(argv[3], "stays") != 0) ||
      settings == nullptr) {
    std::fprintf(stderr, "usage: VORNIC_SETTINGS_FILE=<file> %s <file output> <second output> thaws|stays\n",
                 argv[0]);
    return 2;
  }
  const bool thaws = std::strcmp(argv[3], "thaws") == 0;
  void* library = dlopen((vornic_test::ProgramFolder() + "/libMediaEngine.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  const auto create = reinterpret_cast<MediaEngine::PFN_CreateMediaEngine>(
      dlsym(library, MediaEngine::kExportCreateMediaEngine));
  const auto destroy = reinterpret_cast<MediaEngine::PFN_DestroyMediaEngine>(
      dlsym(library, MediaEngine::kExportDestroyMediaEngine));
  const auto setWriteHook =
      reinterpret_cast<void (*)(void (*)())>(dlsym(library, "MediaEngine_SetFileWriteHookForTesting"));
  if (create == nullptr || destroy == nullptr || setWriteHook == nullptr) return 3;
  setWriteHook(&FrozenWrite);
  const auto output = [&](const char* name) {
    std::ofstream(settings, std::ios::trunc) << "[MediaEngine]\nOutput=" << name << "\n";
  };

  constexpr uint32_t kWidth = 160, kHeight = 90, kBytes = kWidth * kHeight * 4;
  MediaEngine::MuxAudioParams audio;
  std::memset(&audio, 0, sizeof(audio));
  audio.kind = 2;
  audio.sampleRate = 48000;
  audio.bitRate = 32000;
  // A high bit rate fills the output's buffer, and so reaches a write,
  // within a few frames.
  const MediaEngine::MuxVideoParams video = {2, 1, kWidth, kHeight, 25, 4000000};
  MediaEngine::IMediaEngine* engine = create();
  output(argv[1]);
  if (engine->StartMux(&audio, &video) != 0) return 4;
  std::vector<uint8_t> frame(kBytes);
  const auto giveUp = std::chrono::steady_clock::now() + vornic_test::kPatience;
  for (int64_t i = 0; Frozen().inside() == 0; ++i) {
    if (std::chrono::steady_clock::now() > giveUp) return 5;
    for (uint32_t b = 0; b < kBytes; ++b) frame[b] = static_cast<uint8_t>(b * 7 + i * 13);
    int64_t pts = i * 40;
    engine->PushVideoFrame(frame.data(), kBytes, kBytes, &pts);
    // Paces the pushes only: the loop ends on the frozen write itself, or
    // at the patience.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  output(argv[2]);
  if (engine->StartMux(&audio, &video) != 0) return 4;
  engine->Release();
  destroy(engine);
  // As a host that unloads what it loaded: the thread left behind must not
  // lose its code, nor the exit its wait.
  dlclose(library);
  if (thaws) Frozen().Open();
  return 0;
}
