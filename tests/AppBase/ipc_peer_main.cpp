// The second (and third) process of the inter-process channel tests: a
// process that runs the channel, the message center and the service center,
// driven one command per line on standard input and answering one line per
// command on standard output ("<command> <fields...>"). Between commands it
// runs its message queue, so that the other processes' commands reach it at
// any time. It closes its channel and ends at the end of its input.
//
// Commands (bytes are given and shown in hexadecimal, "-" for none; lists
// are comma-separated):
//   open C                -> open R SERVER HWND PID     OpenIPC(C)
//   close                 -> close                      CloseIPC()
//   centers               -> centers                    creates both centers, an
//                            event handler and a service provider
//   send CMD HEX          -> send R                     SendData
//   peers                 -> peers PID:HWND,...         the peer list
//   newmem NAME SIZE SINK -> newmem R                   NewShareMem (SINK 1: a recording sink)
//   blocks                -> blocks NAME:SIZE,...       the block views
//   write NAME HEX NOTIFY -> write R                    BeginUpdate, write at 0, EndUpdate
//   read NAME N           -> read HEX                   the first N bytes of a block
//   recv                  -> recv CMD:HEX,...           commands the sinks received (then
//                                                      forgotten); over 256 bytes: CMD:#LENGTH
//   shares                -> shares NAME,...            OnShareMsg calls (then forgotten)
//   events                -> events SUCCESS:ROOM,...    events handled (then forgotten)
//   served                -> served N                   requests the provider answered
//   unserve               -> unserve                    the provider withdraws
//   post SUCCESS ROOM     -> post                       posts an IEnterRoomControl_OnEnterRoomResult
//   request VALUE         -> request R ANSWER           ReqService(IVideoShareDPCtrl_ShareSvr)
//   raw HWND CMD WPARAM HEX        -> raw R ERROR       a WM_COPYDATA of the given bytes
//   rawfill HWND CMD PID WND N     -> raw R ERROR       a head {PID, WND} and N payload bytes,
//                                                      wParam = the channel's window
//   logs                  -> logs HEX,...               texts logged (UTF-8, then forgotten)
//   virtual               -> virtual                    the queue's clock becomes virtual
//   advance MS            -> advance                    moves the virtual clock, runs the queue
//   shmopen NAME          -> shmopen ERRNO              shm_open(NAME, O_RDWR) of a raw name
//   connect PATH          -> connect ERRNO              connect() to a raw socket path
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "AppBase/GameRoomTypes.h"
#include "AppBase/IPCDataChnl.h"
#include "AppBase/MsgCenter.h"
#include "AppBase/SvrCenter.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "support/peer_process.h"
#include "win32/win32.h"
#include "win32/win32_window.h"

