// The POSIX file header first, on purpose: its LOCK_WRITE macro must not
// rewrite the stream's region-lock constant.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/stream.h"

// Stops the build if the names no longer have the region-lock values, as happens when the POSIX
// macro gets to replace LOCK_WRITE.
static_assert(LOCK_WRITE == 1 && LOCK_EXCLUSIVE == 2 && LOCK_ONLYONCE == 4);

namespace {

using platform::ComPtr;
using Bytes = std::vector<unsigned char>;

// A null handle makes the stream allocate its own block, and TRUE makes it free that block with
// the last stream. The check is an EXPECT because ASSERT cannot be used in a function that returns
// a value.
ComPtr<IStream> NewStream() {
  ComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  return stream;
}

// Writes at the current position and moves it on. A failed ASSERT leaves only this helper; the
// calling test goes on.
void WriteBytes(IStream* stream, const Bytes& bytes) {
  ULONG written = 0;
  ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
  ASSERT_EQ(written, bytes.size());
}

// Seeking by zero from the current position reports the position without changing it.
ULONGLONG Position(IStream* stream) {
  ULARGE_INTEGER position{};
  EXPECT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &position), S_OK);
  return position.QuadPart;
}

HRESULT SeekTo(IStream* stream, LONGLONG offset, DWORD origin) {
  LARGE_INTEGER move{};
  move.QuadPart = offset;
  return stream->Seek(move, origin, nullptr);
}

// STATFLAG_DEFAULT asks for the name as well. A memory stream is expected to have none, so there
// is no string to free here.
ULONGLONG Size(IStream* stream) {
  STATSTG stat{};
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.type, STGTY_STREAM);
  EXPECT_EQ(stat.pwcsName, nullptr);
  return stat.cbSize.QuadPart;
}

// Reads the whole block behind the stream, so the stream's position neither matters nor changes.
// The bytes are copied out before the unlock, because the pointer is good only while the lock is
// held. The handle still belongs to the stream and is not freed.
Bytes Content(IStream* stream) {
  HGLOBAL block = nullptr;
  EXPECT_EQ(GetHGlobalFromStream(stream, &block), S_OK);
  const auto* data = static_cast<const unsigned char*>(GlobalLock(block));
  Bytes bytes(data, data + GlobalSize(block));
  GlobalUnlock(block);
  return bytes;
}

// Counts upwards from start: Range(6, 5) is 5, 6, 7, 8, 9, 10. Distinct values make a shifted or
// truncated copy visible.
Bytes Range(int count, int start = 1) {
  Bytes bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<unsigned char>(start + i));
  return bytes;
}

struct StreamScript {
  const char* name;
  std::function<void(IStream*)> run;
};

