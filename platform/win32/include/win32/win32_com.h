// COM start-up and the common-controls switch, as far as a library that
// starts its own platform calls them, plus the identifiers that name classes
// and interfaces of objects made from library files.
//
// COM keeps one initialisation count per thread: the first CoInitialize of a
// thread returns S_OK, every further one S_FALSE, and each CoUninitialize
// undoes one of them. Nothing else of COM exists here.
#pragma once

#include <cstdint>
#include <cstring>

#include "win32/win32.h"

typedef LONG HRESULT;

#ifndef S_FALSE
#define S_FALSE ((HRESULT)1)
#endif
#ifndef E_NOINTERFACE
#define E_NOINTERFACE ((HRESULT)0x80004002)
#endif
#ifndef E_POINTER
#define E_POINTER ((HRESULT)0x80004003)
#endif
#ifndef E_INVALIDARG
#define E_INVALIDARG ((HRESULT)0x80070057)
#endif
#ifndef CLASS_E_NOAGGREGATION
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
#endif
#ifndef CLASS_E_CLASSNOTAVAILABLE
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111)
#endif
#ifndef SUCCEEDED
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#endif
#ifndef FAILED
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#endif

#ifndef GUID_DEFINED
#define GUID_DEFINED
// A class or interface identifier, {Data1-Data2-Data3-Data4[0..1]-Data4[2..7]}.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
#endif
typedef GUID IID;
typedef GUID CLSID;

// The argument of InitCommonControlsEx: dwSize must be the structure's size
// (8), dwICC the set of control classes to make available.
struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};

extern "C" {

// reserved must be null (E_INVALIDARG otherwise).
WIN32_API HRESULT CoInitialize(LPVOID reserved);
// Undoes one CoInitialize of the calling thread; nothing when none is left.
WIN32_API void CoUninitialize(void);

// Records the classes as available (there are no visible controls here) and
// returns TRUE; FALSE for a null argument or a wrong dwSize.
WIN32_API BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

}  // extern "C"
