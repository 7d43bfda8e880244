// The RTD protocol object from its module, registered in a temporary
// registry with the stream library. A recording site stands in for the
// stream: it records what the protocol sends and delivers, and hands out a
// transport object of the stream library's test kit for the named
// properties that hold the shared buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kiv2.h"
#include "RtdPackets.h"
#include "VariantBytes.h"
#include "ZLSPRtd.h"
#include "Zls.h"
#include "platform/bstr.h"
#include "platform/categories.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "platform/object.h"
#include "platform/variant.h"
#include "platform/oleauto.h"
#include "platform/registrar.h"
#include "platform/stream.h"
#include "kit_registry.h"
#include "registry_support.h"
#include "recording_site.h"
#include "waitable_record.h"
#include "call_on_own_thread.h"

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using Bytes = std::vector<BYTE>;

namespace {

template <class Item>
using Record = platform::test::WaitableRecord<Item>;

Variant ByteArray(const Bytes& bytes) {
  Variant value;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  void* data = nullptr;
  SafeArrayAccessData(array, &data);
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  SafeArrayUnaccessData(array);
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = array;
  return value;
}

using protocol_test::ToBytes;

Bytes Of(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::u16string Text(BSTR text) {
  return text ? std::u16string(text, SysStringLen(text)) : std::u16string();
}

using protocol_test::RecordingSite;

std::vector<LONG> Ids(RecordingSite& site) {
  std::vector<LONG> ids;
  for (const auto& item : site.received.Items()) ids.push_back(item.id);
  return ids;
}

Variant Param(IZLSProtocolCommand* command, const OLECHAR* name) {
  Variant value;
  command->get_Params(Variant(name), value.Out());
  return value;
}

LONG IntParam(IZLSProtocolCommand* command, const OLECHAR* name) {
  Variant value = Param(command, name);
  return value.vt == VT_I4 ? value.lVal : -99999;
}

class RtdProtocol : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSPRTD_MODULE), S_OK);
    protocol_ = NewProtocol();
    ASSERT_TRUE(protocol_);
    site_ = NewSite(true);
  }
  void TearDown() override {
    for (auto& protocol : protocols_) {
      protocol->Close();
      protocol->SetProtocolSite(nullptr);
    }
    protocols_.clear();
    protocol_.Reset();
    sites_.clear();
    KitRegistry::TearDown();
  }

  ComPtr<IZLSProtocolRtd2> NewProtocol() {
    ComPtr<IZLSProtocolRtd2> protocol;
    EXPECT_EQ(CoCreateInstance(CLSID_CZLSProtocolRtd, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IZLSProtocolRtd2, protocol.ReleaseAndGetVoidAddressOf()),
              S_OK);
    if (protocol) protocols_.push_back(protocol);
    return protocol;
  }

  RecordingSite* NewSite(bool withStream) {
    platform::ComObject<RecordingSite>* site = nullptr;
    EXPECT_EQ(platform::ComObject<RecordingSite>::CreateInstance(&site), S_OK);
    sites_.emplace_back(static_cast<IZLSProtocolSite*>(site));
    if (withStream) {
      EXPECT_EQ(CoCreateInstance(CLSID_FakeTransportC, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStream,
                                 site->stream.ReleaseAndGetVoidAddressOf()),
                S_OK);
    }
    return site;
  }

  static ComPtr<IZLSBuffer> NamedBuffer(IZLStream* stream, const OLECHAR* name) {
    Variant key(name);
    Variant held;
    stream->GetNamedProperty(&key, held.Out());
    ComPtr<IZLSBuffer> buffer;
    if ((held.vt == VT_DISPATCH || held.vt == VT_UNKNOWN) && held.punkVal)
      held.punkVal->QueryInterface(IID_IZLSBuffer, buffer.ReleaseAndGetVoidAddressOf());
    return buffer;
  }

  static std::u16string BufferText(IZLSBuffer* buffer) {
    BSTR text = nullptr;
    if (!buffer || FAILED(buffer->get_Buffer(&text))) return u"(none)";
    std::u16string result = Text(text);
    SysFreeString(text);
    return result;
  }

  void AttachAndOpen(IZLSProtocolRtd2* protocol, RecordingSite* site) {
    ASSERT_EQ(protocol->SetProtocolSite(site), S_OK);
    ASSERT_EQ(protocol->Open(), S_OK);
  }

  HRESULT Feed(IZLSProtocolRtd2* protocol, const Bytes& bytes) {
    return protocol->ProcessData(ByteArray(bytes), nullptr);
  }

  ComPtr<IZLSProtocolRtd2> protocol_;
  RecordingSite* site_ = nullptr;
  std::vector<ComPtr<IZLSProtocolRtd2>> protocols_;
  std::vector<ComPtr<IZLSProtocolSite>> sites_;
};

// ---- The object --------------------------------------------------------------------------------