// Each script gets an empty stream of its own at position 0, so the scripts do not depend on their
// order. A failed ASSERT ends just the script it is in.
const StreamScript kScripts[] = {
    {"short read at the end",
     [](IStream* s) {
       WriteBytes(s, Range(10));
       ASSERT_EQ(SeekTo(s, 0, STREAM_SEEK_SET), S_OK);
       unsigned char buffer[16] = {};
       ULONG read = 0;
       // Sixteen bytes are asked for and ten are there. A short read still returns S_OK, so
       // callers must look at the count.
       EXPECT_EQ(s->Read(buffer, 16, &read), S_OK);
       EXPECT_EQ(read, 10u);
       EXPECT_EQ(Bytes(buffer, buffer + 10), Range(10));
       // At the end of the stream a read still succeeds, and the count pointer may be null.
       EXPECT_EQ(s->Read(buffer, 16, nullptr), S_OK);
     }},
    {"seek before the start",
     [](IStream* s) {
       WriteBytes(s, Range(10));
       // 10 - 16 would be position -6. The refused seek must leave the position at 10.
       EXPECT_EQ(SeekTo(s, -16, STREAM_SEEK_CUR), STG_E_INVALIDFUNCTION);
       EXPECT_EQ(Position(s), 10u);
       EXPECT_EQ(SeekTo(s, -11, STREAM_SEEK_END), STG_E_INVALIDFUNCTION);
       // The defined origins are 0, 1 and 2, so 3 is refused even with a zero offset.
       EXPECT_EQ(SeekTo(s, 0, 3), STG_E_INVALIDFUNCTION);
       EXPECT_EQ(SeekTo(s, -4, STREAM_SEEK_END), S_OK);
       EXPECT_EQ(Position(s), 6u);
     }},
    {"write after seeking past the end",
     [](IStream* s) {
       WriteBytes(s, Range(10));
       ASSERT_EQ(SeekTo(s, 20, STREAM_SEEK_SET), S_OK);
       // The seek alone does not grow the stream; only a write at the new position does.
       EXPECT_EQ(Size(s), 10u);
       WriteBytes(s, {0xAA, 0xBB});
       Bytes expected = Range(10);
       // The gap from 10 to 19 must read as zeros, followed by the two written bytes, 22 bytes in
       // all.
       expected.resize(20, 0);
       expected.push_back(0xAA);
       expected.push_back(0xBB);
       EXPECT_EQ(Content(s), expected);
     }},
    {"set size keeps the position",
     [](IStream* s) {
       WriteBytes(s, Bytes(100, 7));
       ULARGE_INTEGER size{};
       size.QuadPart = 40;
       ASSERT_EQ(s->SetSize(size), S_OK);
       EXPECT_EQ(Size(s), 40u);
       // The position now lies 60 bytes past the end and is not pulled back to 40.
       EXPECT_EQ(Position(s), 100u);
       size.QuadPart = 50;
       ASSERT_EQ(s->SetSize(size), S_OK);
       // Offset 45 held a 7 before the cut to 40. Growing again to 50 must show zero there and not
       // the old byte.
       EXPECT_EQ(Content(s)[45], 0);
     }},
    {"block size is the logical size",
     [](IStream* s) {
       // One hundred single-byte writes give the stream reason to reserve memory ahead. The handle
       // must still report the 100 bytes written, with no spare room counted.
       for (int i = 0; i < 100; ++i) WriteBytes(s, {static_cast<unsigned char>(i)});
       HGLOBAL block = nullptr;
       ASSERT_EQ(GetHGlobalFromStream(s, &block), S_OK);
       EXPECT_EQ(GlobalSize(block), 100u);
     }},
    {"copy from the current position",
     [](IStream* s) {
       WriteBytes(s, Range(10));
       ASSERT_EQ(SeekTo(s, 4, STREAM_SEEK_SET), S_OK);
       ComPtr<IStream> target = NewStream();
       ULARGE_INTEGER all{}, read{}, written{};
       // The largest possible count means everything that is left: from position 4 of 10 that is 6
       // bytes, the values 5 to 10.
       all.QuadPart = ~0ULL;
       ASSERT_EQ(s->CopyTo(target.Get(), all, &read, &written), S_OK);
       EXPECT_EQ(read.QuadPart, 6u);
       EXPECT_EQ(written.QuadPart, 6u);
       EXPECT_EQ(Content(target.Get()), Range(6, 5));
       EXPECT_EQ(Position(s), 10u);
     }},
    {"fixed answers",
     [](IStream* s) {
       // These calls have the same answer whatever the stream holds: commit has nothing to flush,
       // while revert and region locks are not supported.
       ULARGE_INTEGER zero{};
       EXPECT_EQ(s->Commit(STGC_DEFAULT), S_OK);
       EXPECT_EQ(s->Revert(), E_NOTIMPL);
       EXPECT_EQ(s->LockRegion(zero, zero, LOCK_WRITE), STG_E_INVALIDFUNCTION);
       EXPECT_EQ(s->UnlockRegion(zero, zero, LOCK_WRITE), STG_E_INVALIDFUNCTION);
       ComPtr<ISequentialStream> sequential;
       EXPECT_EQ(s->QueryInterface(IID_ISequentialStream, sequential.ReleaseAndGetVoidAddressOf()),
                 S_OK);
     }},
};

TEST(MemoryStream, Scripts) {
  for (const StreamScript& script : kScripts) {
    SCOPED_TRACE(script.name);
    ComPtr<IStream> stream = NewStream();
    ASSERT_TRUE(stream);
    script.run(stream.Get());
  }
}

