// What each library of the tree offers a process that loads it: the dynamic
// symbols it defines, read from the file's own symbol table, held both ways
// to the list that declares its entry points (cmake/exports/, the generated
// messages' list made from the schemas): nothing exported that is not
// declared, nothing declared that is not exported.
//
// By default the libraries are read in the build's output folder. With
// VORNIC_EXPORTS_FOLDER set (the packaging test sets it to the installed
// private library folder) they are read there, and that folder must hold no
// library without a declared list.
#include <cxxabi.h>
#include <dirent.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Demangle(const char* name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || plain == nullptr) return name;
  std::string out = plain;
  std::free(plain);
  return out;
}

// The names of the global, weak and unique symbols the file defines in its
// dynamic symbol table, demangled. Fails the test on a file that is not a
// 64-bit little-endian ELF object with such a table.
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::set<std::string> names;
  Elf64_Ehdr header;
  if (bytes.size() < sizeof header) {
    ADD_FAILURE() << path << " is not an ELF file";
    return names;
  }
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shoff + uint64_t{header.e_shnum} * sizeof(Elf64_Shdr) > bytes.size()) {
    ADD_FAILURE() << path << " is not a 64-bit ELF file";
    return names;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), bytes.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& table : sections) {
    if (table.sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr& strings = sections.at(table.sh_link);
    if (table.sh_offset + table.sh_size > bytes.size() || strings.sh_offset + strings.sh_size > bytes.size()) {
      ADD_FAILURE() << "symbol table outside the file";
      return names;
    }
    for (uint64_t at = table.sh_offset; at + sizeof(Elf64_Sym) <= table.sh_offset + table.sh_size;
         at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, bytes.data() + at, sizeof symbol);
      const unsigned binding = ELF64_ST_BIND(symbol.st_info);
      if (symbol.st_shndx == SHN_UNDEF || symbol.st_name >= strings.sh_size) continue;
      if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) continue;
      names.insert(Demangle(bytes.data() + strings.sh_offset + symbol.st_name));
    }
    return names;
  }
  ADD_FAILURE() << path << " has no dynamic symbol table";
  return names;
}

// One entry of a declared list: an exact name, or "namespace N" for every
// symbol of N and the virtual tables and type information of its classes
// (the same rule as the version script made from the list).
struct Entry {
  std::string text;
  bool isNamespace = false;
  std::vector<std::string> prefixes;

  bool Matches(const std::string& name) const {
    if (!isNamespace) return name == text;
    for (const std::string& prefix : prefixes) {
      if (name.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }
};

std::vector<Entry> ReadDeclaredList(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::vector<Entry> entries;
  std::string line;
  while (std::getline(in, line)) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
    Entry entry;
    entry.text = line;
    static const std::string kNamespace = "namespace ";
    if (line.compare(0, kNamespace.size(), kNamespace) == 0) {
      const std::string ns = line.substr(kNamespace.size()) + "::";
      entry.isNamespace = true;
      entry.prefixes = {ns, "vtable for " + ns, "typeinfo for " + ns, "typeinfo name for " + ns};
    }
    entries.push_back(entry);
  }
  return entries;
}

struct Library {
  std::string file;  // the file's name in the folder
  std::string list;  // its declared list
};

// The libraries the build declares, as the build wrote them down.
std::vector<Library> DeclaredLibraries() {
  std::ifstream in(VORNIC_DECLARED_EXPORTS);
  std::vector<Library> libraries;
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    libraries.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  return libraries;
}

std::string LibraryFolder() {
  const char* chosen = std::getenv("VORNIC_EXPORTS_FOLDER");
  return chosen != nullptr && *chosen != 0 ? chosen : VORNIC_OUT_DIR;
}

std::string Lines(const std::set<std::string>& names) {
  std::ostringstream out;
  for (const std::string& name : names) out << "\n  " << name;
  return out.str();
}

TEST(Exports, EveryLibraryExportsExactlyItsDeclaredEntryPoints) {
  const std::vector<Library> libraries = DeclaredLibraries();
  // The library itself, the platform layer and the generated messages are
  // always built; the stand-ins are declared whenever they are.
  std::set<std::string> files;
  for (const Library& library : libraries) files.insert(library.file);
  for (const char* always : {"libCommon.so", "libwin32.so", "libvornic_pb.so"}) {
    EXPECT_EQ(files.count(always), 1u) << always << " has no declared list";
  }
  bool engine = false;
  for (const std::string& file : files) engine = engine || file.rfind("libvornic.so.", 0) == 0;
  EXPECT_TRUE(engine) << "libvornic.so has no declared list";

  const std::string folder = LibraryFolder();
  for (const Library& library : libraries) {
    SCOPED_TRACE(library.file + " against " + library.list);
    const std::vector<Entry> declared = ReadDeclaredList(library.list);
    ASSERT_FALSE(declared.empty());
    const std::set<std::string> exported = DefinedDynamicSymbols(folder + "/" + library.file);
    ASSERT_FALSE(exported.empty());
    std::set<std::string> extra;
    for (const std::string& name : exported) {
      bool listed = false;
      for (const Entry& entry : declared) listed = listed || entry.Matches(name);
      if (!listed) extra.insert(name);
    }
    std::set<std::string> missing;
    for (const Entry& entry : declared) {
      bool found = false;
      for (const std::string& name : exported) found = found || entry.Matches(name);
      if (!found) missing.insert(entry.text);
    }
    EXPECT_TRUE(extra.empty()) << extra.size() << " exported but not declared:" << Lines(extra);
    EXPECT_TRUE(missing.empty()) << missing.size() << " declared but not exported:" << Lines(missing);
  }
}

// An installed library folder holds only libraries whose exports are
// declared, so none of them escapes the check above.
TEST(Exports, TheInstalledFolderHoldsOnlyDeclaredLibraries) {
  if (std::getenv("VORNIC_EXPORTS_FOLDER") == nullptr) {
    GTEST_SKIP() << "the build's output folder also holds the tests' own modules";
  }
  std::set<std::string> declared;
  for (const Library& library : DeclaredLibraries()) declared.insert(library.file);
  const std::string folder = LibraryFolder();
  DIR* dir = opendir(folder.c_str());
  ASSERT_NE(dir, nullptr) << folder;
  std::set<std::string> undeclared;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat info;
    if (lstat((folder + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (name.find(".so") != std::string::npos && declared.count(name) == 0) undeclared.insert(name);
  }
  closedir(dir);
  EXPECT_TRUE(undeclared.empty()) << "libraries without a declared list:" << Lines(undeclared);
}

}  // namespace
