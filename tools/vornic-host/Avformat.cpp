#include "Avformat.h"

#include <cstring>

extern "C" {
#include <libavformat/avio.h>
}

namespace vornic_host {

bool AvformatWrites(const char* protocol) {
  void* next = nullptr;
  while (const char* name = avio_enum_protocols(&next, 1)) {
    if (std::strcmp(name, protocol) == 0) return true;
  }
  return false;
}

}  // namespace vornic_host
