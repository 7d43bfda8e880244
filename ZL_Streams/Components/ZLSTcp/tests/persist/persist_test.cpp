// The stream's saved configuration in both forms on the test transport with
// the kit's protocol: the settings of the map, the named items, the
// protocols with their own state and their positions, the transport's part,
// and what a load does with a damaged or hostile element or record.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "XmlFiles.h"
#include "ZLSTestKit.h"
#include "kit_stream_fixture.h"
#include "stream_test_support.h"
#include "platform/guid.h"
#include "platform/unicode.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using Bytes = std::vector<BYTE>;
using Texts = std::vector<std::string>;

// Passed to AddProtocol, which takes a ProgID, while the XML helpers name the same class by
// CLSID_FakeProtocol.
constexpr const char16_t* kProtocolProgId = u"ZLSTestKit.FakeProtocol";
// The kit probe's kinds of object.
constexpr LONG kKindTransportA = 0;
constexpr LONG kKindProtocol = 3;
// What an empty position of the list shows in Positions().
constexpr const char* kEmpty = "(empty)";

// With a null handle and TRUE the stream allocates its own memory and frees it on the last
// release, so a caller has only the pointer to hold.
ComPtr<IStream> NewStream() {
  ComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  return stream;
}

// Reads the stream from its start whatever its current position, since a Save leaves the position
// behind the last byte written. The length comes from Stat, and STATFLAG_NONAME spares the caller
// a name string it would have to free.
Bytes BytesOf(IStream* stream) {
  STATSTG stat{};
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  Bytes bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  if (!bytes.empty()) stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  EXPECT_EQ(read, bytes.size());
  return bytes;
}

// Rewinds after writing; otherwise a Load would begin at the end and find nothing to read. An
// empty record gives an empty stream, which the cut test uses for length 0.
ComPtr<IStream> StreamOf(const Bytes& bytes) {
  ComPtr<IStream> stream = NewStream();
  ULONG written = 0;
  if (!bytes.empty()) stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  return stream;
}

ComPtr<IPersistStreamInit> Persist(IUnknown* object) {
  ComPtr<IPersistStreamInit> persist;
  EXPECT_EQ(object->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf()), S_OK);
  return persist;
}

ComPtr<IZLXmlPersist> Xml(IUnknown* object) {
  ComPtr<IZLXmlPersist> xml;
  EXPECT_EQ(object->QueryInterface(IID_IZLXmlPersist, xml.ReleaseAndGetVoidAddressOf()), S_OK);
  return xml;
}

Bytes SavedBytes(IUnknown* object) {
  ComPtr<IStream> stream = NewStream();
  EXPECT_EQ(Persist(object)->Save(stream.Get(), TRUE), S_OK);
  return BytesOf(stream.Get());
}

// Hands back the result of Load unchecked, because several tests expect a failure. The temporary
// stream lives until the end of the full expression, so it outlasts the call.
HRESULT LoadBytes(IUnknown* object, const Bytes& bytes) {
  return Persist(object)->Load(StreamOf(bytes).Get());
}

// The document element of `xml`.
ComPtr<IXMLDOMElement> Element(const std::u16string& xml) {
  // The local document pointer is gone when the caller uses the element; an MSXML node keeps the
  // tree it belongs to alive.
  ComPtr<IXMLDOMDocument2> document;
  EXPECT_EQ(CreateXmlDocument(document.ReleaseAndGetAddressOf()), S_OK);
  VARIANT_BOOL parsed = VARIANT_FALSE;
  EXPECT_EQ(document->loadXML(Bstr(xml).Get(), &parsed), S_OK);
  EXPECT_EQ(parsed, VARIANT_TRUE) << platform::Utf16ToUtf8(xml);
  ComPtr<IXMLDOMElement> root;
  EXPECT_EQ(document->get_documentElement(root.ReleaseAndGetAddressOf()), S_OK);
  return root;
}

// `object` saved into a new "ZLStream" element.
ComPtr<IXMLDOMElement> SavedElement(IUnknown* object, HRESULT expected = S_OK) {
  // Save fills an element that the caller supplies, so a fresh one is parsed for each call. The
  // element is returned even when `expected` is a failure, and may then be partly written.
  ComPtr<IXMLDOMElement> element = Element(u"<ZLStream/>");
  EXPECT_EQ(Xml(object)->Save(0, element.Get()), expected);
  return element;
}

std::string XmlText(IXMLDOMNode* node) {
  Bstr xml;
  EXPECT_EQ(node->get_xml(xml.Out()), S_OK);
  return platform::Utf16ToUtf8(xml.View());
}