TEST_F(RtdProtocol, NewObjectReportsTheDefaults) {
  Bstr text;
  ASSERT_EQ(protocol_->get_Configuration(text.Out()), S_OK);
  EXPECT_EQ(Text(text.Get()), u"Text Mode Off");
  LONG value = 0;
  protocol_->get_MaxTransLength(&value);
  EXPECT_EQ(value, 32768);
  protocol_->get_SRtdTimeout(&value);
  EXPECT_EQ(value, 200);
  protocol_->get_RxWait(&value);
  EXPECT_EQ(value, 3000);
  VARIANT_BOOL flag = VARIANT_FALSE;
  protocol_->get_UseERtdCS(&flag);
  EXPECT_EQ(flag, VARIANT_TRUE);
  Bstr id;
  ASSERT_EQ(protocol_->get_ProtocolID(id.Out()), S_OK);
  EXPECT_EQ(Text(id.Get()), u"ZLSPRtd.ZLSProtocolRtd.1");
  Bstr description;
  protocol_->get_Description(description.Out());
  EXPECT_EQ(Text(description.Get()),
            u"Zanovar Standard and Enhanced RTD. Commonly used to interface to display "
            u"controllers.");
}

TEST_F(RtdProtocol, SettingsTakeAnyValueAndShowInTheConfiguration) {
  ASSERT_EQ(protocol_->put_UseERtdCS(VARIANT_FALSE), S_OK);
  ASSERT_EQ(protocol_->put_TextMode(5), S_OK);
  ASSERT_EQ(protocol_->put_TabLength(4), S_OK);
  ASSERT_EQ(protocol_->put_LineLength(40), S_OK);
  Bstr text;
  protocol_->get_Configuration(text.Out());
  EXPECT_EQ(Text(text.Get()), u"Check Sum Off, Text Mode, Tab Len=4, Line Len=40");
  VARIANT_BOOL flag = VARIANT_FALSE;
  protocol_->get_TextMode(&flag);
  EXPECT_EQ(flag, VARIANT_TRUE) << "any non-zero value stores TRUE";
  ASSERT_EQ(protocol_->put_TabLength(-5), S_OK);
  LONG tab = 0;
  protocol_->get_TabLength(&tab);
  EXPECT_EQ(tab, -5);
}

