// The byte-stream records against fixed byte vectors, and readers fed cut
// and hostile streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "CHGlobalBuffer.h"
#include "persist_fixtures.h"
#include "StreamPersistence.h"
#include "XmlFiles.h"
#include "test_support.h"
#include "platform/bstr.h"
#include "platform/variant.h"
#include "platform/xslt.h"

using fixtures::CLeaf;
using fixtures::COutsider;
using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using Bytes = std::vector<unsigned char>;

namespace {

constexpr CLSID kLeafOnly[] = {fixtures::CLSID_TestLeaf};
// The last field decides whether records of plain streams are accepted: this set takes leaves and
// streams, while the same list with false there refuses a stream record with E_ACCESSDENIED.
constexpr CZLAllowedClasses kLeafSet{kLeafOnly, {}, nullptr, true};

// Returns a growable memory stream that holds the bytes and is rewound to 0, so it serves as a
// reader's input or, when empty, as a writer's output. TRUE makes the stream free its memory block
// on the last release, so callers keep no handle.
ComPtr<IStream> StreamOf(const Bytes& bytes) {
  ComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  ULONG written = 0;
  if (!bytes.empty()) stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  return stream;
}

// Takes the bytes from the memory block beneath the stream rather than through Read. The result
// covers the whole content wherever the stream stands, and the position stays put, so a test may
// check Position afterwards. It works only for streams made on an HGLOBAL.
Bytes BytesOf(IStream* stream) {
  HGLOBAL block = nullptr;
  EXPECT_EQ(GetHGlobalFromStream(stream, &block), S_OK);
  const SIZE_T size = GlobalSize(block);
  // An empty stream returns here, before there is a lock to take or a pointer to build a vector
  // from.
  if (size == 0) return {};
  const auto* data = static_cast<const unsigned char*>(GlobalLock(block));
  Bytes bytes(data, data + size);
  GlobalUnlock(block);
  return bytes;
}

// A seek of zero bytes from the current place moves nothing and reports the offset, which tells
// how much a reader has consumed.
ULONGLONG Position(IStream* stream) {
  ULARGE_INTEGER at{};
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_CUR, &at);
  return at.QuadPart;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The GUID as it lies in memory, which is also its form in the records: on Windows the first three
// fields are little-endian and the last eight bytes follow in order.
Bytes GuidBytes(const GUID& guid) {
  const auto* p = reinterpret_cast<const unsigned char*>(&guid);
  return Bytes(p, p + sizeof(GUID));
}

// Eight bytes, lowest first, the form of the size and count fields: 12345 is 0x3039 and gives 39
// 30 followed by six zero bytes.
Bytes U64(ULONGLONG value) {
  Bytes bytes(8);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  return bytes;
}

// The label is set on the C++ object itself and not through an interface, so it leaves the dirty
// flag alone; the dirty flag test relies on that.
ComPtr<IUnknown> NewLeaf(const char16_t* label) {
  ComPtr<IZLXmlPersist> leaf;
  EXPECT_EQ(platform::MakeComObject<CLeaf>(&leaf), S_OK);
  fixtures::LeafOf(leaf.Get())->label = Bstr(label);
  return ComPtr<IUnknown>(leaf);
}

// A complete object record: 16 bytes of class id, an 8-byte count, then the block. For "x" the
// block is 12 bytes and the record 36. Tests patch it by offset: the count starts at byte 16 and
// the format word at byte 24.
Bytes LeafRecord(const char16_t* label) {
  ComPtr<IStream> stream = StreamOf({});
  EXPECT_EQ(WriteObjectToStream(NewLeaf(label).Get(), stream.Get()), S_OK);
  return BytesOf(stream.Get());
}

}  // namespace

