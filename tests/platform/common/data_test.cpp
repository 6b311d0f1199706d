/*
 * Exercises the keyed value store and its array through their public interface. Each test creates
 * stores with the Util::Data factories, puts values by key, and reads them back through helpers
 * that turn any of six kinds into text. A read of the wrong kind, a missing key or a null argument
 * must leave a preset output untouched. Reference counts, read with RefCount, show that a store
 * holds what it is given and hands callers references of their own. They also show that it
 * releases objects when they are replaced or when it goes, and that it refuses to contain itself
 * through any chain.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "uzo/UzoComPtr.h"
#include "uzo/UzoData.h"

namespace {


// The references an object holds, read without changing them.
uint32_t RefCount(IUzoUnknown* o) {
  // AddRef then Release leaves the count as it was. The value Release returns is the count after
  // it, so an object held by one pointer and one store reads 2.
  o->AddRef();
  return o->Release();
}

enum Kind { kByte, kWord, kDWord, kString, kBuffer, kData };

// Puts a value of the kind under the key.
int32_t PutOf(IUzoData* d, Kind kind, const char16_t* key) {
  // Each kind writes a fixed value whose text ExpectedText gives, so a read of the same kind can
  // be compared exactly.
  switch (kind) {
    case kByte: return d->PutByte(key, 0xAB);
    case kWord: return d->PutWord(key, 0xABCD);
    case kDWord: return d->PutDWord(key, 0xDEADBEEF);
    case kString: return d->PutString(key, u"text");
    case kBuffer: {
      CUzoComPtr<IUzoBuffer> b(Util::Data::CreateUzoBuffer());
      b->SetData("xy", 2);
      return d->PutBuffer(key, b.Get());
    }
    case kData: {
      CUzoComPtr<IUzoData> n(Util::Data::CreateUzoData());
      n->PutDWord(u"n", 9);
      return d->PutData(key, n.Get());
    }
  }
  return -1;
}

// Reads the key as the kind; the output starts preset, so an unchanged output
// shows as the preset value. Returns the result and, on success, the value
// as text.
int32_t GetOf(IUzoData* d, Kind kind, const char16_t* key, std::string* seen) {
  switch (kind) {
    case kByte: {
      uint8_t v = 7;
      int32_t r = d->GetByte(key, &v);
      *seen = std::to_string(v);
      return r;
    }
    case kWord: {
      uint16_t v = 7;
      int32_t r = d->GetWord(key, &v);
      *seen = std::to_string(v);
      return r;
    }
    case kDWord: {
      uint32_t v = 7;
      int32_t r = d->GetDWord(key, &v);
      *seen = std::to_string(v);
      return r;
    }
    case kString: {
      CUzoStringW v(u"7");
      int32_t r = d->GetString(key, &v);
      *seen = std::string(v.str().begin(), v.str().end());
      return r;
    }
    case kBuffer: {
      // The getter hands back an object; its text is read, then the reference it gave is released,
      // so the helper changes no count.
      IUzoBuffer* v = nullptr;
      int32_t r = d->GetBuffer(key, &v);
      *seen = v ? std::string(reinterpret_cast<const char*>(v->GetData()), v->GetSize()) : "7";
      if (v) v->Release();
      return r;
    }
    case kData: {
      IUzoData* v = nullptr;
      int32_t r = d->GetData(key, &v);
      // Starts at 7, so a missing nested store and a missing "n" both read as "7", as for the
      // other kinds.
      uint32_t n = 7;
      if (v) {
        v->GetDWord(u"n", &n);
        v->Release();
      }
      *seen = std::to_string(n);
      return r;
    }
  }
  return -1;
}

// The decimal text of the values PutOf stores, since GetOf prints them with std::to_string: 0xAB
// gives 171, 0xABCD gives 43981.
const char* ExpectedText(Kind kind) {
  switch (kind) {
    case kByte: return "171";
    case kWord: return "43981";
    case kDWord: return "3735928559";
    case kString: return "text";
    case kBuffer: return "xy";
    case kData: return "9";
  }
  return "";
}

const Kind kKinds[] = {kByte, kWord, kDWord, kString, kBuffer, kData};

TEST(UzoData, EachKindReadsBackOnlyAsItsOwnKind) {
  // All 36 put/get pairs. The 6 matching ones must read back their value; the other 30 must fail
  // with UZO_E_WRONG_TYPE and keep the preset 7.
  for (Kind put : kKinds) {
    for (Kind get : kKinds) {
      SCOPED_TRACE(testing::Message() << "put " << put << " get " << get);
      // A fresh store for each pair, so no earlier put under "k" decides the read.
      CUzoComPtr<IUzoData> d(Util::Data::CreateUzoData());
      ASSERT_EQ(PutOf(d.Get(), put, u"k"), UZO_OK);
      std::string seen;
      int32_t r = GetOf(d.Get(), get, u"k", &seen);
      if (put == get) {
        EXPECT_EQ(r, UZO_OK);
        EXPECT_EQ(seen, ExpectedText(get));
      } else {
        EXPECT_EQ(r, UZO_E_WRONG_TYPE);
        EXPECT_EQ(seen, "7") << "a failed read must leave the output alone";
      }
    }
  }
}

TEST(UzoData, MissingKeyLeavesTheOutputUnchanged) {
  CUzoComPtr<IUzoData> d(Util::Data::CreateUzoData());
  d->PutWord(u"wCsCmdNo:", 785);
  for (Kind get : kKinds) {
    std::string seen;
    // Keys compare exactly: without its colon the key is another one.
    EXPECT_EQ(GetOf(d.Get(), get, u"wCsCmdNo", &seen), UZO_E_NOT_FOUND);
    EXPECT_EQ(seen, "7");
  }
}

TEST(UzoData, NullArgumentsAreRefused) {
  CUzoComPtr<IUzoData> d(Util::Data::CreateUzoData());
  EXPECT_EQ(d->PutDWord(nullptr, 1), UZO_E_INVALID_ARG);
  EXPECT_EQ(d->PutBuffer(u"b", nullptr), UZO_E_INVALID_ARG);
  EXPECT_EQ(d->PutData(u"d", nullptr), UZO_E_INVALID_ARG);
  d->PutDWord(u"k", 1);
  EXPECT_EQ(d->GetDWord(u"k", nullptr), UZO_E_INVALID_ARG);
  EXPECT_EQ(d->GetDWord(nullptr, nullptr), UZO_E_INVALID_ARG);
  // A null string value is stored as the empty one.
  ASSERT_EQ(d->PutString(u"s", nullptr), UZO_OK);
  CUzoStringW s(u"x");
  EXPECT_EQ(d->GetString(u"s", &s), UZO_OK);
  EXPECT_TRUE(s.IsEmpty());
}

TEST(UzoData, SettingAKeyAgainReplacesItsValueOfAnyKind) {
  CUzoComPtr<IUzoData> d(Util::Data::CreateUzoData());
  d->PutString(u"k", u"old");
  d->PutByte(u"k", 3);
  uint8_t b = 0;
  EXPECT_EQ(d->GetByte(u"k", &b), UZO_OK);
  EXPECT_EQ(b, 3);
  CUzoStringW s;
  EXPECT_EQ(d->GetString(u"k", &s), UZO_E_WRONG_TYPE);
}

TEST(UzoData, HeldObjectsAreReleasedWhenReplacedAndWithTheirHolder) {
  CUzoComPtr<IUzoBuffer> buffer(Util::Data::CreateUzoBuffer());
  CUzoComPtr<IUzoData> nested(Util::Data::CreateUzoData());
  IUzoData* d = Util::Data::CreateUzoData();
  d->PutBuffer(u"b", buffer.Get());
  d->PutData(u"n", nested.Get());
  // Count 2: the test's own pointer and the store d.
  EXPECT_EQ(RefCount(buffer.Get()), 2u);
  EXPECT_EQ(RefCount(nested.Get()), 2u);

  // A getter hands out a reference of the caller's own.
  IUzoBuffer* got = nullptr;
  ASSERT_EQ(d->GetBuffer(u"b", &got), UZO_OK);
  EXPECT_EQ(got, buffer.Get());
  // 3 with the getter's reference. It is released at once, so the replace below starts from 2.
  EXPECT_EQ(RefCount(buffer.Get()), 3u);
  got->Release();

  // A number put under the same key drops the buffer, leaving only the test's reference.
  d->PutDWord(u"b", 1);
  EXPECT_EQ(RefCount(buffer.Get()), 1u);
  // d is a raw pointer with its one reference. This Release brings it to 0, and with it the nested
  // store loses the reference d held.
  EXPECT_EQ(d->Release(), 0u);
  EXPECT_EQ(RefCount(nested.Get()), 1u);
}

TEST(UzoData, AnObjectCannotBeSetIntoItselfThroughAnyChain) {
  CUzoComPtr<IUzoData> a(Util::Data::CreateUzoData());
  CUzoComPtr<IUzoData> b(Util::Data::CreateUzoData());
  CUzoComPtr<IUzoData> c(Util::Data::CreateUzoData());
  // A store put directly into itself is refused.
  EXPECT_EQ(a->PutData(u"self", a.Get()), UZO_E_INVALID_ARG);
  ASSERT_EQ(a->PutData(u"b", b.Get()), UZO_OK);
  ASSERT_EQ(b->PutData(u"c", c.Get()), UZO_OK);
  // c is inside b, which is inside a; putting a into c would close a ring, so it is refused.
  EXPECT_EQ(c->PutData(u"a", a.Get()), UZO_E_INVALID_ARG);
  // The same object twice, without a ring, is fine.
  EXPECT_EQ(a->PutData(u"c", c.Get()), UZO_OK);
  // The refused puts took no reference to a, so only the test's pointer holds it.
  EXPECT_EQ(RefCount(a.Get()), 1u);
}

TEST(UzoArray, KeepsItemsInOrderAndHoldsThem) {
  IUzoArray* list = Util::Data::CreateUzoArray();
  CUzoComPtr<IUzoData> first(Util::Data::CreateUzoData());
  CUzoComPtr<IUzoData> second(Util::Data::CreateUzoData());
  first->PutString(u"strIp", u"10.0.0.1");
  second->PutString(u"strIp", u"10.0.0.2");
  EXPECT_EQ(list->Add(first.Get()), UZO_OK);
  EXPECT_EQ(list->Add(second.Get()), UZO_OK);
  // A null item is refused and not counted, so the count stays 2.
  EXPECT_EQ(list->Add(nullptr), UZO_E_INVALID_ARG);
  ASSERT_EQ(list->GetCount(), 2u);

  const char16_t* expected[] = {u"10.0.0.1", u"10.0.0.2"};
  for (uint32_t i = 0; i < 2; ++i) {
    IUzoData* item = nullptr;
    ASSERT_EQ(list->GetAt(i, &item), UZO_OK);
    CUzoStringW ip;
    item->GetString(u"strIp", &ip);
    EXPECT_EQ(ip, CUzoStringW(expected[i]));
    item->Release();
  }
  IUzoData* untouched = first.Get();
  // Index 2 is past the two items: refused, and the out pointer is left as it was.
  EXPECT_EQ(list->GetAt(2, &untouched), UZO_E_INVALID_ARG);
  EXPECT_EQ(untouched, first.Get());

  // The array holds one reference to each item, and releasing the array gives them back.
  EXPECT_EQ(RefCount(first.Get()), 2u);
  EXPECT_EQ(list->Release(), 0u);
  EXPECT_EQ(RefCount(first.Get()), 1u);
  EXPECT_EQ(RefCount(second.Get()), 1u);
}

}  // namespace
