/*
 * Tests the path helpers against the real Linux file system: module and library folders found from
 * /proc/self/exe, directory-chain creation under a temporary directory, existence checks,
 * file-version lookup and the user configuration folder. GetFileVersion reads a version record
 * from an ELF section named .version_info. MakeElf builds small ELF files holding chosen sections,
 * so valid and damaged inputs can be fed to GetFileVersion, and SafeVerQueryValue is checked on
 * the record bytes alone. Paths pass through W into the UTF-16 form the helpers take.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <elf.h>
#include <sys/types.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Util/PathUtil.h"
#include "support/temp_dir.h"
#include "win32/win32_version.h"

namespace {

// Converts a UTF-8 path to the UTF-16 string the helpers take.
std::u16string W(const std::string& s) { return win32::FromUtf8(s.c_str()); }

TEST(PathUtil, ModuleDirOfHostAndLibrary) {
  char exe[4096];
  // readlink writes no terminator, so one byte is held back for the zero set at exe[n]. Cutting at
  // the last slash then gives the folder with no trailing slash.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  std::string dir(exe);
  dir.resize(dir.rfind('/'));
  EXPECT_EQ(win32::ToUtf8(GetModuleDir(nullptr).GetString()), dir);
  // In a test program the library's code lives in the program itself.
  EXPECT_EQ(win32::ToUtf8(GetLibraryDir().GetString()), dir);
  EXPECT_EQ(win32::ToUtf8(GetSettingsFilePath().GetString()), dir + "/ViridOdev.ini");
}

// Backslashes and doubled slashes both count as separators. Every folder before the last separator
// is made, but a final component such as c.txt is not created. Relative paths and names with no
// separator fail and make nothing.
TEST(PathUtil, CreateDirectoryChainTable) {
  vornic_test::TempDir tmp;
  const std::string r = tmp.path();
  struct {
    std::string path;
    bool result;
    std::vector<std::string> made;
    std::vector<std::string> notMade;
  } cases[] = {
      {r + "/a/b/c.txt", true, {r + "/a", r + "/a/b"}, {r + "/a/b/c.txt"}},
      {r + "/x/y/", true, {r + "/x", r + "/x/y"}, {}},
      {r + "\\p\\q\\", true, {r + "/p", r + "/p/q"}, {}},
      {r + "//d//e/", true, {r + "/d", r + "/d/e"}, {}},
      {"relative/dir/", false, {}, {"relative"}},
      {"nofolder", false, {}, {}},
      {"", false, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CreateDirectoryChain(W(c.path).c_str()), c.result) << c.path;
    for (const auto& m : c.made) EXPECT_TRUE(IsDirectory(W(m).c_str())) << m;
    for (const auto& m : c.notMade) EXPECT_FALSE(FileExists(W(m).c_str())) << m;
  }
  EXPECT_FALSE(CreateDirectoryChain(nullptr));
  // A file in the way makes the creation fail.
  ASSERT_TRUE(CreateDirectoryChain(W(r + "/f/").c_str()));
  FILE* f = fopen((r + "/f/blocker").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  // A regular file named blocker cannot act as a folder, so the chain through it fails.
  EXPECT_FALSE(CreateDirectoryChain(W(r + "/f/blocker/sub/").c_str()));
}

TEST(PathUtil, ExistenceAndVersion) {
  vornic_test::TempDir tmp;
  // FileExists is true for a directory as well as for a file.
  EXPECT_TRUE(FileExists(W(tmp.path()).c_str()));
  EXPECT_TRUE(IsDirectory(W(tmp.path()).c_str()));
  EXPECT_FALSE(FileExists(W(tmp.path() + "/none").c_str()));
  EXPECT_FALSE(IsDirectory(nullptr));
}

// An ELF file of the given class whose only sections (besides the null one
// and the section names) are the named sections with the given bytes.
std::vector<uint8_t> MakeElf(bool wide, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& sections) {
  // The name table starts with a zero byte, so offset 0 is the empty name of the null section.
  // Each name's offset is recorded before the name is appended.
  std::string names(1, '\0');
  std::vector<uint32_t> nameAt;
  for (const auto& s : sections) {
    nameAt.push_back(static_cast<uint32_t>(names.size()));
    names += s.first + '\0';
  }
  const uint32_t namesName = static_cast<uint32_t>(names.size());
  names += std::string(".shstrtab") + '\0';
  const size_t headerSize = wide ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  // Space for the file header is reserved first and filled at the end, once the section table's
  // position is known.
  std::vector<uint8_t> out(headerSize);
  struct Placed {
    uint32_t name, type;
    uint64_t offset, size;
  };
  // Entry 0 is the null section that ELF requires ahead of the real ones.
  std::vector<Placed> placed = {{0, SHT_NULL, 0, 0}};
  for (size_t i = 0; i < sections.size(); ++i) {
    // Section bodies follow the header back to back, each with its offset and size recorded.
    placed.push_back({nameAt[i], SHT_PROGBITS, out.size(), sections[i].second.size()});
    out.insert(out.end(), sections[i].second.begin(), sections[i].second.end());
  }
  placed.push_back({namesName, SHT_STRTAB, out.size(), names.size()});
  out.insert(out.end(), names.begin(), names.end());
  while (out.size() % 8 != 0) out.push_back(0);
  const size_t tableAt = out.size();
  for (const Placed& p : placed) {
    if (wide) {
      Elf64_Shdr h{};
      h.sh_name = p.name;
      h.sh_type = p.type;
      h.sh_offset = p.offset;
      h.sh_size = p.size;
      out.insert(out.end(), reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + sizeof h);
    } else {
      Elf32_Shdr h{};
      h.sh_name = p.name;
      h.sh_type = p.type;
      h.sh_offset = static_cast<Elf32_Off>(p.offset);
      h.sh_size = static_cast<Elf32_Word>(p.size);
      out.insert(out.end(), reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + sizeof h);
    }
  }
  // fill works for both Elf32_Ehdr and Elf64_Ehdr. e_shstrndx points at the last entry, which is
  // the .shstrtab name table.
  auto fill = [&](auto header, size_t entry) {
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = wide ? ELFCLASS64 : ELFCLASS32;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_shoff = static_cast<decltype(header.e_shoff)>(tableAt);
    header.e_ehsize = static_cast<uint16_t>(sizeof header);
    header.e_shentsize = static_cast<uint16_t>(entry);
    header.e_shnum = static_cast<uint16_t>(placed.size());
    header.e_shstrndx = static_cast<uint16_t>(placed.size() - 1);
    std::memcpy(out.data(), &header, sizeof header);
  };
  if (wide) fill(Elf64_Ehdr{}, sizeof(Elf64_Shdr));
  else fill(Elf32_Ehdr{}, sizeof(Elf32_Shdr));
  return out;
}

std::vector<uint8_t> Record(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  // The bytes of a version record carrying the four given version parts.
  auto r = win32::MakeVersionRecord(a, b, c, d);
  return std::vector<uint8_t>(r.begin(), r.end());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The stream opens for output, which truncates, so each case replaces the previous case's file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

TEST(PathUtil, FileVersionOfTheBuiltLibraryIsTheProjectsVersion) {
  uint16_t v[4] = {9, 9, 9, 9};
  // The built library reports the project's major, minor and patch version with 0 as the fourth
  // part; a null output array makes the call fail.
  ASSERT_TRUE(GetFileVersion(W(VORNIC_LIBRARY_FILE).c_str(), v));
  EXPECT_EQ(v[0], VORNIC_VERSION_MAJOR);
  EXPECT_EQ(v[1], VORNIC_VERSION_MINOR);
  EXPECT_EQ(v[2], VORNIC_VERSION_PATCH);
  EXPECT_EQ(v[3], 0);
  EXPECT_FALSE(GetFileVersion(W(VORNIC_LIBRARY_FILE).c_str(), nullptr));
}

TEST(PathUtil, FileVersionIsReadOnlyFromARecordThatChecks) {
  vornic_test::TempDir tmp;
  // Each damaged copy changes one thing: a byte of the signature at offset 40, a byte of the key
  // at offset 6, bytes cut below the claimed 92, or a total length of 100 so that eight bytes
  // follow the value.
  std::vector<uint8_t> badSignature = Record(1, 2, 3, 4);
  badSignature[40] ^= 0xFF;
  std::vector<uint8_t> badKey = Record(1, 2, 3, 4);
  badKey[6] = 'W';
  std::vector<uint8_t> cutShort = Record(1, 2, 3, 4);
  cutShort.resize(60);  // the record still claims 92 bytes
  std::vector<uint8_t> withChildren = Record(1, 2, 3, 4);
  withChildren[0] = 100;  // eight bytes of children after the value
  withChildren.resize(100, 0);
  // Truncated 50 bytes past the header, so the section and its table lie beyond the file's end.
  std::vector<uint8_t> sectionPastTheEnd = MakeElf(true, {{".version_info", Record(1, 2, 3, 4)}});
  sectionPastTheEnd.resize(sizeof(Elf64_Ehdr) + 50);
  struct {
    const char* name;
    std::vector<uint8_t> file;
    bool found;
  } cases[] = {
      {"64-bit", MakeElf(true, {{".text", {1, 2, 3}}, {".version_info", Record(1, 2, 3, 4)}}), true},
      {"32-bit", MakeElf(false, {{".version_info", Record(1, 2, 3, 4)}}), true},
      {"children after the value", MakeElf(true, {{".version_info", withChildren}}), true},
      {"no version section", MakeElf(true, {{".text", Record(1, 2, 3, 4)}}), false},
      {"a longer section name", MakeElf(true, {{".version_info2", Record(1, 2, 3, 4)}}), false},
      {"wrong signature", MakeElf(true, {{".version_info", badSignature}}), false},
      {"wrong key", MakeElf(true, {{".version_info", badKey}}), false},
      {"record cut short", MakeElf(true, {{".version_info", cutShort}}), false},
      {"empty section", MakeElf(true, {{".version_info", {}}}), false},
      {"section past the file's end", sectionPastTheEnd, false},
      {"not an ELF file", Record(1, 2, 3, 4), false},
      {"empty file", {}, false},
  };
  for (const auto& c : cases) {
    const std::string path = tmp.path() + "/file";
    WriteFile(path, c.file);
    uint16_t v[4] = {9, 9, 9, 9};
    EXPECT_EQ(GetFileVersion(W(path).c_str(), v), c.found) << c.name;
    // On failure the output keeps its 9s, so GetFileVersion writes nothing unless it succeeds.
    const std::vector<uint16_t> expected = c.found ? std::vector<uint16_t>{1, 2, 3, 4} : std::vector<uint16_t>{9, 9, 9, 9};
    EXPECT_EQ(std::vector<uint16_t>(v, v + 4), expected) << c.name;
  }
  // Neither a folder nor a FIFO nobody writes to (which must not block).
  const std::string fifo = tmp.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A directory, an unwritten FIFO and a missing path all fail and leave v untouched.
  for (const std::string& path : {tmp.path(), fifo, tmp.path() + "/none"}) {
    uint16_t v[4] = {9, 9, 9, 9};
    EXPECT_FALSE(GetFileVersion(W(path).c_str(), v)) << path;
    EXPECT_EQ(v[0], 9);
  }
  EXPECT_FALSE(GetFileVersion(nullptr, nullptr));
}

TEST(PathUtil, SafeVerQueryValueStaysWithinTheGivenBytes) {
  const std::vector<uint8_t> record = Record(7, 6, 5, 4);
  void* out = nullptr;
  uint32_t length = 0;
  // The root query "\\" returns a pointer to the fixed info at offset 40 inside the given bytes,
  // together with its size.
  ASSERT_TRUE(SafeVerQueryValue(record.data(), record.size(), u"\\", &out, &length));
  EXPECT_EQ(out, record.data() + 40);
  EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));

  std::vector<uint8_t> wrongValueSize = record;
  // The value-size field at offset 2 no longer matches the size of VS_FIXEDFILEINFO.
  wrongValueSize[2] = 48;
  std::vector<uint8_t> claimsTooLittle = record;
  claimsTooLittle[0] = 80;  // the value would end past the record
  struct {
    const char* name;
    const void* data;
    size_t size;
    const char16_t* query;
  } failing[] = {
      {"fewer bytes than the record claims", record.data(), record.size() - 1, u"\\"},
      {"two bytes", record.data(), 2, u"\\"},
      {"no bytes", record.data(), 0, u"\\"},
      {"no data", nullptr, 92, u"\\"},
      {"another block", record.data(), record.size(), u"\\VarFileInfo\\Translation"},
      {"no query", record.data(), record.size(), nullptr},
      {"wrong value size", wrongValueSize.data(), wrongValueSize.size(), u"\\"},
      {"record shorter than its value", claimsTooLittle.data(), claimsTooLittle.size(), u"\\"},
  };
  for (const auto& c : failing) {
    // Both outputs start with recognisable values, so the checks can show that a failure writes
    // neither.
    void* kept = &length;
    uint32_t keptLength = 1234;
    EXPECT_FALSE(SafeVerQueryValue(c.data, c.size, c.query, &kept, &keptLength)) << c.name;
    EXPECT_EQ(kept, &length) << c.name;
    EXPECT_EQ(keptLength, 1234u) << c.name;
  }
  EXPECT_FALSE(SafeVerQueryValue(record.data(), record.size(), u"\\", nullptr, &length));
  EXPECT_FALSE(SafeVerQueryValue(record.data(), record.size(), u"\\", &out, nullptr));
}

TEST(PathUtil, AppDataDirFollowsTheUserConfigFolder) {
  vornic_test::TempDir tmp;
  const std::string cfg = tmp.path() + "/cfg";
  const char* old = getenv("XDG_CONFIG_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
  // GetAppDataDir returns $XDG_CONFIG_HOME as given and creates it if it does not exist.
  EXPECT_EQ(win32::ToUtf8(GetAppDataDir().GetString()), cfg);
  EXPECT_TRUE(IsDirectory(W(cfg).c_str()));
  // The variable is restored, or removed if it was unset, so later tests see the original
  // environment.
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
