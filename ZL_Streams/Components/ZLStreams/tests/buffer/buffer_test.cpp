// The shared buffer: growth, units, bounds, sites and both saved forms, on
// buffers created by ProgID from a temporary registry.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Kiv2.h"
#include "Zls.h"
#include "../zls_test_support.h"
#include "platform/object.h"
#include "platform/registrar.h"

namespace {

using namespace zls_test;

std::string Text(BSTR text) {
  return text ? platform::Utf16ToUtf8(std::u16string_view(text, SysStringLen(text))) : "(null)";
}

// A site that writes down every change it is told about.
class RecordingSite : public platform::ComObjectRoot<RecordingSite>, public IZLSBufferSite {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IZLSBufferSite>()};
    return map;
  }

  HRESULT OnBufferChange(IDispatch* buffer, VARIANT_BOOL update, LONG offset, LONG length,
                         VARIANT data) override {
    std::string entry = std::to_string(offset) + "," + std::to_string(length) + "," +
                        Describe(data) + (update ? ",u" : "");
    if (buffer == nullptr) entry += ",nobuffer";
    calls.push_back(entry);
    if (data.vt == (VT_ARRAY | VT_UI1)) {
      Variant copy;
      EXPECT_EQ(VariantCopy(&copy, &data), S_OK);
      kept.push_back(std::move(copy));
    }
    if (onChange) onChange(buffer);
    return S_OK;
  }

  std::vector<std::string> calls;
  std::vector<Variant> kept;
  std::function<void(IDispatch*)> onChange;
};

using Site = platform::ComObject<RecordingSite>;

ComPtr<IZLSBufferSite> NewSite(Site** site) {
  EXPECT_EQ(Site::CreateInstance(site), S_OK);
  return ComPtr<IZLSBufferSite>(static_cast<IZLSBufferSite*>(*site));
}