TEST_F(RtdProtocol, PagesPictureAndProgIdSpelling) {
  ComPtr<IZLSSpecifyPropPages> pages;
  ASSERT_EQ(protocol_->QueryInterface(IID_IZLSSpecifyPropPages, pages.ReleaseAndGetVoidAddressOf()),
            S_OK);
  for (LONG level : {0, 1}) {
    CAUUID list{};
    ASSERT_EQ(pages->GetPagesAdvanced(&list, level), S_OK);
    EXPECT_EQ(list.cElems, level == 0 ? 1u : 2u);
    if (list.cElems > 0) {
      EXPECT_TRUE(IsEqualGUID(list.pElems[0], CLSID_CZLSPPRtdProtocol));
    }
    if (list.cElems > 1) {
      EXPECT_TRUE(IsEqualGUID(list.pElems[1], CLSID_CZLSPPRtdProtocolAdv));
    }
    CoTaskMemFree(list.pElems);
  }
  ComPtr<IPicture> first;
  ComPtr<IPicture> second;
  ASSERT_EQ(protocol_->get_Picture(first.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(protocol_->get_Picture(second.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(first.Get(), second.Get());
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLSPRtd.ZLSprotocolRtd", &clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_CZLSProtocolRtd));
}

TEST_F(RtdProtocol, XmlAndBinaryFormsRestoreSettingsAndNamedItems) {
  protocol_->put_TextMode(VARIANT_TRUE);
  protocol_->put_TabLength(3);
  protocol_->put_LineLength(44);
  protocol_->put_MaxTransLength(1000);
  protocol_->put_SRtdTimeout(77);
  protocol_->put_UseERtdCS(VARIANT_FALSE);
  protocol_->put_EnablePacket(VARIANT_TRUE);
  protocol_->put_RxWait(1234);
  protocol_->put_Script(Bstr(u"x = 1").Get());
  Variant first(u"First");
  Variant second(u"Second");
  protocol_->PutNamedProperty(&first, Variant(static_cast<LONG>(11)));
  protocol_->PutNamedProperty(&second, Variant(u"two"));

  const auto check = [&](IZLSProtocolRtd2* loaded) {
    VARIANT_BOOL flag = VARIANT_FALSE;
    LONG value = 0;
    loaded->get_TextMode(&flag);
    EXPECT_EQ(flag, VARIANT_TRUE);
    loaded->get_TabLength(&value);
    EXPECT_EQ(value, 3);
    loaded->get_LineLength(&value);
    EXPECT_EQ(value, 44);
    loaded->get_MaxTransLength(&value);
    EXPECT_EQ(value, 1000);
    loaded->get_SRtdTimeout(&value);
    EXPECT_EQ(value, 77);
    loaded->get_UseERtdCS(&flag);
    EXPECT_EQ(flag, VARIANT_FALSE);
    loaded->get_EnablePacket(&flag);
    EXPECT_EQ(flag, VARIANT_TRUE);
    loaded->get_RxWait(&value);
    EXPECT_EQ(value, 1234);
    Bstr script;
    loaded->get_Script(script.Out());
    EXPECT_EQ(Text(script.Get()), u"x = 1");
    LONG count = 0;
    loaded->get_NamedPropCount(&count);
    EXPECT_EQ(count, 2);
    Variant key(u"Second");
    Variant item;
    loaded->GetNamedProperty(&key, item.Out());
    ASSERT_EQ(item.vt, VT_BSTR);
    EXPECT_EQ(Text(item.bstrVal), u"two");
  };

  ComPtr<IZLXmlPersist> xml;
  ASSERT_EQ(protocol_->QueryInterface(IID_IZLXmlPersist, xml.ReleaseAndGetVoidAddressOf()), S_OK);
  Bstr saved;
  ASSERT_EQ(xml->SaveXml(0, saved.Out()), S_OK);
  const std::u16string savedText = Text(saved.Get());
  EXPECT_NE(savedText.find(u"ZLSProtocolRtd"), std::u16string::npos);
  EXPECT_NE(savedText.find(u"urn:schemas-zanovar-com:zlstreams"), std::u16string::npos);
  EXPECT_NE(savedText.find(u"TabLength=\"3\""), std::u16string::npos);
  {
    ComPtr<IZLSProtocolRtd2> loaded = NewProtocol();
    ComPtr<IZLXmlPersist> target;
    ASSERT_EQ(loaded->QueryInterface(IID_IZLXmlPersist, target.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ASSERT_EQ(target->LoadXml(0, saved.Get()), S_OK);
    check(loaded.Get());
  }

  ComPtr<IPersistStreamInit> binary;
  ASSERT_EQ(protocol_->QueryInterface(IID_IPersistStreamInit, binary.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<IStream> memory;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, memory.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(binary->Save(memory.Get(), TRUE), S_OK);
  LARGE_INTEGER start{};
  memory->Seek(start, STREAM_SEEK_SET, nullptr);
  {
    ComPtr<IZLSProtocolRtd2> loaded = NewProtocol();
    ComPtr<IPersistStreamInit> target;
    ASSERT_EQ(
        loaded->QueryInterface(IID_IPersistStreamInit, target.ReleaseAndGetVoidAddressOf()), S_OK);
    ASSERT_EQ(target->Load(memory.Get()), S_OK);
    check(loaded.Get());
  }
}

// A configured protocol saves exactly the golden document.
TEST_F(RtdProtocol, XmlOfAConfiguredProtocolMatchesTheGoldenFile) {
  protocol_->put_TextMode(VARIANT_TRUE);
  protocol_->put_TabLength(3);
  protocol_->put_LineLength(44);
  protocol_->put_MaxTransLength(1000);
  protocol_->put_SRtdTimeout(77);
  protocol_->put_UseERtdCS(VARIANT_FALSE);
  protocol_->put_EnablePacket(VARIANT_TRUE);
  protocol_->put_RxWait(1234);
  protocol_->put_Script(Bstr(u"x = 1").Get());
  Variant first(u"First");
  protocol_->PutNamedProperty(&first, Variant(static_cast<LONG>(11)));
  ComPtr<IZLXmlPersist> xml;
  ASSERT_EQ(protocol_->QueryInterface(IID_IZLXmlPersist, xml.ReleaseAndGetVoidAddressOf()), S_OK);
  Bstr saved;
  ASSERT_EQ(xml->SaveXml(0, saved.Out()), S_OK);
  std::ifstream file(std::string(ZLSPRTD_TESTS_DIR) + "/protocol/golden/rtd_protocol.xml", std::ios::binary);
  ASSERT_TRUE(file.is_open());
  std::string golden((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  while (!golden.empty() && (golden.back() == '\n' || golden.back() == '\r')) golden.pop_back();
  EXPECT_EQ(platform::Utf16ToUtf8(Text(saved.Get())), golden);
}

TEST_F(RtdProtocol, BinaryStoreOfTooManyItemsIsRefused) {
  ComPtr<IStream> memory;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, memory.ReleaseAndGetAddressOf()), S_OK);
  const ULONG count = 201;
  memory->Write(&count, sizeof count, nullptr);
  LARGE_INTEGER start{};
  memory->Seek(start, STREAM_SEEK_SET, nullptr);
  ComPtr<IPersistStreamInit> target;
  ASSERT_EQ(protocol_->QueryInterface(IID_IPersistStreamInit, target.ReleaseAndGetVoidAddressOf()),
            S_OK);
  EXPECT_EQ(target->Load(memory.Get()), E_UNEXPECTED);
}

TEST_F(RtdProtocol, XmlWithoutCommonIsRefused) {
  ComPtr<IZLXmlPersist> xml;
  ASSERT_EQ(protocol_->QueryInterface(IID_IZLXmlPersist, xml.ReleaseAndGetVoidAddressOf()), S_OK);
  const Bstr bare(
      u"<ZLSProtocolRtd xmlns=\"urn:schemas-zanovar-com:zlstreams\"><Rtd TabLength=\"6\"/>"
      u"</ZLSProtocolRtd>");
  EXPECT_EQ(xml->LoadXml(0, bare.Get()), E_FAIL);
}

// The type name a category link holds, or "<none>" without the link.
std::u16string CategoryLink(REFGUID category, REFCLSID clsid) {
  const std::u16string key = u"Component Categories\\" + platform::GuidToString(category) + u"\\" +
                             platform::GuidToString(clsid);
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
    return u"<none>";
  WCHAR value[256] = {};
  DWORD size = sizeof value, type = 0;
  const LONG rc = RegQueryValueExW(handle, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
  RegCloseKey(handle);
  return rc == ERROR_SUCCESS && type == REG_SZ ? std::u16string(value) : u"<no value>";
}

TEST_F(RtdProtocol, UnregisteringLeavesTheStreamLibrarysCommandClass) {
  protocols_.clear();
  protocol_.Reset();
  const GUID categories[] = {CATID_ZLSProtocol, CATID_SafeForScripting, CATID_SafeForInitializing};
  for (const GUID& category : categories)
    EXPECT_EQ(CategoryLink(category, CLSID_CZLSProtocolRtd), u"ZLSProtocolRtd");
  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSPRTD_MODULE, true), S_OK);
  for (const GUID& category : categories)
    EXPECT_EQ(CategoryLink(category, CLSID_CZLSProtocolRtd), u"<none>");
  CLSID clsid{};
  EXPECT_NE(CLSIDFromProgID(u"ZLSPRtd.ZLSProtocolRtd", &clsid), S_OK);
  EXPECT_EQ(CLSIDFromProgID(u"ZLStreams.ZLSProtocolCommand", &clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_CZLSProtocolCommand));
}

// ---- Shared buffers ------------------------------------------------------------------------------

TEST_F(RtdProtocol, ProtocolsOnOneStreamShareItsBuffers) {
  ComPtr<IZLSProtocolRtd2> other = NewProtocol();
  ASSERT_EQ(protocol_->SetProtocolSite(site_), S_OK);
  ASSERT_EQ(other->SetProtocolSite(site_), S_OK);
  ComPtr<IZLSBuffer> display = NamedBuffer(site_->stream.Get(), u"DisplayBuffer");
  ComPtr<IZLSBuffer> capture = NamedBuffer(site_->stream.Get(), u"CaptureBuffer");
  ASSERT_TRUE(display);
  ASSERT_TRUE(capture);
  EXPECT_NE(display.Get(), capture.Get());
  Bstr name;
  display->get_TypeName(name.Out());
  EXPECT_EQ(Text(name.Get()), u"DisplayBuffer");

  // Both are sites of the buffer: one change raises one command per protocol.
  ASSERT_EQ(display->SetString(0, 3, Bstr(u"abc").Get(), VARIANT_TRUE), S_OK);
  ASSERT_TRUE(site_->received.WaitForCount(2));
  EXPECT_EQ(Ids(*site_), (std::vector<LONG>{ZLPC_CMN_BUFFERCHANGE, ZLPC_CMN_BUFFERCHANGE}));
}

TEST_F(RtdProtocol, ABufferAlreadyOnTheStreamIsUsedAsItIs) {
  ComPtr<IZLSBuffer> existing;
  ASSERT_EQ(CoCreateInstance(CLSID_CZLSBuffer, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSBuffer,
                             existing.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(existing->SetString(0, 3, Bstr(u"XYZ").Get(), VARIANT_FALSE), S_OK);
  ComPtr<IDispatch> asDispatch;
  existing->QueryInterface(IID_IDispatch, asDispatch.ReleaseAndGetVoidAddressOf());
  Variant key(u"DisplayBuffer");
  ASSERT_EQ(site_->stream->PutNamedProperty(&key, Variant(asDispatch)), S_OK);
  ASSERT_EQ(protocol_->SetProtocolSite(site_), S_OK);
  ComPtr<IZLSBuffer> display = NamedBuffer(site_->stream.Get(), u"DisplayBuffer");
  EXPECT_EQ(display.Get(), existing.Get());
  EXPECT_EQ(BufferText(display.Get()).substr(0, 3), u"XYZ");
}

TEST_F(RtdProtocol, ANonBufferUnderTheNameIsLeftAloneAndSendsStillWork) {
  ComPtr<IZLSProtocolRtd2> stranger = NewProtocol();  // any object that is no buffer
  ComPtr<IDispatch> asDispatch;
  stranger->QueryInterface(IID_IDispatch, asDispatch.ReleaseAndGetVoidAddressOf());
  Variant key(u"DisplayBuffer");
  ASSERT_EQ(site_->stream->PutNamedProperty(&key, Variant(asDispatch)), S_OK);
  ASSERT_EQ(protocol_->SetProtocolSite(site_), S_OK);
  Variant held;
  Variant again(u"DisplayBuffer");
  site_->stream->GetNamedProperty(&again, held.Out());
  ASSERT_EQ(held.vt, VT_DISPATCH);
  EXPECT_EQ(held.pdispVal, asDispatch.Get());
  EXPECT_EQ(protocol_->SendERtd(0, Variant(u"A"), 0, 1, 0, nullptr), S_OK);
  EXPECT_EQ(site_->sent.Items().size(), 1u);
}

TEST_F(RtdProtocol, ADetachedProtocolSendsNothing) {
  ASSERT_EQ(protocol_->SetProtocolSite(site_), S_OK);
  ASSERT_EQ(protocol_->SetProtocolSite(nullptr), S_OK);
  EXPECT_EQ(protocol_->SendERtd(0, Variant(u"A"), 0, 1, 0, nullptr), S_OK);
  EXPECT_TRUE(site_->sent.Items().empty());
}

// ---- Sending ---------------------------------------------------------------------------------

class RtdSend : public RtdProtocol {
 protected:
  void SetUp() override {
    RtdProtocol::SetUp();
    site_->stream.Reset();  // sends need no buffers
    ASSERT_EQ(protocol_->SetProtocolSite(site_), S_OK);
  }
  std::vector<Bytes> Sent() { return site_->sent.Items(); }
};

TEST_F(RtdSend, PacketsMatchTheCodec) {
  Bytes expected;
  ASSERT_EQ(protocol_->SendBlankSign(0, 7, nullptr), S_OK);
  ASSERT_EQ(BuildBlankSign(0, 7, expected), S_OK);
  ASSERT_EQ(protocol_->SendStartSeq(1, 2, 3, 4, Bstr(u"C").Get(), Bstr(u"LIBRARY12").Get(),
                                    Bstr(u"SEQ").Get(), nullptr),
            S_OK);
  ASSERT_EQ(protocol_->SendOpenWindow(0, 1, 2, Bstr(u"move").Get(), 3, 4, nullptr), S_OK);
  ASSERT_EQ(protocol_->SendBlankData(0, 1, 1, Variant(u"10,20;30"), Variant(static_cast<LONG>(5)),
                                     nullptr),
            S_OK);
  ASSERT_EQ(protocol_->SendERtd(0, Variant(true), 0, 1, 0, nullptr), S_OK);
  const std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0], expected);
  EXPECT_EQ(sent[1].size(), 90u);
  EXPECT_EQ(std::string(sent[1].begin() + 10, sent[1].begin() + 13), "009");
  Bytes window;
  ASSERT_EQ(BuildOpenWindow(0, 1, 2, u'O', 3, 4, window), S_OK);
  EXPECT_EQ(sent[2], window);
  EXPECT_EQ(sent[2].size(), 22u);
  Bytes blank;
  const std::int32_t offsets[] = {10, 20, 30};
  const std::int32_t lengths[] = {5};
  ASSERT_EQ(BuildBlankData(0, 1, 1, offsets, lengths, blank), S_OK);
  EXPECT_EQ(sent[3], blank);
  Bytes data;
  ASSERT_EQ(BuildDataPacket(4, 0, 0, 1, 0, Of("TRUE "), data), S_OK);
  EXPECT_EQ(sent[4], data);
}

TEST_F(RtdSend, EmptyAndUnconvertibleData) {
  EXPECT_EQ(protocol_->SendERtd(0, Variant(u""), 0, 1, 0, nullptr), S_OK);
  EXPECT_EQ(protocol_->SendERtd(0, Variant(), 0, 1, 0, nullptr), E_FAIL);
  EXPECT_EQ(protocol_->SendBlankSign(0, 100, nullptr), E_INVALIDARG);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(RtdSend, StandardRtdChangeFlagRunsOneToNine) {
  std::vector<char> flags;
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(protocol_->SendSRtd(-1, 5, 12, Variant(u"X"), nullptr), S_OK);
  for (const Bytes& packet : Sent()) flags.push_back(static_cast<char>(packet.at(1)));
  EXPECT_EQ(std::string(flags.begin(), flags.end()), "1234567891");
  EXPECT_EQ(Sent().at(0).at(4), '2') << "dimming outside 0-9 sends 2";
}

TEST_F(RtdSend, SendCommandReadsParametersByName) {
  const auto fresh = [&](LONG id) {
    ComPtr<IZLSProtocolCommand> command;
    EXPECT_EQ(protocol_->CreateCommand(id, command.ReleaseAndGetAddressOf()), S_OK);
    return command;
  };
  {
    ComPtr<IZLSProtocolCommand> command = fresh(900);
    command->put_Params(Variant(u"Response"), Variant(static_cast<LONG>(12)));
    EXPECT_EQ(protocol_->SendCommand(command.Get(), nullptr), E_FAIL);
  }
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(protocol_->SendCommand(fresh(555).Get(), nullptr), S_OK);
  EXPECT_EQ(protocol_->SendCommand(fresh(0).Get(), nullptr), S_OK);
  EXPECT_EQ(protocol_->SendCommand(fresh(4).Get(), nullptr), E_FAIL);
  {
    ComPtr<IZLSProtocolCommand> command = fresh(9);
    command->put_Params(Variant(u"Library"), Variant(u"LIB12345"));
    command->put_Params(Variant(u"Sequence"), Variant(u"SEQ12345"));
    protocol_->put_EnablePacket(VARIANT_TRUE);
    EXPECT_EQ(protocol_->SendCommand(command.Get(), nullptr), S_OK);
    Variant packet;
    command->get_Packet(packet.Out());
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(ToBytes(packet), sent[2]);
    EXPECT_EQ(std::string(sent[2].begin() + 10, sent[2].begin() + 13), "002")
        << "8-character names go as the short form";
  }
  const std::vector<Bytes> sent = Sent();
  Bytes generic;
  ASSERT_EQ(BuildGenericPacket(555, 0, {}, {}, generic), S_OK);
  EXPECT_EQ(sent[0], generic);
  EXPECT_EQ(sent[0].size(), 17u);
  Bytes blank;
  ASSERT_EQ(BuildBlankSign(0, 0, blank), S_OK);
  EXPECT_EQ(sent[1], blank);
}

// No answer ever comes, and the response's wait is a minute: the call
// comes back without one.
TEST_F(RtdSend, ResponseNeverWaits) {
  protocol_->put_RxWait(60000);
  ASSERT_EQ(protocol_->Open(), S_OK);
  {
    platform::test::CallOnOwnThread response([&] { EXPECT_EQ(protocol_->SendResponse(1, 0), S_OK); });
    EXPECT_TRUE(response.ReturnedElseLetGo([&] { protocol_->Close(); })) << "the response waited for an answer";
  }
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(RtdSend, LongDataGoesInPiecesAtAdvancingOffsets) {
  const auto streamOf = [](size_t bytes) {
    ComPtr<IStream> memory;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, memory.ReleaseAndGetAddressOf()), S_OK);
    const Bytes fill(bytes, 'A');
    memory->Write(fill.data(), static_cast<ULONG>(fill.size()), nullptr);
    LARGE_INTEGER start{};
    memory->Seek(start, STREAM_SEEK_SET, nullptr);
    Variant value;
    value.vt = VT_UNKNOWN;
    value.punkVal = memory.Detach();
    return value;
  };
  ASSERT_EQ(protocol_->SendERtd(0, streamOf(65537), 0, 1, 100, nullptr), S_OK);
  ASSERT_EQ(protocol_->SendUERtd(0, streamOf(65538), 0, 1, 100, nullptr), S_OK);
  const std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 4u);
  const auto offsetOf = [](const Bytes& packet) {
    return std::string(packet.begin() + 15, packet.begin() + 20);
  };
  EXPECT_EQ(offsetOf(sent[0]), "00100");
  EXPECT_EQ(offsetOf(sent[1]), "65636");
  EXPECT_EQ(offsetOf(sent[2]), "00100");
  EXPECT_EQ(offsetOf(sent[3]), "32868");
}

TEST_F(RtdSend, TheFirstRefusedPieceEndsTheSend) {
  site_->refuseCall = 0;
  ComPtr<IStream> memory;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, memory.ReleaseAndGetAddressOf()), S_OK);
  const Bytes fill(70000, 'B');
  memory->Write(fill.data(), static_cast<ULONG>(fill.size()), nullptr);
  LARGE_INTEGER start{};
  memory->Seek(start, STREAM_SEEK_SET, nullptr);
  Variant value;
  value.vt = VT_UNKNOWN;
  value.punkVal = memory.Detach();
  EXPECT_EQ(protocol_->SendERtd(0, value, 0, 1, 0, nullptr), E_ACCESSDENIED);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(RtdSend, LongStandardRtdStaysWholeWhileOthersSend) {
  ComPtr<IStream> memory;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, memory.ReleaseAndGetAddressOf()), S_OK);
  const Bytes fill(70000, 'C');
  memory->Write(fill.data(), static_cast<ULONG>(fill.size()), nullptr);
  LARGE_INTEGER start{};
  memory->Seek(start, STREAM_SEEK_SET, nullptr);
  Variant value;
  value.vt = VT_UNKNOWN;
  value.punkVal = memory.Detach();

  std::atomic<bool> stop{false};
  ComPtr<IZLSProtocolRtd2> protocol = protocol_;
  std::thread other([&] {
    while (!stop.load()) protocol->SendSelectFrame(0, 1, 2, nullptr);
  });
  const HRESULT hr = protocol_->SendSRtd(1, 5, 2, value, nullptr);
  stop = true;
  other.join();
  ASSERT_EQ(hr, S_OK);
  const std::vector<Bytes> sent = Sent();
  size_t header = 0;
  while (header < sent.size() && sent[header].at(0) != 0x0D) ++header;
  ASSERT_LT(header + 2, sent.size());
  EXPECT_EQ(sent[header].size(), 8u + 65536u) << "the header and the first piece, no EOT";
  EXPECT_EQ(sent[header + 1], Bytes(4464, 'C'));
  EXPECT_EQ(sent[header + 2], Bytes{0x04});
}

// ---- Receiving -------------------------------------------------------------------------------

class RtdReceive : public RtdProtocol {
 protected:
  void SetUp() override {
    RtdProtocol::SetUp();
    AttachAndOpen(protocol_.Get(), site_);
  }
  ComPtr<IZLSBuffer> Display() { return NamedBuffer(site_->stream.Get(), u"DisplayBuffer"); }
  ComPtr<IZLSBuffer> Capture() { return NamedBuffer(site_->stream.Get(), u"CaptureBuffer"); }
};

TEST_F(RtdReceive, DataPacketUpdatesBothBuffersBeforeItIsDelivered) {
  Bytes packet;
  ASSERT_EQ(BuildDataPacket(4, 0, 2, 1, 10, Of("ABC"), packet), S_OK);
  ASSERT_EQ(Feed(protocol_.Get(), packet), S_OK);
  ASSERT_TRUE(site_->received.WaitForCount(3));
  EXPECT_EQ(Ids(*site_), (std::vector<LONG>{ZLPC_CMN_BUFFERCHANGE, ZLPC_CMN_BUFFERCHANGE, 4}));
  EXPECT_EQ(BufferText(Display().Get()).substr(10, 3), u"ABC");
  EXPECT_EQ(BufferText(Capture().Get()).substr(10, 3), u"ABC");
  const auto items = site_->received.Items();
  IZLSProtocolCommand* data = items[2].command.Get();
  EXPECT_EQ(IntParam(data, u"BufDest"), 2);
  EXPECT_EQ(IntParam(data, u"UpdateMode"), 1);
  EXPECT_EQ(IntParam(data, u"Offset"), 10);
  EXPECT_EQ(ToBytes(Param(data, u"Data")), Of("ABC"));
  EXPECT_EQ(IntParam(items[0].command.Get(), u"Offset"), 10);
}

TEST_F(RtdReceive, BadChecksumIsAnsweredWithCode3) {
  Bytes packet;
  ASSERT_EQ(BuildBlankSign(5, 0, packet), S_OK);
  packet[packet.size() - 3] = '0';
  packet[packet.size() - 2] = '0';
  ASSERT_EQ(Feed(protocol_.Get(), packet), S_OK);
  ASSERT_TRUE(site_->sent.WaitForCount(1));
  const Bytes expected = {0x16, 0x35, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x01,
                          0x39, 0x30, 0x30, 0x30, 0x33, 0x04, 0x38, 0x36, 0x17};
  EXPECT_EQ(site_->sent.Items().at(0), expected);
  // A later good packet is the first thing delivered.
  Bytes good;
  ASSERT_EQ(BuildBlankSign(0, 1, good), S_OK);
  ASSERT_EQ(Feed(protocol_.Get(), good), S_OK);
  ASSERT_TRUE(site_->received.WaitForCount(1));
  EXPECT_EQ(Ids(*site_), (std::vector<LONG>{0}));
}

TEST_F(RtdReceive, StandardRtdGivesDimmingDataAndFrame) {
  Bytes packet = {0x0D, '1', '0', '5', '3', '2', ' ', ' '};
  for (char c : std::string("HELLO")) packet.push_back(static_cast<BYTE>(c));
  packet.push_back(0x04);
  ASSERT_EQ(Feed(protocol_.Get(), Bytes{'n', 'o', 'i', 's', 'e'}), S_OK);
  ASSERT_EQ(Feed(protocol_.Get(), packet), S_OK);
  // The display buffer's change is reported too, between the dimming and
  // the data; it is not a command of the packet.
  ASSERT_TRUE(site_->received.WaitForCount(4));
  std::vector<RecordingSite::Received> items;
  for (const auto& item : site_->received.Items())
    if (item.id != ZLPC_CMN_BUFFERCHANGE) items.push_back(item);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].id, 1);
  EXPECT_EQ(items[1].id, 4);
  EXPECT_EQ(items[2].id, 3);
  EXPECT_EQ(IntParam(items[0].command.Get(), u"Sign"), -2);
  EXPECT_EQ(IntParam(items[0].command.Get(), u"Dimming"), 3);
  EXPECT_EQ(IntParam(items[2].command.Get(), u"Frame"), 205);
  EXPECT_EQ(BufferText(Display().Get()).substr(0, 5), u"HELLO");
}

TEST_F(RtdReceive, ChecksumIsNotReadWhenItsCheckIsOff) {
  protocol_->put_UseERtdCS(VARIANT_FALSE);
  Bytes packet;
  ASSERT_EQ(BuildBlankSign(0, 1, packet), S_OK);
  packet[packet.size() - 3] = 'Z';
  packet[packet.size() - 2] = 'Z';
  ASSERT_EQ(Feed(protocol_.Get(), packet), S_OK);
  ASSERT_TRUE(site_->received.WaitForCount(1));
  EXPECT_EQ(Ids(*site_), (std::vector<LONG>{0}));
  EXPECT_TRUE(site_->sent.Items().empty());
}

TEST_F(RtdReceive, StandardRtdWithoutEotIsProcessedAfterSilence) {
  protocol_->put_SRtdTimeout(20);
  const auto dataIds = [&] {
    std::vector<Bytes> data;
    for (const auto& item : site_->received.Items())
      if (item.id == ZLPC_ERTD_DATA) data.push_back(ToBytes(Param(item.command.Get(), u"Data")));
    return data;
  };
  ASSERT_EQ(Feed(protocol_.Get(), Bytes{0x0D, '1', '0', '5', '0', '2', ' ', ' ', 'A', 'B'}), S_OK);
  // Dimming 0: data (with its buffer change) and frame.
  ASSERT_TRUE(site_->received.WaitForCount(3));
  ASSERT_EQ(Feed(protocol_.Get(), Bytes{'C', 'D'}), S_OK);
  ASSERT_TRUE(site_->received.WaitForCount(6));
  EXPECT_EQ(dataIds(), (std::vector<Bytes>{Of("AB"), Of("ABCD")}));
}

TEST_F(RtdReceive, TextModeLinesArePaddedAndWriteNoBuffer) {
  protocol_->put_TextMode(VARIANT_TRUE);
  protocol_->put_LineLength(5);
  protocol_->put_TabLength(4);
  ASSERT_EQ(Feed(protocol_.Get(), Bytes{'a', 'b', 0x09, 'c', 0x0D, 0x0A}), S_OK);
  ASSERT_TRUE(site_->received.WaitForCount(1));
  const auto items = site_->received.Items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, 4);
  EXPECT_EQ(ToBytes(Param(items[0].command.Get(), u"Data")), Of("ab  c     "));
  EXPECT_EQ(IntParam(items[0].command.Get(), u"UpdateMode"), 1);
}