// Every node `path` selects below `node`, as XML text.
Texts Selected(IXMLDOMNode* node, const char16_t* path) {
  ComPtr<IXMLDOMNodeList> nodes;
  // SUCCEEDED also lets S_FALSE pass. If no list comes back, the length stays 0 and the result is
  // empty, the same as for a path that selects nothing.
  EXPECT_TRUE(SUCCEEDED(node->selectNodes(Bstr(path).Get(), nodes.ReleaseAndGetAddressOf())));
  LONG length = 0;
  if (nodes) nodes->get_length(&length);
  Texts texts;
  for (LONG i = 0; i < length; ++i) {
    ComPtr<IXMLDOMNode> item;
    nodes->get_item(i, item.ReleaseAndGetAddressOf());
    texts.push_back(XmlText(item.Get()));
  }
  return texts;
}

// A null `index` leaves the prot_index attribute out altogether, which is a different input from
// "0". Both texts go in unescaped, so they must hold no quotes or markup characters.
std::u16string ProtocolElement(const CLSID& clsid, const char16_t* index, const char16_t* script) {
  std::u16string element = u"<Protocol clsid=\"" + platform::GuidToString(clsid) + u"\"";
  if (index) element += u" prot_index=\"" + std::u16string(index) + u"\"";
  return element + u" Script=\"" + script + u"\"/>";
}

// The Protocols element is present even when `protocols` is empty. Settings not named in
// `commonAttributes` are absent from the XML, and a load leaves those as they were.
std::u16string StreamXml(const std::u16string& commonAttributes, const std::u16string& protocols) {
  return u"<ZLStream><Common " + commonAttributes + u"><Protocols>" + protocols +
         u"</Protocols></Common></ZLStream>";
}

// Takes the getter as a member pointer so that one helper serves each LONG property. Starting from
// -1 makes a getter that returns S_OK without writing show up as a wrong value.
LONG LongOf(HRESULT (IZLStream::*get)(LONG*), IZLStream* stream) {
  LONG value = -1;
  EXPECT_EQ((stream->*get)(&value), S_OK);
  return value;
}

// A null BSTR is shown as "(null)" to keep it apart from an empty string, which many COM
// interfaces treat as equal.
std::string TextOf(HRESULT (IZLStream::*get)(BSTR*), IZLStream* stream) {
  Bstr value;
  EXPECT_EQ((stream->*get)(value.Out()), S_OK);
  return value.IsNull() ? "(null)" : platform::Utf16ToUtf8(value.View());
}

VARIANT_BOOL BoolOf(HRESULT (IZLStream::*get)(VARIANT_BOOL*), IZLStream* stream) {
  // 1 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a value the getter left unwritten
  // matches neither expectation.
  VARIANT_BOOL value = 1;
  EXPECT_EQ((stream->*get)(&value), S_OK);
  return value;
}

// The Script of the protocol at each position of the list, kEmpty where a
// position holds none.
Texts Positions(IZLStream* stream) {
  Texts positions;
  for (LONG i = 0; i < LongOf(&IZLStream::get_ProtocolCount, stream); ++i) {
    ComPtr<IZLSProtocol> protocol;
    // GetProtocol counts from 0 while prot_index counts from 1, so prot_index="2" is found at i =
    // 1. An empty position answers E_INVALIDARG with a null pointer although it lies within
    // ProtocolCount; another failure is reported by the check below.
    const HRESULT hr = stream->GetProtocol(Variant(i), protocol.ReleaseAndGetAddressOf());
    if (hr == E_INVALIDARG && !protocol) {
      positions.push_back(kEmpty);
      continue;
    }
    EXPECT_EQ(hr, S_OK);
    Bstr script;
    protocol->get_Script(script.Out());
    positions.push_back(platform::Utf16ToUtf8(script.View()));
  }
  return positions;
}

// Puts the VARTYPE number before the text so that a change of type shows as well as a change of
// value: the long 2 reads "3:2" (VT_I4) and the string "cut" reads "8:cut" (VT_BSTR).
std::string NamedText(IZLStream* stream, const char16_t* name) {
  Variant key(name);
  Variant value;
  if (FAILED(stream->GetNamedProperty(&key, value.Out()))) return "(none)";
  std::u16string text;
  if (FAILED(platform::VariantToText(value, text))) return "(not text)";
  return std::to_string(value.vt) + ":" + platform::Utf16ToUtf8(text);
}

class StreamPersistence : public zlstcp_test::KitStreamFixture {
 protected:

