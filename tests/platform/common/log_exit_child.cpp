// A host that loads libvornic.so, gives the log a sink that never returns,
// and exits while another thread is inside that sink (log_test's exit
// cases). Its exit runs both of the log's flushes at exit: the one of the
// log's writer, started by a record through the default sink before the
// host's sink is set, and the platform's shut-down of the library's unload.
//
//   common_log_exit_child
//
// The library is loaded from the program's folder, as a host loads it. The
// default sink's file is the one VORNIC_LOG_FILE names. Exit status 0 once
// every exit handler has returned; 3 when the library cannot be loaded.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/program_folder.h"
#include "uzo/UzoLog.h"

namespace {

std::atomic<bool> g_inSink{false};

void NeverReturningSink(const UzoLogEntry&, void*) {
  g_inSink.store(true);
  for (;;) pause();
}

}  // namespace

int main() {
  if (dlopen((vornic_test::ProgramFolder() + "/libvornic.so").c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  uzo::LogPoint(u"exit-child", __LINE__, u"start");  // through the default sink: the writer and its exit flush start
  UzoLog_SetSink(&NeverReturningSink, nullptr);
  std::thread([] { uzo::LogPoint(u"exit-child", __LINE__, u"stuck"); }).detach();
  while (!g_inSink.load()) std::this_thread::yield();
  std::exit(0);
}
