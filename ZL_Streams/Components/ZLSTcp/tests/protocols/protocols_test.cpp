// The stream's protocol chain with the kit's fake protocol: the list, the
// site it gives its protocols, and when they are attached, opened, detached
// and closed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XmlFiles.h"
#include "kit_stream_fixture.h"
#include "stream_test_support.h"
#include "ZLSTestKit.h"
#include "platform/guid.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using Bytes = std::vector<BYTE>;
using Texts = std::vector<std::string>;

constexpr DWORD kBound = 10000;
constexpr const char16_t* kProgId = u"ZLSTestKit.FakeProtocol";
// The kit probe's kinds of object.
constexpr LONG kKindTransportA = 0;
constexpr LONG kKindProtocol = 3;

class StreamProtocols : public zlstcp_test::KitStreamFixture {
 protected:

  std::u16string Log() {
    Bstr log;
    probe_->ProtocolLog(log.Out());
    return log.IsNull() ? std::u16string() : std::u16string(log.Get(), SysStringLen(log.Get()));
  }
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
  LONG Count() {
    LONG count = -1;
    stream_->get_ProtocolCount(&count);
    return count;
  }
  ComPtr<IZLSProtocol> Add(const char16_t* name = kProgId) {
    ComPtr<IZLSProtocol> protocol;
    EXPECT_EQ(stream_->AddProtocol(Bstr(name).Get(), protocol.ReleaseAndGetAddressOf()), S_OK);
    return protocol;
  }
  // Received data comes back through the site to the transport.
  static void SetEcho(IZLSProtocol* protocol) {
    Variant key(u"Echo");
    ASSERT_EQ(protocol->PutNamedProperty(&key, Variant(true)), S_OK);
  }
  // Feeds a block and waits for its receive event and the count change
  // after it, which the stream raises once the protocols had the block
  // (Open raises a count change of its own, which may still be on its way).
  void FeedAndWait(Bytes block) {
    const size_t before = sink_->Events().size();
    transport_->Feed(std::move(block));
    ASSERT_TRUE(sink_->WaitUntil(
        [&](const std::vector<RecordedEvent>& events) {
          bool received = false;
          for (size_t i = before; i < events.size(); ++i) {
            if (events[i].dispid == DISPID_ZLSE_ONRECEIVEDATA) received = true;
            if (received && events[i].dispid == DISPID_ZLSE_ONPROPERTYCHANGE &&
                events[i].args.at(0).lVal == DISPID_ZLS_BYTESRECEIVED)
              return true;
          }
          return false;
        },
        kBound));
  }

};