  // A second test transport, as the target of a load.
  ComPtr<IZLStream> Another(CTestTransport** transport = nullptr) {
    // `transport` receives a plain pointer to the object behind the returned stream, with no
    // reference of its own. Use it only while that stream is held.
    ComPtr<IZLStream> stream;
    CTestTransport* made = nullptr;
    EXPECT_EQ(CTestTransport::Create(&stream, &made), S_OK);
    if (transport) *transport = made;
    return stream;
  }

  // Reading does not empty the log: later calls return the earlier entries followed by the new
  // ones, so expectations are written as the whole sequence so far.
  std::u16string Log() {
    Bstr log;
    probe_->ProtocolLog(log.Out());
    return log.IsNull() ? std::u16string() : std::u16string(log.View());
  }
  // Counts objects made, including those already gone, so tests compare a value taken before with
  // one taken after. Live() gives the number that still exist.
  LONG Created(LONG kind) {
    LONG created = -1;
    probe_->Counts(kind, &created, nullptr);
    return created;
  }
  LONG Live(LONG kind) {
    LONG live = -1;
    probe_->Counts(kind, nullptr, &live);
    return live;
  }

  // Two protocols of the kit's class, at positions 1 and 2, with their Scripts.
  void LoadTwoProtocols(IZLStream* stream) {
    // Common carries no attributes here, so settings made before the call survive it; the binary
    // round trip relies on this.
    const std::u16string xml =
        StreamXml(u"", ProtocolElement(CLSID_FakeProtocol, u"1", u"first") +
                           ProtocolElement(CLSID_FakeProtocol, u"2", u"second"));
    // A failing ASSERT returns from this helper alone. The calling test is marked as failed but
    // runs on.
    ASSERT_EQ(Xml(stream)->Load(0, Element(xml).Get()), S_OK);
    ASSERT_EQ(Positions(stream), (Texts{"first", "second"}));
  }

};

// ---- XML -----------------------------------------------------------------------------------

struct XmlLoadCase {
  const char* name;
  std::u16string xml;
  HRESULT expected;
  Texts positions;
  // Serves twice: as the rise in the number of protocols created and as the number alive after the
  // load. The two agree because the old protocol must be gone and the new ones are held by the
  // list.
  LONG protocolsCreated;
  // 10000 and 3000 are the values of a fresh stream, so those numbers in a row mean that the load
  // left the setting alone.
  LONG bufferSize;
  LONG rxWait;
};

