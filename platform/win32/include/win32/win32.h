// The subset of the Windows API that the library and its platform layer call,
// written for Linux with the Windows names and the semantics callers rely on.
//
// Text is UTF-16 (`WCHAR` is char16_t); files on disk and environment values
// are UTF-8 and converted at this boundary. A module name "X.dll" is the file
// "libX.so" in the same folder. Paths use '/'; a '\' in a path given to this
// layer is taken as '/'.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/ThreadAnnotations.h"

#define WIN32_API __attribute__((visibility("default")))

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef DWORD_PTR* PDWORD_PTR;
typedef uintptr_t SIZE_T;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef void* HANDLE;
// Window handles are nonzero 32-bit tokens: they are stored in 4-byte fields
// of shared memory and of messages.
typedef uint32_t HWND;
// A module handle is the handle dlopen() gave for the module; null stands for
// the host program.
typedef void* HMODULE;
typedef void* FARPROC;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef MAX_PATH
#define MAX_PATH 260
#endif

#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_NORMAL 0x80u

#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_INVALID_ADDRESS 487u
#define ERROR_MAPPED_ALIGNMENT 1132u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_ENVVAR_NOT_FOUND 203u
#define ERROR_FILE_TOO_LARGE 223u
#define ERROR_CLASS_ALREADY_EXISTS 1410u

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

// A recursive lock, as a Windows critical section is. Clang's thread-safety
// analysis knows it as a lock, so fields may be VORNIC_GUARDED_BY one.
struct VORNIC_CAPABILITY("mutex") CRITICAL_SECTION {
  void* impl;
};

extern "C" {

// ---- errors -------------------------------------------------------------
WIN32_API DWORD GetLastError(void);
WIN32_API void SetLastError(DWORD error);

// ---- time ---------------------------------------------------------------
// Milliseconds since an arbitrary start, wrapping at 2^32.
WIN32_API DWORD GetTickCount(void);
WIN32_API ULONGLONG GetTickCount64(void);
WIN32_API BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
WIN32_API BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
WIN32_API void GetLocalTime(SYSTEMTIME* st);
WIN32_API void GetSystemTime(SYSTEMTIME* st);
WIN32_API void Sleep(DWORD ms);

// ---- processes and threads ---------------------------------------------
WIN32_API DWORD GetCurrentThreadId(void);
WIN32_API DWORD GetCurrentProcessId(void);
// A pseudo handle that stands for the calling process.
WIN32_API HANDLE GetCurrentProcess(void);

// What the system reports about itself. dwActiveProcessorMask has bit n set
// for every online processor n below 64 (/sys/devices/system/cpu/online,
// else the processors this process may run on); dwNumberOfProcessors counts
// the online processors, dwPageSize is the page size.
struct SYSTEM_INFO {
  DWORD dwPageSize;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
};
WIN32_API void GetSystemInfo(SYSTEM_INFO* info);
// Lets every thread of the process (each task of /proc/self/task, threads
// started while it runs included) run on the processors of the mask; the
// kernel narrows that to what the process's cgroup allows. process must be
// GetCurrentProcess() (ERROR_INVALID_HANDLE otherwise); an empty mask is
// ERROR_INVALID_PARAMETER. FALSE when a thread could not be set (a thread
// that ended meanwhile does not count).
WIN32_API BOOL SetProcessAffinityMask(HANDLE process, DWORD_PTR mask);

WIN32_API void InitializeCriticalSection(CRITICAL_SECTION* cs);
WIN32_API void DeleteCriticalSection(CRITICAL_SECTION* cs);
WIN32_API void EnterCriticalSection(CRITICAL_SECTION* cs) VORNIC_ACQUIRE(cs);
WIN32_API void LeaveCriticalSection(CRITICAL_SECTION* cs) VORNIC_RELEASE(cs);

// ---- environment --------------------------------------------------------
// Returns the length without terminator when it fits in size characters
// (then copied with its terminator), else the size needed with terminator;
// 0 with ERROR_ENVVAR_NOT_FOUND when the variable is not set.
WIN32_API DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
// A null value removes the variable.
WIN32_API BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);

