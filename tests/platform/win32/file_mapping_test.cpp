// Named file mappings: sharing between processes, the checks made before an
// object is opened or mapped, and the lifetime that ends with the last user.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ipc_test_util.h"

namespace {

using win32_test::IpcTest;
using win32_test::Peer;
namespace ipc = win32::detail::ipc;

// Default mapping size in bytes; peer commands pass the same number in decimal as "65536".
constexpr DWORD kSize = 65536;

// INVALID_HANDLE_VALUE asks for a mapping backed by the paging file rather than by a file; the
// high size word is 0, so size is the whole size.
HANDLE Create(const std::u16string& name, DWORD size) {
  return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name.c_str());
}

HANDLE Open(const std::u16string& name) { return OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str()); }

// Offset 0 and length 0 map the whole mapping.
uint8_t* Map(HANDLE mapping) { return static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0)); }

// A mapping this process created (or found) with a view of all of it; the
// view is null after a failure, which the call has reported.
struct Mapped {
  HANDLE handle = nullptr;
  uint8_t* view = nullptr;
};

// A failure is only reported through EXPECT_NE and does not stop the test, so each caller asserts
// on view itself.
Mapped CreateMapped(const std::u16string& name, DWORD size = kSize) {
  Mapped m;
  m.handle = Create(name, size);
  m.view = m.handle != nullptr ? Map(m.handle) : nullptr;
  EXPECT_NE(m.view, nullptr) << "error " << GetLastError();
  return m;
}

// Returns true when n is 0.
bool AllZero(const uint8_t* bytes, size_t n) {
  return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0; });
}

class FileMappingTest : public IpcTest {
 protected:
  // The shared-memory object name the layer uses for this effective user, namespace and plain
  // name, so the tests can inspect or plant objects directly.
  std::string ObjectName(const std::string& name) const { return ipc::SharedMemoryName(geteuid(), nameSpace(), name); }
  std::string LockPath(const std::string& name) const { return ipc::UsersLockPath(Directory(), name); }
  // Opens read-only without O_CREAT and closes at once, so the check never creates an object.
  bool ObjectExists(const std::string& name) const {
    int fd = shm_open(ObjectName(name).c_str(), O_RDONLY, 0);
    if (fd >= 0) close(fd);
    return fd >= 0;
  }
  // Objects a failing test may leave behind.
  void TearDown() override {
    // The result is ignored, so a name the test has already removed costs nothing.
    for (const std::string& name : used_) shm_unlink(ObjectName(name).c_str());
    IpcTest::TearDown();
  }
  // Every name a test uses must pass through here, or TearDown will not find it; the plain name is
  // kept and the UTF-16 form is returned for the API.
  std::u16string Name(const std::string& name) {
    used_.push_back(name);
    return win32::FromUtf8(name.c_str());
  }

 private:
  std::vector<std::string> used_;
};

TEST_F(FileMappingTest, CreateMakesAZeroedMappingThatOtherProcessesOpenAndShare) {
  const std::u16string name = Name("RozedEVUShareMemV01");
  // 0x500000 is 5242880 bytes, the same size the second peer asks for in decimal below.
  const DWORD size = 0x500000;
  Mapped mine = CreateMapped(name, size);
  ASSERT_NE(mine.view, nullptr);
  // ERROR_SUCCESS marks a mapping that did not exist before; later creates of the same name still
  // succeed but report ERROR_ALREADY_EXISTS.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  uint8_t* view = mine.view;
  EXPECT_TRUE(AllZero(view, size));
  memcpy(view + 100, "abc", 3);

  Peer opener;
  // A Peer is a separate process; Ask sends a command and returns its answer under the given tag,
  // here the last error after opening.
  EXPECT_EQ(opener.Ask("map-open RozedEVUShareMemV01", "mapped"), "0");
  EXPECT_EQ(opener.Ask("map-read 100 3", "read"), "abc");
  opener.Ask("map-write 200 xyz", "written");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(view + 200), 3), "xyz");

  Peer creator;
  EXPECT_EQ(creator.Ask("map-create RozedEVUShareMemV01 5242880", "mapped"), std::to_string(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(creator.Ask("map-read 200 3", "read"), "xyz");

  HANDLE again = Create(name, size);
  ASSERT_NE(again, nullptr);
  // Even inside one process, a second create returns a new handle to the same object rather than a
  // new mapping.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << "also within one process";
  uint8_t* second = Map(again);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(second + 100), 3), "abc");
  UnmapViewOfFile(second);
  CloseHandle(again);
  UnmapViewOfFile(view);
  CloseHandle(mine.handle);
}