// Every case starts from a stream holding one protocol ("old"): a load
// replaces the list, detaching and closing what it held.
TEST_F(StreamPersistence, XmlLoadPlacesProtocolsByTheirIndexAndSkipsWhatItCannotUse) {
  // The index decides the place, not the order of the elements. An element without a usable index
  // is dropped without failing the load, and a lone index 2 yields an empty first position. The
  // huge index is skipped rather than stretching the list to reach it. A refused BufferSize keeps
  // 10000 while RxWait in the same element still becomes 777. Only the missing Common turns the
  // result into E_FAIL.
  const std::vector<XmlLoadCase> cases = {
      {"indices give the order",
       StreamXml(u"", ProtocolElement(CLSID_FakeProtocol, u"2", u"second") +
                          ProtocolElement(CLSID_FakeProtocol, u"1", u"first")),
       S_OK, {"first", "second"}, 2, 10000, 3000},
      {"no index or index 0",
       StreamXml(u"", ProtocolElement(CLSID_FakeProtocol, u"0", u"zero") +
                          ProtocolElement(CLSID_FakeProtocol, nullptr, u"none") +
                          ProtocolElement(CLSID_FakeProtocol, u"-3", u"negative")),
       S_OK, {}, 0, 10000, 3000},
      {"only index 2", StreamXml(u"", ProtocolElement(CLSID_FakeProtocol, u"2", u"two")), S_OK,
       {kEmpty, "two"}, 1, 10000, 3000},
      {"a class outside the protocol category",
       StreamXml(u"", ProtocolElement(CLSID_FakeTransportA, u"1", u"transport")), S_OK, {}, 0,
       10000, 3000},
      {"a position beyond any list",
       StreamXml(u"", ProtocolElement(CLSID_FakeProtocol, u"2147483647", u"far")), S_OK, {}, 0,
       10000, 3000},
      {"BufferSize over the limit", StreamXml(u"BufferSize=\"2000000\" RxWait=\"777\"", u""), S_OK,
       {}, 0, 10000, 777},
      {"no Common", u"<ZLStream><Other/></ZLStream>", E_FAIL, {}, 0, 10000, 3000},
  };
  for (const XmlLoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp once, so the order is TearDown first, then SetUp. This
    // gives each case a new stream and an empty log, and leaves a live fixture for the checks
    // after the loop and for the final TearDown.
    TearDown();
    SetUp();
    {
      ComPtr<IZLSProtocol> old;
      // `old` lives in its own block so that the test's reference is dropped before the load. Held
      // any longer, it would keep the protocol alive and spoil the Live count.
      ASSERT_EQ(stream_->AddProtocol(Bstr(kProtocolProgId).Get(), old.ReleaseAndGetAddressOf()), S_OK);
      ASSERT_EQ(old->put_Script(Bstr(u"old").Get()), S_OK);
    }
    const LONG protocolsBefore = Created(kKindProtocol);
    const LONG transportsBefore = Created(kKindTransportA);
    // The remaining checks hold for the failing case too: without Common the load returns E_FAIL,
    // yet the old protocol has been closed and the list is empty.
    EXPECT_EQ(Xml(stream_.Get())->Load(0, Element(c.xml).Get()), c.expected);
    EXPECT_EQ(Positions(stream_.Get()), c.positions);
    EXPECT_EQ(Created(kKindProtocol) - protocolsBefore, c.protocolsCreated);
    // No transport object may appear, not even briefly: the class outside the category has to be
    // turned down before an instance is made.
    EXPECT_EQ(Created(kKindTransportA), transportsBefore);
    // The old protocol was closed and let go.
    EXPECT_EQ(Log(), u"protocol:close;");
    EXPECT_EQ(Live(kKindProtocol), c.protocolsCreated);
    EXPECT_EQ(LongOf(&IZLStream::get_BufferSize, stream_.Get()), c.bufferSize);
    EXPECT_EQ(LongOf(&IZLStream::get_RxWait, stream_.Get()), c.rxWait);
  }
  // Not an element at all.
  ComPtr<IXMLDOMDocument2> document;
  ASSERT_EQ(CreateXmlDocument(document.ReleaseAndGetAddressOf()), S_OK);
  // A document is a DOM node but not an element, so it passes the parameter type and is refused
  // when the stream asks for the element interface.
  EXPECT_EQ(Xml(stream_.Get())->Load(0, document.Get()), E_NOINTERFACE);
  EXPECT_EQ(Xml(stream_.Get())->Save(0, document.Get()), E_NOINTERFACE);
}

TEST_F(StreamPersistence, XmlSaveWritesTheSettingsItemsProtocolsAndTheTransportsPart) {
  // Without protocols there is no "Protocols" element.
  ComPtr<IXMLDOMElement> bare = SavedElement(stream_.Get());
  EXPECT_EQ(Selected(bare.Get(), u"Common/Protocols"), Texts{});
  // Compares the whole text, so the order of the attributes counts as well as their values.
  // Booleans are written as numbers, -1 for VARIANT_TRUE and 0 for VARIANT_FALSE.
  EXPECT_EQ(Selected(bare.Get(), u"Common"),
            (Texts{"<Common Enable=\"-1\" Name=\"\" BufferSize=\"10000\" Unicode=\"0\" EnableRx=\"-1\" "
                   "EnableTx=\"-1\" Monitor=\"0\" Script=\"\" TxWait=\"2000\" RxWait=\"3000\" "
                   "MaxAsyncEventQueue=\"100\" Encrypt=\"0\" SessionKey=\"\"/>"}));

  // Positions 1 and 3 (2 left empty by the file), a named item and the
  // transport's element after "Common".
  const std::u16string xml =
      StreamXml(u"Name=\"North\" RxWait=\"500\"", ProtocolElement(CLSID_FakeProtocol, u"3", u"three") +
                                                     ProtocolElement(CLSID_FakeProtocol, u"1", u"one"));
  // The file names 3 before 1, so the checks on protocols[0] and protocols[1] also show that Save
  // writes in list order.
  ASSERT_EQ(Xml(stream_.Get())->Load(0, Element(xml).Get()), S_OK);
  Variant key(u"Mode");
  ASSERT_EQ(stream_->PutNamedProperty(&key, Variant(2)), S_OK);
  transport_->SetTransportPart({}, u"m1");
  // The Load above has already called into the transport. Clearing the record leaves just what
  // Save causes.
  transport_->ClearCalls();
  ComPtr<IXMLDOMElement> saved = SavedElement(stream_.Get());
  EXPECT_EQ(transport_->CallNames(), Texts{"SaveTransportXml"});
  const std::u16string clsid = platform::GuidToString(CLSID_FakeProtocol);
  // Three positions but two elements: the empty one is not written, and the gap survives only
  // through the numbers 1 and 3.
  EXPECT_EQ(Selected(saved.Get(), u"Common/Protocols/Protocol/@prot_index").size(), 2u);
  const Texts protocols = Selected(saved.Get(), u"Common/Protocols/Protocol");
  ASSERT_EQ(protocols.size(), 2u);
  EXPECT_NE(protocols[0].find("prot_index=\"1\""), std::string::npos) << protocols[0];
  EXPECT_NE(protocols[0].find("Script=\"one\""), std::string::npos) << protocols[0];
  EXPECT_NE(protocols[0].find("clsid=\"" + platform::Utf16ToUtf8(clsid) + "\""), std::string::npos);
  EXPECT_NE(protocols[1].find("prot_index=\"3\""), std::string::npos) << protocols[1];
  EXPECT_NE(protocols[1].find("Script=\"three\""), std::string::npos) << protocols[1];
  EXPECT_EQ(Selected(saved.Get(), u"Common/NamedItems/NamedItem/@name").size(), 1u);
  // The second child of the root, counted from 1, is the transport's own element; Common is the
  // first.
  EXPECT_EQ(Selected(saved.Get(), u"*[2]"), Texts{"<Test Marker=\"m1\"/>"});

  // Back into another transport: the same list, items, settings and part.
  CTestTransport* other = nullptr;
  ComPtr<IZLStream> copy = Another(&other);
  ASSERT_EQ(Xml(copy.Get())->Load(0, saved.Get()), S_OK);
  EXPECT_EQ(Positions(copy.Get()), (Texts{"one", kEmpty, "three"}));
  // The item was stored as a number and must come back as one, so its type has to travel through
  // the XML along with its text.
  EXPECT_EQ(NamedText(copy.Get(), u"Mode"), "3:2");
  EXPECT_EQ(TextOf(&IZLStream::get_Name, copy.Get()), "North");
  EXPECT_EQ(LongOf(&IZLStream::get_RxWait, copy.Get()), 500);
  EXPECT_EQ(other->LoadedMarker(), u"m1");
  EXPECT_EQ(other->CallNames(), Texts{"LoadTransportXml"});
}