TEST(MemoryStream, ZeroSizeBlockCannotBeLocked) {
  // The allocation succeeds and gives a real handle, but there is no memory to point to. Code that
  // locks a block must therefore expect null for an empty one.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalLock(block), nullptr);
  // GlobalFree returns null on success and the handle on failure.
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(MemoryStream, KeptBlockOutlivesItsStream) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 8);
  {
    ComPtr<IStream> stream;
    // FALSE leaves the block with the caller, who still has to free it after the stream is gone.
    ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, stream.ReleaseAndGetAddressOf()), S_OK);
    // The stream takes the block's existing 8 bytes as its content. Writing four of them replaces
    // the start and leaves the other four zero.
    EXPECT_EQ(Size(stream.Get()), 8u);
    WriteBytes(stream.Get(), {1, 2, 3, 4});
  }
  const auto* data = static_cast<const unsigned char*>(GlobalLock(block));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(Bytes(data, data + 8), (Bytes{1, 2, 3, 4, 0, 0, 0, 0}));
  // FALSE means here that the lock count has dropped to zero, not that the call failed.
  EXPECT_EQ(GlobalUnlock(block), FALSE);
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(MemoryStream, ClonesShareBytesButNotPositions) {
  ComPtr<IStream> original = NewStream();
  ComPtr<IStream> clone;
  ASSERT_EQ(original->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
  WriteBytes(clone.Get(), Range(5));
  EXPECT_EQ(Position(clone.Get()), 5u);
  EXPECT_EQ(Position(original.Get()), 0u);
  unsigned char buffer[5] = {};
  ULONG read = 0;
  // The original is still at position 0, so it reads from the start what the clone has just
  // written.
  ASSERT_EQ(original->Read(buffer, 5, &read), S_OK);
  EXPECT_EQ(Bytes(buffer, buffer + read), Range(5));
  // The block goes with the last stream; the leak checker sees it otherwise.
  original.Reset();
  EXPECT_EQ(Content(clone.Get()), Range(5));
}

// Locked and unlocked, through the Global* calls and through a stream over
// the block: a locked block's bytes stay where GlobalLock put them.
TEST(MemoryStream, LockedBlockNeverMoves) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
  ASSERT_NE(block, nullptr);
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  // Fills the block exactly and leaves the stream at position 8, so any further write has to grow
  // it.
  WriteBytes(stream.Get(), Range(8));
  constexpr ULONG kLarge = 1 << 20;
  ULARGE_INTEGER large{};
  large.QuadPart = kLarge;
  ULARGE_INTEGER small{};
  small.QuadPart = 4;

  auto* data = static_cast<unsigned char*>(GlobalLock(block));
  ASSERT_NE(data, nullptr);
  // Growing from 8 bytes to 1 MiB could move the memory while data points into it, so the locked
  // block refuses, whether asked directly or through the stream.
  EXPECT_EQ(GlobalReAlloc(block, kLarge, GMEM_MOVEABLE), nullptr);
  EXPECT_EQ(stream->SetSize(large), STG_E_LOCKVIOLATION);
  const Bytes big(kLarge, 0xAB);
  // Starts at 1 so that the check below can see the failed write set it to 0.
  ULONG written = 1;
  EXPECT_EQ(stream->Write(big.data(), kLarge, &written), STG_E_LOCKVIOLATION);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(GlobalSize(block), 8u);
  // What the present memory holds is done in place.
  EXPECT_EQ(stream->SetSize(small), S_OK);
  // Going from 4 back to 8 bytes fits the memory the block already has, so it is allowed under the
  // lock.
  EXPECT_EQ(GlobalReAlloc(block, 8, GMEM_MOVEABLE), block);
  // The second lock must return the same address and raises the lock count to 2. The first unlock
  // therefore returns TRUE, still locked, and the later one FALSE.
  EXPECT_EQ(GlobalLock(block), data);
  EXPECT_EQ(GlobalUnlock(block), TRUE);
  EXPECT_EQ(Bytes(data, data + 4), Range(4));
  EXPECT_EQ(GlobalUnlock(block), FALSE);

  // Unlocked, the same growth goes through and keeps the bytes.
  EXPECT_EQ(GlobalReAlloc(block, kLarge, GMEM_MOVEABLE), block);
  EXPECT_EQ(GlobalSize(block), kLarge);
  // The block was resized behind the stream's back, so the end has to be taken from the block's
  // present size. Writing another 1 MiB there gives twice kLarge.
  ASSERT_EQ(SeekTo(stream.Get(), 0, STREAM_SEEK_END), S_OK);
  EXPECT_EQ(stream->Write(big.data(), kLarge, &written), S_OK);
  EXPECT_EQ(Size(stream.Get()), 2ull * kLarge);
  Bytes content = Content(stream.Get());
  // The fifth byte was a 5 until the cut to four bytes; after growing again it must be zero.
  EXPECT_EQ(Bytes(content.begin(), content.begin() + 5), (Bytes{1, 2, 3, 4, 0}));
  EXPECT_EQ(content.back(), 0xAB);
}

