// vornic-host: loads libvornic.so from its own folder and reports what the
// library registered and exports.
#include <dlfcn.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor_database.h>

#include <cstdio>
#include <string>
#include <vector>

#include "win32/win32.h"

namespace {

std::string OwnFolder() {
  char16_t path[4096];
  DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  std::string p = win32::ToUtf8(path, n);
  return p.substr(0, p.rfind('/'));
}

int CountMessages(const google::protobuf::Descriptor* d) {
  int n = 1;
  for (int i = 0; i < d->nested_type_count(); ++i) n += CountMessages(d->nested_type(i));
  return n;
}

}  // namespace

int main() {
  const std::string lib = OwnFolder() + "/libvornic.so";
  void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "vornic-host: cannot load %s: %s\n", lib.c_str(), dlerror());
    return 1;
  }
  std::printf("loaded %s\n", lib.c_str());

  std::vector<std::string> files;
  google::protobuf::DescriptorPool::internal_generated_database()->FindAllFileNames(&files);
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  std::printf("schema files registered at load:\n");
  for (const auto& name : files) {
    if (name.rfind("google/", 0) == 0) continue;  // the runtime's own files
    const auto* f = pool->FindFileByName(name);
    if (f == nullptr) continue;
    int messages = 0;
    for (int i = 0; i < f->message_type_count(); ++i) messages += CountMessages(f->message_type(i));
    std::printf("  %-28s package %-28s %3d messages %3d enumerations\n", name.c_str(), f->package().c_str(),
                messages, f->enum_type_count());
  }

  const char* exports[] = {"GLCreateLiveEngine", "GLReleaseLiveEngine"};
  for (const char* e : exports) {
    std::printf("export %-22s %s\n", e, dlsym(handle, e) ? "present" : "not built yet");
  }
  dlclose(handle);
  return 0;
}
