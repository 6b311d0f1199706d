// A host of the media engine that leaves the engine's thread behind and
// exits at once, as vornic-host does after a Release that outlasted its
// bound. The library is loaded at run time from the program's folder, as
// libvornic.so loads it, so its dependencies (libavformat, libsrt) are set up
// by that load, as in a real host.
//
//   mediaengine_exit_child <file output> <second output> thaws|stays|forks
//
// The engine streams to the file output, whose writes freeze (the file-write
// hook) once one of them comes; a second mux toward the second output is
// started behind it, and Release leaves the worker in the frozen write.
// With "thaws" the write returns as the program returns from main, so the
// worker goes on while the process exits: it ends the file's mux and opens
// the second output (an srt:// one: libsrt's first use in the process,
// which builds its global state then), past the stop's deadline. With
// "stays" the write never returns. With "forks" it never returns either,
// and before the program returns it forks a child that exits at once (as
// after a failed exec), which prints on its standard output how long its
// exit-time handlers took ("child's exit: N ms"), and waits for it. The
// library is unloaded (dlclose) before the program returns, as a host may.
// Reads the settings file that VORNIC_SETTINGS_FILE names and rewrites its
// Output before each mux. Exit status 0; 2 on a usage error, 3 when the
// library or an export is missing, 4 when a mux is refused, 5 when no write
// froze within the tests' patience, 6 when the child did not exit with 0.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The forked child's exit-time handlers are timed from the first to run
// (registered last, in the child) to the last (registered first, in main).
pid_t parent = 0;
std::chrono::steady_clock::time_point childExitStarts;

void ChildExitStarts() { childExitStarts = std::chrono::steady_clock::now(); }

void ChildExitEnds() {
  if (getpid() == parent) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                        childExitStarts);
  dprintf(STDOUT_FILENO, "child's exit: %lld ms\n", static_cast<long long>(ms.count()));
}

}  // namespace

// LeakSanitizer asks this before its check at a process's exit. A forked
// child's check would find what only its parent's threads hold (they are
// not in the child) and fail the child's exit: it is the parent's to check.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() { return getpid() != parent; }

namespace {

// Forks a child that exits at once; true when it exited with 0.
bool ChildExits() {
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    std::atexit(&ChildExitStarts);
    execl("/nonexistent/program", "program", static_cast<char*>(nullptr));
    std::exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  parent = getpid();
  std::atexit(&ChildExitEnds);  // before the library registers anything
  const char* settings = std::getenv("VORNIC_SETTINGS_FILE");
  const std::string mode = argc == 4 ? argv[3] : "";
  if ((mode != "thaws" && mode != "stays" && mode != "forks") || settings == nullptr) {
    std::fprintf(stderr,
                 "usage: VORNIC_SETTINGS_FILE=<file> %s <file output> <second output> thaws|stays|forks\n",
                 argv[0]);
    return 2;
  }
  const bool thaws = mode == "thaws";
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
  if (mode == "forks" && !ChildExits()) return 6;
  return 0;
}