// A reader holding the block locked while a writer grows the stream: the
// reader's pointer must never dangle (the sanitizers see it otherwise).
TEST(MemoryStream, WriterAndLockingReaderDoNotRace) {
  ComPtr<IStream> stream = NewStream();
  // The first byte is never overwritten, so any sum the reader takes is at least 7.
  WriteBytes(stream.Get(), {7});
  HGLOBAL block = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(stream.Get(), &block), S_OK);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      // The size is read before the lock. As the stream only grows in this test, the memory locked
      // afterwards holds at least that many bytes.
      const SIZE_T size = GlobalSize(block);
      const auto* data = static_cast<const unsigned char*>(GlobalLock(block));
      if (data) {
        unsigned sum = 0;
        for (SIZE_T i = 0; i < size; ++i) sum += data[i];
        EXPECT_GE(sum, 7u);
        GlobalUnlock(block);
      }
      // Gives the writer a chance to find the block unlocked; otherwise it could be turned away
      // again and again.
      std::this_thread::yield();
    }
  });
  const Bytes chunk(256, 1);
  for (int i = 0; i < 256;) {
    ULONG written = 0;
    const HRESULT hr = stream->Write(chunk.data(), static_cast<ULONG>(chunk.size()), &written);
    ASSERT_TRUE(hr == S_OK || hr == STG_E_LOCKVIOLATION) << std::hex << hr;
    // Only a successful write counts. One that met the reader's lock is tried again, so exactly
    // 256 chunks arrive in the end.
    if (hr == S_OK) ++i;
  }
  done = true;
  // The flag is set before the join, or the reader would never stop. The join comes before the
  // stream is released, since the reader still uses its block.
  reader.join();
  EXPECT_EQ(Size(stream.Get()), 1u + 256u * 256u);
}

// A stream that is not a memory stream.
class ForeignStream : public platform::ComObjectRoot<ForeignStream>, public IStream {
 public:
  // Offers IStream alone. The array is static, so the returned span stays valid after the call.
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IStream>()};
    return map;
  }
  // The stream methods all refuse, so GetHGlobalFromStream gets no help from them in telling this
  // stream from a memory stream.
  HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