TEST_F(RtdReceive, TabSeparatedDataFillsFortyColumnFields) {
  Bytes packet;
  ASSERT_EQ(BuildDataPacket(101, 0, 0, 0, 0, Bytes{'A', 'B', 0x0B, 'C', 0x09}, packet), S_OK);
  ASSERT_EQ(Feed(protocol_.Get(), packet), S_OK);
  ASSERT_TRUE(site_->received.WaitForCount(1));
  const std::u16string text = BufferText(Display().Get());
  ASSERT_GE(text.size(), 80u);
  EXPECT_EQ(text.substr(0, 40), std::u16string(38, u' ') + u"AB");
  EXPECT_EQ(text.substr(40, 40), u"C" + std::u16string(39, u' '));
}

TEST_F(RtdReceive, ATooShortPacketIsInvalidWithItsResponseOnly) {
  Bytes packet;
  ASSERT_EQ(BuildGenericPacket(0, 4, Bytes{'X'}, {}, packet), S_OK);
  ASSERT_EQ(packet.size(), 18u);
  ASSERT_EQ(Feed(protocol_.Get(), packet), S_OK);
  ASSERT_TRUE(site_->received.WaitForCount(1));
  const auto items = site_->received.Items();
  EXPECT_EQ(items[0].id, ZLPC_INVALID);
  EXPECT_EQ(IntParam(items[0].command.Get(), u"Response"), 4);
}

