// TMSGBASE and TSVRBASE: the bases of every event type and every
// service-request type the framework carries.
//
// A type is known everywhere by its wide type name alone: the message center
// routes events by it, the service center finds providers by it, and an
// object that arrives from another process is rebuilt by it through the
// object factory of its kind (AppBase/ObjtFactory.h).
//
// The two bases have the same layout and behaviour but share no ancestor, so
// an event can never be handed where a service request is expected, and the
// two kinds live in separate factories.
//
// Guarantees of the base behaviour:
// - strMsgType is set by the constructor and never changed;
// - bIPC is 1 when the object may be serialised and carried to another
//   process, 0 when it stays local;
// - ToStream and ToStruct return FALSE: an object of a type that does not
//   override them (every local-only type) can be neither written nor read.
// Objects are created with new and destroyed through the virtual destructor.
#pragma once

#include "uzo/UzoString.h"
#include "win32/win32.h"

class CMemStream;

namespace vornic::objt {

// The shared implementation of the two bases; Kind only keeps them apart.
template <int Kind>
struct TObjtBase {
  TObjtBase(const char16_t* type, int ipc) : strMsgType(type), bIPC(ipc) {}
  virtual ~TObjtBase() = default;

  // Sets every field of the type to its default; the base has none.
  virtual void InitData() {}
  // Clean-up hook; every type keeps it empty.
  virtual void UninitData() {}
  // Writes the fields; TRUE only when every write went into the stream.
  virtual BOOL ToStream(CMemStream* stream) { return FALSE; }
  // Reads the fields back; TRUE only when all of them were read.
  virtual BOOL ToStruct(CMemStream* stream) { return FALSE; }

  CUzoStringW strMsgType;
  int bIPC;
};

}  // namespace vornic::objt

// Base of every event type.
struct TMSGBASE : vornic::objt::TObjtBase<0> {
  using TObjtBase::TObjtBase;
};

// Base of every service-request type.
struct TSVRBASE : vornic::objt::TObjtBase<1> {
  using TObjtBase::TObjtBase;
};