TEST_F(FileMappingTest, OpeningAMissingMappingFailsAndLeavesNothingBehind) {
  const std::u16string name = Name("missing");
  SetLastError(0);
  EXPECT_EQ(Open(name), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A failed open must create neither the object nor its lock file.
  EXPECT_FALSE(ObjectExists("missing"));
  EXPECT_FALSE(std::filesystem::exists(LockPath("missing")));
}

TEST_F(FileMappingTest, ARangeBeyondTheMappingIsRefusedBeforeMapping) {
  const std::u16string name = Name("small");
  HANDLE h = Create(name, kSize);
  ASSERT_NE(h, nullptr);
  SetLastError(0);
  // Asking for one byte more than the existing 65536 fails instead of opening the smaller mapping.
  EXPECT_EQ(Create(name, kSize + 1), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << "an existing mapping smaller than asked for";
  Peer peer;
  EXPECT_EQ(peer.Ask("map-create small 5242880", "failed"), std::to_string(ERROR_INVALID_PARAMETER));
  struct Range {
    const char* name;
    DWORD offset;
    SIZE_T bytes;
  };
  // 65537 bytes from offset 0, and offset 65536 with length 0 (the rest of the mapping, which is
  // empty) are both refused; the exact whole range below works.
  const Range beyond[] = {{"one byte too many", 0, kSize + 1}, {"starting at the end", kSize, 0}};
  for (const Range& r : beyond) {
    SCOPED_TRACE(r.name);
    SetLastError(0);
    EXPECT_EQ(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, r.offset, r.bytes), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  void* whole = MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, kSize);
  EXPECT_NE(whole, nullptr);
  UnmapViewOfFile(whole);
  CloseHandle(h);
}

// An object that is in use (a process holds the users' lock) but was not
// made by this layer: it is used only when it is the user's, closed to
// others and large enough.
TEST_F(FileMappingTest, AnObjectInUseIsCheckedBeforeItIsOpened) {
  // Creates the user directory and the test directory before the layer does, so objects can be
  // planted in them.
  ASSERT_TRUE(ipc::EnsurePrivateDir(ipc::UserDirectory(geteuid(), getenv("XDG_RUNTIME_DIR")), geteuid()));
  ASSERT_TRUE(ipc::EnsurePrivateDir(Directory(), geteuid()));
  struct Case {
    const char* name;
    mode_t mode;
    off_t size;
    DWORD error;  // 0: opened
  };
  const Case cases[] = {
      {"as this layer makes it", 0600, kSize, 0},
      {"readable by others", 0644, kSize, ERROR_ACCESS_DENIED},
      {"writable by the group", 0660, kSize, ERROR_ACCESS_DENIED},
      {"smaller than asked for", 0600, 100, ERROR_INVALID_PARAMETER},
      {"empty", 0600, 0, ERROR_ACCESS_DENIED},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string plain = "planted" + std::to_string(n++);
    const std::u16string name = Name(plain);
    // A shared flock on the lock file marks the object as in use, so the layer must check it
    // rather than remove it as stale.
    int users = open(LockPath(plain).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(users, 0);
    ASSERT_EQ(flock(users, LOCK_SH), 0);
    int fd = shm_open(ObjectName(plain).c_str(), O_RDWR | O_CREAT | O_EXCL, c.mode);
    ASSERT_GE(fd, 0);
    // Sets the mode again because the umask may have cleared bits that shm_open was given; cases
    // such as 0644 need those bits really set.
    ASSERT_EQ(fchmod(fd, c.mode), 0);
    ASSERT_EQ(ftruncate(fd, c.size), 0);
    close(fd);
    SetLastError(0);
    // Case trace: only 0600 at the full 65536 bytes opens; a larger-than-nothing but short object
    // gives ERROR_INVALID_PARAMETER, while an empty one gives ERROR_ACCESS_DENIED.
    HANDLE h = Create(name, kSize);
    if (c.error == 0) {
      EXPECT_NE(h, nullptr);
      EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
      CloseHandle(h);
    } else {
      EXPECT_EQ(h, nullptr);
      EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_TRUE(ObjectExists(plain)) << "an object in use is never removed";
    // Each case cleans up its own object before dropping its lock.
    shm_unlink(ObjectName(plain).c_str());
    close(users);
  }
}

TEST_F(FileMappingTest, TheLastUserToCloseRemovesTheMapping) {
  const std::u16string name = Name("shared");
  Mapped mine = CreateMapped(name);
  ASSERT_NE(mine.view, nullptr);
  memcpy(mine.view, "keep", 4);
  Peer peer;
  EXPECT_EQ(peer.Ask("map-open shared", "mapped"), "0");
  UnmapViewOfFile(mine.view);
  CloseHandle(mine.handle);
  // Closing the creator's handle and view does not remove the object while the peer still has it
  // open.
  EXPECT_TRUE(ObjectExists("shared")) << "the peer still uses it";
  HANDLE again = Open(name);
  ASSERT_NE(again, nullptr);
  uint8_t* still = Map(again);
  ASSERT_NE(still, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(still), 4), "keep");
  UnmapViewOfFile(still);
  CloseHandle(again);
  peer.Ask("map-close", "closed");
  // With the peer's close, no user is left, so both the object and its lock file are gone.
  EXPECT_FALSE(ObjectExists("shared"));
  EXPECT_FALSE(std::filesystem::exists(LockPath("shared")));
  SetLastError(0);
  EXPECT_EQ(Open(name), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileMappingTest, AViewKeepsItsMappingAfterItsHandleIsClosed) {
  Mapped mine = CreateMapped(Name("viewed"));
  ASSERT_NE(mine.view, nullptr);
  memcpy(mine.view, "view", 4);
  // Only the handle is closed; the view stays mapped and still counts as a user.
  ASSERT_TRUE(CloseHandle(mine.handle));
  {
    Peer peer;
    EXPECT_EQ(peer.Ask("map-open viewed", "mapped"), "0");
    EXPECT_EQ(peer.Ask("map-read 0 4", "read"), "view");
    peer.Ask("map-close", "closed");
  }
  // The peer's open and close leave the object in place, because this process's view still uses
  // it.
  EXPECT_TRUE(ObjectExists("viewed"));
  ASSERT_TRUE(UnmapViewOfFile(mine.view));
  // Unmapping the last view removes the object even though its handle was closed long before.
  EXPECT_FALSE(ObjectExists("viewed"));
}

TEST_F(FileMappingTest, AKilledProcessLeavesNoStaleMappingForTheNextOpenerOrCreator) {
  const std::u16string name = Name("crashed");
  for (bool createNext : {false, true}) {
    SCOPED_TRACE(createNext ? "next one creates" : "next one opens");
    Peer peer;
    // Each pass starts a peer that creates the mapping fresh; in the second pass the first pass's
    // stale object has already been removed by Open.
    ASSERT_EQ(peer.Ask("map-create crashed 65536", "mapped"), "0");
    peer.Ask("map-write 0 stale", "written");
    // The object outlives the killed process, but the process's flock ends with it, which is how
    // the next opener or creator can tell that the object is stale.
    peer.Kill();
    ASSERT_TRUE(ObjectExists("crashed")) << "a killed process cannot remove it itself";
    if (!createNext) {
      SetLastError(0);
      // Open finds no user, removes the stale object and reports it as not found.
      EXPECT_EQ(Open(name), nullptr);
      EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
      EXPECT_FALSE(ObjectExists("crashed"));
    } else {
      Mapped fresh = CreateMapped(name);
      ASSERT_NE(fresh.view, nullptr);
      EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a new mapping, not the stale one";
      // Zero bytes show that "stale" written by the killed peer did not survive.
      EXPECT_TRUE(AllZero(fresh.view, kSize));
      UnmapViewOfFile(fresh.view);
      CloseHandle(fresh.handle);
    }
  }
}

TEST_F(FileMappingTest, ProcessesCreatingOpeningAndClosingAtOnceMeetOnlyWholeMappings) {
  // Called only to register "race" for cleanup; the returned name is not needed.
  Name("race");
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 4; ++i) peers.push_back(std::make_unique<Peer>());
  // All commands are sent before any answer is read, so the creates overlap.
  for (auto& p : peers) p->Send("map-create race 65536");
  int created = 0;
  for (auto& p : peers) {
    std::string answer = p->Expect("mapped");
    created += answer == "0" ? 1 : 0;
    EXPECT_TRUE(answer == "0" || answer == std::to_string(ERROR_ALREADY_EXISTS)) << answer;
  }
  // Exactly one peer may report success; the others must join the same mapping.
  EXPECT_EQ(created, 1);
  peers[0]->Ask("map-write 10 one", "written");
  for (auto& p : peers) EXPECT_EQ(p->Ask("map-read 10 3", "read"), "one");
  for (auto& p : peers) p->Ask("map-close", "closed");
  // Creating, opening and last closes that overlap: none may meet a mapping
  // half made or half removed.
  for (auto& p : peers) p->Send("map-churn race 65536 300");
  // Each peer answers "0" when all of its churn succeeded.
  for (auto& p : peers) EXPECT_EQ(p->Expect("churned"), "0");
}

TEST_F(FileMappingTest, NamespacesDoNotShareMappings) {
  const std::u16string name = Name("spaced");
  Mapped mine = CreateMapped(name);
  ASSERT_NE(mine.view, nullptr);
  mine.view[0] = 'A';
  const std::string other = nameSpace() + ".other";
  // Changing this variable moves later calls of this process into another namespace, whose objects
  // are separate.
  ASSERT_EQ(setenv(ipc::kNamespaceVariable, other.c_str(), 1), 0);
  SetLastError(0);
  EXPECT_EQ(Open(name), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  Mapped theirs = CreateMapped(name);
  ASSERT_NE(theirs.view, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a mapping of its own";
  // The other namespace's mapping starts zeroed instead of showing 'A'.
  EXPECT_EQ(theirs.view[0], 0);
  theirs.view[0] = 'B';
  UnmapViewOfFile(theirs.view);
  CloseHandle(theirs.handle);
  ASSERT_EQ(setenv(ipc::kNamespaceVariable, nameSpace().c_str(), 1), 0);
  // After switching back, the original view still holds 'A', so 'B' went to a different object.
  EXPECT_EQ(mine.view[0], 'A');
  UnmapViewOfFile(mine.view);
  CloseHandle(mine.handle);
  std::error_code ignored;
  // The other namespace's directory lies outside what the fixture's TearDown removes.
  std::filesystem::remove_all(Directory(other), ignored);
}

TEST_F(FileMappingTest, BadArgumentsAndUnknownHandlesAreRefused) {
  const std::u16string name = Name("args");
  // The address of an int serves as a handle that the layer never issued.
  int fileLike = 3;
  struct CreateCase {
    const char* what;
    HANDLE file;
    DWORD protect;
    DWORD size;
    const char16_t* name;
    DWORD error;
  };
  // A read-only protection, a zero size, a missing name and an empty name are refused with
  // ERROR_INVALID_PARAMETER; a file handle is refused with ERROR_INVALID_HANDLE.
  const CreateCase creates[] = {
      {"a file instead of the paging file", &fileLike, PAGE_READWRITE, kSize, name.c_str(), ERROR_INVALID_HANDLE},
      {"read-only protection", INVALID_HANDLE_VALUE, 0x02u, kSize, name.c_str(), ERROR_INVALID_PARAMETER},
      {"no size", INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, name.c_str(), ERROR_INVALID_PARAMETER},
      {"no name", INVALID_HANDLE_VALUE, PAGE_READWRITE, kSize, nullptr, ERROR_INVALID_PARAMETER},
      {"an empty name", INVALID_HANDLE_VALUE, PAGE_READWRITE, kSize, u"", ERROR_INVALID_PARAMETER},
  };
  for (const CreateCase& c : creates) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(CreateFileMappingW(c.file, nullptr, c.protect, 0, c.size, c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  HANDLE h = Create(name, kSize);
  ASSERT_NE(h, nullptr);
  HANDLE readOnly = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  ASSERT_NE(readOnly, nullptr);
  SetLastError(0);
  // A handle opened with FILE_MAP_READ cannot be mapped for writing.
  EXPECT_EQ(MapViewOfFile(readOnly, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SetLastError(0);
  EXPECT_EQ(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 4096, 0), nullptr);
  // An offset of 4096 is refused for its alignment, not its range, since it lies inside the 65536
  // bytes.
  EXPECT_EQ(GetLastError(), ERROR_MAPPED_ALIGNMENT);
  SetLastError(0);
  EXPECT_EQ(MapViewOfFile(&fileLike, FILE_MAP_ALL_ACCESS, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  // An address that is not a mapped view is refused with ERROR_INVALID_ADDRESS.
  EXPECT_FALSE(UnmapViewOfFile(&fileLike));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  EXPECT_TRUE(CloseHandle(readOnly));
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(readOnly)) << "closed twice";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(h));
}

}  // namespace
