// What libvornic.so offers a process that loads it: the dynamic symbols it
// defines, read from the file's own symbol table.
#include <cxxabi.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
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

// The data-channel utility's public operations, which hosts and other
// components in the process call.
const std::set<std::string> kUtilityOperations = {
    "CDataChnlUtil::GetUtil()",
    "CDataChnlUtil::FreeUtil()",
    "CDataChnlUtil::OpenChnl(EChnlType)",
    "CDataChnlUtil::CloseChnl(EChnlType)",
    "CDataChnlUtil::IsChnlOpen(EChnlType)",
    "CDataChnlUtil::FreeManager()",
    "CDataChnlUtil::GetRoomDataChnl()",
    "CDataChnlUtil::GetProxyDataChnl()",
    "CDataChnlUtil::LoadDataChnl()",
    "CDataChnlUtil::UnLoadDataChnl()",
};
const std::set<std::string> kEngineExports = {"GLCreateLiveEngine", "GLReleaseLiveEngine"};

TEST(Exports, OnlyTheEngineAndTheUtilitysPublicOperations) {
  const std::set<std::string> defined = DefinedDynamicSymbols(VORNIC_LIBRARY_FILE);
  ASSERT_FALSE(defined.empty());
  std::set<std::string> rest = defined;
  for (const std::string& name : kUtilityOperations) {
    EXPECT_EQ(rest.erase(name), 1u) << name << " is not exported";
  }
  // The engine's two exports come together, or not at all while the engine
  // is not part of the library.
  size_t engine = 0;
  for (const std::string& name : kEngineExports) engine += rest.erase(name);
  EXPECT_TRUE(engine == 0 || engine == kEngineExports.size()) << "only one of the engine's exports";
  // Nothing else: no private member, no generated message, no instance of a
  // standard-library template.
  EXPECT_EQ(rest, std::set<std::string>{});
}

}  // namespace
