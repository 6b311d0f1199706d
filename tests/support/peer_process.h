// A second test program driven through pipes: the test writes one command
// per line to its standard input and reads its answers, one per line, from
// its standard output. Shared by the cross-process tests of the platform
// layer and of the inter-process channel.
//
// Guarantees: every wait for the peer is bounded (kPatience), so a broken
// peer fails the test instead of hanging it; the bound is one only a hang
// reaches on a loaded machine, and longer than any wait of the peer itself
// (kPeerWait), so a slow peer still answers with its own verdict. The peer
// inherits the test's environment (with the given entries replaced; unless
// given a TMPDIR, a peer of this user gets a temporary folder of its own,
// removed with the object, so a killed peer leaves nothing behind, and a
// peer of another user gets TMPDIR=/tmp and no XDG_RUNTIME_DIR, since it
// cannot write to this user's folders) and nothing else of its descriptors;
// the destructor ends the peer through the end of its input and reaps it.
// With pumpQueue, the calling thread's message queue runs while the test
// waits, so that what the peer sends to the test process meanwhile is
// handled.
//
// Not guaranteed: a peer running as another user needs the test to run as
// root; the object is used from one thread.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/patience.h"
#include "support/temp_dir.h"

namespace vornic_test {

class PeerProcess {
 public:
  static constexpr std::chrono::seconds kPatience = vornic_test::kPatience;
  // The longest a peer program waits for the test process (a send to it).
  static constexpr std::chrono::seconds kPeerWait{45};

  struct Options {
    std::vector<std::string> environment;  // "NAME=value" entries that replace inherited ones
    uid_t uid = geteuid();                 // the user the peer runs as
    bool pumpQueue = false;                // run the thread's message queue while waiting
    std::vector<std::string> arguments;    // the peer's command-line arguments after its name
  };

  // Starts the program of that name from the test program's folder.
  explicit PeerProcess(const std::string& program) : PeerProcess(program, Options()) {}
  PeerProcess(const std::string& program, const Options& options);
  // Closes the peer's input, reads what it still writes until it ends, and
  // reaps it.
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes the line and a line break; fails the test when it cannot.
  bool Send(const std::string& line);
  // The next line the peer writes, in order; false (with no failure) at the
  // end of its output or when patience ran out.
  bool NextLine(std::string* line);
  // The first line, in order, that is prefix or starts with prefix + " ",
  // without the prefix and its blank; lines before it are kept for later.
  // Empty, failing the test, when no such line comes.
  std::string Expect(const std::string& prefix);

  // Ends the peer at once, as a crash would.
  void Kill();

 private:
  // Appends what the peer wrote to the kept lines. False at the end of its
  // output or when patience ran out.
  bool ReadMore();

  // The peer's TMPDIR, when it is this object's; declared first, so that it
  // goes last, after the peer has been reaped.
  std::unique_ptr<TempDir> tmp_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool pumpQueue_ = false;
  std::string partial_;
  std::vector<std::string> lines_;
};

}  // namespace vornic_test