TEST_F(StreamProtocols, AddProtocolListsOneObjectPerClass) {
  const LONG createdBefore = Created(kKindProtocol);  // the counters last as long as the module
  ComPtr<IZLSProtocol> first = Add();
  ComPtr<IZLSProtocol> second = Add();
  EXPECT_EQ(first.Get(), second.Get());
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(Created(kKindProtocol) - createdBefore, 1);
  // A CLSID text finds the listed protocol (its ProtocolID is the ProgID).
  const std::u16string clsidText = platform::GuidToString(CLSID_FakeProtocol);
  EXPECT_EQ(Add(clsidText.c_str()).Get(), first.Get());

  ComPtr<IZLSProtocol> found;
  ASSERT_EQ(stream_->GetProtocol(Variant(kProgId), found.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(found.Get(), first.Get());
  ASSERT_EQ(stream_->GetProtocol(Variant(clsidText), found.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(found.Get(), first.Get());

  ASSERT_EQ(stream_->RemoveAllProtocols(), S_OK);
  ComPtr<IZLSProtocol> none;
  EXPECT_EQ(stream_->AddProtocol(Bstr(clsidText).Get(), none.ReleaseAndGetAddressOf()), CO_E_CLASSSTRING);
  EXPECT_EQ(stream_->GetProtocol(Variant(0), none.ReleaseAndGetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(stream_->AddProtocol(nullptr, none.ReleaseAndGetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(Count(), 0);
}

TEST_F(StreamProtocols, OnlyProtocolClassesAreCreated) {
  const LONG createdBefore = Created(kKindTransportA);
  ComPtr<IZLSProtocol> none;
  EXPECT_EQ(stream_->AddProtocol(Bstr(u"ZLSTestKit.FakeTransportA").Get(), none.ReleaseAndGetAddressOf()),
            E_ACCESSDENIED);
  EXPECT_EQ(Created(kKindTransportA), createdBefore);
  EXPECT_EQ(Count(), 0);
}

TEST_F(StreamProtocols, OpenAndCloseAttachAndDetachTheProtocols) {
  ComPtr<IZLSProtocol> protocol = Add();
  SetEcho(protocol.Get());
  EXPECT_EQ(Log(), u"");  // a closed stream opens nothing
  ASSERT_EQ(stream_->Open(), S_OK);
  EXPECT_EQ(Log(), u"protocol:open;");
  FeedAndWait({'h', 'i'});
  EXPECT_EQ(transport_->Written(), (Bytes{'h', 'i'}));  // the site was given
  ASSERT_EQ(stream_->Close(), S_OK);
  EXPECT_EQ(Log(), u"protocol:open;protocol:data;protocol:close;");
  // Opened once more on the next Open.
  ASSERT_EQ(stream_->Open(), S_OK);
  EXPECT_EQ(Log(), u"protocol:open;protocol:data;protocol:close;protocol:open;");
}

TEST_F(StreamProtocols, AProtocolAddedToAnOpenStreamIsAttachedAtOnce) {
  ASSERT_EQ(stream_->Open(), S_OK);
  ComPtr<IZLSProtocol> protocol = Add();
  EXPECT_EQ(Log(), u"protocol:open;");
  SetEcho(protocol.Get());
  FeedAndWait({'o', 'k'});
  EXPECT_EQ(transport_->Written(), (Bytes{'o', 'k'}));
  // Listed already: not opened a second time.
  Add();
  ASSERT_EQ(stream_->Close(), S_OK);
  EXPECT_EQ(Log(), u"protocol:open;protocol:data;protocol:close;");
}

TEST_F(StreamProtocols, ARemovedProtocolIsDetachedClosedAndReleased) {
  ASSERT_EQ(stream_->Open(), S_OK);
  {
    ComPtr<IZLSProtocol> protocol = Add();
    SetEcho(protocol.Get());
  }
  ASSERT_EQ(stream_->RemoveProtocol(Variant(0)), S_OK);
  EXPECT_EQ(Log(), u"protocol:open;protocol:close;");
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(Live(kKindProtocol), 0);
  FeedAndWait({'x'});
  EXPECT_EQ(transport_->Written(), Bytes{});
  EXPECT_EQ(stream_->RemoveProtocol(Variant(0)), E_INVALIDARG);
}

TEST_F(StreamProtocols, AddExistingProtocolReplacesItsClassInPlace) {
  ComPtr<IZLSProtocol> first = Add();
  ComPtr<IZLSProtocol> second;
  ASSERT_EQ(CoCreateInstance(CLSID_FakeProtocol, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSProtocol,
                             second.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_EQ(stream_->AddExistingProtocol(second.Get()), S_OK);
  EXPECT_EQ(Count(), 1);
  ComPtr<IZLSProtocol> listed;
  ASSERT_EQ(stream_->GetProtocol(Variant(0), listed.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(listed.Get(), second.Get());
  // The first opened with the stream, the second on entering the open
  // stream, then the first left it.
  EXPECT_EQ(Log(), u"protocol:open;protocol:open;protocol:close;");
  EXPECT_EQ(stream_->AddExistingProtocol(nullptr), E_INVALIDARG);
}

TEST_F(StreamProtocols, AnXmlLoadIntoAnOpenStreamAttachesTheLoadedProtocols) {
  ASSERT_EQ(stream_->Open(), S_OK);
  {
    ComPtr<IZLSProtocol> old = Add();
    SetEcho(old.Get());
  }
  const std::u16string xml = u"<ZLStream><Common><Protocols><Protocol clsid=\"" +
                             platform::GuidToString(CLSID_FakeProtocol) +
                             u"\" prot_index=\"1\" Script=\"loaded\"/></Protocols></Common></ZLStream>";
  ComPtr<IXMLDOMDocument2> document;
  ASSERT_EQ(CreateXmlDocument(document.ReleaseAndGetAddressOf()), S_OK);
  VARIANT_BOOL parsed = VARIANT_FALSE;
  ASSERT_EQ(document->loadXML(Bstr(xml).Get(), &parsed), S_OK);
  ComPtr<IXMLDOMElement> element;
  ASSERT_EQ(document->get_documentElement(element.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IZLXmlPersist> persist;
  ASSERT_EQ(stream_->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf()), S_OK);

  ASSERT_EQ(persist->Load(0, element.Get()), S_OK);
  // The old one left (closed, released) before the loaded one was opened.
  EXPECT_EQ(Log(), u"protocol:open;protocol:close;protocol:open;");
  EXPECT_EQ(Live(kKindProtocol), 1);
  ComPtr<IZLSProtocol> loaded;
  ASSERT_EQ(stream_->GetProtocol(Variant(0), loaded.ReleaseAndGetAddressOf()), S_OK);
  Bstr script;
  ASSERT_EQ(loaded->get_Script(script.Out()), S_OK);
  EXPECT_EQ(script.View(), u"loaded");
  // The loaded one writes through its site; the old one no longer echoes.
  SetEcho(loaded.Get());
  FeedAndWait({'x', 'y'});
  EXPECT_EQ(transport_->Written(), (Bytes{'x', 'y'}));
  ASSERT_EQ(stream_->Close(), S_OK);
  EXPECT_EQ(Log(), u"protocol:open;protocol:close;protocol:open;protocol:data;protocol:close;");
}

TEST_F(StreamProtocols, TheSiteWritesAndRaisesCommands) {
  ASSERT_EQ(stream_->put_Monitor(VARIANT_TRUE), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  ComPtr<IZLSProtocol> protocol = Add();
  ComPtr<IZLSProtocolSite> site;
  ASSERT_EQ(stream_->QueryInterface(IID_IZLSProtocolSite, site.ReleaseAndGetVoidAddressOf()), S_OK);
  ClearEvents();

  ASSERT_EQ(site->OnSendCommand(Variant(u"AB")), S_OK);
  EXPECT_EQ(transport_->Written(), (Bytes{'A', 'B'}));

  ComPtr<IZLSProtocolCommand> command;
  ASSERT_EQ(stream_->CreateCommand(Variant(0), 10000, command.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_TRUE(command);
  ASSERT_EQ(site->OnReceiveCommand(10000, command.Get()), S_OK);
  const Texts events = SinkEventsUntilFence();
  EXPECT_NE(std::find(events.begin(), events.end(), "monitor"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "command"), events.end());
  const Texts notified = NotifiedUntilFence();
  EXPECT_NE(std::find(notified.begin(), notified.end(), "command"), notified.end());

  EXPECT_EQ(site->_ExecuteNamed(Bstr(u"Anything").Get(), Variant()), E_NOTIMPL);
  ComPtr<IZLSProtocolCommand> other;
  EXPECT_EQ(stream_->CreateCommand(Variant(3), 1, other.ReleaseAndGetAddressOf()), E_INVALIDARG);
}

}  // namespace
