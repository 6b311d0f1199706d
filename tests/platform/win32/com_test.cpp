/*
 * Checks that COM initialisation is counted per thread and that common controls setup checks the
 * size field of its structure.
 */
#include <gtest/gtest.h>

#include <thread>

#include "win32/win32_com.h"

namespace {

TEST(Com, InitialisationIsCountedPerThread) {
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  // A repeat on the same thread gives S_FALSE, while a fresh thread gets S_OK.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  HRESULT other = E_FAIL;
  std::thread([&] {
    other = CoInitialize(nullptr);
    CoUninitialize();
  }).join();
  EXPECT_EQ(other, S_OK);
  CoUninitialize();
  // After two initialisations and one uninitialisation the count is 1.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);  // one initialisation is still open
  CoUninitialize();
  CoUninitialize();
  CoUninitialize();  // one too many: harmless
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
  int reserved = 0;
  // The reserved argument must be null.
  EXPECT_EQ(CoInitialize(&reserved), E_INVALIDARG);
}

TEST(Com, CommonControlsNeedTheStructureSize) {
  INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), 0xFF};
  EXPECT_EQ(InitCommonControlsEx(&init), TRUE);
  // Any size other than that of the structure is rejected, and so is a null pointer.
  init.dwSize = 12;
  EXPECT_EQ(InitCommonControlsEx(&init), FALSE);
  EXPECT_EQ(InitCommonControlsEx(nullptr), FALSE);
}

}  // namespace