TEST(MemoryStream, ForeignStreamHasNoBlock) {
  ComPtr<IStream> foreign;
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  ASSERT_EQ((platform::MakeComObject<ForeignStream, IStream>(&foreign)), S_OK);
  // Starts as a non-null value so that the reset to null on failure can be seen.
  HGLOBAL block = reinterpret_cast<HGLOBAL>(1);
  EXPECT_EQ(GetHGlobalFromStream(foreign.Get(), &block), E_INVALIDARG);
  EXPECT_EQ(block, nullptr);
  // The address of a local variable was not returned by GlobalAlloc and must be recognised as no
  // block handle.
  int notABlock = 0;
  ComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(&notABlock, FALSE, stream.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
}

TEST(StreamRecords, ClassIdIsItsMemoryBytes) {
  constexpr CLSID clsid = platform::MakeGuid("6171FF66-9A30-11D7-BAF1-0020ED33F64B");
  ComPtr<IStream> stream = NewStream();
  ASSERT_EQ(WriteClassStm(stream.Get(), clsid), S_OK);
  // The first three fields are stored little-endian, so 6171FF66 becomes 66 FF 71 61 and 9A30
  // becomes 30 9A. The last eight bytes keep the order in which they are written.
  EXPECT_EQ(Content(stream.Get()), (Bytes{0x66, 0xFF, 0x71, 0x61, 0x30, 0x9A, 0xD7, 0x11, 0xBA,
                                          0xF1, 0x00, 0x20, 0xED, 0x33, 0xF6, 0x4B}));
  ASSERT_EQ(SeekTo(stream.Get(), 0, STREAM_SEEK_SET), S_OK);
  CLSID read{};
  ASSERT_EQ(ReadClassStm(stream.Get(), &read), S_OK);
  EXPECT_EQ(read, clsid);

  // From offset 1 only 15 of the 16 bytes are left, and a partial class id counts as a read fault.
  ASSERT_EQ(SeekTo(stream.Get(), 1, STREAM_SEEK_SET), S_OK);
  EXPECT_EQ(ReadClassStm(stream.Get(), &read), STG_E_READFAULT);
}

TEST(StreamRecords, StringRecordsRoundTrip) {
  struct Case {
    const char* name;
    BSTR value;
    Bytes bytes;
  };
  // A record is a four-byte little-endian count followed by the characters and a two-byte
  // terminator, which the count includes: "AB" has 4 + 2 = 6. Count 0 stands for null, so an empty
  // string, with count 2, stays distinct from it.
  const Case cases[] = {
      {"null", nullptr, {0, 0, 0, 0}},
      {"empty", SysAllocString(u""), {2, 0, 0, 0, 0, 0}},
      {"AB", SysAllocString(u"AB"), {6, 0, 0, 0, 0x41, 0, 0x42, 0, 0, 0}},
      {"embedded zero", SysAllocStringLen(u"A\0", 2), {6, 0, 0, 0, 0x41, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IStream> stream = NewStream();
    ASSERT_EQ(platform::BstrWriteToStream(stream.Get(), c.value), S_OK);
    EXPECT_EQ(Content(stream.Get()), c.bytes);
    ASSERT_EQ(SeekTo(stream.Get(), 0, STREAM_SEEK_SET), S_OK);
    BSTR read = reinterpret_cast<BSTR>(1);  // an [out] value is set, never freed
    ASSERT_EQ(platform::BstrReadFromStream(stream.Get(), &read), S_OK);
    EXPECT_EQ(read == nullptr, c.value == nullptr);
    // SysStringByteLen gives 0 for null, so this line also covers the null case; the memcmp needs
    // the guard.
    EXPECT_EQ(SysStringByteLen(read), SysStringByteLen(c.value));
    if (read) {
      EXPECT_EQ(std::memcmp(read, c.value, SysStringByteLen(read)), 0);
    }
    SysFreeString(read);
    // Each case's string is freed in its own pass, so the table can be walked only once.
    SysFreeString(c.value);
  }
}

TEST(StreamRecords, DamagedStringRecordsAreRefused) {
  // The second count is 0x7FFFFFF0 with ten bytes following, so the reader must not rely on the
  // count before comparing it with what is there. In the third record the last two bytes are 0x42,
  // 0 where the zero terminator belongs.
  const Bytes cases[] = {
      {3, 0, 0, 0, 0x41, 0, 0},                                // odd count
      {0xF0, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},  // more than is left
      {4, 0, 0, 0, 0x41, 0, 0x42, 0},                          // no terminator
      {2, 0},                                                  // short count
  };
  for (const Bytes& bytes : cases) {
    ComPtr<IStream> stream = NewStream();
    WriteBytes(stream.Get(), bytes);
    ASSERT_EQ(SeekTo(stream.Get(), 0, STREAM_SEEK_SET), S_OK);
    BSTR read = nullptr;
    EXPECT_EQ(platform::BstrReadFromStream(stream.Get(), &read), E_FAIL);
    EXPECT_EQ(read, nullptr);
  }
  // Three bytes do not make whole 16-bit characters. The writer must notice this before it writes
  // the count, as the stream has to stay empty.
  BSTR odd = SysAllocStringByteLen("abc", 3);
  ComPtr<IStream> stream = NewStream();
  EXPECT_EQ(platform::BstrWriteToStream(stream.Get(), odd), E_INVALIDARG);
  EXPECT_EQ(Size(stream.Get()), 0u);
  SysFreeString(odd);
}

}  // namespace
