// A second process for the cross-process tests, driven line by line on
// standard input; it answers on standard output, one line each.
//
//   window                   create a window; "hwnd <handle>"
//   destroy                  destroy it; "destroyed"
//   again                    destroy it and make windows until one has its
//                            handle again; "hwnd <handle>" (0: none did)
//   send <hwnd> <dwData> <n> send n WM_COPYDATA with the payload "data";
//                            "sent <successes> <last error>"
//   block                    stop running messages until the next line
//   freeze                   put the layer's clock on a virtual clock that
//                            stands still; "frozen"
//   map-create <name> <size> create and map; "mapped <lastError>" or
//                            "failed <lastError>"
//   map-open <name>          open and map all; same answers
//   map-churn <name> <size> <rounds>
//                            create, map, unmap and close, rounds times;
//                            "churned <rounds that failed>"
//   map-write <offset> <text>
//   map-read <offset> <n>    "read <text>"
//   map-close                unmap and close; "closed"
//
// Its window answers WM_COPYDATA with dwData + the sum of the payload's
// bytes and reports "got <dwData> <cbData> <wParam> <onOwnerThread> <head>",
// head being the first 32 bytes with '.' for each unprintable one. For
// dwData 77 it first sends dwData 78 back to the sending window (wParam) and
// answers that result + 1.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "win32/win32.h"

namespace {

constexpr char16_t kClass[] = u"IPCMsgWndClass";
DWORD g_ownerThread = 0;
HWND g_window = 0;
HANDLE g_mapping = nullptr;
unsigned char* g_view = nullptr;

void Say(const std::string& line) {
  std::cout << line << std::endl;  // flushed: the test waits for it
}

LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COPYDATA) return DefWindowProcW(hwnd, message, wParam, lParam);
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  const auto* bytes = static_cast<const unsigned char*>(data->lpData);
  uint64_t sum = data->dwData;
  for (DWORD i = 0; i < data->cbData; ++i) sum += bytes[i];
  std::string head;
  for (DWORD i = 0; i < data->cbData && i < 32; ++i)
    head.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7F ? bytes[i] : '.');
  std::ostringstream line;
  line << "got " << data->dwData << ' ' << data->cbData << ' ' << wParam << ' '
       << (GetCurrentThreadId() == g_ownerThread ? 1 : 0) << ' ' << head;
  Say(line.str());
  if (data->dwData == 77) {
    COPYDATASTRUCT back{78, 0, nullptr};
    DWORD_PTR inner = 0;
    if (!SendMessageTimeoutW(static_cast<HWND>(wParam), WM_COPYDATA, hwnd, reinterpret_cast<LPARAM>(&back), SMTO_NORMAL,
                             10000, &inner)) {
      return -1;
    }
    return static_cast<LRESULT>(inner) + 1;
  }
  return static_cast<LRESULT>(sum);
}

// Lines of standard input, read without a buffer that poll() cannot see.
std::string g_input;
bool g_inputEnded = false;

// Reads what has arrived, waiting for something; false at the end.
bool ReadInput() {
  char buffer[4096];
  ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  if (n <= 0) {
    g_inputEnded = true;
    return false;
  }
  g_input.append(buffer, static_cast<size_t>(n));
  return true;
}

bool TakeLine(std::string* line) {
  size_t end = g_input.find('\n');
  if (end == std::string::npos) return false;
  *line = g_input.substr(0, end);
  g_input.erase(0, end + 1);
  return true;
}

// Waits for the next whole line, running no messages; false at the end.
bool WaitLine(std::string* line) {
  while (!TakeLine(line)) {
    if (!ReadInput()) return false;
  }
  return true;
}

bool Run(const std::string& line);