// ---- modules ------------------------------------------------------------
// Loads a module with the name rule "X.dll" -> "libX.so" (same folder). A
// name without a folder is looked up by the system loader; callers that must
// not search pass a full path.
WIN32_API HMODULE LoadLibraryW(LPCWSTR name);
WIN32_API BOOL FreeLibrary(HMODULE module);
WIN32_API FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// The full path of a module's file; a null module gives the host program
// (/proc/self/exe). Copies at most size characters including the terminator;
// returns the length copied without the terminator, 0 on failure. A path that
// does not fit is cut to size - 1 characters and terminated; then, as on
// Windows, the result is size and ERROR_INSUFFICIENT_BUFFER is set.
WIN32_API DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
// The handle of the loaded module that contains the given address, or null.
// The handle stays valid while that module stays loaded.
WIN32_API HMODULE GetModuleHandleFromAddress(const void* address);
// The file name that the "X.dll" -> "libX.so" rule gives for a module name
// (a path keeps its folder; '\' becomes '/'). Writes at most size characters
// including the terminator; returns the length without terminator, or the
// size needed when it does not fit.
WIN32_API DWORD Win32ModuleFileName(LPCWSTR name, LPWSTR buffer, DWORD size);

// ---- files and folders --------------------------------------------------
WIN32_API DWORD GetFileAttributesW(LPCWSTR path);
WIN32_API BOOL CreateDirectoryW(LPCWSTR path, void* security);

// The user's configuration folder ($XDG_CONFIG_HOME, else $HOME/.config),
// standing for the roaming application-data folder.
#define CSIDL_APPDATA 0x001a
#define CSIDL_FLAG_CREATE 0x8000
#define S_OK 0
#define E_FAIL ((LONG)0x80004005)
WIN32_API LONG SHGetFolderPathW(void* owner, int folder, HANDLE token, DWORD flags, LPWSTR path);

// ---- named file mappings ----------------------------------------------
// Named shared memory of the user, standing for mappings backed by the
// paging file. A name is private to the user: the object is POSIX shared
// memory whose name carries the user id and the namespace (see below),
// created with O_EXCL and mode 0600; an object that is not a regular object
// of this user with mode 0600 is never opened.
//
// A mapping lives while any process holds a handle or a view of it; when the
// last one closes (or ends, even by a crash) it is gone, and the next
// CreateFileMappingW makes a new one, filled with zeros. Views stay valid
// until UnmapViewOfFile, also after CloseHandle of their mapping.
//
// A process that forks must not use its parent's mappings in the child
// without exec (the child would share the parent's record of its users).
//
// Namespaces: when the environment variable VORNIC_TEST_NAMESPACE is set,
// its value prefixes every mapping name and every socket directory of this
// layer (see win32_window.h; a long value is cut and completed with a hash),
// so that programs in different namespaces never see each other's mappings
// or windows. The variable is read at each call.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define PAGE_READWRITE 0x04u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

// file must be INVALID_HANDLE_VALUE (ERROR_INVALID_HANDLE otherwise),
// protect PAGE_READWRITE, the size nonzero and the name non-null and
// nonempty (ERROR_INVALID_PARAMETER otherwise). Creates the mapping, filled
// with zeros, and clears the last error; when it exists already, returns a
// handle of it and sets ERROR_ALREADY_EXISTS, or fails with
// ERROR_INVALID_PARAMETER when it is smaller than the size asked for. A name
// too long for the system: ERROR_FILENAME_EXCED_RANGE; a mapping or folder
// that is not private to the user: ERROR_ACCESS_DENIED.
WIN32_API HANDLE CreateFileMappingW(HANDLE file, void* security, DWORD protect, DWORD maximumSizeHigh,
                                    DWORD maximumSizeLow, LPCWSTR name);
