// vornic-host: a host program of libvornic.so, the way a Linux host uses the
// library. It loads the library, drives one engine through the public
// interface only (include/vornic/ and the library's exports), runs the
// library's work from its own poll loop, and against the fake live server
// (a child process) streams one live-room session:
//   sign in (user, ticket, client key), list audio devices and cameras,
//   enter a room, stream synthetic game frames and the test-pattern camera
//   into a video, follow chat, gifts and the viewer count, share the room to
//   the web, fetch the friend tree, share to a friend, leave, uninitialise,
//   release.
// Run with --help for the options. This file reads the command line and the
// session; Run.h says where each stage of the session lives.
#include <cstdio>
#include <random>
#include <string>

#include "ClaimedFile.h"
#include "Console.h"
#include "Interrupt.h"
#include "Options.h"
#include "Run.h"
#include "Text.h"

namespace vornic_host {
namespace {

// A session made up for a run against the fake server, which takes any
// ticket and key.
Session MadeUpSession() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937_64 random{std::random_device{}()};
  auto text = [&](size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i) out += kAlphabet[random() % (sizeof kAlphabet - 1)];
    return out;
  };
  Session s;
  s.userId = 4294967298ull;
  s.gameId = 77;
  s.keyIndex = 1;
  s.ticketA = text(48);
  s.ticketB = text(32);
  s.clientKey = text(32);
  return s;
}

// A command line, environment or session file refused before the run: its
// one sentence, escaped (it quotes what the user gave), and status 2.
int Refuse(const std::string& sentence) {
  std::fprintf(stderr, "vornic-host: %s\n", Escaped(sentence).c_str());
  return 2;
}

}  // namespace
}  // namespace vornic_host

int main(int argc, char** argv) {
  vornic_host::Options options;
  std::string error;
  if (!vornic_host::ParseOptions(argc, argv, &options, &error)) return vornic_host::Refuse(error);
  if (options.help) {
    std::fputs(vornic_host::UsageText(), stdout);
    return 0;
  }
  // Before anything is claimed: a first signal from now on ends the run in
  // order, so the files it made go with it.
  vornic_host::InstallSignalHandlers();
  // The files named are claimed before anything runs; those made here go
  // again, left empty, when main returns.
  vornic_host::RunFiles files;
  if (!files.Claim(options.output, options.statsFile, options.overwrite, &error) ||
      !vornic_host::ReadProxyVariable(&options, &error) || !vornic_host::ReadPauseForTesting(&options, &error)) {
    return vornic_host::Refuse(error);
  }
  vornic_host::Session session = vornic_host::MadeUpSession();
  if (!options.sessionFile.empty() && !vornic_host::ReadSessionFile(options.sessionFile, &session, &error)) {
    return vornic_host::Refuse(error);
  }
  vornic_host::Console console(options.quiet);
  vornic_host::Run run(options, session, console, files);
  return run.Main();
}