// Each case is written, compared with its exact bytes, read back and written once more. The fixed
// vectors guard the format itself: a change made to writer and reader alike would pass a round
// trip but fail here.
TEST(StreamRecords, ByteVectors) {
  const Bytes i4 = {0x03, 0, 0x07, 0, 0, 0};
  // A variant record starts with the type word, and the property record inside it repeats it. A
  // property whose declared type is VT_I4 has the word once, so 7 takes 6 bytes there and 8 as a
  // variant.
  const Bytes i4Twice = {0x03, 0, 0x03, 0, 0x07, 0, 0, 0};
  // The length counts bytes and includes the terminator: three characters and a zero make 4 * 2 =
  // 8.
  const Bytes abc = {8, 0, 8, 0, 8, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0};
  // A null string has length 0 and no terminator after it.
  const Bytes nullString = {8, 0, 8, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    VARTYPE declared;  // VT_EMPTY: WriteVariantToStream
    Variant value;
    Bytes bytes;
  };
  Variant nullBstr;
  nullBstr.vt = VT_BSTR;
  nullBstr.bstrVal = nullptr;
  Variant nullValue;
  nullValue.vt = VT_NULL;
  // The 8-byte types carry all their bytes: 0.25 (30 Dec 1899 06:00) as a
  // double, 1.2345 as currency (12345), -2 as a 64-bit integer.
  Variant date;
  date.vt = VT_DATE;
  date.date = 0.25;
  // 0.25 is 2 to the power -2, so the exponent field is 1023 - 2 = 1021 or 0x3FD. The double is
  // 0x3FD0000000000000, stored lowest byte first.
  const Bytes quarter = {0, 0, 0, 0, 0, 0, 0xD0, 0x3F};
  Variant currency;
  currency.vt = VT_CY;
  currency.cyVal.int64 = 12345;
  Variant real;
  real.vt = VT_R8;
  real.dblVal = -1.5;
  Variant wide;
  wide.vt = VT_I8;
  wide.llVal = -2;
  // Empty and null values carry a length of 2 and a lone terminator after their two type words,
  // unlike the null string with its length of 0. A null object has one type word and a class id of
  // zeros, with no byte count behind it.
  const Case cases[] = {
      {"empty", VT_EMPTY, Variant(), {0, 0, 0, 0, 2, 0, 0, 0, 0, 0}},
      {"null", VT_EMPTY, nullValue, {1, 0, 1, 0, 2, 0, 0, 0, 0, 0}},
      {"null as variant property", VT_VARIANT, nullValue, {1, 0, 1, 0, 2, 0, 0, 0, 0, 0}},
      {"date", VT_EMPTY, date, Concat({{7, 0, 7, 0}, quarter})},
      {"currency", VT_EMPTY, currency, Concat({{6, 0, 6, 0}, U64(12345)})},
      {"double", VT_EMPTY, real, {5, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0xBF}},
      {"64-bit integer", VT_EMPTY, wide, Concat({{20, 0, 20, 0}, U64(~1ull)})},
      {"i4 variant", VT_EMPTY, Variant(7), i4Twice},
      {"i4 property", VT_I4, Variant(7), i4},
      {"i4 as variant property", VT_VARIANT, Variant(7), i4Twice},
      {"abc", VT_EMPTY, Variant(u"abc"), abc},
      {"null string", VT_EMPTY, nullBstr, nullString},
      {"null object", VT_EMPTY, Variant(static_cast<IUnknown*>(nullptr)),
       Concat({{13, 0}, Bytes(16, 0)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IStream> stream = StreamOf({});
    // VT_EMPTY in the declared column selects the variant functions; other values go through the
    // property functions with that type as the declared one. Reading below must make the same
    // choice, since the two forms can differ by one type word.
    if (c.declared == VT_EMPTY)
      ASSERT_EQ(WriteVariantToStream(c.value, stream.Get()), S_OK);
    else
      ASSERT_EQ(WritePropertyToStream(stream.Get(), c.declared, c.value), S_OK);
    EXPECT_EQ(BytesOf(stream.Get()), c.bytes);
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    Variant back;
    if (c.declared == VT_EMPTY)
      ASSERT_EQ(ReadVariantFromStream(stream.Get(), &back, nullptr), S_OK);
    else
      ASSERT_EQ(ReadPropertyFromStream(nullptr, 0, stream.Get(), FALSE, c.declared, &back, nullptr),
                S_OK);
    EXPECT_EQ(back.vt, c.value.vt);
    // Values are compared by writing both again, which handles strings, null pointers and numbers
    // alike without a comparison for each type.
    ComPtr<IStream> again = StreamOf({});
    WriteVariantToStream(back, again.Get());
    ComPtr<IStream> first = StreamOf({});
    WriteVariantToStream(c.value, first.Get());
    EXPECT_EQ(BytesOf(again.Get()), BytesOf(first.Get()));
    // The reader must stop exactly at the end of its record. One byte more or less would shift
    // whatever follows in a longer stream.
    EXPECT_EQ(Position(stream.Get()), c.bytes.size());
  }
}

TEST(StreamRecords, StreamValueAndArrays) {
  // A memory stream of five bytes, positioned in the middle.
  ComPtr<IStream> value = StreamOf({1, 2, 3, 4, 5});
  LARGE_INTEGER two{};
  // The stream stands at offset 2 when it is written, yet all five bytes are expected in the
  // record: the writer takes the whole content and not the rest from the current position.
  two.QuadPart = 2;
  value->Seek(two, STREAM_SEEK_SET, nullptr);
  ComPtr<IStream> stream = StreamOf({});
  ASSERT_EQ(WriteObjectToStream(value.Get(), stream.Get()), S_OK);
  // A stream value uses the object record layout with IID_IStream in place of a class id: 16 + 8 +
  // 5 = 29 bytes here.
  EXPECT_EQ(BytesOf(stream.Get()), Concat({GuidBytes(IID_IStream), U64(5), {1, 2, 3, 4, 5}}));
  LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  ComPtr<IUnknown> back;
  ASSERT_EQ(ReadObjectFromStream(back.ReleaseAndGetAddressOf(), stream.Get(), &kLeafSet), S_OK);
  ComPtr<IStream> backStream;
  ASSERT_EQ(back.As(&backStream), S_OK);
  EXPECT_EQ(BytesOf(backStream.Get()), (Bytes{1, 2, 3, 4, 5}));
  // The stream read back is left at its end, so a consumer has to rewind it before reading.
  EXPECT_EQ(Position(backStream.Get()), 5u);

  // Three 2-byte integers with lower bound 1 come back with lower bound 0.
  Variant array;
  array.vt = VT_ARRAY | VT_I2;
  array.parray = SafeArrayCreateVector(VT_I2, 1, 3);
  auto* shorts = static_cast<SHORT*>(array.parray->pvData);
  // The third value has two different bytes, so swapped byte order would show: 0x0102 must be
  // stored as 2, 1.
  shorts[0] = 1, shorts[1] = 2, shorts[2] = 0x0102;
  stream = StreamOf({});
  ASSERT_EQ(WriteSafeArrayToStream(array, stream.Get()), S_OK);
  // An array record is the type word 0x2002, the element size, the element count and the raw
  // elements: 2 + 8 + 8 + 6 = 24 bytes. The lower bound has no field, which is why it is lost on
  // reading.
  EXPECT_EQ(BytesOf(stream.Get()), Concat({{0x02, 0x20}, U64(2), U64(3), {1, 0, 2, 0, 2, 1}}));
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  Variant read;
  ASSERT_EQ(ReadSafeArrayFromStream(&read, stream.Get()), S_OK);
  LONG lower = -1;
  SafeArrayGetLBound(read.parray, 1, &lower);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(static_cast<SHORT*>(read.parray->pvData)[2], 0x0102);
}

TEST(StreamRecords, ObjectRecordsAndCopies) {
  const Bytes record = LeafRecord(u"x");
  // Class id, count, then the leaf's block: format word and its label.
  EXPECT_EQ(record, Concat({GuidBytes(fixtures::CLSID_TestLeaf), U64(12), {0, 0, 1, 0},
                            {4, 0, 0, 0, 'x', 0, 0, 0}}));
  ComPtr<IUnknown> back;
  ComPtr<IStream> stream = StreamOf(record);
  ASSERT_EQ(ReadObjectFromStream(back.ReleaseAndGetAddressOf(), stream.Get(), &kLeafSet), S_OK);
  EXPECT_EQ(fixtures::LeafOf(back.Get())->label, u"x");

  // A format word of 0 reads the same; a block cut after it fails.
  Bytes zeroWord = record;
  // Byte 26 is the third byte of the format word, after 16 bytes of class id and 8 of count. It
  // holds the word's only set bit, so clearing it turns 0x00010000 into 0.
  zeroWord[26] = 0;
  stream = StreamOf(zeroWord);
  EXPECT_EQ(ReadObjectFromStream(back.ReleaseAndGetAddressOf(), stream.Get(), &kLeafSet), S_OK);
  ComPtr<IPersistStreamInit> persist;
  ASSERT_EQ(back.As(&persist), S_OK);
  // Load takes the bare block without class id and count. These four bytes are just the format
  // word, so the label is missing.
  EXPECT_EQ(persist->Load(StreamOf({0, 0, 1, 0}).Get()), E_FAIL);

  // Clone and CopyTo give independent copies.
  ComPtr<IUnknown> source = NewLeaf(u"original");
  ComPtr<IUnknown> clone;
  ASSERT_EQ(CloneByStream(source.Get(), clone.ReleaseAndGetAddressOf(), IID_IZLXmlPersist), S_OK);
  // Changing the source after the clone was made would show through if the two shared their string
  // or their state.
  fixtures::LeafOf(source.Get())->label = Bstr(u"changed");
  EXPECT_EQ(fixtures::LeafOf(clone.Get())->label, u"original");
  ComPtr<IUnknown> target = NewLeaf(u"target");
  ComPtr<IZLXmlPersist> sourcePersist;
  ASSERT_EQ(source.As(&sourcePersist), S_OK);
  EXPECT_EQ(sourcePersist->CopyTo(target.Get()), S_OK);
  EXPECT_EQ(fixtures::LeafOf(target.Get())->label, u"changed");

  // A clone asked for an interface it lacks is still handed out.
  EXPECT_EQ(CloneByStream(source.Get(), clone.ReleaseAndGetAddressOf(), IID_IZLBindContext),
            E_NOINTERFACE);
  // The failed call still has to give back an object that is a leaf, so a caller that gets
  // E_NOINTERFACE may hold a reference it must release.
  EXPECT_NE(fixtures::LeafOf(clone.Get()), nullptr);
  // Without the stream form: nothing to clone, nothing copied.
  ComPtr<IStream> plain = StreamOf({1});
  // Unlike the missing interface above, an object that cannot be persisted at all leaves the
  // output null, and the clone held before is released.
  EXPECT_EQ(CloneByStream(plain.Get(), clone.ReleaseAndGetAddressOf()), E_NOINTERFACE);
  EXPECT_EQ(clone, nullptr);
  EXPECT_EQ(CopyObjectState(plain.Get(), source.Get()), E_NOINTERFACE);
  EXPECT_EQ(BytesOf(plain.Get()), Bytes{1});
  // A null object passed directly is an error, whereas a variant holding a null object is written
  // as a class id of zeros.
  EXPECT_EQ(WriteObjectToStream(nullptr, StreamOf({}).Get()), E_POINTER);
}

// Cuts records at each byte offset, so a read can end inside a type word, a length, a class id or
// the data. A failed read must leave the output empty and must not move past the bytes that exist.
TEST(StreamRecords, EveryPrefixFailsCleanly) {
  Variant array;
  array.vt = VT_ARRAY | VT_I4;
  array.parray = SafeArrayCreateVector(VT_I4, 0, 2);
  const Variant values[] = {Variant(7), Variant(u"text"), array, Variant(NewLeaf(u"abc"))};
  for (const Variant& value : values) {
    ComPtr<IStream> stream = StreamOf({});
    ASSERT_EQ(WriteVariantToStream(value, stream.Get()), S_OK);
    const Bytes whole = BytesOf(stream.Get());
    // The whole length is left out because that read succeeds: the 8-byte record of Variant(7)
    // gives cuts 0 to 7.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      SCOPED_TRACE(cut);
      ComPtr<IStream> prefix = StreamOf(Bytes(whole.begin(), whole.begin() + cut));
      Variant back;
      EXPECT_TRUE(FAILED(ReadVariantFromStream(prefix.Get(), &back, &kLeafSet)));
      EXPECT_EQ(back.vt, VT_EMPTY);
      // A memory stream lets a seek go beyond its end, so a reader that skipped by an unchecked
      // count would be caught here.
      EXPECT_LE(Position(prefix.Get()), cut);
    }
  }
  // A whole fixture block with nested objects and the attribute list.
  ComPtr<IUnknown> fixture;
  ASSERT_EQ(fixture.CoCreateInstance(fixtures::CLSID_TestPersistFixture), S_OK);
  ComPtr<IZLAttributes> attributes;
  ASSERT_EQ(fixture.As(&attributes), S_OK);
  // With one attribute set, the block contains a list entry, and the cuts also fall inside a name
  // and its value.
  attributes->SetAttribute(Bstr(u"a").Get(), Variant(5));
  ComPtr<IStream> stream = StreamOf({});
  ASSERT_EQ(WriteObjectToStream(fixture.Get(), stream.Get()), S_OK);
  const Bytes whole = BytesOf(stream.Get());
  static constexpr CLSID kFixtureOnly[] = {fixtures::CLSID_TestPersistFixture};
  static constexpr CZLAllowedClasses kFixtureSet{kFixtureOnly, {}, nullptr, false};
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    ComPtr<IStream> prefix = StreamOf(Bytes(whole.begin(), whole.begin() + cut));
    ComPtr<IUnknown> back;
    EXPECT_TRUE(FAILED(ReadObjectFromStream(back.ReleaseAndGetAddressOf(), prefix.Get(),
                                            &kFixtureSet)))
        << cut;
    EXPECT_EQ(back, nullptr);
  }
  ComPtr<IUnknown> back;
  // The uncut record loads with the same set, so the failures above come from the cut and not from
  // a refused class.
  EXPECT_EQ(ReadObjectFromStream(back.ReleaseAndGetAddressOf(), StreamOf(whole).Get(),
                                 &kFixtureSet),
            S_OK);
}

TEST(StreamRecords, HostileRecords) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // The fields are type word, element size, count, data. A count of 2^32 has a zero low half and
  // would pass for an empty array if cut to 32 bits; 4 * 2^62 is 2^64 and wraps to 0 in 64 bits.
  // Strings, variants and dispatch elements hold pointers, which must not be taken from stream
  // bytes.
  const Case arrays[] = {
      {"element size not the type's", Concat({{0x03, 0x20}, U64(8), U64(1), Bytes(8, 0)})},
      {"count beyond the stream", Concat({{0x03, 0x20}, U64(4), U64(1000), Bytes(8, 0)})},
      {"count with the high half set", Concat({{0x03, 0x20}, U64(4), U64(1ull << 32), {}})},
      {"size times count wraps", Concat({{0x03, 0x20}, U64(4), U64(1ull << 62), {}})},
      {"strings", Concat({{0x08, 0x20}, U64(8), U64(1), Bytes(8, 0)})},
      {"variants", Concat({{0x0C, 0x20}, U64(16), U64(1), Bytes(16, 0)})},
      {"dispatch", Concat({{0x09, 0x20}, U64(8), U64(1), Bytes(8, 0)})},
      {"by reference", Concat({{0x03, 0x60}, U64(4), U64(1), Bytes(4, 0)})},
  };
  for (const Case& c : arrays) {
    SCOPED_TRACE(c.name);
    Variant back;
    EXPECT_TRUE(FAILED(ReadSafeArrayFromStream(&back, StreamOf(c.bytes).Get())));
    EXPECT_EQ(back.vt, VT_EMPTY);
  }
  Variant strings;
  strings.vt = VT_ARRAY | VT_BSTR;
  strings.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
  // The writer refuses string arrays as the reader does, so no record is produced that could not
  // be read again.
  EXPECT_EQ(WriteSafeArrayToStream(strings, StreamOf({}).Get()), E_INVALIDARG);

  // An object byte count beyond the stream.
  Bytes beyond = LeafRecord(u"x");
  // Byte 16 is the lowest byte of the count, so 12 becomes 255 while only 12 bytes follow.
  beyond[16] = 0xFF;
  ComPtr<IUnknown> object;
  EXPECT_EQ(ReadObjectFromStream(object.ReleaseAndGetAddressOf(), StreamOf(beyond).Get(),
                                 &kLeafSet),
            E_FAIL);

  // A class outside the set is never created and its record is skipped;
  // so is a class that does not exist, in the middle of a list.
  ComPtr<IZLXmlPersist> outsider;
  ASSERT_EQ(platform::MakeComObject<COutsider>(&outsider), S_OK);
  ComPtr<IStream> stream = StreamOf({});
  ASSERT_EQ(WriteObjectToStream(outsider.Get(), stream.Get()), S_OK);
  Bytes unknown = LeafRecord(u"??");
  const GUID unknownClass = platform::MakeGuid("6A1B2C3D-00FF-4E5F-8A9B-0C1D2E3F4A5B");
  // Only the class id is replaced. The count and the block stay valid, so the reader can still
  // find the end of this record.
  std::copy_n(GuidBytes(unknownClass).begin(), 16, unknown.begin());
  outsider.Reset();
  // Taken after the test has made its own outsider, so an increase from here on could only come
  // from a reader.
  const int createdBefore = COutsider::created;
  for (const Bytes& middle : {BytesOf(stream.Get()), unknown}) {
    // The third record is the real check on skipping: it loads only if the refused record's count
    // was used to move to its exact end.
    ComPtr<IStream> list = StreamOf(Concat({LeafRecord(u"first"), middle, LeafRecord(u"third")}));
    ComPtr<IUnknown> first, second, third;
    EXPECT_EQ(ReadObjectFromStream(first.ReleaseAndGetAddressOf(), list.Get(), &kLeafSet), S_OK);
    const HRESULT hr = ReadObjectFromStream(second.ReleaseAndGetAddressOf(), list.Get(), &kLeafSet);
    EXPECT_TRUE(hr == E_ACCESSDENIED || hr == E_ACCESSDENIED) << std::hex << hr;
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(ReadObjectFromStream(third.ReleaseAndGetAddressOf(), list.Get(), &kLeafSet), S_OK);
    EXPECT_EQ(fixtures::LeafOf(first.Get())->label, u"first");
    EXPECT_EQ(fixtures::LeafOf(third.Get())->label, u"third");
  }
  EXPECT_EQ(COutsider::created, createdBefore);

  // A record of another class loaded in place is refused and stepped over.
  ComPtr<IStream> twoRecords = StreamOf(Concat({unknown, {0xAB}}));
  // Loading in place needs the record's class to match the object. The record is 38 bytes long (16
  // + 8 + a block of 14), and the stream must stand there, in front of the marker byte.
  EXPECT_EQ(LoadObjectFromStreamRecord(NewLeaf(u"kept").Get(), twoRecords.Get()), E_INVALIDARG);
  EXPECT_EQ(Position(twoRecords.Get()), unknown.size());

  // Child lists: -1 and counts the stream cannot hold.
  ZLChildObjectMap children;
  // Each stream has six bytes: the count and two more. The counts are -1, the largest positive
  // 32-bit value and 2, a plausible count that two bytes still cannot satisfy. The map must stay
  // empty after each of them.
  for (ULONG count : {0xFFFFFFFFu, 0x7FFFFFFFu, 2u}) {
    const Bytes bytes = {static_cast<unsigned char>(count), static_cast<unsigned char>(count >> 8),
                         static_cast<unsigned char>(count >> 16),
                         static_cast<unsigned char>(count >> 24), 8, 0};
    EXPECT_EQ(LoadChildObjectsFromStream(StreamOf(bytes).Get(), children, &kLeafSet), E_FAIL);
    EXPECT_TRUE(children.Empty());
  }
}

