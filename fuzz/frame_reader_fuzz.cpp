// The data-channel frame reader over bytes from a server, fed in pieces
// whose sizes the input chooses: every frame it returns respects the frame
// limits, and once it has failed it stays failed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "livedatachnl/Frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte sets the piece size (1 to 256 bytes).
  const size_t piece = static_cast<size_t>(data[0]) + 1;
  livedatachnl::FrameReader reader;
  std::vector<livedatachnl::Frame> frames;
  bool failed = false;
  for (size_t at = 1; at < size; at += piece) {
    size_t n = size - at < piece ? size - at : piece;
    bool ok = reader.Feed(data + at, n, &frames);
    if (failed && ok) abort();  // a failed reader never recovers
    failed = failed || !ok;
  }
  for (const livedatachnl::Frame& f : frames) {
    if (f.body.size() > livedatachnl::kMaxFrameBody || f.channel > livedatachnl::kMaxChannel) abort();
    // A frame read can always be written again.
    std::string bytes;
    if (!livedatachnl::EncodeFrame(f, &bytes)) abort();
    livedatachnl::FrameReader again;
    std::vector<livedatachnl::Frame> back;
    if (!again.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &back) || back.size() != 1 ||
        back[0].body != f.body || back[0].sequence != f.sequence) {
      abort();
    }
  }
  return 0;
}
