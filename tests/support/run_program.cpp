#include "support/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/patience.h"
#include "support/program_folder.h"

namespace vornic_test {

namespace {

// AddressSanitizer's note when a call that does not return (the signal
// handler's _exit of a forced end) comes on a thread whose stack it cannot
// bound, as one the kernel chose for the signal while it was starting: it
// skips clearing that stack's marks, harmless when the process ends there,
// and says so on standard error. No error of its own: a false report that
// followed would still be there.
std::string WithoutAsanNoReturnNote(const std::string& err) {
  static const std::regex note(
      "==[0-9]+==WARNING: ASan is ignoring requested __asan_handle_no_return: [^\n]*\n"
      "False positive error reports may follow\n"
      "For details see https://github.com/google/sanitizers/issues/189\n");
  return std::regex_replace(err, note, "");
}

}  // namespace

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Outcome RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                   const std::vector<std::string>& sets, const std::vector<std::string>& unsets,
                   const std::function<void(pid_t)>& whileRunning) {
  const std::string outPath = dir + "/stdout.txt", errPath = dir + "/stderr.txt";
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The program is killed with the test process however that ends, so
    // that a failed test never leaves it running.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(126);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0) _exit(126);
    for (const std::string& name : unsets) unsetenv(name.c_str());
    for (const std::string& pair : sets) {
      const size_t eq = pair.find('=');
      setenv(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> argv;
    const std::string path = ProgramFolder() + "/" + program;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  Outcome o;
  int status = 0;
  if (pid > 0 && whileRunning) whileRunning(pid);
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) o.status = WEXITSTATUS(status);
  o.out = ReadAll(outPath);
  o.err = WithoutAsanNoReturnNote(ReadAll(errPath));
  return o;
}

std::string TsanOptionsOfAForcedEnd() {
  const char* now = getenv("TSAN_OPTIONS");
  return std::string("TSAN_OPTIONS=") + (now != nullptr && *now != '\0' ? std::string(now) + " " : "") +
         "report_thread_leaks=0";
}

bool HasEnded(pid_t pid) {
  // WNOWAIT: the ended process stays a zombie for RunProgram to reap.
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

bool WaitForExitOrKill(pid_t pid) {
  const bool ended = WaitUntil([&] { return HasEnded(pid); });
  if (!ended) kill(pid, SIGKILL);
  return ended;
}

}  // namespace vornic_test