TEST_F(RtdReceive, UnicodeDataHoldingFramingBytesArrivesWhole) {
  // ETB and SYN end and start packets on the wire; inside command 12's
  // counted data they are characters like any other.
  const Bytes data = {0x16, 0x00, 'A', 0x00, 0x17, 0x00, 0x04, 0x00};
  Bytes packet;
  ASSERT_EQ(BuildDataPacket(12, 0, 0, 1, 3, data, packet), S_OK);
  ASSERT_EQ(Feed(protocol_.Get(), packet), S_OK);
  // The display buffer's change, then the command.
  ASSERT_TRUE(site_->received.WaitForCount(2));
  std::vector<RecordingSite::Received> commands;
  for (const auto& item : site_->received.Items())
    if (item.id != ZLPC_CMN_BUFFERCHANGE) commands.push_back(item);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(ToBytes(Param(commands[0].command.Get(), u"Data")), data);
  EXPECT_EQ(BufferText(Display().Get()).substr(3, 4), (std::u16string{0x16, u'A', 0x17, 0x04}));
}

TEST_F(RtdReceive, AWaitingSenderIsAnsweredByAnyPacket) {
  protocol_->put_RxWait(5000);
  ComPtr<IZLSProtocolRtd2> protocol = protocol_;
  std::thread answer([&] {
    ASSERT_TRUE(site_->sent.WaitForCount(1));
    Bytes other;
    ASSERT_EQ(BuildSelectFrame(0, 3, 12, other), S_OK);
    Feed(protocol.Get(), other);
  });
  ComPtr<IZLSProtocolCommand> response;
  const HRESULT hr = protocol_->SendBlankSign(1, 7, response.ReleaseAndGetAddressOf());
  answer.join();
  ASSERT_EQ(hr, S_OK);
  ASSERT_TRUE(response);
  LONG id = -1;
  response->get_CommandID(&id);
  EXPECT_EQ(id, 3);
  EXPECT_EQ(IntParam(response.Get(), u"Frame"), 12);
}

TEST_F(RtdReceive, AWaitingSenderGetsTheNextCommand) {
  protocol_->put_RxWait(5000);
  ComPtr<IZLSProtocolRtd2> protocol = protocol_;
  std::thread answer([&] {
    ASSERT_TRUE(site_->sent.WaitForCount(1));
    Bytes reply;
    ASSERT_EQ(BuildResponse(1, 0, reply), S_OK);
    Feed(protocol.Get(), reply);
  });
  ComPtr<IZLSProtocolCommand> response;
  const HRESULT hr = protocol_->SendBlankSign(1, 7, response.ReleaseAndGetAddressOf());
  answer.join();
  ASSERT_EQ(hr, S_OK);
  ASSERT_TRUE(response);
  LONG id = -1;
  response->get_CommandID(&id);
  EXPECT_EQ(id, 900);
  ASSERT_TRUE(site_->received.WaitForCount(1));
  EXPECT_NE(site_->received.Items()[0].command.Get(), response.Get()) << "the site gets a clone";
}

}  // namespace
