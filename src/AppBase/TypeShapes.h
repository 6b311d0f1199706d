// The few shapes that the event and service-request types are built on.
//
// Every concrete type is a struct named like its type name that derives,
// through one of these shapes, from TMSGBASE (an event) or TSVRBASE (a
// service request), and provides:
// - a constructor without arguments that sets the type name and IPC flag and
//   then the field defaults (InitData);
// - static GetMsgType(), the type name;
// - static CreateInstance() and DestroyInstance(), the pair its registrar
//   hands to the factory (CreateInstance yields null when memory runs out).
//
// Serialisation (fields in declaration order: 32-bit integers big-endian,
// texts as a 16-bit big-endian byte count and UTF-8 bytes):
// - a type marked for other processes (Ipc 1) writes and reads its fields;
//   ToStream is TRUE only when the stream took every write, ToStruct only
//   when every field was read whole. A failed ToStruct leaves the object as
//   it was. Both judge by the stream's error flag, which stays set once set,
//   so the caller hands in a stream whose flag is clear;
// - a type marked for other processes without fields reads and writes
//   nothing and returns TRUE;
// - a local-only type (Ipc 0) keeps the base's FALSE for both.
#pragma once

#include <cstdint>
#include <new>

#include "AppBase/MsgBase.h"
#include "Util/MemStream.h"

namespace vornic::objt {

// What every concrete type shares: name, flag, create and destroy.
template <class Base, class Self, int Ipc>
struct TObjtType : Base {
  TObjtType() : Base(Self::GetMsgType(), Ipc) {}

  static Base* CreateInstance() { return new (std::nothrow) Self; }
  static void DestroyInstance(Base* object) { delete object; }
};

// Field visitors: a type lists its fields once, in order, in
// `template <class F> void Fields(F& f)`.
struct CFieldWriter {
  CMemStream* stream;
  void operator()(uint32_t value) { stream->WriteU32(value); }
  void operator()(const CUzoStringW& text) { stream->WriteString(text); }
};

struct CFieldReader {
  CMemStream* stream;
  void operator()(uint32_t& value) { stream->ReadU32(&value); }
  void operator()(CUzoStringW& text) { stream->ReadString(text); }
};

// A type whose fields are 32-bit integers and texts, listed by Self::Fields.
template <class Base, class Self, int Ipc>
struct TFieldsType : TObjtType<Base, Self, Ipc> {
  BOOL ToStream(CMemStream* stream) override {
    if constexpr (Ipc == 0) {
      return Base::ToStream(stream);
    } else {
      if (stream == nullptr) return FALSE;
      CFieldWriter writer{stream};
      static_cast<Self*>(this)->Fields(writer);
      return stream->HasError() ? FALSE : TRUE;
    }
  }

  BOOL ToStruct(CMemStream* stream) override {
    if constexpr (Ipc == 0) {
      return Base::ToStruct(stream);
    } else {
      if (stream == nullptr) return FALSE;
      // Read into a copy, so that a short stream leaves this object whole.
      Self staged(*static_cast<const Self*>(this));
      CFieldReader reader{stream};
      staged.Fields(reader);
      if (stream->HasError()) return FALSE;
      *static_cast<Self*>(this) = staged;
      return TRUE;
    }
  }
};

// No fields.
template <class Base, class Self, int Ipc>
struct TNoFieldsType : TObjtType<Base, Self, Ipc> {
  BOOL ToStream(CMemStream* stream) override { return Ipc ? TRUE : Base::ToStream(stream); }
  BOOL ToStruct(CMemStream* stream) override { return Ipc ? TRUE : Base::ToStruct(stream); }
};

// One 32-bit value, nValue.
template <class Base, class Self, int Ipc, uint32_t Default>
struct TValueType : TFieldsType<Base, Self, Ipc> {
  TValueType() { TValueType::InitData(); }
  void InitData() override { nValue = Default; }
  template <class F>
  void Fields(F& f) {
    f(nValue);
  }

  uint32_t nValue;
};

// Two 32-bit values, nValue1 and nValue2, both 0 by default.
template <class Base, class Self, int Ipc>
struct TTwoValuesType : TFieldsType<Base, Self, Ipc> {
  TTwoValuesType() { TTwoValuesType::InitData(); }
  void InitData() override {
    nValue1 = 0;
    nValue2 = 0;
  }
  template <class F>
  void Fields(F& f) {
    f(nValue1);
    f(nValue2);
  }

  uint32_t nValue1;
  uint32_t nValue2;
};

}  // namespace vornic::objt