TEST_F(StreamPersistence, AProtocolThatFailsToSaveFailsTheSave) {
  ComPtr<IZLSProtocol> protocol;
  ASSERT_EQ(stream_->AddProtocol(Bstr(kProtocolProgId).Get(), protocol.ReleaseAndGetAddressOf()), S_OK);
  // From here the kit's protocols refuse to save. The stream must pass the failure on in both
  // forms rather than leave the protocol out and report success.
  ASSERT_EQ(probe_->FailSaves(kKindProtocol, VARIANT_TRUE), S_OK);
  SavedElement(stream_.Get(), E_FAIL);
  ComPtr<IStream> stream = NewStream();
  EXPECT_EQ(Persist(stream_.Get())->Save(stream.Get(), TRUE), E_FAIL);
}

// ---- Binary --------------------------------------------------------------------------------

TEST_F(StreamPersistence, TheBinaryFormOfAFreshTransportIsItsSeventyEightBytes) {
  // After three 4-byte words each setting is a 2-byte VARTYPE followed by its value, low byte
  // first: 0x03 is a LONG, 0x0B a boolean and 0x08 a string with a 4-byte length. BufferSize, for
  // instance, is 0x2710 = 10000. The order is fixed, as the record holds no names.
  const Bytes expected = {
      0x00, 0x00, 0x00, 0x00,                    // no named items
      0x00, 0x00, 0x00, 0x00,                    // no protocols
      0x00, 0x00, 0x01, 0x00,                    // the format word
      0x0B, 0x00, 0xFF, 0xFF,                    // Enable
      0x08, 0x00, 0x00, 0x00, 0x00, 0x00,        // Name
      0x03, 0x00, 0x10, 0x27, 0x00, 0x00,        // BufferSize
      0x0B, 0x00, 0x00, 0x00,                    // Unicode
      0x0B, 0x00, 0xFF, 0xFF,                    // EnableRx
      0x0B, 0x00, 0xFF, 0xFF,                    // EnableTx
      0x0B, 0x00, 0x00, 0x00,                    // Monitor
      0x08, 0x00, 0x00, 0x00, 0x00, 0x00,        // Script
      0x03, 0x00, 0xD0, 0x07, 0x00, 0x00,        // TxWait
      0x03, 0x00, 0xB8, 0x0B, 0x00, 0x00,        // RxWait
      0x03, 0x00, 0x64, 0x00, 0x00, 0x00,        // MaxAsyncEventQueue
      0x0B, 0x00, 0x00, 0x00,                    // Encrypt
      0x08, 0x00, 0x00, 0x00, 0x00, 0x00,        // SessionKey
  };
  ASSERT_EQ(expected.size(), 78u);
  transport_->ClearCalls();
  EXPECT_EQ(SavedBytes(stream_.Get()), expected);
  // The transport is asked for its part even though it adds no bytes here.
  EXPECT_EQ(transport_->CallNames(), Texts{"SaveTransportData"});
  CLSID clsid{};
  // The class reported is that of the concrete transport, not of a general stream class.
  ASSERT_EQ(Persist(stream_.Get())->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_CTestTransport));
}