class Buffer : public Registered {
 protected:
  static ComPtr<IZLSBuffer> NewBuffer() {
    ComPtr<IZLSBuffer> buffer;
    EXPECT_EQ(CoCreateInstance(CLSID_CZLSBuffer, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSBuffer,
                               buffer.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return buffer;
  }

  static LONG SizeOf(IZLSBuffer* buffer) {
    LONG size = -1;
    buffer->get_Size(&size);
    return size;
  }

  static std::string Chars(IZLSBuffer* buffer, LONG offset, LONG length) {
    Bstr text;
    const HRESULT hr = buffer->GetString(offset, length, text.Out());
    return FAILED(hr) ? "(fail)" : Text(text.Get());
  }

  // Whether every character from `from` on is 0.
  static bool ZeroFrom(IZLSBuffer* buffer, LONG from) {
    Bstr all;
    buffer->get_Buffer(all.Out());
    for (UINT i = static_cast<UINT>(from); i < all.Length(); ++i)
      if (all.Get()[i] != 0) return false;
    return true;
  }
};

// ---- Growth and units ----------------------------------------------------------------------

struct BufferCase {
  const char* name;
  std::function<std::string(IZLSBuffer*)> run;
  std::string expected;
  std::vector<std::string> notified;
};

std::string Hr(HRESULT hr) { return std::to_string(hr); }

TEST_F(Buffer, OperationsFollowTheirCases) {
  const std::string invalid = Hr(E_INVALIDARG);
  const BufferCase cases[] = {
      {"growth by doubling from 512",
       [](IZLSBuffer* b) {
         std::string sizes;
         b->SetChar(0, 'A', VARIANT_FALSE);
         sizes += std::to_string(SizeOf(b)) + " ";
         b->SetString(600, 5, Bstr(u"ABCDE").Get(), VARIANT_FALSE);
         sizes += std::to_string(SizeOf(b)) + " ";
         b->SetChar(5000, 'x', VARIANT_FALSE);
         sizes += std::to_string(SizeOf(b));
         return sizes + " " + (ZeroFrom(b, 5001) ? "zero" : "dirty") + " " + Chars(b, 599, 7);
       },
       std::string("512 1024 8192 zero ") + '\0' + "ABCDE" + '\0',
       {"0,1,2:65", "600,5,8:ABCDE", "5000,1,2:120"}},
      {"a string by length, then whole",
       [](IZLSBuffer* b) {
         b->SetString(10, 3, Bstr(u"ABCDE").Get(), VARIANT_TRUE);
         const std::string first = Chars(b, 10, 5);
         b->SetString(10, -1, Bstr(u"ABCDE").Get(), VARIANT_FALSE);
         return first + " " + Chars(b, 10, 5);
       },
       std::string("ABC") + '\0' + '\0' + " ABCDE",
       {"10,3,8:ABCDE,u", "10,5,8:ABCDE"}},
      {"a number becomes its text, cut to the length",
       [](IZLSBuffer* b) {
         b->SetData(0, -1, Variant(65), VARIANT_FALSE);
         const std::string whole = Chars(b, 0, 3);
         b->SetData(10, 1, Variant(65), VARIANT_FALSE);
         return whole + " " + Chars(b, 10, 2);
       },
       std::string("65") + '\0' + " 6" + '\0', {"0,2,8:65", "10,1,8:65"}},
      {"a byte lands in the high half of a character",
       [](IZLSBuffer* b) {
         b->SetChar(0, 0x4142, VARIANT_FALSE);
         b->SetByte(1, 0x7A, VARIANT_FALSE);
         SHORT ch = 0;
         b->GetChar(0, &ch);
         return std::to_string(static_cast<USHORT>(ch));
       },
       std::to_string(0x7A42), {"0,1,2:16706", "1,1,17:122"}},
      {"clearing fills blanks",
       [](IZLSBuffer* b) {
         b->ClearData(0, 4, VARIANT_FALSE);
         const std::string blanks = Chars(b, 0, 4);
         return std::to_string(SizeOf(b)) + " " + blanks + " " + (ZeroFrom(b, 4) ? "zero" : "dirty");
       },
       "512      zero", {"0,4,8:    "}},
      {"reading up to the end",
       [](IZLSBuffer* b) {
         b->SetChar(0, 'a', VARIANT_FALSE);
         Bstr text;
         const HRESULT atEnd = b->GetString(508, 4, text.Out());
         const HRESULT pastEnd = b->GetString(509, 4, text.Out());
         const HRESULT none = b->GetString(0, 0, text.Out());
         return Hr(atEnd) + " " + Hr(pastEnd) + " " + Hr(none) + (text.IsNull() ? " null" : " text");
       },
       "0 " + invalid + " 0 null", {"0,1,2:97"}},
      {"bytes by requested type",
       [](IZLSBuffer* b) {
         b->SetChar(0, 0x7A42, VARIANT_FALSE);
         Variant none;
         Variant one;
         const HRESULT empty = b->GetData(0, 0, VT_UI1, none.Out());
         const HRESULT byte = b->GetData(1, 1, VT_UI1, one.Out());
         Variant outside;
         const HRESULT beyond = b->GetData(1024, 1, VT_UI1, outside.Out());
         return Hr(empty) + " " + Describe(none) + " " + Hr(byte) + " " + Describe(one) + " " +
                Hr(beyond);
       },
       "0 0 0 17:122 " + invalid, {"0,1,2:31298"}},
      {"arrays of plain elements only",
       [](IZLSBuffer* b) {
         b->SetChar(0, 7, VARIANT_FALSE);
         b->SetChar(1, 9, VARIANT_FALSE);
         Variant shorts;
         const HRESULT got = b->GetData(0, 2, VT_ARRAY | VT_I2, shorts.Out());
         std::string elements;
         if (SUCCEEDED(got))
           for (LONG i = 0; i < 2; ++i)
             elements += std::to_string(static_cast<SHORT*>(shorts.parray->pvData)[i]) + ";";
         Variant strings;
         const HRESULT refused = b->GetData(0, 2, VT_ARRAY | VT_BSTR, strings.Out());
         Variant variants;
         const HRESULT refusedToo = b->GetData(0, 2, VT_ARRAY | VT_VARIANT, variants.Out());
         return Hr(got) + " " + elements + " " + Hr(refused) + " " + Hr(refusedToo);
       },
       "0 7;9; " + invalid + " " + invalid, {"0,1,2:7", "1,1,2:9"}},
      {"an array of pointers is never written",
       [](IZLSBuffer* b) {
         Variant strings;
         strings.vt = VT_ARRAY | VT_BSTR;
         strings.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
         return Hr(b->SetData(0, -1, strings, VARIANT_FALSE)) + " " + std::to_string(SizeOf(b));
       },
       invalid + " 0", {}},
      {"negative positions and ends beyond the cap",
       [](IZLSBuffer* b) {
         ComPtr<IZLSBufferEx> ex;
         b->QueryInterface(IID_IZLSBufferEx, ex.ReleaseAndGetVoidAddressOf());
         BYTE bytes[32] = {};
         ULONG written = 0;
         Bstr text;
         std::string out;
         out += Hr(b->SetString(-1, 2, Bstr(u"ab").Get(), VARIANT_FALSE)) + " ";
         out += Hr(b->GetString(-2, 4, text.Out())) + " ";
         out += Hr(b->SetChar(16777216, 'x', VARIANT_FALSE)) + " ";
         out += Hr(ex->WriteAt(0xFFFFFFF0u, bytes, 32, VARIANT_FALSE, &written)) + " ";
         out += Hr(b->SetRange(0, -3, 'x', VARIANT_FALSE)) + " ";
         out += Hr(b->SetByteRange(2147483647, 2, 1, VARIANT_FALSE)) + " ";
         return out + std::to_string(SizeOf(b));
       },
       invalid + " " + invalid + " " + invalid + " " + invalid + " " + invalid + " " + invalid +
           " 0",
       {}},
      {"the last character below the cap",
       [](IZLSBuffer* b) {
         const HRESULT hr = b->SetChar(16777215, 'x', VARIANT_FALSE);
         return Hr(hr) + " " + std::to_string(SizeOf(b));
       },
       "0 16777216", {"16777215,1,2:120"}},
      {"insert and delete are not implemented",
       [](IZLSBuffer* b) {
         const HRESULT insert = b->InsertData(0, 1, Variant(u"a"), VARIANT_FALSE);
         const HRESULT remove = b->DeleteData(0, 1, VARIANT_FALSE);
         return Hr(insert) + " " + Hr(remove) + " " + std::to_string(SizeOf(b));
       },
       Hr(E_NOTIMPL) + " " + Hr(E_NOTIMPL) + " 0", {}},
  };
  for (const BufferCase& row : cases) {
    ComPtr<IZLSBuffer> buffer = NewBuffer();
    Site* site = nullptr;
    ComPtr<IZLSBufferSite> held = NewSite(&site);
    ASSERT_EQ(buffer->SetBufferSite(held.Get()), S_OK);
    EXPECT_EQ(row.run(buffer.Get()), row.expected) << row.name;
    EXPECT_EQ(site->calls, row.notified) << row.name;
  }
}

TEST_F(Buffer, ByteAccessStaysInside) {
  ComPtr<IZLSBuffer> buffer = NewBuffer();
  ComPtr<IZLSBufferEx> ex;
  ASSERT_EQ(buffer->QueryInterface(IID_IZLSBufferEx, ex.ReleaseAndGetVoidAddressOf()), S_OK);
  const char data[] = "hello";
  ULONG written = 0;
  ASSERT_EQ(ex->WriteAt(3, const_cast<char*>(data), 5, VARIANT_FALSE, &written), S_OK);
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(SizeOf(buffer.Get()), 512);
  char back[5] = {};
  ULONG read = 0;
  ASSERT_EQ(ex->ReadAt(3, back, 5, &read), S_OK);
  EXPECT_EQ(std::string(back, 5), "hello");
  EXPECT_EQ(ex->ReadAt(1020, back, 5, &read), E_INVALIDARG);
  EXPECT_EQ(ex->ReadAt(0, nullptr, 5, &read), E_INVALIDARG);
  EXPECT_EQ(ex->WriteAt(0, const_cast<char*>(data), 0, VARIANT_FALSE, &written), E_INVALIDARG);
  BYTE byte = 0;
  EXPECT_EQ(buffer->GetByte(1023, &byte), S_OK);
  EXPECT_EQ(buffer->GetByte(1024, &byte), E_INVALIDARG);
  EXPECT_EQ(buffer->GetByte(-1, &byte), E_INVALIDARG);
}

TEST_F(Buffer, WritesAStreamFromItsPosition) {
  ComPtr<IZLSBuffer> buffer = NewBuffer();
  ComPtr<IStream> stream = StreamOf({'x', 0, 'y', 0, 'z', 0});
  LARGE_INTEGER two{};
  two.QuadPart = 2;
  stream->Seek(two, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(buffer->SetData(2, 4, Variant(ComPtr<IUnknown>(stream.Get())), VARIANT_FALSE), S_OK);
  EXPECT_EQ(Chars(buffer.Get(), 0, 3), std::string("\0yz", 3));

  ComPtr<IZLSBuffer> notAStream = NewBuffer();
  EXPECT_EQ(buffer->SetData(0, -1, Variant(ComPtr<IDispatch>(notAStream.Get())), VARIANT_FALSE),
            E_NOINTERFACE);
}

// ---- Sites ---------------------------------------------------------------------------------

TEST_F(Buffer, SitesAreToldOnceAndMayCallBack) {
  ComPtr<IZLSBuffer> buffer = NewBuffer();
  Site* site = nullptr;
  ComPtr<IZLSBufferSite> held = NewSite(&site);
  ASSERT_EQ(buffer->SetBufferSite(held.Get()), S_OK);
  ASSERT_EQ(buffer->SetBufferSite(held.Get()), S_OK);
  std::string seen;
  site->onChange = [&seen](IDispatch* dispatch) {
    ComPtr<IZLSBuffer> same;
    ASSERT_EQ(dispatch->QueryInterface(IID_IZLSBuffer, same.ReleaseAndGetVoidAddressOf()), S_OK);
    Bstr text;
    ASSERT_EQ(same->GetString(0, 2, text.Out()), S_OK);
    seen = Text(text.Get());
  };
  ASSERT_EQ(buffer->SetString(0, -1, Bstr(u"hi").Get(), VARIANT_TRUE), S_OK);
  EXPECT_EQ(site->calls, std::vector<std::string>{"0,2,8:hi,u"});
  EXPECT_EQ(seen, "hi");

  ASSERT_EQ(buffer->RemoveBufferSite(held.Get()), S_OK);
  ASSERT_EQ(buffer->SetChar(0, 'x', VARIANT_FALSE), S_OK);
  EXPECT_EQ(site->calls.size(), 1u);
  EXPECT_EQ(buffer->RemoveBufferSite(held.Get()), S_OK);
  EXPECT_EQ(buffer->SetBufferSite(nullptr), E_POINTER);
  EXPECT_EQ(buffer->RemoveBufferSite(nullptr), E_POINTER);
}

TEST_F(Buffer, AKeptByteArrayIsTheSitesOwnCopy) {
  ComPtr<IZLSBuffer> buffer = NewBuffer();
  Site* site = nullptr;
  ComPtr<IZLSBufferSite> held = NewSite(&site);
  ASSERT_EQ(buffer->SetBufferSite(held.Get()), S_OK);
  ASSERT_EQ(buffer->SetByteRange(4, 6, 0xAB, VARIANT_FALSE), S_OK);
  ComPtr<IZLSBufferEx> ex;
  ASSERT_EQ(buffer->QueryInterface(IID_IZLSBufferEx, ex.ReleaseAndGetVoidAddressOf()), S_OK);
  BYTE three[3] = {1, 2, 3};
  ULONG written = 0;
  ASSERT_EQ(ex->WriteAt(1, three, 3, VARIANT_FALSE, &written), S_OK);
  // Grow (the memory moves) and overwrite the range.
  ASSERT_EQ(buffer->SetChar(100000, 'x', VARIANT_FALSE), S_OK);
  ASSERT_EQ(buffer->SetByteRange(0, 16, 0, VARIANT_FALSE), S_OK);

  ASSERT_GE(site->kept.size(), 2u);
  const Variant& range = site->kept[0];
  ASSERT_EQ(range.vt, VT_ARRAY | VT_UI1);
  ASSERT_EQ(range.parray->rgsabound[0].cElements, 6u);
  for (ULONG i = 0; i < 6; ++i) EXPECT_EQ(static_cast<BYTE*>(range.parray->pvData)[i], 0xAB);
  const Variant& write = site->kept[1];
  ASSERT_EQ(write.parray->rgsabound[0].cElements, 3u);
  EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(write.parray->pvData),
                              static_cast<BYTE*>(write.parray->pvData) + 3),
            std::vector<BYTE>({1, 2, 3}));
  EXPECT_EQ(site->calls[1], "1,3,8209");
}

// ---- Copying between buffers ---------------------------------------------------------------

TEST_F(Buffer, CopyingIntoEachOtherOnTwoThreadsNeverDeadlocks) {
  ComPtr<IZLSBuffer> a = NewBuffer();
  ComPtr<IZLSBuffer> b = NewBuffer();
  ASSERT_EQ(a->SetString(0, -1, Bstr(u"from-a").Get(), VARIANT_FALSE), S_OK);
  ASSERT_EQ(b->SetString(0, -1, Bstr(u"from-b").Get(), VARIANT_FALSE), S_OK);
  // Each copies the other's first six characters behind its own.
  auto copier = [](IZLSBuffer* target, IZLSBuffer* source) {
    for (int i = 0; i < 10000; ++i) {
      if (FAILED(target->CopyBuffer(10, source, 0, 6, VARIANT_FALSE))) return false;
    }
    return true;
  };
  auto first = std::async(std::launch::async, copier, a.Get(), b.Get());
  auto second = std::async(std::launch::async, copier, b.Get(), a.Get());
  ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(Chars(a.Get(), 10, 6), "from-b");
  EXPECT_EQ(Chars(b.Get(), 10, 6), "from-a");

  // Into itself, and from nowhere.
  ASSERT_EQ(a->CopyBuffer(20, a.Get(), 0, 4, VARIANT_FALSE), S_OK);
  EXPECT_EQ(Chars(a.Get(), 20, 4), "from");
  EXPECT_EQ(a->CopyBuffer(0, nullptr, 0, 1, VARIANT_FALSE), E_POINTER);
  EXPECT_EQ(a->CopyBuffer(0, b.Get(), 510, 4, VARIANT_FALSE), E_INVALIDARG);
}

// A script's SetChar that grows the buffer while received data is written
// into it from the stream's thread: both grow it, each writing every other
// character, and every character lands.
TEST_F(Buffer, CharactersWrittenFromTwoThreadsWhileBothGrowItAllLand) {
  constexpr LONG kPairs = 8192;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ComPtr<IZLSBuffer> buffer = NewBuffer();
    auto script = std::async(std::launch::async, [&] {
      for (LONG i = 0; i < kPairs; ++i)
        if (FAILED(buffer->SetChar(2 * i, 'A', VARIANT_FALSE))) return false;
      return true;
    });
    auto received = std::async(std::launch::async, [&] {
      for (LONG i = 0; i < kPairs; ++i) {
        VARIANT data;
        data.vt = VT_I2;
        data.iVal = 'B';
        if (FAILED(buffer->SetData(2 * i + 1, 1, data, VARIANT_FALSE))) return false;
      }
      return true;
    });
    ASSERT_EQ(script.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(received.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(script.get());
    EXPECT_TRUE(received.get());
    Bstr all;
    ASSERT_EQ(buffer->get_Buffer(all.Out()), S_OK);
    ASSERT_GE(all.Length(), static_cast<UINT>(2 * kPairs));
    LONG lost = 0;
    for (LONG i = 0; i < 2 * kPairs; ++i) lost += all.Get()[i] != ((i % 2) ? u'B' : u'A');
    EXPECT_EQ(lost, 0);
  }
}

// ---- Saved forms ---------------------------------------------------------------------------

class BufferPersistence : public Buffer {
 protected:
  static ComPtr<IPersistStreamInit> Persist(IZLSBuffer* buffer) {
    ComPtr<IPersistStreamInit> persist;
    EXPECT_EQ(buffer->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return persist;
  }
  static ComPtr<IZLXmlPersist> Xml(IZLSBuffer* buffer) {
    ComPtr<IZLXmlPersist> xml;
    EXPECT_EQ(buffer->QueryInterface(IID_IZLXmlPersist, xml.ReleaseAndGetVoidAddressOf()), S_OK);
    return xml;
  }
  static ComPtr<IXMLDOMElement> SaveXml(IZLSBuffer* buffer) {
    ComPtr<IXMLDOMDocument> document = NewDocument();
    ComPtr<IXMLDOMElement> element = NewElement(document.Get(), u"ZLSBuffer");
    EXPECT_EQ(Xml(buffer)->Save(0, element.Get()), S_OK);
    return element;
  }
  static ComPtr<IZLSBuffer> Sample() {
    ComPtr<IZLSBuffer> buffer = NewBuffer();
    buffer->SetChar(1000, 'z', VARIANT_FALSE);
    buffer->SetString(100, 4, Bstr(std::u16string_view(u"AB\0C", 4)).Get(), VARIANT_FALSE);
    buffer->put_TypeName(Bstr(u"DisplayBuffer").Get());
    return buffer;
  }
};

TEST_F(BufferPersistence, ANewBufferSavesAsSixteenBytes) {
  ComPtr<IZLSBuffer> buffer = NewBuffer();
  ComPtr<IStream> stream = NewStream();
  ASSERT_EQ(Persist(buffer.Get())->Save(stream.Get(), TRUE), S_OK);
  const std::vector<BYTE> expected = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                                      0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(BytesOf(stream.Get()), expected);
  Bstr name;
  ASSERT_EQ(buffer->get_TypeName(name.Out()), S_OK);
  EXPECT_FALSE(name.IsNull());
  EXPECT_EQ(name.Length(), 0u);
}

TEST_F(BufferPersistence, ContentComesBackThroughBothForms) {
  ComPtr<IZLSBuffer> buffer = Sample();
  ASSERT_EQ(SizeOf(buffer.Get()), 1024);
  const std::string expected = Chars(buffer.Get(), 0, 1024);

  ComPtr<IStream> stream = NewStream();
  ASSERT_EQ(Persist(buffer.Get())->Save(stream.Get(), TRUE), S_OK);
  EXPECT_EQ(BytesOf(stream.Get()).size(), 4u + 2048 + 4 + 2 + 4 + 28);
  ComPtr<IZLSBuffer> fromStream = NewBuffer();
  ASSERT_EQ(Persist(fromStream.Get())->Load(stream.Get()), S_OK);
  EXPECT_EQ(SizeOf(fromStream.Get()), 1024);
  EXPECT_EQ(Chars(fromStream.Get(), 0, 1024), expected);
  EXPECT_EQ(Chars(fromStream.Get(), 100, 4), std::string("AB\0C", 4));
  Bstr name;
  fromStream->get_TypeName(name.Out());
  EXPECT_EQ(Text(name.Get()), "DisplayBuffer");

  ComPtr<IXMLDOMElement> element = SaveXml(buffer.Get());
  ComPtr<IXMLDOMNode> child;
  ASSERT_EQ(element->selectSingleNode(Bstr(u"Buffer").Get(), child.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IXMLDOMElement> content;
  ASSERT_EQ(child->QueryInterface(IID_IXMLDOMElement, content.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(AttributeOf(content.Get(), u"vt"), "13");
  EXPECT_EQ(AttributeOf(content.Get(), u"clsid"), "{0000000C-0000-0000-C000-000000000046}");
  EXPECT_EQ(AttributeOf(element.Get(), u"TypeName"), "DisplayBuffer");
  ComPtr<IZLSBuffer> fromXml = NewBuffer();
  fromXml->SetChar(9000, 'q', VARIANT_FALSE);  // replaced by the load
  ASSERT_EQ(Xml(fromXml.Get())->Load(0, Parse(XmlOf(element.Get())).Get()), S_OK);
  EXPECT_EQ(SizeOf(fromXml.Get()), 1024);
  EXPECT_EQ(Chars(fromXml.Get(), 0, 1024), expected);
}

TEST_F(BufferPersistence, AnEmptyBufferHasNoContentElement) {
  ComPtr<IZLSBuffer> buffer = NewBuffer();
  ComPtr<IXMLDOMElement> element = SaveXml(buffer.Get());
  EXPECT_EQ(XmlOf(element.Get()), R"(<ZLSBuffer TypeName=""/>)");
  ComPtr<IZLSBuffer> loaded = Sample();
  ASSERT_EQ(Xml(loaded.Get())->Load(0, element.Get()), S_OK);
  EXPECT_EQ(SizeOf(loaded.Get()), 0);
}

TEST_F(BufferPersistence, AStoredSizeIsBelievedOnlyAsFarAsItGoes) {
  for (ULONG stored : {ULONG{0x01000001}, ULONG{2000}, ULONG{0xFFFFFFFF}}) {
    std::vector<BYTE> bytes(4 + 100, 0x41);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<BYTE>(stored >> (8 * i));
    ComPtr<IZLSBuffer> buffer = Sample();
    EXPECT_EQ(Persist(buffer.Get())->Load(StreamOf(bytes).Get()), E_FAIL) << stored;
    EXPECT_EQ(SizeOf(buffer.Get()), 0) << stored;
  }
  // A size that is no power-of-two step is grown to one; the tail stays 0.
  std::vector<BYTE> bytes = {3, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0};
  ComPtr<IZLSBuffer> buffer = NewBuffer();
  ASSERT_EQ(Persist(buffer.Get())->Load(StreamOf(bytes).Get()), S_OK);
  EXPECT_EQ(SizeOf(buffer.Get()), 512);
  EXPECT_EQ(Chars(buffer.Get(), 0, 4), std::string("abc\0", 4));
}

TEST_F(BufferPersistence, XmlContentMustBeAStream) {
  ComPtr<IZLSBuffer> buffer = NewBuffer();
  EXPECT_EQ(Xml(buffer.Get())->Load(0, Parse(R"(<ZLSBuffer TypeName="x"><Buffer vt="8">hi</Buffer></ZLSBuffer>)").Get()),
            E_UNEXPECTED);
  const std::string clsid = platform::Utf16ToUtf8(platform::GuidToString(CLSID_FixtureDriver));
  const LONG before = Created().first;
  EXPECT_TRUE(FAILED(Xml(buffer.Get())->Load(
      0, Parse(R"(<ZLSBuffer><Buffer vt="13" clsid=")" + clsid + R"("/></ZLSBuffer>)").Get())));
  EXPECT_EQ(Created().first, before);
  EXPECT_EQ(SizeOf(buffer.Get()), 0);
}

TEST_F(BufferPersistence, IsCreatedByProgIdWithItsClassFacts) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLSBuffer", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CZLSBuffer));
  ComPtr<IZLSBuffer> buffer = NewBuffer();
  ComPtr<IProvideClassInfo> info;
  ASSERT_EQ(buffer->QueryInterface(IID_IProvideClassInfo, info.ReleaseAndGetVoidAddressOf()), S_OK);
  ComPtr<IPersist> persist;
  ASSERT_EQ(buffer->QueryInterface(IID_IPersist, persist.ReleaseAndGetVoidAddressOf()), S_OK);
  CLSID own{};
  ASSERT_EQ(persist->GetClassID(&own), S_OK);
  EXPECT_TRUE(IsEqualCLSID(own, CLSID_CZLSBuffer));
  Bstr tag;
  ASSERT_EQ(Xml(buffer.Get())->GetNamespace(tag.Out()), S_OK);
  EXPECT_EQ(Text(tag.Get()), "urn:schemas-zanovar-com:zlstreams");
}

}  // namespace
