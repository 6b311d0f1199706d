// Callback interfaces handed to services that may call back after the object
// that asked for the call has gone, and the adapter that makes such late
// calls safe.
//
// A component never hands itself to such a service. It hands a ComSink: a
// small reference-counted adapter that forwards each call to its host while
// the host lives. When the host goes away it detaches the adapter (through
// its ComSinkHolder) and drops its own reference; the adapter lives on as
// long as the service still holds a reference, and a call that reaches it
// then touches nothing of the former host: it reports the misuse as an
// assertion and returns UZO_E_UNEXPECTED.
//
// Every adapter answers QueryInterface for its own interface identifier and
// for IID_IUnknown, and nothing else. Its table of operations, in order:
// QueryInterface, AddRef, Release, the forwarded operations of its
// interface, then two trailing operations that return 0 and do nothing.
//
// Reference counts are atomic. Forwarding reads the host pointer without a
// lock: a host must not be destroyed while one of its calls is running, and
// calls and detaching happen on one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

#include "uzo/UzoData.h"
#include "uzo/UzoLog.h"
#include "uzo/UzoString.h"
#include "win32/win32_com.h"

// Results of forwarded calls that did not reach a host.
constexpr int32_t UZO_E_UNEXPECTED = static_cast<int32_t>(0x8000FFFFu);  // host detached
constexpr int32_t UZO_E_NOTIMPL = static_cast<int32_t>(0x80004001u);     // no callback bound

// The one-operation callback of asynchronous helpers (the HTTP batch share).
// The result of OnCallback is not used by callers.
struct ICallback : IUnknown {
  virtual int32_t OnCallback(int32_t code, IUzoData* result) = 0;
};

// {D6B6842B-C5CA-4516-A4A2-3C90C5FD4C44}
inline constexpr IID IID_ICallback = {0xD6B6842B, 0xC5CA, 0x4516, {0xA4, 0xA2, 0x3C, 0x90, 0xC5, 0xFD, 0x4C, 0x44}};

// A bound call: one host object and one of its member functions.
template <class R, class... Args>
class MemberCallback {
 public:
  virtual ~MemberCallback() = default;
  virtual R Invoke(Args... args) = 0;
};

template <class Host, class R, class... Args>
class BoundMemberCallback final : public MemberCallback<R, Args...> {
 public:
  using Function = R (Host::*)(Args...);
  BoundMemberCallback(Host* host, Function function) : m_host(host), m_function(function) {}
  R Invoke(Args... args) override { return (m_host->*m_function)(args...); }

 private:
  Host* m_host;
  Function m_function;
};

// What every adapter shares: the interface query, the reference count, the
// host pointer, the forwarding rule and the trailing operations. Interface is
// the callback interface the adapter implements (an IUnknown), iid its
// identifier.
template <class Host, class Interface>
class ComSinkBase : public Interface {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid != m_iid && iid != IID_IUnknown) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return m_refs.fetch_add(1) + 1; }
  uint32_t Release() override {
    uint32_t left = m_refs.fetch_sub(1) - 1;
    if (left == 0) {
      // Marks the object as dying, so a stray AddRef/Release pair from its
      // own destruction cannot bring the count to 0 a second time.
      m_refs.store(kDying);
      delete this;
    }
    return left;
  }

  // The two operations that close the table, after the interface's own.
  virtual int32_t Reserved1() { return 0; }
  virtual int32_t Reserved2() { return 0; }

  // The host, or null once detached.
  Host* GetHost() const { return m_host; }
  // From now on calls no longer reach the host.
  void Detach() { m_host = nullptr; }

 protected:
  ComSinkBase(const IID& iid, Host* host, const char16_t* hostName)
      : m_iid(iid), m_host(host), m_hostName(hostName) {}
  // Declared after the trailing operations, so that it follows them in the
  // table; an adapter is deleted only by its own Release.
  virtual ~ComSinkBase() = default;

  // Calls the bound callback while the host is attached.
  template <class Callback, class... Args>
  int32_t Forward(Callback* callback, Args... args) {
    if (m_host == nullptr) {
      CUzoStringW text(u"ComSink使用不当:");
      text += m_hostName;
      text += u"没有把ComSink从Source中移除";
      UzoAssert(text, u"ICallback", __LINE__);
      return UZO_E_UNEXPECTED;
    }
    if (callback == nullptr) return UZO_E_NOTIMPL;
    return callback->Invoke(args...);
  }

 private:
  static constexpr uint32_t kDying = 0xC0000001u;

  const IID& m_iid;
  std::atomic<uint32_t> m_refs{1};  // the creator's reference
  Host* m_host;
  const char16_t* m_hostName;  // static text, for the misuse report
};

// The adapter of one host for one callback interface; specialised per
// interface (ICallback below, IUzoTimerCallback in ITimer.h, the data
// channel's reply interface in IDataChnl.h).
template <class Host, class Interface>
class ComSink;

template <class Host>
class ComSink<Host, ICallback> final : public ComSinkBase<Host, ICallback> {
 public:
  using Callback = MemberCallback<int32_t, int32_t, IUzoData*>;

  // A new adapter with one reference, or null when memory cannot be had.
  static ComSink* Create(Host* host, const char16_t* hostName) {
    return new (std::nothrow) ComSink(host, hostName);
  }
  void BindOnCallback(int32_t (Host::*function)(int32_t, IUzoData*)) {
    m_onCallback.reset(new (std::nothrow) BoundMemberCallback<Host, int32_t, int32_t, IUzoData*>(this->GetHost(), function));
  }
  void ReleaseCallbacks() { m_onCallback.reset(); }

  int32_t OnCallback(int32_t code, IUzoData* result) override {
    return this->Forward(m_onCallback.get(), code, result);
  }

 private:
  ComSink(Host* host, const char16_t* hostName) : ComSinkBase<Host, ICallback>(IID_ICallback, host, hostName) {}
  std::unique_ptr<Callback> m_onCallback;
};

// Owns the creator's reference to one adapter. Reset (and the destructor)
// deletes the adapter's callbacks, detaches it and drops the reference, in
// that order; a service that still holds the adapter keeps it alive, detached.
template <class Sink>
class ComSinkHolder {
 public:
  template <class Host>
  ComSinkHolder(Host* host, const char16_t* hostName) : m_sink(Sink::Create(host, hostName)) {}
  ~ComSinkHolder() { Reset(); }
  ComSinkHolder(const ComSinkHolder&) = delete;
  ComSinkHolder& operator=(const ComSinkHolder&) = delete;

  void Reset() {
    Sink* sink = m_sink;
    m_sink = nullptr;
    if (sink == nullptr) return;
    sink->ReleaseCallbacks();
    sink->Detach();
    sink->Release();
  }

  // Null when the adapter could not be made or after Reset.
  Sink* Get() const { return m_sink; }
  Sink* operator->() const { return m_sink; }

 private:
  Sink* m_sink;
};
