// The stream and protocol collections, the configuration document they make
// with the stream object and the kit's transports, and the module's
// registration, in a temporary registry.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Kiv2.h"
#include "VariantBytes.h"
#include "WriteProductVersionKeys.h"
#include "XmlFiles.h"
#include "Zls.h"
#include "kit_registry.h"
#include "zls_test_support.h"
#include "platform/categories.h"
#include "platform/guid.h"
#include "platform/registrar.h"
#include "platform/registry.h"

namespace {

using namespace zls_test;
using zls_kit::KitRegistry;

constexpr LONG kA = 0;
constexpr LONG kProtocolKind = 3;

template <class I>
ComPtr<I> Create(const char16_t* progId) {
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << platform::Utf16ToUtf8(progId);
  ComPtr<I> object;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, platform::IidOf<I>(),
                             object.ReleaseAndGetVoidAddressOf()),
            S_OK);
  return object;
}

ComPtr<IZLStream> BoundStream(const char16_t* type, const char16_t* name) {
  ComPtr<IZLStream> stream = Create<IZLStream>(u"ZLStreams.ZLStream");
  if (type) {
    EXPECT_EQ(stream->put_Type(Variant(type)), S_OK);
  }
  if (name) {
    EXPECT_EQ(stream->put_Name(Bstr(name).Get()), S_OK);
  }
  return stream;
}

std::string NameOf(IZLStream* stream) {
  Bstr name;
  if (FAILED(stream->get_Name(name.Out()))) return "(unbound)";
  return platform::Utf16ToUtf8(name.View());
}

std::string NamesOf(IZLStreams* streams) {
  LONG count = 0;
  streams->get_Count(&count);
  std::string out;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IZLStream> item;
    if (FAILED(streams->get_Item(i, item.ReleaseAndGetAddressOf()))) return "(fail)";
    out += (i ? "," : "") + NameOf(item.Get());
  }
  return out;
}

ComPtr<IZLXmlPersist> Xml(IUnknown* object) {
  ComPtr<IZLXmlPersist> xml;
  EXPECT_EQ(object->QueryInterface(IID_IZLXmlPersist, xml.ReleaseAndGetVoidAddressOf()), S_OK);
  return xml;
}

ComPtr<IPersistStreamInit> Persist(IUnknown* object) {
  ComPtr<IPersistStreamInit> persist;
  EXPECT_EQ(object->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf()),
            S_OK);
  return persist;
}

std::vector<BYTE> SavedBytes(IUnknown* object) {
  ComPtr<IStream> stream = NewStream();
  EXPECT_EQ(Persist(object)->Save(stream.Get(), TRUE), S_OK);
  return BytesOf(stream.Get());
}

// A "ZLStream" element of a stream object bound to A and named `name`.
std::string StreamElement(int index, const std::string& name) {
  return R"(<ZLStream clsid=")" + platform::GuidToUtf8(CLSID_CZLStream) +
         R"(" streamtype="ZLSTestKit.FakeTransportA.1" zlstream_index=")" + std::to_string(index) +
         R"("><Common Name=")" + name + R"("/></ZLStream>)";
}

class Collections : public KitRegistry {};

// ---- Items ---------------------------------------------------------------------------------

TEST_F(Collections, EmptyCollectionsSaveAsTwentyFourBytes) {
  struct Row {
    const char16_t* progId;
    std::vector<BYTE> clsid;
  } rows[] = {
      {u"ZLStreams.ZLStreams",
       {0xE3, 0x85, 0x54, 0x83, 0x40, 0x53, 0x2E, 0x45, 0xBF, 0x37, 0xEB, 0x98, 0x35, 0x9C, 0xC4,
        0x0D}},
      {u"ZLStreams.ZLSProtocols",
       {0x30, 0x92, 0x04, 0xD1, 0x6C, 0x0B, 0xCC, 0x48, 0xB9, 0xC8, 0xD3, 0x21, 0x46, 0xC1, 0x9D,
        0xA2}},
  };
  for (const Row& row : rows) {
    ComPtr<IUnknown> collection = Create<IUnknown>(row.progId);
    std::vector<BYTE> expected(4, 0);
    expected.insert(expected.end(), row.clsid.begin(), row.clsid.end());
    expected.insert(expected.end(), 4, 0);
    EXPECT_EQ(SavedBytes(collection.Get()), expected);
  }
}