// A handle of an existing mapping; ERROR_FILE_NOT_FOUND when there is none.
// access is FILE_MAP_READ, FILE_MAP_WRITE or FILE_MAP_ALL_ACCESS (else
// ERROR_INVALID_PARAMETER); views of the handle are limited to it (a wider
// one: ERROR_ACCESS_DENIED).
WIN32_API HANDLE OpenFileMappingW(DWORD access, BOOL inheritHandle, LPCWSTR name);
// Maps bytes from the offset (a multiple of 65,536, else
// ERROR_MAPPED_ALIGNMENT); bytes 0 maps to the end. The range is checked
// against the mapping's present size before anything is mapped: a range
// past its end fails with ERROR_ACCESS_DENIED. FILE_MAP_READ alone maps
// read-only.
WIN32_API LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
// The present size in bytes of the object behind a mapping handle. Another
// process of the user can shrink the object; bytes of a view past its new
// end fault when touched, so a reader that does not trust the other
// processes checks this first. FALSE with ERROR_INVALID_HANDLE for a handle
// that is not a mapping.
WIN32_API BOOL Win32GetMappingSize(HANDLE mapping, ULONGLONG* bytes);
// address must be one that MapViewOfFile returned (else
// ERROR_INVALID_ADDRESS).
WIN32_API BOOL UnmapViewOfFile(const void* address);
// Closes a handle of this layer (file mappings); ERROR_INVALID_HANDLE for
// any other value.
WIN32_API BOOL CloseHandle(HANDLE handle);

// ---- private-profile (INI) files ----------------------------------------
// Section and key names compare without regard to ASCII case; blanks around
// names and values are ignored; a value in matching double or single quotes
// loses them. A file
// that is missing, empty or unreadable behaves as one without the key. The
// file is UTF-8 (a byte-order mark is skipped) or UTF-16LE with its mark.
//
// GetPrivateProfileIntW: the key's value read as a decimal integer (an
// optional sign, then digits up to the first non-digit; no digits reads 0);
// the default when the key is missing.
WIN32_API UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, int defaultValue, LPCWSTR file);
// Copies the value, or the default when the key is missing, cut to size - 1
// characters and terminated; returns the number of characters copied. Section
// and key must not be null (listing names is not supported).
WIN32_API DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue,
                                         LPWSTR buffer, DWORD size, LPCWSTR file);
// Sets a key (creating the file and the section when needed); a null value
// removes the key, a null key removes the section. The file is replaced
// atomically, so a reader never sees half a file. Text that would read back
// as other lines (a line break anywhere, ']' in the section name, '=' in the
// key or a key starting with '[' or ';') fails with ERROR_INVALID_PARAMETER.
WIN32_API BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file);

// ---- debugger output ----------------------------------------------------
// Goes to the hook set below, each call's text as it is; with none, to standard
// error, each call one line (a line break added when the text has none).
WIN32_API void OutputDebugStringW(LPCWSTR text);
WIN32_API void OutputDebugStringA(LPCSTR text);
typedef void (*Win32DebugOutputHook)(const char* utf8Text, void* context);
// Replaces where debugger output goes (tests and hosts); null restores the
// default.
WIN32_API void Win32SetDebugOutputHook(Win32DebugOutputHook hook, void* context);

}  // extern "C"

// UTF-8 <-> UTF-16 for this layer's boundary: invalid input becomes U+FFFD.
#include <string>
namespace win32 {
WIN32_API std::string ToUtf8(const char16_t* text);
WIN32_API std::string ToUtf8(const char16_t* text, size_t length);
WIN32_API std::u16string FromUtf8(const char* text);
WIN32_API std::u16string FromUtf8(const char* text, size_t length);
// The same conversions into a caller's buffer, without allocating:
// Utf8Length is the UTF-8 byte count of length UTF-16 units, and EncodeUtf8
// writes exactly that many bytes; DecodeUtf8 writes at most length units
// (never more units than bytes). Both return what they wrote.
WIN32_API size_t Utf8Length(const char16_t* text, size_t length);
WIN32_API size_t EncodeUtf8(const char16_t* text, size_t length, char* out);
WIN32_API size_t DecodeUtf8(const char* text, size_t length, char16_t* out);
// The path with '\' turned into '/'.
WIN32_API std::string ToNativePath(const char16_t* path);
}  // namespace win32

// Windows, message queues and timers.
#include "win32/win32_window.h"
