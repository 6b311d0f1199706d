// The library file's version record: the project's version (from the build)
// in the ".version_info" section, where GetFileVersion and any reader of
// win32/win32_version.h find it in libvornic.so. Only the file carries it;
// nothing reads it at run time, so it is kept against the linker's removal
// of unreferenced sections.
#include "win32/win32_version.h"

namespace {

static_assert(sizeof(win32::kVersionSectionName) == sizeof(".version_info"), "section name");

[[gnu::used, gnu::retain, gnu::section(".version_info"), gnu::aligned(8)]] constexpr auto kVersionRecord =
    win32::MakeVersionRecord(VORNIC_VERSION_MAJOR, VORNIC_VERSION_MINOR, VORNIC_VERSION_PATCH,
                             VORNIC_VERSION_TWEAK);

}  // namespace
