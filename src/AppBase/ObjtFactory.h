// CObjtFactory<T>: creates event objects (T = TMSGBASE) or service-request
// objects (T = TSVRBASE) by their wide type name. The framework uses it only
// for objects that arrive from another process; a component that posts an
// event creates it with new.
//
// Guarantees:
// - Each factory is created on first use and never freed, so registrars may
//   use it during static initialisation and again during static
//   destruction.
// - The first registration of a name wins; later ones change nothing.
// - Names are matched whole and exactly.
// - CreateObjt of an unknown name returns null and logs nothing.
// - DestroyObjt always frees a non-null object: through the registered
//   destroy function, or through the virtual destructor when the name is
//   unknown.
// - A null name in RegObjt or UnRegObjt is logged as the assertion
//   "MsgType is null." and changes nothing.
// The factory does not own the objects it creates and holds no lock: it is
// filled on one thread during static initialisation and afterwards used only
// on the receiving thread of the inter-process channel.
#pragma once

#include <map>
#include <utility>

#include "AppBase/MsgBase.h"
#include "Util/LogHelper.h"
#include "uzo/UzoString.h"

// The function names that the factory's assertion records carry.
template <class T>
struct CObjtFactoryNames;
template <>
struct CObjtFactoryNames<TMSGBASE> {
  static constexpr const char16_t* kRegObjt = u"CObjtFactory<struct TMSGBASE>::RegObjt";
  static constexpr const char16_t* kUnRegObjt = u"CObjtFactory<struct TMSGBASE>::UnRegObjt";
};
template <>
struct CObjtFactoryNames<TSVRBASE> {
  static constexpr const char16_t* kRegObjt = u"CObjtFactory<struct TSVRBASE>::RegObjt";
  static constexpr const char16_t* kUnRegObjt = u"CObjtFactory<struct TSVRBASE>::UnRegObjt";
};

template <class T>
class CObjtFactory {
 public:
  typedef T* (*CreateFn)();
  typedef void (*DestroyFn)(T*);

  static CObjtFactory* Instance() {
    static CObjtFactory* const instance = new CObjtFactory;
    return instance;
  }

  void RegObjt(const char16_t* type, CreateFn create, DestroyFn destroy) {
    if (type == nullptr) {
      ::vornic::log::Assert(VORNIC_FILE_W, __LINE__, CObjtFactoryNames<T>::kRegObjt,
                           u"!_T(\"MsgType is null.\")");
      return;
    }
    m_table.try_emplace(CUzoStringW(type), create, destroy);
  }

  void UnRegObjt(const char16_t* type) {
    if (type == nullptr) {
      ::vornic::log::Assert(VORNIC_FILE_W, __LINE__, CObjtFactoryNames<T>::kUnRegObjt,
                           u"!_T(\"MsgType is null.\")");
      return;
    }
    m_table.erase(CUzoStringW(type));
  }

  T* CreateObjt(const char16_t* type) const {
    auto it = m_table.find(CUzoStringW(type));
    if (it == m_table.end() || it->second.first == nullptr) return nullptr;
    return it->second.first();
  }

  void DestroyObjt(const char16_t* type, T* object) const {
    auto it = m_table.find(CUzoStringW(type));
    if (it != m_table.end() && it->second.second != nullptr) {
      it->second.second(object);
    } else {
      delete object;
    }
  }

 private:
  CObjtFactory() = default;

  std::map<CUzoStringW, std::pair<CreateFn, DestroyFn>> m_table;
};

// Registrars run before every static initialiser of default priority in the
// library, the library's load-time entry included, so that every type is
// known by the time anything can receive one.
#define VORNIC_REGISTRAR_PRIORITY 1000

// A static object that registers Type in the factory of its kind for as long
// as it exists. Type provides GetMsgType, CreateInstance and DestroyInstance.
template <class Base, class Type>
class CObjtRegistrar {
 public:
  CObjtRegistrar() { Register(); }
  ~CObjtRegistrar() { Unregister(); }
  CObjtRegistrar(const CObjtRegistrar&) = delete;
  CObjtRegistrar& operator=(const CObjtRegistrar&) = delete;

  static void Register() {
    CObjtFactory<Base>::Instance()->RegObjt(Type::GetMsgType(), &Type::CreateInstance, &Type::DestroyInstance);
  }
  static void Unregister() { CObjtFactory<Base>::Instance()->UnRegObjt(Type::GetMsgType()); }
};

// The registrars of a list of types of one kind in one object: registers
// them in list order and removes them again when it is destroyed.
template <class Base, class... Types>
class CObjtRegistrars {
 public:
  CObjtRegistrars() { (CObjtRegistrar<Base, Types>::Register(), ...); }
  ~CObjtRegistrars() { (CObjtRegistrar<Base, Types>::Unregister(), ...); }
  CObjtRegistrars(const CObjtRegistrars&) = delete;
  CObjtRegistrars& operator=(const CObjtRegistrars&) = delete;
};