TEST_F(StreamPersistence, ABinaryRoundTripKeepsSettingsItemsProtocolsAndTheTransportsData) {
  // The values set here differ from those of a fresh stream, so a setting lost on the way cannot
  // pass by matching a default.
  ASSERT_EQ(stream_->put_Name(Bstr(u"North").Get()), S_OK);
  ASSERT_EQ(stream_->put_BufferSize(500), S_OK);
  ASSERT_EQ(stream_->put_Unicode(VARIANT_TRUE), S_OK);
  ASSERT_EQ(stream_->put_EnableRx(VARIANT_FALSE), S_OK);
  ASSERT_EQ(stream_->put_Monitor(VARIANT_TRUE), S_OK);
  ASSERT_EQ(stream_->put_Script(Bstr(u"on tick").Get()), S_OK);
  ASSERT_EQ(stream_->put_TxWait(0), S_OK);
  ASSERT_EQ(stream_->put_RxWait(777), S_OK);
  ASSERT_EQ(stream_->put_MaxAsyncEventQueue(50), S_OK);
  ASSERT_EQ(stream_->put_Encrypted(VARIANT_TRUE), S_OK);
  ASSERT_EQ(stream_->put_SessionKey(Bstr(u"key").Get()), S_OK);
  LoadTwoProtocols(stream_.Get());
  Variant mode(u"Mode");
  ASSERT_EQ(stream_->PutNamedProperty(&mode, Variant(2)), S_OK);
  Variant title(u"Title");
  ASSERT_EQ(stream_->PutNamedProperty(&title, Variant(u"Scores")), S_OK);
  transport_->SetTransportPart({1, 2, 3}, u"");
  const Bytes saved = SavedBytes(stream_.Get());

  CTestTransport* other = nullptr;
  ComPtr<IZLStream> copy = Another(&other);
  // Three bytes, as many as the source writes, but with other values, so that LoadedData() can
  // match only through what was read from the record.
  other->SetTransportPart({0, 0, 0}, u"");
  ASSERT_EQ(LoadBytes(copy.Get(), saved), S_OK);
  EXPECT_EQ(other->LoadedData(), (Bytes{1, 2, 3}));
  EXPECT_EQ(TextOf(&IZLStream::get_Name, copy.Get()), "North");
  EXPECT_EQ(LongOf(&IZLStream::get_BufferSize, copy.Get()), 500);
  EXPECT_EQ(BoolOf(&IZLStream::get_Unicode, copy.Get()), VARIANT_TRUE);
  EXPECT_EQ(BoolOf(&IZLStream::get_EnableRx, copy.Get()), VARIANT_FALSE);
  EXPECT_EQ(BoolOf(&IZLStream::get_Monitor, copy.Get()), VARIANT_TRUE);
  EXPECT_EQ(TextOf(&IZLStream::get_Script, copy.Get()), "on tick");
  EXPECT_EQ(LongOf(&IZLStream::get_TxWait, copy.Get()), 0);
  EXPECT_EQ(LongOf(&IZLStream::get_RxWait, copy.Get()), 777);
  EXPECT_EQ(LongOf(&IZLStream::get_MaxAsyncEventQueue, copy.Get()), 50);
  EXPECT_EQ(BoolOf(&IZLStream::get_Encrypted, copy.Get()), VARIANT_TRUE);
  EXPECT_EQ(TextOf(&IZLStream::get_SessionKey, copy.Get()), "key");
  EXPECT_EQ(NamedText(copy.Get(), u"Mode"), "3:2");
  EXPECT_EQ(NamedText(copy.Get(), u"Title"), "8:Scores");
  EXPECT_EQ(Positions(copy.Get()), (Texts{"first", "second"}));
  // Nothing is lost or added: the copy saves to the same bytes.
  other->SetTransportPart(other->LoadedData(), u"");
  EXPECT_EQ(SavedBytes(copy.Get()), saved);
}