TEST_F(Collections, ItemsArePositionsWithoutGaps) {
  ComPtr<IZLStreams> streams = Create<IZLStreams>(u"ZLStreams.ZLStreams");
  ComPtr<IZLStream> item;
  EXPECT_EQ(streams->get_Item(0, item.ReleaseAndGetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(streams->Add(nullptr), E_POINTER);
  ComPtr<IZLStream> twice = BoundStream(u"ZLSTestKit.FakeTransportA", u"twice");
  ASSERT_EQ(streams->Add(twice.Get()), S_OK);
  ASSERT_EQ(streams->Add(twice.Get()), S_OK);
  ComPtr<IZLStream> second;
  ASSERT_EQ(streams->get_Item(1, second.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(second.Get(), twice.Get());
  ASSERT_EQ(streams->Add(BoundStream(u"ZLSTestKit.FakeTransportB", u"third").Get()), S_OK);
  ASSERT_EQ(streams->Remove(0), S_OK);
  EXPECT_EQ(NamesOf(streams.Get()), "twice,third");
  EXPECT_EQ(streams->Remove(2), E_INVALIDARG);
  ComPtr<IUnknown> enumerator;
  EXPECT_EQ(streams->get__NewEnum(enumerator.ReleaseAndGetAddressOf()), E_NOTIMPL);

  ComPtr<IZLSProtocols> protocols = Create<IZLSProtocols>(u"ZLStreams.ZLSProtocols");
  EXPECT_EQ(protocols->Add(nullptr), E_POINTER);
  ComPtr<IZLSProtocol> protocol = Create<IZLSProtocol>(u"ZLSTestKit.FakeProtocol");
  ASSERT_EQ(protocols->Add(protocol.Get()), S_OK);
  ASSERT_EQ(protocols->Add(protocol.Get()), S_OK);
  LONG count = 0;
  protocols->get_Count(&count);
  EXPECT_EQ(count, 2);
  ComPtr<IZLSProtocol> none;
  EXPECT_EQ(protocols->get_Item(2, none.ReleaseAndGetAddressOf()), E_INVALIDARG);
}

TEST_F(Collections, NamesAreFoundExactly) {
  ComPtr<IZLStreams> streams = Create<IZLStreams>(u"ZLStreams.ZLStreams");
  ASSERT_EQ(streams->Add(Create<IZLStream>(u"ZLStreams.ZLStream").Get()), S_OK);  // unbound
  ComPtr<IZLStream> upper = BoundStream(u"ZLSTestKit.FakeTransportA", u"Out");
  ComPtr<IZLStream> lower = BoundStream(u"ZLSTestKit.FakeTransportA", u"out");
  ASSERT_EQ(streams->Add(upper.Get()), S_OK);
  ASSERT_EQ(streams->Add(lower.Get()), S_OK);
  ComPtr<IZLStream> found;
  ASSERT_EQ(streams->GetItemByName(Bstr(u"out").Get(), found.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(found.Get(), lower.Get());
  EXPECT_EQ(streams->GetItemByName(Bstr(u"OUT").Get(), found.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
  EXPECT_EQ(streams->GetItemByName(nullptr, found.ReleaseAndGetAddressOf()), E_POINTER);
  Variant parameter;
  EXPECT_EQ(streams->ExecuteNamed(Bstr(u"Anything").Get(), &parameter), S_OK);
}

TEST_F(Collections, XmlIndexesPlaceTheItems) {
  const LONG protocols = Created(kProtocolKind);
  const std::string outsider = R"(<ZLStream clsid=")" + platform::GuidToUtf8(CLSID_FakeProtocol) +
                               R"(" zlstream_index="2"/>)";
  struct Row {
    const char* name;
    std::string children;
    std::string expected;
  } rows[] = {
      {"index order", StreamElement(3, "c") + StreamElement(1, "a") + StreamElement(2, "b"),
       "a,b,c"},
      {"a later element replaces", StreamElement(1, "first") + StreamElement(1, "second"),
       "second"},
      {"gaps are closed", StreamElement(1, "a") + StreamElement(3, "c"), "a,c"},
      {"no index or index 0", StreamElement(0, "zero") + StreamElement(2, "two"), "two"},
      {"a class outside the set", StreamElement(1, "a") + outsider + StreamElement(3, "c"), "a,c"},
  };
  for (const Row& row : rows) {
    ComPtr<IZLStreams> streams = Create<IZLStreams>(u"ZLStreams.ZLStreams");
    ASSERT_EQ(streams->Add(BoundStream(u"ZLSTestKit.FakeTransportA", u"old").Get()), S_OK);
    ASSERT_EQ(Xml(streams.Get())->Load(0, Parse("<ZLStreams>" + row.children + "</ZLStreams>").Get()),
              S_OK)
        << row.name;
    EXPECT_EQ(NamesOf(streams.Get()), row.expected) << row.name;
  }
  EXPECT_EQ(Created(kProtocolKind), protocols);
}

// What the XML load cannot build (a named value that does not convert, an
// item of an unregistered class, of a class outside the set, a stream whose
// transport cannot be made) is kept as it was read with its cause, written
// back unchanged after what was read, which takes the indexes left free, and
// stays the same over another load and save; RemoveAll leaves it, the byte
// form knows nothing of it.
TEST_F(Collections, WhatCannotBeBuiltIsKeptAndWrittenBackAsItWasRead) {
  std::string unregistered = StreamElement(2, "b");
  unregistered.replace(unregistered.find("5E71D5CF"), 8, "5E71D5CE");
  const std::string outsider = R"(<ZLStream clsid=")" + platform::GuidToUtf8(CLSID_FakeProtocol) +
                               R"(" zlstream_index="3"/>)";
  std::string missing = StreamElement(4, "d");
  missing.replace(missing.find("ZLSTestKit.FakeTransportA.1"), 27,
                  platform::GuidToUtf8(zls_kit::CLSID_MissingTransport));
  const std::string notANumber = R"(<NamedItem itemindex="2" name="Count" vt="3">many</NamedItem>)";
  const std::string named = R"(<NamedItems><NamedItem itemindex="1" name="Owner" vt="8">north</NamedItem>)" +
                            notANumber +
                            R"(<NamedItem itemindex="3" name="Last" vt="3">7</NamedItem></NamedItems>)";
  const std::string document = "<ZLStreams>" + named + StreamElement(1, "a") + unregistered +
                               outsider + missing + StreamElement(5, "e") + "</ZLStreams>";
  struct Kept {
    std::string xml;
    std::string cause;
  };
  const std::vector<Kept> kept = {
      {notANumber, "its value \"many\" does not convert to its type (vt 3)"},
      {unregistered, "the class {5E71D5CE-0F70-46EB-B1CD-DB298EAC23FC} is not registered"},
      {outsider, "the class " + platform::GuidToUtf8(CLSID_FakeProtocol) + " may not be made here"},
      {missing, "it could not be loaded: "},
  };
  const auto check = [&](IZLStreams* streams) {
    EXPECT_EQ(NamesOf(streams), "a,e");
    ComPtr<IZLUnreadXml> unread;
    ASSERT_EQ(streams->QueryInterface(IID_IZLUnreadXml, unread.ReleaseAndGetVoidAddressOf()), S_OK);
    LONG count = 0;
    ASSERT_EQ(unread->GetUnreadCount(&count), S_OK);
    ASSERT_EQ(count, static_cast<LONG>(kept.size()));
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IUnknown> element;
      Bstr cause;
      ASSERT_EQ(unread->GetUnread(i, element.ReleaseAndGetAddressOf(), cause.Out()), S_OK);
      ComPtr<IXMLDOMNode> node;
      ASSERT_EQ(element->QueryInterface(IID_IXMLDOMNode, node.ReleaseAndGetVoidAddressOf()), S_OK);
      EXPECT_EQ(XmlOf(node.Get()), kept[i].xml);
      EXPECT_EQ(platform::Utf16ToUtf8(cause.View()).rfind(kept[i].cause, 0), 0u)
          << platform::Utf16ToUtf8(cause.View());
    }
    Variant key(u"Last");
    Variant value;
    EXPECT_EQ(streams->GetNamedProperty(&key, value.Out()), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
  };
  const auto saved = [](IZLStreams* streams) {
    ComPtr<IXMLDOMDocument> target = NewDocument();
    ComPtr<IXMLDOMElement> element = NewElement(target.Get(), u"ZLStreams");
    EXPECT_EQ(Xml(streams)->Save(0, element.Get()), S_OK);
    return XmlOf(element.Get());
  };

  ComPtr<IZLStreams> streams = Create<IZLStreams>(u"ZLStreams.ZLStreams");
  ASSERT_EQ(Xml(streams.Get())->Load(0, Parse(document).Get()), S_OK);
  check(streams.Get());
  const std::string first = saved(streams.Get());
  // What was read first, at the indexes left free, then what was not.
  const std::string namedSaved = "<ZLStreams><NamedItems>"
                                 R"(<NamedItem itemindex="1" name="Owner" vt="8">north</NamedItem>)"
                                 R"(<NamedItem itemindex="3" name="Last" vt="3">7</NamedItem>)" +
                                 notANumber + "</NamedItems>";
  const std::string tail = unregistered + outsider + missing + "</ZLStreams>";
  EXPECT_EQ(first.rfind(namedSaved, 0), 0u) << first;
  ASSERT_GE(first.size(), tail.size());
  EXPECT_EQ(first.substr(first.size() - tail.size()), tail) << first;
  const size_t a = first.find(R"(zlstream_index="1"><Common Enable="-1" Name="a")");
  const size_t e = first.find(R"(zlstream_index="5"><Common Enable="-1" Name="e")");
  EXPECT_NE(a, std::string::npos) << first;
  EXPECT_NE(e, std::string::npos) << first;
  EXPECT_LT(a, e);

  ComPtr<IZLStreams> again = Create<IZLStreams>(u"ZLStreams.ZLStreams");
  ASSERT_EQ(Xml(again.Get())->Load(0, Parse(first).Get()), S_OK);
  check(again.Get());
  EXPECT_EQ(saved(again.Get()), first);

  // RemoveAll empties the items; what was not read stays with the
  // collection until its next load.
  ASSERT_EQ(again->RemoveAll(), S_OK);
  ASSERT_EQ(again->put_NamedPropCount(0), S_OK);
  EXPECT_EQ(saved(again.Get()), "<ZLStreams><NamedItems>" + notANumber + "</NamedItems>" +
                                    unregistered + outsider + missing + "</ZLStreams>");

  // The byte form is that of what was read alone.
  ComPtr<IZLStreams> readOnly = Create<IZLStreams>(u"ZLStreams.ZLStreams");
  ASSERT_EQ(Xml(readOnly.Get())
                ->Load(0, Parse("<ZLStreams><NamedItems>"
                                R"(<NamedItem itemindex="1" name="Owner" vt="8">north</NamedItem>)"
                                R"(<NamedItem itemindex="2" name="Last" vt="3">7</NamedItem>)"
                                "</NamedItems>" +
                                StreamElement(1, "a") + StreamElement(2, "e") + "</ZLStreams>")
                              .Get()),
            S_OK);
  EXPECT_EQ(SavedBytes(streams.Get()), SavedBytes(readOnly.Get()));
}

TEST_F(Collections, AnUnreadableRecordIsSteppedOver) {
  ComPtr<IZLStreams> streams = Create<IZLStreams>(u"ZLStreams.ZLStreams");
  ASSERT_EQ(streams->Add(BoundStream(u"ZLSTestKit.FakeTransportA", u"one").Get()), S_OK);
  ASSERT_EQ(streams->Add(BoundStream(u"ZLSTestKit.FakeTransportA", u"two").Get()), S_OK);
  ASSERT_EQ(streams->Add(BoundStream(u"ZLSTestKit.FakeTransportA", u"three").Get()), S_OK);
  std::vector<BYTE> bytes = SavedBytes(streams.Get());
  // The second record's class id (after the 4-byte store block, the 16-byte
  // collection id, the count and the first record) becomes an unknown one.
  const size_t first = 4 + 16 + 4;
  ULONGLONG firstLength = 0;
  std::memcpy(&firstLength, bytes.data() + first + 16, 8);
  const size_t second = first + 24 + static_cast<size_t>(firstLength);
  const GUID unknown = platform::MakeGuid("0BADC0DE-0000-4000-8000-000000000001");
  std::memcpy(bytes.data() + second, &unknown, 16);
  bytes.push_back(0x77);  // a trailing byte that must stay unread

  ComPtr<IZLStreams> loaded = Create<IZLStreams>(u"ZLStreams.ZLStreams");
  ComPtr<IStream> input = StreamOf(bytes);
  ASSERT_EQ(Persist(loaded.Get())->Load(input.Get()), S_OK);
  EXPECT_EQ(NamesOf(loaded.Get()), "one,three");
  EXPECT_EQ(GetStreamRemaining(input.Get()), 1u);
}

TEST_F(Collections, AFailedItemSaveIsReported) {
  ComPtr<IZLStreams> streams = Create<IZLStreams>(u"ZLStreams.ZLStreams");
  ASSERT_EQ(streams->Add(BoundStream(u"ZLSTestKit.FakeTransportB", u"one").Get()), S_OK);
  ASSERT_EQ(streams->Add(BoundStream(u"ZLSTestKit.FakeTransportA", u"two").Get()), S_OK);
  ASSERT_EQ(streams->Add(BoundStream(u"ZLSTestKit.FakeTransportB", u"three").Get()), S_OK);
  ASSERT_EQ(Probe()->FailSaves(kA, VARIANT_TRUE), S_OK);

  ComPtr<IXMLDOMDocument> document = NewDocument();
  ComPtr<IXMLDOMElement> element = NewElement(document.Get(), u"ZLStreams");
  EXPECT_EQ(Xml(streams.Get())->Save(0, element.Get()), E_FAIL);
  ComPtr<IXMLDOMNodeList> items;
  ASSERT_EQ(element->selectNodes(Bstr(u"ZLStream[@streamtype]").Get(), items.ReleaseAndGetAddressOf()),
            S_OK);
  LONG written = 0;
  items->get_length(&written);
  EXPECT_EQ(written, 3);
  ComPtr<IXMLDOMNodeList> names;
  element->selectNodes(Bstr(u"ZLStream/Common").Get(), names.ReleaseAndGetAddressOf());
  LONG withContent = 0;
  names->get_length(&withContent);
  EXPECT_EQ(withContent, 2);

  ComPtr<IStream> bytes = NewStream();
  EXPECT_EQ(Persist(streams.Get())->Save(bytes.Get(), TRUE), E_FAIL);
}

TEST_F(Collections, ProtocolCollectionsTakeOnlyProtocols) {
  ComPtr<IZLSProtocols> protocols = Create<IZLSProtocols>(u"ZLStreams.ZLSProtocols");
  ComPtr<IZLSProtocol> first = Create<IZLSProtocol>(u"ZLSTestKit.FakeProtocol");
  first->put_Script(Bstr(u"p1").Get());
  ComPtr<IZLSProtocol> second = Create<IZLSProtocol>(u"ZLSTestKit.FakeProtocol");
  second->put_Script(Bstr(u"p2").Get());
  ASSERT_EQ(protocols->Add(first.Get()), S_OK);
  ASSERT_EQ(protocols->Add(second.Get()), S_OK);
  Variant key(u"Owner");
  ASSERT_EQ(protocols->PutNamedProperty(&key, Variant(u"north")), S_OK);

  ComPtr<IXMLDOMDocument> document = NewDocument();
  ComPtr<IXMLDOMElement> element = NewElement(document.Get(), u"ZLSProtocols");
  ASSERT_EQ(Xml(protocols.Get())->Save(0, element.Get()), S_OK);
  const std::string clsid = platform::GuidToUtf8(CLSID_FakeProtocol);
  EXPECT_EQ(XmlOf(element.Get()),
            R"(<ZLSProtocols><NamedItems><NamedItem itemindex="1" name="Owner" vt="8">north</NamedItem></NamedItems>)"
            R"(<ZLSProtocol clsid=")" + clsid + R"(" Script="p1" zlsprot_index="1"/>)"
            R"(<ZLSProtocol clsid=")" + clsid + R"(" Script="p2" zlsprot_index="2"/></ZLSProtocols>)");

  auto scripts = [](IZLSProtocols* collection) {
    LONG count = 0;
    collection->get_Count(&count);
    std::string out;
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IZLSProtocol> item;
      collection->get_Item(i, item.ReleaseAndGetAddressOf());
      Bstr script;
      item->get_Script(script.Out());
      out += (i ? "," : "") + platform::Utf16ToUtf8(script.View());
    }
    return out;
  };
  ComPtr<IZLSProtocols> fromXml = Create<IZLSProtocols>(u"ZLStreams.ZLSProtocols");
  ASSERT_EQ(Xml(fromXml.Get())->Load(0, Parse(XmlOf(element.Get())).Get()), S_OK);
  EXPECT_EQ(scripts(fromXml.Get()), "p1,p2");
  ComPtr<IZLSProtocols> fromStream = Create<IZLSProtocols>(u"ZLStreams.ZLSProtocols");
  ASSERT_EQ(Persist(fromStream.Get())->Load(StreamOf(SavedBytes(protocols.Get())).Get()), S_OK);
  EXPECT_EQ(scripts(fromStream.Get()), "p1,p2");

  // A transport is no protocol.
  const LONG transports = Created(kA);
  const std::string transport = R"(<ZLSProtocols><ZLSProtocol clsid=")" +
                                platform::GuidToUtf8(CLSID_FakeTransportA) +
                                R"(" zlsprot_index="1"/></ZLSProtocols>)";
  ASSERT_EQ(Xml(fromXml.Get())->Load(0, Parse(transport).Get()), S_OK);
  LONG count = -1;
  fromXml->get_Count(&count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Created(kA), transports);
}

// ---- The configuration document --------------------------------------------------------------

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(Collections, AConfigurationMatchesItsGoldenDocumentAndComesBack) {
  ComPtr<IZLStreams> streams = Create<IZLStreams>(u"ZLStreams.ZLStreams");
  Variant key(u"Version");
  ASSERT_EQ(streams->PutNamedProperty(&key, Variant(u"4.0")), S_OK);
  ComPtr<IZLStream> north = BoundStream(u"ZLSTestKit.FakeTransportA", u"North");
  ASSERT_EQ(north->put_BufferSize(500), S_OK);
  Variant mode(u"Mode");
  ASSERT_EQ(north->PutNamedProperty(&mode, Variant(2)), S_OK);
  ComPtr<IZLSProtocol> protocol;
  ASSERT_EQ(north->AddProtocol(Bstr(u"ZLSTestKit.FakeProtocol").Get(),
                               protocol.ReleaseAndGetAddressOf()),
            S_OK);
  ASSERT_EQ(protocol->put_Script(Bstr(u"s1").Get()), S_OK);
  ASSERT_EQ(streams->Add(north.Get()), S_OK);
  ASSERT_EQ(streams->Add(BoundStream(u"ZLSTestKit.FakeTransportB", u"South").Get()), S_OK);
  ASSERT_EQ(streams->Add(Create<IZLStream>(u"ZLStreams.ZLStream").Get()), S_OK);  // unbound

  const std::filesystem::path file = Home() / "RLMXConfig.xml";
  ASSERT_EQ(SaveObjectToXmlFile(streams.Get(), platform::Utf8ToUtf16(file.string()).c_str(),
                                u"Streams", TRUE, TRUE),
            S_OK);
  const std::filesystem::path golden =
      std::filesystem::path(ZLS_TESTS_DIR) / "collections" / "golden_configuration.xml";
  EXPECT_EQ(ReadFile(file), ReadFile(golden));

  ComPtr<IZLStreams> loaded = Create<IZLStreams>(u"ZLStreams.ZLStreams");
  ASSERT_EQ(LoadObjectFromXmlFile(loaded.Get(), platform::Utf8ToUtf16(file.string()).c_str(),
                                  u"/Streams"),
            S_OK);
  EXPECT_EQ(NamesOf(loaded.Get()), "North,South,(unbound)");
  ComPtr<IZLStream> unbound;
  ASSERT_EQ(loaded->get_Item(2, unbound.ReleaseAndGetAddressOf()), S_OK);
  Variant type;
  EXPECT_EQ(unbound->get_Type(type.Out()), E_POINTER);

  // The same configuration through the byte form.
  ComPtr<IZLStreams> fromBytes = Create<IZLStreams>(u"ZLStreams.ZLStreams");
  ASSERT_EQ(Persist(fromBytes.Get())->Load(StreamOf(SavedBytes(loaded.Get())).Get()), S_OK);
  EXPECT_EQ(NamesOf(fromBytes.Get()), "North,South,(unbound)");
  for (IZLStreams* copy : {loaded.Get(), fromBytes.Get()}) {
    Variant version;
    Variant versionKey(u"version");
    ASSERT_EQ(copy->GetNamedProperty(&versionKey, version.Out()), S_OK);
    EXPECT_EQ(Describe(version), "8:4.0");
    ComPtr<IZLStream> first;
    ASSERT_EQ(copy->get_Item(0, first.ReleaseAndGetAddressOf()), S_OK);
    LONG size = 0;
    first->get_BufferSize(&size);
    EXPECT_EQ(size, 500);
    Variant modeKey(u"Mode");
    Variant value;
    ASSERT_EQ(first->GetNamedProperty(&modeKey, value.Out()), S_OK);
    EXPECT_EQ(Describe(value), "3:2");
    ComPtr<IZLSProtocol> reloaded;
    ASSERT_EQ(first->GetProtocol(Variant(0), reloaded.ReleaseAndGetAddressOf()), S_OK);
    Bstr script;
    reloaded->get_Script(script.Out());
    EXPECT_EQ(script.View(), u"s1");
  }
}

// ---- Registration --------------------------------------------------------------------------

std::u16string StringValue(HKEY root, const std::u16string& path, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"(no key)";
  char16_t buffer[1024] = {};
  DWORD size = sizeof buffer;
  DWORD type = 0;
  const LONG result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return u"(no value)";
  return std::u16string(buffer);
}

DWORD DwordValue(const std::u16string& path, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return value;
}

bool KeyExists(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

TEST_F(Collections, RegistrationWritesClassesCategoriesAndVersionKeys) {
  const std::u16string version = u"Software\\Zanovar\\ZLStreams\\Version";
  EXPECT_EQ(DwordValue(version, u"VersionMajor"), 1u);
  EXPECT_EQ(DwordValue(version, u"VersionMinor"), 1u);
  EXPECT_EQ(DwordValue(version, u"BuildMajor"), 1825u);
  EXPECT_EQ(DwordValue(version, u"BuildMinor"), 1989u);
  EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, version, u"VersionString"), u"1.1.1825.1989 ");
  const std::filesystem::path module(ZLSTREAMS_MODULE);
  EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, u"Software\\Zanovar\\ZLStreams", u"SystemPath"),
            platform::Utf8ToUtf16(module.parent_path().string()));

  struct Class {
    CLSID clsid;
    const char16_t* friendly;
    bool safe;
  } classes[] = {
      {CLSID_CZLStream, u"CZLStream Object", false},
      {CLSID_CZLStreams, u"CZLStreams Object", true},
      {CLSID_CZLSProtocols, u"CZLSProtocols Object", true},
  };
  for (const Class& entry : classes) {
    const std::u16string key = u"CLSID\\" + platform::GuidToString(entry.clsid);
    EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, key, nullptr), entry.friendly);
    for (const CATID& category : {CATID_SafeForScripting, CATID_SafeForInitializing})
      EXPECT_EQ(KeyExists(HKEY_CLASSES_ROOT,
                          key + u"\\Implemented Categories\\" + platform::GuidToString(category)),
                entry.safe);
  }
  ComPtr<IUnknown> outer = Create<IUnknown>(u"ZLStreams.ZLSBuffer");
  ComPtr<IUnknown> inner;
  EXPECT_EQ(CoCreateInstance(CLSID_CZLStream, outer.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                             inner.ReleaseAndGetVoidAddressOf()),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CoCreateInstance(CLSID_CZLStreams, outer.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                             inner.ReleaseAndGetVoidAddressOf()),
            S_OK);

  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTREAMS_MODULE, true), S_OK);
  for (const Class& entry : classes)
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\" + platform::GuidToString(entry.clsid)));
  EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, version, u"VersionString"), u"1.1.1825.1989 ");
  EXPECT_EQ(WriteProductVersionKeys(nullptr, 1, 1, 1, 1, u"x"), E_POINTER);
  EXPECT_EQ(WriteProductVersionKeys(u"x", 1, 1, 1, 1, nullptr), E_POINTER);
}

}  // namespace