void PumpAll() {
  MSG msg;
  while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

std::string Rest(std::istringstream& in) {
  std::string rest;
  std::getline(in, rest);
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  return rest;
}

void MapAnswer(HANDLE mapping) {
  DWORD error = GetLastError();
  if (mapping == nullptr) {
    Say("failed " + std::to_string(error));
    return;
  }
  g_mapping = mapping;
  g_view = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (g_view == nullptr) {
    Say("failed " + std::to_string(GetLastError()));
    return;
  }
  Say("mapped " + std::to_string(error));
}

// False at "quit" or the end of input.
bool Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "window") {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Proc;
    wc.lpszClassName = kClass;
    RegisterClassExW(&wc);
    g_window = CreateWindowExW(0, kClass, kClass, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    Say("hwnd " + std::to_string(g_window));
  } else if (command == "destroy") {
    DestroyWindow(g_window);
    Say("destroyed");
  } else if (command == "again") {
    const HWND old = g_window;
    DestroyWindow(old);
    g_window = 0;
    // Window numbers are handed out in turn, so the handle comes back
    // within one round of them.
    for (int i = 0; i < 1100 && g_window == 0; ++i) {
      HWND h = CreateWindowExW(0, kClass, kClass, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
      if (h == old) {
        g_window = h;
      } else if (h != 0) {
        DestroyWindow(h);
      }
    }
    Say("hwnd " + std::to_string(g_window));
  } else if (command == "send") {
    unsigned long target = 0, dwData = 0;
    int n = 0;
    in >> target >> dwData >> n;
    char text[] = "data";
    int successes = 0;
    DWORD lastError = 0;
    for (int i = 0; i < n; ++i) {
      COPYDATASTRUCT data{dwData, 4, text};
      DWORD_PTR result = 0;
      if (SendMessageTimeoutW(static_cast<HWND>(target), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                              30000, &result)) {
        ++successes;
      } else {
        lastError = GetLastError();
      }
    }
    Say("sent " + std::to_string(successes) + " " + std::to_string(lastError));
  } else if (command == "freeze") {
    Win32SetClockForTesting(TRUE, 1000);
    Say("frozen");
  } else if (command == "block") {
    Say("blocked");
    std::string next;
    if (!WaitLine(&next)) return false;
    return Run(next);
  } else if (command == "map-create") {
    std::string name;
    uint64_t size = 0;
    in >> name >> size;
    std::u16string wide = win32::FromUtf8(name.c_str());
    MapAnswer(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                 static_cast<DWORD>(size), wide.c_str()));
  } else if (command == "map-churn") {
    std::string name;
    uint64_t size = 0;
    int rounds = 0;
    in >> name >> size >> rounds;
    std::u16string wide = win32::FromUtf8(name.c_str());
    int failures = 0;
    for (int i = 0; i < rounds; ++i) {
      HANDLE h =
          CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size), wide.c_str());
      void* view = h != nullptr ? MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, size) : nullptr;
      if (view == nullptr) ++failures;
      if (view != nullptr) UnmapViewOfFile(view);
      if (h != nullptr) CloseHandle(h);
    }
    Say("churned " + std::to_string(failures));
  } else if (command == "map-open") {
    std::string name;
    in >> name;
    std::u16string wide = win32::FromUtf8(name.c_str());
    MapAnswer(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, wide.c_str()));
  } else if (command == "map-write") {
    size_t offset = 0;
    in >> offset;
    std::string text = Rest(in);
    memcpy(g_view + offset, text.data(), text.size());
    Say("written");
  } else if (command == "map-read") {
    size_t offset = 0, n = 0;
    in >> offset >> n;
    Say("read " + std::string(reinterpret_cast<const char*>(g_view + offset), n));
  } else if (command == "map-close") {
    UnmapViewOfFile(g_view);
    CloseHandle(g_mapping);
    g_view = nullptr;
    g_mapping = nullptr;
    Say("closed");
  } else if (command == "quit") {
    return false;
  } else {
    Say("unknown " + command);
  }
  return true;
}

}  // namespace

int main() {
  g_ownerThread = GetCurrentThreadId();
  int queueFd = Win32GetQueueEventFd();
  struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {queueFd, POLLIN, 0}};
  for (;;) {
    PumpAll();
    std::string line;
    while (TakeLine(&line)) {
      if (!Run(line)) return 0;
    }
    if (g_inputEnded) return 0;
    if (poll(fds, 2, -1) < 0) continue;
    if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) ReadInput();
  }
}