namespace {

// A field of an answer line: the bytes in packed hex, "-" for none.
std::string Hex(const void* data, size_t n) {
  return data == nullptr ? "-" : vornic_test::HexField(std::string(static_cast<const char*>(data), n));
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
  return out.empty() ? "-" : out;
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

struct RecordingSink : IIPCDataSink, IShareMemSink {
  void OnIPCRecv(WORD command, const void* data, DWORD length) override {
    // Long payloads are shown by their length.
    received.push_back(std::to_string(command) + ":" +
                       (length > 256 ? "#" + std::to_string(length) : Hex(data, length)));
  }
  void OnShareMsg(const char16_t* name) override { shares.push_back(win32::ToUtf8(name)); }
  std::vector<std::string> received, shares;
};

struct EventRecorder : IMsgHandler {
  void OnMessage(TMSGBASE* msg) override {
    auto* e = static_cast<IEnterRoomControl_OnEnterRoomResult*>(msg);
    events.push_back(std::to_string(e->bSuccess) + ":" + std::to_string(e->dwRoomID));
  }
  std::vector<std::string> events;
};

// Answers a share request with three times its first value.
struct Provider : ISvrHandler {
  void OnReqService(TSVRBASE* req) override {
    auto* r = static_cast<IVideoShareDPCtrl_ShareSvr*>(req);
    r->nValue2 = r->nValue1 * 3;
    ++served;
  }
  int served = 0;
};

class PeerProcess {
 public:
  explicit PeerProcess(vornic_test::LogCapture& logs)
      : logs_(logs), chnl_(static_cast<CIPCDataChnl*>(GetIPCDataChnl())) {
    chnl_->AddSink(&sink_);
  }

  std::string Run(const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::ostringstream out;
    out << (cmd == "rawfill" ? "raw" : cmd);
    if (cmd == "open") {
      int create = 0;
      in >> create;
      BOOL r = chnl_->OpenIPC(create);
      out << " " << r << " " << chnl_->IsServerForTesting() << " " << chnl_->GetMsgHwndForTesting() << " " << GetCurrentProcessId();
    } else if (cmd == "close") {
      chnl_->CloseIPC();
    } else if (cmd == "centers") {
      GetSvrCenter();
      GetMsgCenter();
      events_.AddMsgHandler(IEnterRoomControl_OnEnterRoomResult::GetMsgType());
      provider_.RegService(IVideoShareDPCtrl_ShareSvr::GetMsgType());
    } else if (cmd == "send") {
      unsigned command = 0;
      std::string hex;
      in >> command >> hex;
      const std::string payload = vornic_test::UnhexField(hex);
      out << " "
          << chnl_->SendData(static_cast<WORD>(command), payload.empty() ? nullptr : payload.data(),
                             static_cast<DWORD>(payload.size()));
    } else if (cmd == "peers") {
      std::vector<std::string> peers;
      for (const auto& p : chnl_->GetPeersForTesting())
        peers.push_back(std::to_string(p.dwProcID) + ":" + std::to_string(p.hMsgWnd));
      out << " " << Join(peers);
    } else if (cmd == "newmem") {
      std::string name;
      unsigned size = 0;
      int withSink = 0;
      in >> name >> size >> withSink;
      out << " " << chnl_->NewShareMem(win32::FromUtf8(name.c_str()).c_str(), size, withSink ? &sink_ : nullptr);
    } else if (cmd == "blocks") {
      std::vector<std::string> blocks;
      for (const std::string& name : chnl_->GetBlockNamesForTesting()) {
        CMemStream* s = chnl_->BeginUpdate(win32::FromUtf8(name.c_str()).c_str());
        blocks.push_back(name + ":" + std::to_string(s != nullptr ? s->GetCapacity() : -1));
      }
      out << " " << Join(blocks);
    } else if (cmd == "write") {
      std::string name, hex;
      int notify = 0;
      in >> name >> hex >> notify;
      const std::u16string wide = win32::FromUtf8(name.c_str());
      CMemStream* s = chnl_->BeginUpdate(wide.c_str());
      if (s != nullptr) {
        const std::string bytes = vornic_test::UnhexField(hex);
        s->Seek(0, 0);
        s->WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
        chnl_->EndUpdate(wide.c_str(), notify);
      }
      out << " " << (s != nullptr);
    } else if (cmd == "read") {
      std::string name;
      int n = 0;
      in >> name >> n;
      CMemStream* s = chnl_->BeginUpdate(win32::FromUtf8(name.c_str()).c_str());
      out << " " << (s != nullptr ? Hex(s->GetBuffer(), std::min(n, s->GetCapacity())) : "none");
    } else if (cmd == "recv") {
      out << " " << Join(sink_.received);
      sink_.received.clear();
    } else if (cmd == "shares") {
      out << " " << Join(sink_.shares);
      sink_.shares.clear();
    } else if (cmd == "events") {
      out << " " << Join(events_.events);
      events_.events.clear();
    } else if (cmd == "unserve") {
      provider_.UnRegService();
    } else if (cmd == "served") {
      out << " " << provider_.served;
    } else if (cmd == "post") {
      auto* e = new IEnterRoomControl_OnEnterRoomResult;
      in >> e->bSuccess >> e->dwRoomID;
      GetMsgCenter()->PostMessageW(e);
      Pump();
    } else if (cmd == "request") {
      auto* req = new IVideoShareDPCtrl_ShareSvr;
      in >> req->nValue1;
      BOOL taken = FALSE;
      BOOL r = GetSvrCenter()->ReqService(req, &taken);
      out << " " << r << " " << req->nValue2;
      if (!taken) delete req;
    } else if (cmd == "raw" || cmd == "rawfill") {
      unsigned long hwnd = 0, command = 0;
      std::string bytes;
      WPARAM wParam = chnl_->GetMsgHwndForTesting();
      if (cmd == "raw") {
        unsigned long w = 0;
        std::string hex;
        in >> hwnd >> command >> w >> hex;
        wParam = w;
        bytes = vornic_test::UnhexField(hex);
      } else {
        unsigned long pid = 0, wnd = 0;
        size_t n = 0;
        in >> hwnd >> command >> pid >> wnd >> n;
        bytes.assign(8 + n, 'x');
        for (int i = 0; i < 4; ++i) {
          bytes[i] = static_cast<char>(pid >> (8 * i));
          bytes[4 + i] = static_cast<char>(wnd >> (8 * i));
        }
      }
      COPYDATASTRUCT cds{command, static_cast<DWORD>(bytes.size()), bytes.empty() ? nullptr : &bytes[0]};
      DWORD_PTR result = 0;
      SetLastError(0);
      // Shorter than the test's own patience, so that a slow receiver is
      // answered with this send's verdict, not with silence.
      const auto wait = std::chrono::milliseconds(vornic_test::PeerProcess::kPeerWait);
      LRESULT r = SendMessageTimeoutW(static_cast<HWND>(hwnd), WM_COPYDATA, wParam, reinterpret_cast<LPARAM>(&cds),
                                      SMTO_NORMAL, static_cast<UINT>(wait.count()), &result);
      out << " " << (r != 0) << " " << GetLastError();
    } else if (cmd == "logs") {
      std::vector<std::string> texts;
      for (const std::string& t : logs_.Texts()) texts.push_back(Hex(t.data(), t.size()));
      for (const std::string& a : logs_.Assertions()) texts.push_back(Hex(a.data(), a.size()));
      logs_.Clear();
      out << " " << Join(texts);
    } else if (cmd == "virtual") {
      Win32SetClockForTesting(TRUE, 1000000);
    } else if (cmd == "advance") {
      unsigned long ms = 0;
      in >> ms;
      Win32AdvanceClockForTesting(ms);
      Pump();
    } else if (cmd == "shmopen") {
      std::string name;
      in >> name;
      int fd = shm_open(name.c_str(), O_RDWR, 0);
      out << " " << (fd >= 0 ? 0 : errno);
      if (fd >= 0) close(fd);
    } else if (cmd == "connect") {
      std::string path;
      in >> path;
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
      int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      out << " " << (rc == 0 ? 0 : errno);
      close(fd);
    } else {
      out << " unknown";
    }
    return out.str();
  }

  void Close() { chnl_->CloseIPC(); }

 private:
  vornic_test::LogCapture& logs_;
  CIPCDataChnl* chnl_;
  RecordingSink sink_;
  EventRecorder events_;
  Provider provider_;
};

}  // namespace

int main() {
  vornic_test::LogCapture logs;
  PeerProcess peer(logs);
  const int queue = Win32GetQueueEventFd();
  std::string pending;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {queue, POLLIN, 0}};
    if (poll(fds, 2, 1000) < 0 && errno != EINTR) break;
    Pump();
    if ((fds[0].revents & (POLLIN | POLLHUP)) == 0) continue;
    char buffer[4096];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      const std::string answer = peer.Run(line) + "\n";
      Pump();
      if (write(STDOUT_FILENO, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) return 1;
    }
  }
  peer.Close();
  return 0;
}
