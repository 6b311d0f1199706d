// One typical event frame (type name, two integers, a short text) written
// and read back, three ways, interleaved in every repetition so that all
// three see the same machine state:
// - memcpy: the frame's bytes copied out and back (the floor);
// - protobuf: a message with the same fields serialised and parsed;
// - stream: CMemStream writing and reading the frame with warm objects (a
//   writer rewound and written again, texts read into the same strings), as
//   a sender that keeps its stream does; and "stream_cold" with a fresh
//   stream per frame.
// Each way runs kBatch frames in a row per turn; the counters are
// nanoseconds per frame and each way's ratio to memcpy and to protobuf over
// the whole run. Every frame read back is checked against what was written.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "Util/MemStream.h"
#include "event_frame.pb.h"
#include "win32/win32.h"

namespace {

const char16_t kName[] = u"IEnterRoomControl_OnEnterRoomResult";
const char16_t kText[] = u"\u623f\u95f4 1234";
constexpr uint32_t kSuccess = 1, kRoom = 123456;
constexpr int kBatch = 64;

using Clock = std::chrono::steady_clock;

double Ns(Clock::time_point since) { return std::chrono::duration<double, std::nano>(Clock::now() - since).count(); }

std::vector<uint8_t> EncodedFrame() {
  CMemStream s;
  s.WriteString(kName).WriteU32(kSuccess).WriteU32(kRoom).WriteString(kText);
  return std::vector<uint8_t>(s.GetBuffer(), s.GetBuffer() + s.GetLength());
}

bool StreamRoundTrip(CMemStream& w, CUzoStringW& name, CUzoStringW& text) {
  w.Seek(0, 0);
  w.SetLength(0);
  w.WriteString(kName).WriteU32(kSuccess).WriteU32(kRoom).WriteString(kText);
  CMemStream r(w.GetBuffer(), w.GetLength());
  uint32_t a = 0, b = 0;
  r.ReadString(name).ReadU32(&a).ReadU32(&b).ReadString(text);
  return !w.HasError() && !r.HasError() && a == kSuccess && b == kRoom && name.GetLength() == 35 &&
         text.GetLength() == 7;
}

void BM_EventFrameRoundTrip(benchmark::State& state) {
  const std::vector<uint8_t> frame = EncodedFrame();
  std::vector<uint8_t> out(frame.size()), back(frame.size());
  vornic_bench::EventFrame pbOut, pbIn;
  pbOut.set_type(win32::ToUtf8(kName));
  pbOut.set_success(kSuccess);
  pbOut.set_room(kRoom);
  pbOut.set_text(win32::ToUtf8(kText));
  std::string wire;
  CMemStream warm;
  CUzoStringW name, text;
  double memcpyNs = 0, pbNs = 0, streamNs = 0, coldNs = 0;
  bool ok = true;
  for (auto _ : state) {
    auto t = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      std::memcpy(out.data(), frame.data(), frame.size());
      benchmark::DoNotOptimize(out.data());
      std::memcpy(back.data(), out.data(), out.size());
      benchmark::DoNotOptimize(back.data());
      benchmark::ClobberMemory();
    }
    memcpyNs += Ns(t);
    ok = ok && back == frame;

    t = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      pbOut.SerializeToString(&wire);
      ok = pbIn.ParseFromString(wire) && ok;
      benchmark::DoNotOptimize(pbIn.room());
    }
    pbNs += Ns(t);
    ok = ok && pbIn.room() == kRoom && pbIn.text() == pbOut.text();

    t = Clock::now();
    for (int i = 0; i < kBatch; ++i) ok = StreamRoundTrip(warm, name, text) && ok;
    streamNs += Ns(t);

    t = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      CMemStream cold;
      CUzoStringW coldName, coldText;
      ok = StreamRoundTrip(cold, coldName, coldText) && ok;
    }
    coldNs += Ns(t);
  }
  if (!ok || name != CUzoStringW(kName) || text != CUzoStringW(kText)) {
    state.SkipWithError("a frame did not read back as written");
    return;
  }
  const double frames = static_cast<double>(state.iterations()) * kBatch;
  state.counters["memcpy_ns"] = memcpyNs / frames;
  state.counters["protobuf_ns"] = pbNs / frames;
  state.counters["stream_ns"] = streamNs / frames;
  state.counters["stream_cold_ns"] = coldNs / frames;
  state.counters["stream_vs_memcpy"] = streamNs / memcpyNs;
  state.counters["stream_vs_protobuf"] = streamNs / pbNs;
  state.counters["cold_vs_protobuf"] = coldNs / pbNs;
}

BENCHMARK(BM_EventFrameRoundTrip);

}  // namespace

BENCHMARK_MAIN();