struct BinaryLoadCase {
  const char* name;
  // Changes a copy of the saved record in place and may also shorten it.
  std::function<void(Bytes&)> damage;
  HRESULT expected;
  LONG bufferSize;
  LONG rxWait;
};

TEST_F(StreamPersistence, ABinaryLoadReadsOnPastRefusedValuesAndStopsAtUnreadableOnes) {
  // The settings source: RxWait 777, BufferSize 10000, nothing else.
  ASSERT_EQ(stream_->put_RxWait(777), S_OK);
  // With no items, no protocols and an empty Name, each value sits at a known offset, which the
  // cases below depend on.
  const Bytes saved = SavedBytes(stream_.Get());
  ASSERT_EQ(saved.size(), 78u);
  const auto setLong = [](Bytes& bytes, size_t offset, ULONG value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
  };
  // BufferSize starts at 22 (12 bytes of header words, 4 for Enable, 6 for Name), so its number is
  // at 24. RxWait starts at 56 with its number at 58 to 61; cutting at 60 leaves half of it, and
  // 3000 stays. A refused BufferSize is different: its length is known, so reading goes on, RxWait
  // becomes 777 and the error is returned at the end. Another format word changes nothing.
  const std::vector<BinaryLoadCase> cases = {
      {"as saved", [](Bytes&) {}, S_OK, 10000, 777},
      {"another format word", [&](Bytes& b) { setLong(b, 8, 0x00020000); }, S_OK, 10000, 777},
      {"BufferSize refused", [&](Bytes& b) { setLong(b, 24, 2000000); }, E_INVALIDARG, 10000, 777},
      {"a value cut off", [](Bytes& b) { b.resize(60); }, E_FAIL, 10000, 3000},
  };
  for (const BinaryLoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = saved;
    c.damage(bytes);
    ComPtr<IZLStream> copy = Another();
    ASSERT_EQ(copy->put_BufferSize(10000), S_OK);
    EXPECT_EQ(LoadBytes(copy.Get(), bytes), c.expected);
    EXPECT_EQ(LongOf(&IZLStream::get_BufferSize, copy.Get()), c.bufferSize);
    EXPECT_EQ(LongOf(&IZLStream::get_RxWait, copy.Get()), c.rxWait);
  }
}

TEST_F(StreamPersistence, AProtocolCountTheBytesCannotHoldIsRefusedBeforeAnythingIsMade) {
  // The count is stored low byte first: 0xE8, 0x03 is 0x03E8 = 1000.
  Bytes bytes = {0, 0, 0, 0, 0xE8, 0x03, 0, 0};  // no items; 1000 protocols
  // Leaves 40 bytes after the count, too few for 1000 protocols even at one byte apiece. The count
  // must therefore be measured against the remaining bytes before objects are made or the list is
  // sized.
  bytes.resize(bytes.size() + 40, 0);
  const LONG before = Created(kKindProtocol);
  EXPECT_EQ(LoadBytes(stream_.Get(), bytes), E_FAIL);
  EXPECT_EQ(Created(kKindProtocol), before);
  EXPECT_EQ(LongOf(&IZLStream::get_ProtocolCount, stream_.Get()), 0);
}

TEST_F(StreamPersistence, EveryCutOfASavedRecordFailsCleanly) {
  LoadTwoProtocols(stream_.Get());
  Variant mode(u"Mode");
  ASSERT_EQ(stream_->PutNamedProperty(&mode, Variant(u"cut")), S_OK);
  const Bytes saved = SavedBytes(stream_.Get());
  // One target takes all the cut records in turn, so whatever a failed load leaves behind must not
  // hinder the next. The complete record at the end has to give exactly two protocols, with no
  // leftovers.
  ComPtr<IZLStream> copy = Another();
  // Runs from the empty record to one byte short of the whole, so the cuts fall inside the items,
  // the protocols and the settings alike.
  for (size_t length = 0; length < saved.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_TRUE(FAILED(LoadBytes(copy.Get(), Bytes(saved.begin(), saved.begin() + length))));
  }
  ASSERT_EQ(LoadBytes(copy.Get(), saved), S_OK);
  EXPECT_EQ(Positions(copy.Get()), (Texts{"first", "second"}));
  EXPECT_EQ(NamedText(copy.Get(), u"Mode"), "8:cut");
}

