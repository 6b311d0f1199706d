// COM start-up and the common-controls switch, as far as a library that
// starts its own platform calls them, plus the identifiers that name classes
// and interfaces of objects made from library files and the IUnknown base of
// interfaces that are asked for other interfaces.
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

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The base of reference-counted interfaces that a holder may ask for another
// interface of the same object. Table order: QueryInterface, AddRef, Release.
// QueryInterface gives S_OK with *object set and one reference added for an
// interface the object has (every object has IID_IUnknown), E_NOINTERFACE
// with *object null for any other, E_POINTER for a null object. The object
// deletes itself when Release takes the count to 0; it is never deleted
// through this interface.
struct IUnknown {
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  // Returns the references left; at 0 the object is gone.
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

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
