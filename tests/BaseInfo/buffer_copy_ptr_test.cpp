/*
 * Tests of UzoBufferCopyPtr's copy rules. Copy construction, copy assignment and assignment from a
 * raw IUzoBuffer each give the holder its own buffer with the same bytes, so a later change on
 * either side never shows on the other. OtherReferences reads the buffer's reference count through
 * AddRef and Release, to show that the holder keeps no reference to a buffer it was given.
 */
#include <gtest/gtest.h>

#include <string>

#include "BaseInfo/UzoBufferCopyPtr.h"

namespace {

std::string BytesOf(const UzoBufferCopyPtr& p) {
  // An empty holder reports no data, so this gives "" rather than reading through a null pointer.
  return p.GetData() ? std::string(reinterpret_cast<const char*>(p.GetData()), p.GetSize()) : std::string();
}

IUzoBuffer* NewBuffer(const std::string& bytes) {
  IUzoBuffer* b = Util::Data::CreateUzoBuffer();
  b->SetData(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return b;
}

// References left on the buffer once the caller's own is given back.
uint32_t OtherReferences(IUzoBuffer* b) {
  b->AddRef();
  // AddRef and then Release leave the count as it was, and Release returns that count. Taking away
  // the caller's own reference leaves the rest; a count of 1 gives 0.
  return b->Release() - 1;
}

TEST(UzoBufferCopyPtr, CopyOfAnEmptyHolderIsEmpty) {
  UzoBufferCopyPtr empty;
  UzoBufferCopyPtr copy(empty);
  EXPECT_EQ(copy.Get(), nullptr);
  EXPECT_TRUE(copy.IsEmpty());
}

TEST(UzoBufferCopyPtr, CopiesOwnSeparateBuffersWithTheSameBytes) {
  UzoBufferCopyPtr source;
  ASSERT_TRUE(source.SetBytes("ticket", 6));
  UzoBufferCopyPtr constructed(source);
  UzoBufferCopyPtr assigned;
  assigned = source;
  for (const UzoBufferCopyPtr* copy : {&constructed, &assigned}) {
    ASSERT_NE(copy->Get(), nullptr);
    EXPECT_NE(copy->Get(), source.Get());
    EXPECT_EQ(BytesOf(*copy), "ticket");
  }
  // Changing the source later does not show through.
  source.SetBytes("other!", 6);
  EXPECT_EQ(BytesOf(constructed), "ticket");
  EXPECT_EQ(BytesOf(assigned), "ticket");
}

TEST(UzoBufferCopyPtr, AssignmentFromItselfKeepsTheBuffer) {
  UzoBufferCopyPtr p;
  p.SetBytes("abc", 3);
  IUzoBuffer* held = p.Get();
  UzoBufferCopyPtr& alias = p;
  p = alias;
  p = held;  // the buffer it already holds
  // Neither self-assignment may drop the held buffer or its bytes.
  EXPECT_EQ(p.Get(), held);
  EXPECT_EQ(BytesOf(p), "abc");
}

TEST(UzoBufferCopyPtr, TakingABufferCopiesItsBytesAndKeepsNoReferenceToIt) {
  IUzoBuffer* outside = NewBuffer("xyz");
  UzoBufferCopyPtr p;
  p = outside;
  EXPECT_NE(p.Get(), outside);
  EXPECT_EQ(BytesOf(p), "xyz");
  EXPECT_EQ(OtherReferences(outside), 0u);

  // A second buffer replaces the whole content in the holder's own buffer.
  IUzoBuffer* own = p.Get();
  IUzoBuffer* shorter = NewBuffer("q");
  p = shorter;
  // The holder's existing buffer is reused, and the one-byte "q" must replace all of "xyz", not
  // only its first byte.
  EXPECT_EQ(p.Get(), own);
  EXPECT_EQ(BytesOf(p), "q");
  // The test made both buffers and still holds its own references to them.
  outside->Release();
  shorter->Release();
}

TEST(UzoBufferCopyPtr, TakingNullReleasesTheHeldBuffer) {
  UzoBufferCopyPtr p;
  p.SetBytes("abc", 3);
  p = static_cast<IUzoBuffer*>(nullptr);
  EXPECT_EQ(p.Get(), nullptr);
  EXPECT_TRUE(p.IsEmpty());
  EXPECT_EQ(p.GetSize(), 0u);
}

}  // namespace