TEST_F(StreamPersistence, ABinaryLoadIntoAnOpenStreamAttachesItsProtocols) {
  // The lambda returns a value, which rules out ASSERT and leaves EXPECT. Its local reference ends
  // with it, so afterwards the list alone holds the protocol and Live can drop to 1 after the
  // load.
  const Bytes saved = [&] {
    ComPtr<IZLSProtocol> protocol;
    EXPECT_EQ(stream_->AddProtocol(Bstr(kProtocolProgId).Get(), protocol.ReleaseAndGetAddressOf()), S_OK);
    return SavedBytes(stream_.Get());
  }();
  ASSERT_EQ(stream_->Open(), S_OK);
  EXPECT_EQ(Log(), u"protocol:open;");
  // The stream stays open across the load, so the new protocol has to be opened by the load
  // itself. The log fixes the order: the new one opens before the old one closes.
  ASSERT_EQ(LoadBytes(stream_.Get(), saved), S_OK);
  // The loaded one opened, the old one closed.
  EXPECT_EQ(Log(), u"protocol:open;protocol:open;protocol:close;");
  EXPECT_EQ(Live(kKindProtocol), 1);
  ASSERT_EQ(stream_->Close(), S_OK);
  EXPECT_EQ(Log(), u"protocol:open;protocol:open;protocol:close;protocol:close;");
}

// ---- Through the stream object and its collection ---------------------------------------------

TEST_F(StreamPersistence, AConfigurationFileKeepsTheStreamThroughTheStreamObject) {
  // Creates the object by its registered ProgID, as a client would, instead of through the
  // fixture. A failing ASSERT leaves only the lambda, and the pointer then stays null.
  const auto create = [](const char16_t* progId, REFIID iid, void** out) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out), S_OK);
  };
  ComPtr<IZLStreams> streams;
  create(u"ZLStreams.ZLStreams", IID_IZLStreams, streams.ReleaseAndGetVoidAddressOf());
  ComPtr<IZLStream> north;
  create(u"ZLStreams.ZLStream", IID_IZLStream, north.ReleaseAndGetVoidAddressOf());
  // Set by the ProgID without a version; after the reload the type reads back as the versioned
  // ProgID.
  ASSERT_EQ(north->put_Type(Variant(kTestTransportProgId)), S_OK);
  ASSERT_EQ(north->put_Name(Bstr(u"North").Get()), S_OK);
  ASSERT_EQ(north->put_RxWait(250), S_OK);
  ASSERT_EQ(north->put_Unicode(VARIANT_TRUE), S_OK);
  Variant mode(u"Mode");
  ASSERT_EQ(north->PutNamedProperty(&mode, Variant(2)), S_OK);
  ComPtr<IZLSProtocol> protocol;
  ASSERT_EQ(north->AddProtocol(Bstr(kProtocolProgId).Get(), protocol.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(protocol->put_Script(Bstr(u"s1").Get()), S_OK);
  ASSERT_EQ(streams->Add(north.Get()), S_OK);

  const std::u16string file = platform::Utf8ToUtf16((Home() / "RLMXConfig.xml").string());
  // The root name given here must agree with the path "/Streams" used for loading, or the load
  // would not find the element.
  ASSERT_EQ(SaveObjectToXmlFile(streams.Get(), file.c_str(), u"Streams", TRUE, TRUE), S_OK);
  ComPtr<IZLStreams> loaded;
  create(u"ZLStreams.ZLStreams", IID_IZLStreams, loaded.ReleaseAndGetVoidAddressOf());
  ASSERT_EQ(LoadObjectFromXmlFile(loaded.Get(), file.c_str(), u"/Streams"), S_OK);
  LONG count = 0;
  ASSERT_EQ(loaded->get_Count(&count), S_OK);
  ASSERT_EQ(count, 1);
  ComPtr<IZLStream> copy;
  ASSERT_EQ(loaded->get_Item(0, copy.ReleaseAndGetAddressOf()), S_OK);
  Variant type;
  ASSERT_EQ(copy->get_Type(type.Out()), S_OK);
  // The type is asserted first because bstrVal is a member of a union and means nothing for
  // another vt.
  ASSERT_EQ(type.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(type.bstrVal, SysStringLen(type.bstrVal)), kTestTransportVersionedProgId);
  EXPECT_EQ(TextOf(&IZLStream::get_Name, copy.Get()), "North");
  EXPECT_EQ(LongOf(&IZLStream::get_RxWait, copy.Get()), 250);
  EXPECT_EQ(BoolOf(&IZLStream::get_Unicode, copy.Get()), VARIANT_TRUE);
  EXPECT_EQ(NamedText(copy.Get(), u"Mode"), "3:2");
  // The protocol comes back inside a stream that the collection created from the file, so its
  // Script has passed through the collection, the stream object and the transport.
  EXPECT_EQ(Positions(copy.Get()), Texts{"s1"});
}

}  // namespace
