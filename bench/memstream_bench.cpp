// One typical event frame (type name, two integers, a short text) written
// and read back, five ways, interleaved in every repetition so that all see
// the same machine state:
// - memcpy: the frame's bytes copied out and back (the floor);
// - protobuf: a message with the same fields serialised and parsed;
// - stream: CMemStream writing and reading the frame with warm objects (a
//   writer rewound and written again, texts read into the same strings);
// - stream_cold: the same with a fresh stream and strings per frame;
// - sent: the event path as it runs, an IVideoShareDPCtrl_OnWebShareRlt
//   event with those fields sent by the message center (SendIPCMsg: framed
//   in the center's kept stream, its log record written) over a channel that
//   hands the payload straight to the center's receiving side (OnIPCRecv:
//   the event rebuilt through the factory and delivered to a handler).
// Each way runs kBatch frames in a row per turn; the counters are
// nanoseconds per frame and each way's ratio to memcpy and to protobuf over
// the whole run. Every frame read back, and every event delivered, is
// checked against what was written.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "AppBase/GameRoomTypes.h"
#include "AppBase/IPCDataChnl.h"
#include "AppBase/MsgCenter.h"
#include "Util/MemStream.h"
#include "bench_run.h"
#include "event_frame.pb.h"
#include "uzo/UzoLog.h"
#include "win32/win32.h"

namespace {

const char16_t kName[] = u"IVideoShareDPCtrl_OnWebShareRlt";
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
  return !w.HasError() && !r.HasError() && a == kSuccess && b == kRoom && name.GetLength() == 31 &&
         text.GetLength() == 7;
}

// The channel between two centers, without the transport: what the sending
// center sends is received at once by the receiving center's sink.
class LoopbackChnl : public IIPCDataChnl {
 public:
  void AddSink(IIPCDataSink*) override {}
  void RemoveSink(IIPCDataSink*) override {}
  BOOL SendData(WORD command, const void* data, DWORD length) override {
    GetMsgCenter()->OnIPCRecv(command, data, length);
    return TRUE;
  }
  BOOL NewShareMem(const char16_t*, DWORD, IShareMemSink*) override { return FALSE; }
  CMemStream* BeginUpdate(const char16_t*) override { return nullptr; }
  void EndUpdate(const char16_t*, BOOL) override {}
};

// Counts the events delivered with the fields that were sent.
class Receiver : public IMsgHandler {
 public:
  Receiver() { AddMsgHandler(IVideoShareDPCtrl_OnWebShareRlt::GetMsgType()); }
  void OnMessage(TMSGBASE* msg) override {
    const auto* event = static_cast<IVideoShareDPCtrl_OnWebShareRlt*>(msg);
    if (event->nValue1 == kSuccess && event->nValue2 == kRoom && event->strValue == CUzoStringW(kText)) ++whole;
  }
  uint64_t whole = 0;
};

void DropLog(const UzoLogEntry&, void*) {}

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
  LoopbackChnl loopback;
  IIPCDataChnl* const before = SetIPCDataChnlForTesting(&loopback);
  Receiver receiver;
  IVideoShareDPCtrl_OnWebShareRlt event;
  event.nValue1 = kSuccess;
  event.nValue2 = kRoom;
  event.strValue = kText;
  CMsgCenter* center = GetMsgCenter();
  uint64_t sent = 0;
  double memcpyNs = 0, pbNs = 0, streamNs = 0, coldNs = 0, sentNs = 0;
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

    t = Clock::now();
    for (int i = 0; i < kBatch; ++i) center->SendIPCMsg(&event);
    sentNs += Ns(t);
    sent += kBatch;
  }
  SetIPCDataChnlForTesting(before);
  if (receiver.whole != sent) {
    state.SkipWithError("an event was not delivered as sent");
    return;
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
  state.counters["sent_ns"] = sentNs / frames;
  state.counters["sent_vs_protobuf"] = sentNs / pbNs;
}

BENCHMARK(BM_EventFrameRoundTrip);

}  // namespace

int main(int argc, char** argv) {
  UzoLog_SetSink(&DropLog, nullptr);
  return vornic_bench::RunBenchmarks(&argc, argv);
}
