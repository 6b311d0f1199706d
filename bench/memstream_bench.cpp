// Writing and reading back a typical event frame (type name, two integers,
// a short text) through CMemStream, beside a plain memcpy of the same bytes
// measured in the same run. The report's "ratio" counter of the stream case
// is its time per frame over memcpy's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "Util/MemStream.h"

namespace {

const char16_t kName[] = u"IEnterRoomControl_OnEnterRoomResult";
const char16_t kText[] = u"\u623f\u95f4 1234";

std::vector<uint8_t> EncodedFrame() {
  CMemStream s;
  s.WriteString(kName).WriteU32(1).WriteU32(123456).WriteString(kText);
  return std::vector<uint8_t>(s.GetBuffer(), s.GetBuffer() + s.GetLength());
}

double g_memcpyNsPerFrame = 0;

void BM_MemcpySameBytes(benchmark::State& state) {
  const std::vector<uint8_t> frame = EncodedFrame();
  std::vector<uint8_t> out(frame.size()), back(frame.size());
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::memcpy(out.data(), frame.data(), frame.size());
    benchmark::DoNotOptimize(out.data());
    std::memcpy(back.data(), out.data(), out.size());
    benchmark::DoNotOptimize(back.data());
    benchmark::ClobberMemory();
  }
  auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  g_memcpyNsPerFrame = ns / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

void BM_MemStreamWriteAndRead(benchmark::State& state) {
  auto start = std::chrono::steady_clock::now();
  size_t bytes = 0;
  for (auto _ : state) {
    CMemStream w;
    w.WriteString(kName).WriteU32(1).WriteU32(123456).WriteString(kText);
    CMemStream r(w.GetBuffer(), w.GetLength());
    CUzoStringW name, text;
    uint32_t a = 0, b = 0;
    r.ReadString(name).ReadU32(&a).ReadU32(&b).ReadString(text);
    benchmark::DoNotOptimize(a + b + name.GetLength() + text.GetLength());
    bytes += static_cast<size_t>(w.GetLength());
  }
  auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  const double perFrame = ns / static_cast<double>(state.iterations());
  if (g_memcpyNsPerFrame > 0) state.counters["ratio_vs_memcpy"] = perFrame / g_memcpyNsPerFrame;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The baseline runs first so the ratio can be reported.
BENCHMARK(BM_MemcpySameBytes);
BENCHMARK(BM_MemStreamWriteAndRead);

}  // namespace

BENCHMARK_MAIN();