// An array record whose type carries flag bits besides the array flag
// would give a VARIANT that VariantClear cannot free: every reader refuses
// it, allocates nothing for it and steps over it.
TEST(StreamRecords, ArrayTypesWithOtherFlagsAreRefusedByEveryReader) {
  constexpr VARTYPE VT_VECTOR = 0x1000;
  struct Case {
    const char* name;
    VARTYPE vt;
    ULONGLONG size;
    ULONGLONG count;
  };
  const Case cases[] = {
      {"vector bytes", VT_ARRAY | VT_VECTOR | VT_UI1, 1, 7},  // the 27-byte variant record
      {"vector integers", VT_ARRAY | VT_VECTOR | VT_I4, 4, 2},
      {"reserved bit", VT_ARRAY | 0x8000 | VT_I4, 4, 1},
      {"vector by reference", VT_ARRAY | VT_VECTOR | VT_BYREF | VT_I2, 2, 1},
  };
  // One row at offset 0 with the size of a VARIANT, so the address of a single Variant can serve
  // as the whole object for LoadStateBlock.
  static auto map = MakeXmlPropMap(std::array{
      XmlMemberRow(u"Value", 0, sizeof(VARIANT), VT_VARIANT),
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes vt = {static_cast<unsigned char>(c.vt), static_cast<unsigned char>(c.vt >> 8)};
    const Bytes array = Concat({vt, U64(c.size), U64(c.count), Bytes(c.size * c.count, 0x11)});
    // The variant's type word comes before the array record, which begins with the same word
    // again. With 7 elements of one byte: 2 + 2 + 8 + 8 + 7 = 27.
    const Bytes record = Concat({vt, array});
    if (c.vt == (VT_ARRAY | VT_VECTOR | VT_UI1)) {
      EXPECT_EQ(record.size(), 27u);
    }
    const Bytes tail = {0xAB};

    ComPtr<IStream> stream = StreamOf(Concat({record, tail}));
    Variant back;
    EXPECT_EQ(ReadVariantFromStream(stream.Get(), &back, &kLeafSet), E_FAIL);
    EXPECT_EQ(back.vt, VT_EMPTY);
    EXPECT_EQ(Position(stream.Get()), record.size());  // stepped over

    stream = StreamOf(record);
    // Declared as a variant, the property reader has to find the bad type in the record's own type
    // word.
    EXPECT_EQ(ReadPropertyFromStream(nullptr, 0, stream.Get(), FALSE, VT_VARIANT, &back, nullptr),
              E_FAIL);
    EXPECT_EQ(back.vt, VT_EMPTY);
    stream = StreamOf(array);
    // Here the bad type is the declared one, so the stream starts directly at the array record
    // without the outer word.
    EXPECT_EQ(ReadPropertyFromStream(nullptr, 0, stream.Get(), FALSE, c.vt, &back, nullptr),
              E_FAIL);
    EXPECT_EQ(back.vt, VT_EMPTY);

    Variant member(INT(5));
    stream = StreamOf(Concat({{0, 0, 1, 0}, record}));
    EXPECT_EQ(LoadStateBlock(stream.Get(), map.data(),
                             {nullptr, reinterpret_cast<unsigned char*>(&member), nullptr}),
              E_FAIL);
    // The member still has its old type, so the failed load replaced nothing in it.
    EXPECT_EQ(member.vt, VT_I4);

    CZLAttributeMap attributes;
    attributes.SetAttribute(std::u16string_view(u"kept"), Variant(1));
    // A list of one entry: the count, the name "a" with its length, then the value. Since the
    // value is refused, the name must not appear in the map either.
    stream = StreamOf(Concat({{1, 0, 0, 0}, {4, 0, 0, 0, 'a', 0, 0, 0}, record}));
    EXPECT_EQ(LoadNamedValuesFromStream(stream.Get(), &attributes), E_FAIL);
    EXPECT_EQ(attributes.Count(), 1);
  }

  // Such types are not written either.
  Variant wrong;
  wrong.vt = VT_ARRAY | VT_VECTOR | VT_I4;
  wrong.parray = SafeArrayCreateVector(VT_I4, 0, 1);
  ComPtr<IStream> stream = StreamOf({});
  EXPECT_EQ(WriteSafeArrayToStream(wrong, stream.Get()), E_INVALIDARG);
  // Not even the type word may be written, since a reader would take it for the start of a record.
  EXPECT_TRUE(BytesOf(stream.Get()).empty());
  wrong.vt = VT_ARRAY | VT_I4;  // so that it can be freed
}

TEST(StreamRecords, TwoDimensionalArraysAreRefused) {
  // Each bound is an element count followed by a lower bound, so this is a 3 by 2 grid. The record
  // format has a single count and no place for a second dimension.
  SAFEARRAYBOUND bounds[] = {{3, 0}, {2, 0}};
  Variant grid;
  grid.vt = VT_ARRAY | VT_I4;
  grid.parray = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(grid.parray, nullptr);
  ComPtr<IStream> stream = StreamOf({});
  EXPECT_EQ(WriteSafeArrayToStream(grid, stream.Get()), E_INVALIDARG);
  EXPECT_EQ(WriteVariantToStream(grid, stream.Get()), E_INVALIDARG);
  // The variant record's own type word may stand; no array record follows.
  EXPECT_LE(BytesOf(stream.Get()).size(), 2u);
}

// The target holds 11 bytes and stands at offset 5, which exposes two mistakes: writing at the
// current position would give "OLD-CNEWENT", and writing from the start without cutting the old
// tail would give "NEW-CONTENT".
TEST(StreamRecords, LoadingIntoAMemoryStreamReplacesItsContent) {
  const struct {
    const char* name;
    Bytes record;
    std::string content;
  } cases[] = {
      {"shorter", Concat({GuidBytes(IID_IStream), U64(3), {'N', 'E', 'W'}}), "NEW"},
      {"empty", Concat({GuidBytes(IID_IStream), U64(0)}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IStream> target = StreamOf({'O', 'L', 'D', '-', 'C', 'O', 'N', 'T', 'E', 'N', 'T'});
    LARGE_INTEGER five{};
    five.QuadPart = 5;
    target->Seek(five, STREAM_SEEK_SET, nullptr);
    ComPtr<IStream> record = StreamOf(Concat({c.record, {0xAB}}));
    EXPECT_EQ(LoadObjectFromStreamRecord(target.Get(), record.Get()), S_OK);
    const Bytes content = BytesOf(target.Get());
    EXPECT_EQ(std::string(content.begin(), content.end()), c.content);
    // The byte after the record must remain unread, for the empty record too, where the count of 0
    // ends it.
    EXPECT_EQ(Position(record.Get()), c.record.size());
  }
  // A record cut short leaves the stream as it was.
  ComPtr<IStream> target = StreamOf({'O', 'L', 'D'});
  // The count promises 5 bytes and 2 are there. The old content survives only if the record is
  // checked or read in full before the target is touched.
  ComPtr<IStream> cut = StreamOf(Concat({GuidBytes(IID_IStream), U64(5), {'N', 'E'}}));
  EXPECT_EQ(LoadObjectFromStreamRecord(target.Get(), cut.Get()), E_FAIL);
  EXPECT_EQ(BytesOf(target.Get()), (Bytes{'O', 'L', 'D'}));
}

TEST(StreamRecords, StreamRecordsNeedASetThatAllowsStreams) {
  // The same class list as kLeafSet with false in the last field, so a different outcome can only
  // come from the stream flag.
  constexpr CZLAllowedClasses kLeavesOnly{kLeafOnly, {}, nullptr, false};
  const Bytes streamRecord = Concat({GuidBytes(IID_IStream), U64(2), {1, 2}});
  ComPtr<IStream> list = StreamOf(Concat({streamRecord, LeafRecord(u"after")}));
  ComPtr<IUnknown> object;
  EXPECT_EQ(ReadObjectFromStream(object.ReleaseAndGetAddressOf(), list.Get(), &kLeavesOnly),
            E_ACCESSDENIED);
  EXPECT_EQ(object, nullptr);
  // Reading the leaf behind it shows that the refused stream record was stepped over by its count.
  EXPECT_EQ(ReadObjectFromStream(object.ReleaseAndGetAddressOf(), list.Get(), &kLeavesOnly), S_OK);
  EXPECT_EQ(fixtures::LeafOf(object.Get())->label, u"after");
  // The same record with a set that allows streams.
  EXPECT_EQ(
      ReadObjectFromStream(object.ReleaseAndGetAddressOf(), StreamOf(streamRecord).Get(), &kLeafSet),
      S_OK);
  ComPtr<IStream> stream;
  ASSERT_EQ(object.As(&stream), S_OK);
  EXPECT_EQ(BytesOf(stream.Get()), (Bytes{1, 2}));
}

// Names from peer bytes follow the rule of the set: one that is no element
// name is passed over, the pairs around it load.
TEST(StreamRecords, NamedValuesPassOverRefusedNames) {
  const Bytes i4 = {3, 0, 3, 0, 7, 0, 0, 0};
  // Three entries of name and value; the middle name is "a b", three characters and a terminator
  // in 8 bytes. Its value must be consumed along with it, or the bytes of 7 would be taken for the
  // start of the next name.
  const Bytes list = Concat({{3, 0, 0, 0},
                             {4, 0, 0, 0, 'a', 0, 0, 0}, i4,
                             {8, 0, 0, 0, 'a', 0, ' ', 0, 'b', 0, 0, 0}, i4,
                             {4, 0, 0, 0, 'c', 0, 0, 0}, i4});
  CZLAttributeMap attributes;
  ComPtr<IStream> stream = StreamOf(list);
  ASSERT_EQ(LoadNamedValuesFromStream(stream.Get(), &attributes), S_OK);
  EXPECT_EQ(attributes.Count(), 2);
  EXPECT_NE(attributes.Entries().Find(u"a"), nullptr);
  EXPECT_NE(attributes.Entries().Find(u"c"), nullptr);
  // All 56 bytes are used: 4 for the count, 16 for each good pair and 20 for the refused one.
  EXPECT_EQ(Position(stream.Get()), list.size());
}

// Sets the limit from both sides, 64 bytes passing and 65 failing. The refusal comes on saving, so
// no block is written that holds such a member.
TEST(StreamRecords, RawMembersOver64BytesAreRefusedWhenSaving) {
  struct Record {
    unsigned char small[64];
    unsigned char large[65];
  };
  static auto fits = MakeXmlPropMap(std::array{
      XmlMemberRow(u"Small", offsetof(Record, small), 64, VT_UI1),
  });
  static auto tooLarge = MakeXmlPropMap(std::array{
      XmlMemberRow(u"Large", offsetof(Record, large), 65, VT_UI1),
  });
  Record record{};
  // The last byte of the member is marked, so a save or load that stopped short of 64 bytes would
  // lose it.
  record.small[63] = 7;
  const XmlPersistTarget target{nullptr, reinterpret_cast<unsigned char*>(&record), nullptr};
  ComPtr<IStream> stream = StreamOf({});
  ASSERT_EQ(SaveStateBlock(stream.Get(), fits.data(), target), S_OK);
  Record loaded{};
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(LoadStateBlock(stream.Get(), fits.data(),
                           {nullptr, reinterpret_cast<unsigned char*>(&loaded), nullptr}),
            S_OK);
  EXPECT_EQ(loaded.small[63], 7);
  EXPECT_EQ(SaveStateBlock(StreamOf({}).Get(), tooLarge.data(), target), E_INVALIDARG);
}

// A block that fails anywhere leaves the object exactly as it was: members,
// properties, the attribute set and the object loaded in place.
TEST(StreamRecords, AFailedBlockChangesNothing) {
  // Builds a fixture from three arguments so that two of them differ in name, flag, attribute,
  // number, strings and leaves: 3 switches Enabled on and 4 switches it off. A member that was
  // changed by a failed load therefore shows.
  auto make = [](const char16_t* name, LONG count, const char16_t* label) {
    ComPtr<IUnknown> object;
    EXPECT_EQ(object.CoCreateInstance(fixtures::CLSID_TestPersistFixture), S_OK);
    ComPtr<IPersistFixture> element;
    EXPECT_EQ(object.As(&element), S_OK);
    element->put_Name(Bstr(name).Get());
    element->put_Enabled(count % 2 ? VARIANT_TRUE : VARIANT_FALSE);
    ComPtr<IZLAttributes> attributes;
    EXPECT_EQ(object.As(&attributes), S_OK);
    attributes->SetAttribute(Bstr(name).Get(), Variant(INT(count)));
    auto* fixture = static_cast<fixtures::CPersistFixture*>(element.Get());
    fixture->count = count;
    fixture->title = Bstr(label);
    fixture->value = Variant(label);
    fixture->child = NewLeaf(label);
    fixtures::LeafOf(fixture->inPlace.Get())->label = Bstr(label);
    fixture->stream = StreamOf({1, 2, 3});
    return object;
  };
  // The object's own record serves as the snapshot, so a comparison covers whatever the class
  // persists, including nested leaves and the stream.
  auto state = [](IUnknown* object) {
    ComPtr<IStream> stream = StreamOf({});
    EXPECT_EQ(WriteObjectToStream(object, stream.Get()), S_OK);
    return BytesOf(stream.Get());
  };
  ComPtr<IUnknown> source = make(u"source", 3, u"new");
  ComPtr<IPersistStreamInit> persist;
  ASSERT_EQ(source.As(&persist), S_OK);
  ComPtr<IStream> saved = StreamOf({});
  // Save writes the bare block, which is what Load expects; WriteObjectToStream would put a class
  // id and a count in front of it.
  ASSERT_EQ(persist->Save(saved.Get(), FALSE), S_OK);
  const Bytes block = BytesOf(saved.Get());

  ComPtr<IUnknown> target = make(u"target", 4, u"old");
  ComPtr<IPersistStreamInit> targetPersist;
  ASSERT_EQ(target.As(&targetPersist), S_OK);
  const Bytes before = state(target.Get());
  // Starts at 4, so each prefix has the complete format word and breaks off somewhere in the
  // members.
  for (size_t cut = 4; cut < block.size(); ++cut) {
    EXPECT_TRUE(FAILED(targetPersist->Load(StreamOf(Bytes(block.begin(), block.begin() + cut)).Get())))
        << cut;
    // The check runs after each cut and stops the test at the first difference, because later
    // comparisons against the same snapshot would fail too.
    ASSERT_EQ(state(target.Get()), before) << cut;
  }
  ASSERT_EQ(targetPersist->Load(StreamOf(block).Get()), S_OK);
  // The full block loads into the same target and makes it equal to the source, so the earlier
  // refusals were not caused by the target.
  EXPECT_EQ(state(target.Get()), state(source.Get()));
}

TEST(StreamRecords, FailingNestedSaveReachesTheCaller) {
  // A leaf whose save fails: a label of odd byte length has no string record.
  ComPtr<IUnknown> leaf = NewLeaf(u"x");
  // Three bytes are not a whole number of 2-byte characters. Attach hands the string over to the
  // label, which frees it from then on.
  BSTR odd = SysAllocStringByteLen("abc", 3);
  fixtures::LeafOf(leaf.Get())->label.Attach(odd);
  ComPtr<IStream> stream = StreamOf({});
  EXPECT_EQ(WriteObjectToStream(leaf.Get(), stream.Get()), E_INVALIDARG);
  // The class id and the count are not left behind either: the nested save has to succeed before
  // its header reaches the stream.
  EXPECT_TRUE(BytesOf(stream.Get()).empty());
  EXPECT_EQ(WritePropertyToStream(stream.Get(), VT_UNKNOWN, Variant(leaf)), E_INVALIDARG);
}

TEST(StreamRecords, BothStreamInterfacesServeOneState) {
  ComPtr<IUnknown> leaf = NewLeaf(u"x");
  ComPtr<IPersistStream> persist;
  ASSERT_EQ(leaf.As(&persist), S_OK);
  ComPtr<IPersistStreamInit> init;
  ASSERT_EQ(leaf.As(&init), S_OK);
  ComPtr<IUnknown> identity;
  ASSERT_EQ(persist.As(&identity), S_OK);
  // COM requires that asking any interface of an object for IUnknown yields the same pointer,
  // which shows that both interfaces belong to one object.
  EXPECT_EQ(identity, leaf);
  CLSID clsid{};
  EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, fixtures::CLSID_TestLeaf));

  // The same block through either interface, and back into another leaf.
  const Bytes block = {0, 0, 1, 0, 4, 0, 0, 0, 'x', 0, 0, 0};
  ComPtr<IStream> stream = StreamOf({});
  ASSERT_EQ(persist->Save(stream.Get(), FALSE), S_OK);
  EXPECT_EQ(BytesOf(stream.Get()), block);
  ComPtr<IStream> viaInit = StreamOf({});
  ASSERT_EQ(init->Save(viaInit.Get(), FALSE), S_OK);
  EXPECT_EQ(BytesOf(viaInit.Get()), block);
  ComPtr<IUnknown> other = NewLeaf(u"other");
  ComPtr<IPersistStream> otherPersist;
  ASSERT_EQ(other.As(&otherPersist), S_OK);
  ASSERT_EQ(otherPersist->Load(StreamOf(block).Get()), S_OK);
  EXPECT_EQ(fixtures::LeafOf(other.Get())->label, u"x");
  EXPECT_EQ(otherPersist->Load(StreamOf({0, 0, 1, 0}).Get()), E_FAIL);

  // The size is that of the saved block, all of it.
  ULARGE_INTEGER size{};
  // The high half is filled beforehand, so a method that set only the low half would return
  // 0xFFFFFFFF0000000C and not 12.
  size.HighPart = 0xFFFFFFFF;
  ASSERT_EQ(persist->GetSizeMax(&size), S_OK);
  EXPECT_EQ(size.QuadPart, block.size());
  EXPECT_EQ(persist->GetSizeMax(nullptr), E_POINTER);
  EXPECT_EQ(persist->Save(nullptr, TRUE), E_POINTER);
  EXPECT_EQ(persist->Load(nullptr), E_POINTER);
}

TEST(StreamRecords, DirtyFlagOfClassesWithoutTheObjectBase) {
  ComPtr<IUnknown> leaf = NewLeaf(u"x");
  ComPtr<IPersistStreamInit> init;
  ASSERT_EQ(leaf.As(&init), S_OK);
  ComPtr<IPersistStream> persist;
  ASSERT_EQ(leaf.As(&persist), S_OK);
  // A new leaf is clean although its label was assigned, because the assignment went to the field
  // directly.
  EXPECT_EQ(init->IsDirty(), S_FALSE);
  ASSERT_EQ(init->InitNew(), S_OK);
  EXPECT_EQ(init->IsDirty(), S_OK);
  // The flag set through one interface is seen through the other, so there is one flag and not one
  // for each.
  EXPECT_EQ(persist->IsDirty(), S_OK);

  // Only a successful save asked to clear the flag clears it.
  ULARGE_INTEGER size{};
  ASSERT_EQ(init->GetSizeMax(&size), S_OK);
  ASSERT_EQ(persist->Save(StreamOf({}).Get(), FALSE), S_OK);
  EXPECT_EQ(init->IsDirty(), S_OK);
  BSTR odd = SysAllocStringByteLen("abc", 3);  // no string record: the save fails
  fixtures::LeafOf(leaf.Get())->label.Attach(odd);
  // This save asks to clear the flag and fails, so the flag must stay set: otherwise the unsaved
  // state would count as stored.
  EXPECT_EQ(persist->Save(StreamOf({}).Get(), TRUE), E_INVALIDARG);
  EXPECT_EQ(init->IsDirty(), S_OK);
  // Gives the label an even byte length again so that the next save can succeed; like the other
  // direct assignments it does not affect the flag.
  fixtures::LeafOf(leaf.Get())->label = Bstr(u"x");
  ASSERT_EQ(persist->Save(StreamOf({}).Get(), TRUE), S_OK);
  EXPECT_EQ(init->IsDirty(), S_FALSE);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
}

TEST(StreamRecords, ElementRowsAndAnEmptyAttributeGroup) {
  // "@Name", "@ElementID" as a class id member, "@Order" and the free
  // attribute group, the rows an element-like class begins with.
  struct Record {
    platform::Bstr name;
    GUID id;
    LONG order;
  };
  static auto map = MakeXmlPropMap(std::array{
      XmlMemberRow(u"@Name", offsetof(Record, name), sizeof(BSTR), VT_BSTR),
      XmlMemberRow(u"@ElementID", offsetof(Record, id), sizeof(GUID), VT_XML_CLSID),
      XmlMemberRow(u"@Order", offsetof(Record, order), sizeof(LONG), VT_I4),
      XmlAttributeGroupRow(u"Attributes"),
  });
  const GUID id = platform::MakeGuid("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
  Record saved{Bstr(u"ab"), id, 0x01020304};
  // An empty group still writes its count, the four zero bytes at the end of the expected block.
  CZLAttributeMap noAttributes;
  ComPtr<IStream> stream = StreamOf({});
  ASSERT_EQ(SaveStateBlock(stream.Get(), map.data(),
                           {nullptr, reinterpret_cast<unsigned char*>(&saved), &noAttributes}),
            S_OK);
  // Mapped members are stored without type words, in row order, since the map supplies the types:
  // 4 + 10 + 16 + 4 + 4 = 38 bytes. Changing a row's type or place changes the format.
  const Bytes expected = Concat({{0, 0, 1, 0},
                                 {6, 0, 0, 0, 'a', 0, 'b', 0, 0, 0},
                                 GuidBytes(id),
                                 {4, 3, 2, 1},
                                 {0, 0, 0, 0}});
  EXPECT_EQ(BytesOf(stream.Get()), expected);

  // Starts from other values than those saved, so a row that is skipped on loading would be
  // noticed.
  Record loaded{Bstr(u"old"), {}, 0};
  CZLAttributeMap attributes;
  attributes.SetAttribute(Bstr(u"stale").Get(), Variant(1));
  LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(LoadStateBlock(stream.Get(), map.data(),
                           {nullptr, reinterpret_cast<unsigned char*>(&loaded), &attributes}),
            S_OK);
  EXPECT_EQ(loaded.name, u"ab");
  EXPECT_TRUE(IsEqualGUID(loaded.id, id));
  EXPECT_EQ(loaded.order, 0x01020304);
  EXPECT_EQ(attributes.Count(), 0);  // the empty list replaces the set
  EXPECT_EQ(Position(stream.Get()), expected.size());
}

TEST(GlobalBuffer, LockAndReplace) {
  CHGlobalBuffer buffer;
  ASSERT_TRUE(buffer.Allocate(8));
  void* first = buffer.Lock();
  ASSERT_NE(first, nullptr);
  // A second Lock returns the same address, so callers may ask for the pointer again.
  EXPECT_EQ(buffer.Lock(), first);
  ASSERT_TRUE(buffer.Allocate(16));
  // Allocating while locked replaces the block and ends the lock: Data is null until the next
  // Lock, and the pointer in first must not be used any more.
  EXPECT_EQ(buffer.Data(), nullptr);
  EXPECT_EQ(GlobalSize(buffer.Handle()), 16u);
  EXPECT_TRUE(buffer.Free());
  EXPECT_EQ(buffer.Handle(), nullptr);
}

// ---- objects as whole XML files -----------------------------------------------

namespace {

constexpr CZLAllowedClasses kFileLeafSet{kLeafOnly, {}, nullptr, false};


// Binary mode keeps the line ends as they are on disk, which the golden file and the CR LF checks
// need. A file that cannot be opened gives an empty string.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Sorted because a directory iterator has no defined order. Tests compare the whole list, so a
// temporary file left behind by a failed save shows up as an extra name.
std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A board with two leaves below it, an attribute and a nested element: a
// root, children with and without text, grandchildren.
ComPtr<IUnknown> NewBoard(platform::ComObject<fixtures::CPersistFixture>** object) {
  EXPECT_EQ(platform::ComObject<fixtures::CPersistFixture>::CreateInstance(object), S_OK);
  ComPtr<IPersistFixture> board(*object);
  board->put_Name(Bstr(u"Board").Get());
  ComPtr<IZLAttributes> attributes;
  EXPECT_EQ(board.As(&attributes), S_OK);
  attributes->SetAttribute(Bstr(u"color").Get(), Variant(u"red"));
  fixtures::CPersistFixture& o = **object;
  o.count = 2;
  // The ampersand has to be escaped in XML, so the golden file and the load back cover escaping as
  // well.
  o.title = Bstr(u"Home & Away");
  o.nested = 7;
  o.child = NewLeaf(u"home");
  o.fixed = NewLeaf(u"away");
  fixtures::LeafOf(o.inPlace.Get())->label = Bstr(u"clock");
  return ComPtr<IUnknown>(board);
}

// Gives the object's XML as text, which lets two objects be compared in all they persist without
// comparing fields one by one.
std::u16string XmlOfObject(IUnknown* object) {
  ComPtr<IZLXmlPersist> persist;
  EXPECT_EQ(ComPtr<IUnknown>(object).As(&persist), S_OK);
  Bstr xml;
  EXPECT_EQ(persist->SaveXml(0, xml.Out()), S_OK);
  return std::u16string(xml.View());
}

}  // namespace

TEST(XmlFiles, PrettyPrintedFileEqualsItsGoldenFileAndLoadsBack) {
  platform::test::TempDir temp;
  platform::ComObject<fixtures::CPersistFixture>* object = nullptr;
  ComPtr<IUnknown> board = NewBoard(&object);
  const std::u16string path = (temp / "board.xml").u16string();
  ASSERT_EQ(SaveObjectToXmlFile(board.Get(), path.c_str(), nullptr, TRUE, TRUE), S_OK);
  const std::string bytes = ReadAll(temp / "board.xml");
  EXPECT_EQ(bytes, ReadAll(std::filesystem::path(XMLPERSIST_GOLDEN_DIR) / "board.xml")) << bytes;

  // Only the board's class is listed, yet the leaf below it is expected back further down: the set
  // given here governs the object the file is created from and need not name the leaf class.
  static constexpr CLSID kBoardOnly[] = {fixtures::CLSID_TestPersistFixture};
  static constexpr CZLAllowedClasses kBoardSet{kBoardOnly, {}, nullptr, false};
  ComPtr<IUnknown> created;
  ASSERT_EQ(CreateObjectFromXmlFile(path.c_str(), created.ReleaseAndGetAddressOf(), TRUE, &kBoardSet),
            S_OK);
  EXPECT_EQ(XmlOfObject(created.Get()), XmlOfObject(board.Get()));
  ComPtr<IPersistFixture> back;
  ASSERT_EQ(created.As(&back), S_OK);
  ComPtr<IUnknown> child;
  ASSERT_EQ(back->get_Child(child.ReleaseAndGetAddressOf()), S_OK);
  // The child must be a new object. Equal pointers would mean that the loaded board shares the
  // leaf of the board it was saved from.
  EXPECT_NE(child, object->child);
  EXPECT_EQ(fixtures::LeafOf(child.Get())->label, u"home");
}

TEST(XmlFiles, FailedSaveKeepsThePreviousFile) {
  platform::test::TempDir temp;
  const std::u16string path = (temp / "leaf.xml").u16string();
  ASSERT_EQ(SaveObjectToXmlFile(NewLeaf(u"first").Get(), path.c_str(), nullptr, TRUE, TRUE), S_OK);
  const std::string before = ReadAll(temp / "leaf.xml");

  ComPtr<IUnknown> failing = NewLeaf(u"second");
  fixtures::LeafOf(failing.Get())->failXmlSave = true;
  EXPECT_EQ(SaveObjectToXmlFile(failing.Get(), path.c_str(), nullptr, TRUE, TRUE), E_FAIL);
  EXPECT_EQ(ReadAll(temp / "leaf.xml"), before);
  // The single entry proves that the failed save left no partial or temporary file beside the old
  // one.
  EXPECT_EQ(FolderEntries(temp.path()), std::vector<std::string>{"leaf.xml"});

  // No object: nothing is written at all.
  const std::u16string other = (temp / "other.xml").u16string();
  EXPECT_EQ(SaveObjectToXmlFile(nullptr, other.c_str(), nullptr, TRUE, TRUE), E_POINTER);
  EXPECT_EQ(FolderEntries(temp.path()), std::vector<std::string>{"leaf.xml"});
}

// A pretty-print whose stylesheet yields no element must neither empty the
// document nor, through it, the file the document is saved back to.
TEST(XmlFiles, PrettyPrintYieldingNothingLeavesTheFileAsItWas) {
  platform::test::TempDir temp;
  const std::filesystem::path file = temp / "leaf.xml";
  const std::u16string path = file.u16string();
  ASSERT_EQ(SaveObjectToXmlFile(NewLeaf(u"kept").Get(), path.c_str(), nullptr, TRUE, TRUE), S_OK);

  static constexpr char kYieldsNothing[] =
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:template match=\"/\"/></xsl:stylesheet>";
  // Puts the built-in stylesheet back in its destructor, so that an ASSERT which leaves the test
  // early cannot affect the tests that run after it.
  struct Restore {
    ~Restore() { platform::SetIndentStylesheetForTesting(nullptr); }
  } restore;
  platform::SetIndentStylesheetForTesting(kYieldsNothing);

  ComPtr<IXMLDOMDocument2> document;
  ASSERT_EQ(CreateXmlDocument(document.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(document->put_preserveWhiteSpace(VARIANT_TRUE), S_OK);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  ASSERT_EQ(document->load(Variant(path), &loaded), S_OK);
  ASSERT_EQ(loaded, VARIANT_TRUE);
  // The bytes the document itself writes (line ends as the parser left them).
  ASSERT_EQ(document->save(Variant(path)), S_OK);
  const std::string before = ReadAll(file);
  ASSERT_NE(before.find("kept"), std::string::npos) << before;

  EXPECT_EQ(PrettyPrintXmlDocument(document.Get()), E_FAIL);
  // Saving the document again is how its content is checked: had the failed call emptied it, this
  // would write a file without the leaf.
  ASSERT_EQ(document->save(Variant(path)), S_OK);
  EXPECT_EQ(ReadAll(file), before);

  // A save that pretty-prints still writes the object (the failed
  // pretty-print is ignored there), never an empty file.
  ASSERT_EQ(SaveObjectToXmlFile(NewLeaf(u"again").Get(), path.c_str(), nullptr, TRUE, TRUE), S_OK);
  ComPtr<IUnknown> loadedBack = NewLeaf(u"before");
  ASSERT_EQ(LoadObjectFromXmlFile(loadedBack.Get(), path.c_str(), u"/Leaf"), S_OK);
  EXPECT_EQ(fixtures::LeafOf(loadedBack.Get())->label, u"again");
}

TEST(XmlFiles, SavedFileLoadsBackAndKeepsItsShape) {
  platform::test::TempDir temp;
  const std::u16string path = (temp / "leaf.xml").u16string();
  ASSERT_EQ(SaveObjectToXmlFile(NewLeaf(u"saved").Get(), path.c_str(), nullptr, TRUE, TRUE), S_OK);
  const std::string bytes = ReadAll(temp / "leaf.xml");
  // rfind with start 0 can match only at the very beginning, so this tests for a prefix: the
  // declaration and a CR LF come first.
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\"?>\r\n", 0), 0u) << bytes;
  EXPECT_NE(bytes.find("<Leaf clsid=\"{6A1B2C3D-0001-4E5F-8A9B-0C1D2E3F4A5B}\""), std::string::npos)
      << bytes;

  ComPtr<IUnknown> created;
  ASSERT_EQ(CreateObjectFromXmlFile(path.c_str(), created.ReleaseAndGetAddressOf(), TRUE, &kFileLeafSet),
            S_OK);
  EXPECT_EQ(fixtures::LeafOf(created.Get())->label, u"saved");

  ComPtr<IUnknown> loaded = NewLeaf(u"before");
  EXPECT_EQ(LoadObjectFromXmlFile(loaded.Get(), path.c_str(), u"/Leaf"), S_OK);
  EXPECT_EQ(fixtures::LeafOf(loaded.Get())->label, u"saved");
  // The two failures have different codes: a file that loads but has no element at the path gives
  // E_FAIL, a file that is not there gives E_INVALIDARG.
  EXPECT_EQ(LoadObjectFromXmlFile(loaded.Get(), path.c_str(), u"/Other"), E_FAIL);
  const std::u16string missing = (temp / "missing.xml").u16string();
  EXPECT_EQ(LoadObjectFromXmlFile(loaded.Get(), missing.c_str(), u"/Leaf"), E_INVALIDARG);

  // A class outside the caller's set is refused before it exists.
  static constexpr CZLAllowedClasses kNone{};
  // The counter is read right before the call and compared after it. An unchanged value shows that
  // no leaf was constructed, not even one that was released at once.
  const int before = CLeaf::created;
  EXPECT_EQ(CreateObjectFromXmlFile(path.c_str(), created.ReleaseAndGetAddressOf(), TRUE, &kNone),
            E_ACCESSDENIED);
  EXPECT_EQ(created, nullptr);
  EXPECT_EQ(CLeaf::created, before);

  // Without "clsid" there is nothing to create.
  ASSERT_EQ(SaveObjectToXmlFile(NewLeaf(u"x").Get(), path.c_str(), nullptr, FALSE, FALSE), S_OK);
  EXPECT_EQ(CreateObjectFromXmlFile(path.c_str(), created.ReleaseAndGetAddressOf(), TRUE, &kFileLeafSet),
            E_FAIL);
  EXPECT_EQ(created, nullptr);
}

TEST(XmlFiles, ChildListsCountOnlyWrittenChildren) {
  ComPtr<IXMLDOMDocument2> document;
  ASSERT_EQ(CreateXmlDocument(document.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IXMLDOMElement> root;
  ASSERT_EQ(document->createElement(Bstr(u"Root").Get(), root.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IXMLDOMNode> appended;
  document->appendChild(root.Get(), appended.ReleaseAndGetAddressOf());

  CZLHashMap<ComPtr<IUnknown>> children;
  // Saving an empty list first leaves an empty container, which the next save has to replace and
  // not sit beside.
  EXPECT_EQ(SaveChildObjectsToXml(root.Get(), u"Items", FALSE, children), S_OK);
  ComPtr<IStream> plain;
  CreateStreamOnHGlobal(nullptr, TRUE, plain.ReleaseAndGetAddressOf());
  children.Set(u"a", NewLeaf(u"1"));
  // A plain stream has no XML form. It takes the middle place, so the leaf after it shows whether
  // positions follow the map or the children actually written.
  children.Set(u"b", ComPtr<IUnknown>(plain));
  children.Set(u"c", NewLeaf(u"3"));
  EXPECT_EQ(SaveChildObjectsToXml(root.Get(), u"Items", FALSE, children), S_OK);
  Bstr xml;
  root->get_xml(xml.Out());
  // One container, replaced rather than added; positions skip the stream.
  EXPECT_EQ(xml.View().find(u"<Items/>"), std::u16string_view::npos);
  LONG lists = 0;
  ComPtr<IXMLDOMNodeList> nodes;
  root->selectNodes(Bstr(u"Items").Get(), nodes.ReleaseAndGetAddressOf());
  nodes->get_length(&lists);
  EXPECT_EQ(lists, 1);
  root->selectNodes(Bstr(u"Items/Leaf").Get(), nodes.ReleaseAndGetAddressOf());
  nodes->get_length(&lists);
  // Three children went in and two elements came out; their positions run 0 and 1 without a gap.
  EXPECT_EQ(lists, 2);
  EXPECT_NE(xml.View().find(u"item-pos=\"0\""), std::u16string_view::npos);
  EXPECT_NE(xml.View().find(u"item-pos=\"1\""), std::u16string_view::npos);
  EXPECT_EQ(xml.View().find(u"item-pos=\"2\""), std::u16string_view::npos);

  // A child that fails to save fails the list and leaves the parent as it was.
  ComPtr<IUnknown> failing = NewLeaf(u"failing");
  fixtures::LeafOf(failing.Get())->failXmlSave = true;
  children.Set(u"d", failing);
  EXPECT_EQ(SaveChildObjectsToXml(root.Get(), u"Items", FALSE, children), E_FAIL);
  Bstr after;
  root->get_xml(after.Out());
  // The old list is still in place, so the new container is attached to the parent only once its
  // children have been saved.
  EXPECT_EQ(after, xml.View());
}

TEST(XmlFiles, AValueThatFailsToSaveKeepsThePreviousFile) {
  platform::test::TempDir temp;
  platform::ComObject<fixtures::CPersistFixture>* object = nullptr;
  ComPtr<IUnknown> board = NewBoard(&object);
  const std::u16string path = (temp / "board.xml").u16string();
  ASSERT_EQ(SaveObjectToXmlFile(board.Get(), path.c_str(), nullptr, TRUE, TRUE), S_OK);
  const std::string before = ReadAll(temp / "board.xml");

  // A contained object that fails, then a value with no XML form.
  fixtures::LeafOf(object->child.Get())->failXmlSave = true;
  EXPECT_EQ(SaveObjectToXmlFile(board.Get(), path.c_str(), nullptr, TRUE, TRUE), E_FAIL);
  EXPECT_EQ(ReadAll(temp / "board.xml"), before);
  // The leaf is repaired first, so the next failure can come only from the array and is told apart
  // by its code, E_INVALIDARG against the leaf's E_FAIL.
  fixtures::LeafOf(object->child.Get())->failXmlSave = false;
  SAFEARRAYBOUND bounds[] = {{2, 0}, {2, 0}};
  object->value.vt = VT_ARRAY | VT_I4;
  // A 2 by 2 array: the value's type alone looks like a plain integer array, and only the number
  // of dimensions rules it out.
  object->value.parray = SafeArrayCreate(VT_I4, 2, bounds);
  EXPECT_EQ(SaveObjectToXmlFile(board.Get(), path.c_str(), nullptr, TRUE, TRUE), E_INVALIDARG);
  EXPECT_EQ(ReadAll(temp / "board.xml"), before);
  EXPECT_EQ(FolderEntries(temp.path()), std::vector<std::string>{"board.xml"});
}
