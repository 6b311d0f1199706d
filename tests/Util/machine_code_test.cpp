#include <gtest/gtest.h>

#include <string>

#include "Util/MachineCode.h"

namespace {

// Digests computed independently (RFC 1321) from the joined text.
TEST(MachineCode, IsTheMd5OfTheTrimmedPartsInOrder) {
  struct Case {
    const char* cpu;
    const char* disk;
    const char* net;
    const char* code;  // MD5 of the joined text shown beside it
  };
  const Case cases[] = {
      {"BFEBFBFF", "", "", "80bc7909bfbf500611054e3d1115ca68"},                    // "BFEBFBFF"
      {"BFEBFBFF", "  WD-123 ", "", "c5082c3ca15abd644e12ff64df0a6ce4"},           // "BFEBFBFFWD-123"
      {"0000ABCD", "serial", "001122AABBCC", "e0666170acf511d9039a393df4130c03"},  // all three parts
      {"", " a bc ", "", "7e224683cb6c97a1d7404422ce2e8b86"},                      // blanks inside stay
      {"", "abc", "", "900150983cd24fb0d6963f7d28e17f72"},
      {"", "", "", "d41d8cd98f00b204e9800998ecf8427e"},                            // every reader failed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cpu << "|" << c.disk << "|" << c.net);
    EXPECT_EQ(MakeMachineCode(c.cpu, c.disk, c.net).str(), c.code);
  }
}

TEST(MachineCode, OnlySpacesAreTrimmed) {
  EXPECT_NE(MakeMachineCode("", "\tabc", "").str(), MakeMachineCode("", "abc", "").str());
}

TEST(MachineCode, NetworkPartIsSixUpperCasePairsWithoutSeparators) {
  const uint8_t mac[6] = {0x00, 0x1a, 0x2B, 0xC3, 0x04, 0xFF};
  EXPECT_EQ(FormatMacPart(mac).str(), "001A2BC304FF");
}

}  // namespace
