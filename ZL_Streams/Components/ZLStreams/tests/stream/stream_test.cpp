// The stream object: binding a transport by `Type`, forwarding, sinks
// across a change of `Type`, and both saved forms, on the kit's fake
// transports in a temporary registry.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <cstring>

#include "Kiv2.h"
#include "StreamClassIds.h"
#include "VariantBytes.h"
#include "Zls.h"
#include "kit_registry.h"
#include "zls_test_support.h"
#include "platform/connectionpoints.h"
#include "platform/guid.h"
#include "platform/registrar.h"

namespace {

using namespace zls_test;
using zls_kit::KitRegistry;

// Both constants select a class in the kit's Created and Live counters. Tests take a count before
// a step and compare afterwards, so they do not depend on what earlier tests created.
constexpr LONG kA = 0;
constexpr LONG kProtocolKind = 3;
// These names carry no version. The stream answers get_Type with the versioned form, such as
// ZLSTestKit.FakeTransportA.1, which is why the expectations below differ from what was put.
const char16_t kProgIdA[] = u"ZLSTestKit.FakeTransportA";
const char16_t kProgIdB[] = u"ZLSTestKit.FakeTransportB";

// Writes down the events it receives, on the thread that made it (the
// fakes fire on the calling thread, so that is the test's).
class EventLog : public platform::EventSink<EventLog, DIID__IZLStreamEvents> {
 public:
  // The returned span points into the table, so the table has to be static to outlive the call.
  static std::span<const platform::SinkHandler<EventLog>> SinkMap() noexcept {
    static constexpr platform::SinkHandler<EventLog> map[] = {
        Handle<&EventLog::OnOpen>(DISPID_ZLSE_ONOPEN),
        Handle<&EventLog::OnClose>(DISPID_ZLSE_ONCLOSE),
        Handle<&EventLog::OnPropertyChange>(DISPID_ZLSE_ONPROPERTYCHANGE),
        Handle<&EventLog::OnProtocolCommand>(DISPID_ZLSE_ONPROTOCOLCOMMAND),
    };
    return map;
  }
  HRESULT OnOpen() {
    events.push_back("open");
    return S_OK;
  }
  HRESULT OnClose() {
    events.push_back("close");
    return S_OK;
  }
  // Logged as the decimal dispatch id. A completed change of transport shows up as "1016", which
  // the retyping tests look for.
  HRESULT OnPropertyChange(LONG dispid) {
    events.push_back(std::to_string(dispid));
    return S_OK;
  }
  HRESULT OnProtocolCommand(LONG id, IUnknown* command) {
    std::string entry = "command " + std::to_string(id);
    ComPtr<IZLSProtocolCommand> received;
    // Without a command object, or with one that lacks the interface, the entry stays at "command"
    // and the id. Otherwise the three parameters follow in a fixed order, for example "command
    // 10000 3:4 3:4 8:GOAL".
    if (command &&
        SUCCEEDED(command->QueryInterface(IID_IZLSProtocolCommand, received.ReleaseAndGetVoidAddressOf()))) {
      for (const char16_t* name : {u"Offset", u"Length", u"Data"}) {
        Variant value;
        received->get_Params(Variant(name), value.Out());
        entry += " " + Describe(value);
      }
    }
    events.push_back(entry);
    return S_OK;
  }
  // Tells whether the event arrived at least once, whatever else did. Tests that care about order
  // or repeats compare the events vector itself.
  bool Saw(const std::string& event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }
  std::vector<std::string> events;
};

using Sink = platform::ComObject<EventLog>;

class StreamObject : public KitRegistry {
 protected:
  // Creates the object through its registered ProgID and class factory, as a client would, so it
  // depends on the registry that the fixture sets up.
  static ComPtr<IZLStream> NewZLStream() {
    CLSID clsid{};
    // EXPECT and not ASSERT here and in the other helpers that return a value, because a fatal
    // gtest assertion can be used only in a function returning void.
    EXPECT_EQ(CLSIDFromProgID(u"ZLStreams.ZLStream", &clsid), S_OK);
    ComPtr<IZLStream> stream;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStream,
                               stream.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return stream;
  }

  static HRESULT SetType(IZLStream* stream, const char16_t* type) {
    return stream->put_Type(Variant(type));
  }

  // An unbound stream fails get_Type, so "(none)" is how the tests recognise a stream without a
  // transport.
  static std::string TypeOf(IZLStream* stream) {
    Variant type;
    if (FAILED(stream->get_Type(type.Out())) || type.vt != VT_BSTR) return "(none)";
    return platform::Utf16ToUtf8(Bstr(type.bstrVal).View());
  }

  // Works on the stream object and on a transport alike, since both are asked for the same event
  // interface. Each has its own point, and SinksOn relies on that difference.
  static ComPtr<IConnectionPoint> PointOf(IUnknown* object) {
    ComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(object->QueryInterface(IID_IConnectionPointContainer,
                                     container.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ComPtr<IConnectionPoint> point;
    if (container) {
      EXPECT_EQ(container->FindConnectionPoint(DIID__IZLStreamEvents, point.ReleaseAndGetAddressOf()),
                S_OK);
    }
    return point;
  }

  // How many sinks are advised on a transport's own point.
  static int SinksOn(IUnknown* transport) {
    ComPtr<IEnumConnections> connections;
    // Minus one keeps a failed enumeration apart from a point that has no sinks.
    if (FAILED(PointOf(transport)->EnumConnections(connections.ReleaseAndGetAddressOf())))
      return -1;
    int count = 0;
    CONNECTDATA data{};
    ULONG fetched = 0;
    while (connections->Next(1, &data, &fetched) == S_OK) {
      // Next hands over a reference with each connection. Without this release the sinks would
      // outlive the test.
      if (data.pUnk) data.pUnk->Release();
      ++count;
    }
    return count;
  }

  // The caller gets two views of one sink: held owns it and is what goes to Advise, while the raw
  // pointer is for reading events and must not be used once the sink has been released.
  static Sink* NewSink(ComPtr<IUnknown>& held) {
    Sink* sink = nullptr;
    EXPECT_EQ(Sink::CreateInstance(&sink), S_OK);
    held = ComPtr<IUnknown>(static_cast<IDispatch*>(sink));
    return sink;
  }
};

// ---- Binding ---------------------------------------------------------------------------------

TEST_F(StreamObject, AnUnboundObjectAnswersWithoutATransport) {
  ComPtr<IZLStream> stream = NewZLStream();
  // Starts as true so that the false below must have been written by the call.
  VARIANT_BOOL open = VARIANT_TRUE;
  EXPECT_EQ(stream->get_IsOpen(&open), S_OK);
  EXPECT_EQ(open, VARIANT_FALSE);
  // Closing without a transport counts as done already, whereas opening needs one and fails.
  EXPECT_EQ(stream->Close(), S_OK);
  EXPECT_EQ(stream->Open(), E_POINTER);
  Bstr name;
  EXPECT_EQ(stream->get_Name(name.Out()), E_POINTER);
  Variant type;
  EXPECT_EQ(stream->get_Type(type.Out()), E_POINTER);
  ComPtr<IZLStreamTcp> tcp;
  EXPECT_EQ(stream->QueryInterface(IID_IZLStreamTcp, tcp.ReleaseAndGetVoidAddressOf()),
            E_NOINTERFACE);
  ComPtr<IUnknown> sinkHeld;
  NewSink(sinkHeld);
  ULONG cookie = 0;
  // The connection point can be found before a transport is bound, but it accepts no sink until
  // then.
  EXPECT_EQ(PointOf(stream.Get())->Advise(sinkHeld.Get(), &cookie), E_POINTER);
}

TEST_F(StreamObject, TypeAcceptsOnlyTransportsOfTheCategory) {
  ComPtr<IZLStream> stream = NewZLStream();
  // The protocol class can be created but is no transport. An unchanged count at the end shows
  // that it was turned down before an instance was made.
  const LONG protocols = Created(kProtocolKind);
  const std::u16string ownClsid = platform::GuidToString(CLSID_CZLStream);
  // Each kind of refusal has its own code: the stream's own class, by name or by id, is an invalid
  // argument; an unknown name fails to resolve; a number is no type at all; a class of another
  // kind is denied; a transport that cannot be created gives E_FAIL.
  struct Row {
    Variant type;
    HRESULT expected;
  } rows[] = {
      {Variant(u"ZLStreams.ZLStream"), E_INVALIDARG},
      {Variant(ownClsid), E_INVALIDARG},
      {Variant(u"Nope.Nope"), CO_E_CLASSSTRING},
      {Variant(5), E_UNEXPECTED},
      {Variant(u"ZLSTestKit.FakeProtocol"), E_ACCESSDENIED},
      {Variant(platform::GuidToString(zls_kit::CLSID_MissingTransport)), E_FAIL},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(stream->put_Type(row.type), row.expected) << Describe(row.type);
    // Checked after each row, so no refused value can leave a binding behind that would affect the
    // next one.
    EXPECT_EQ(TypeOf(stream.Get()), "(none)");
  }
  EXPECT_EQ(Created(kProtocolKind), protocols);
}

TEST_F(StreamObject, RebindingToTheBoundClassTellsTheTransportNothing) {
  ComPtr<IZLStream> stream = NewZLStream();
  ASSERT_EQ(SetType(stream.Get(), kProgIdA), S_OK);
  EXPECT_EQ(TypeOf(stream.Get()), "ZLSTestKit.FakeTransportA.1");
  ComPtr<IUnknown> held;
  EventLog* sink = NewSink(held);
  ULONG cookie = 0;
  ASSERT_EQ(PointOf(stream.Get())->Advise(held.Get(), &cookie), S_OK);
  const LONG created = Created(kA);
  // The same class under its versioned name, where the first call used the unversioned one. The
  // match has to be made on the class and not on the text.
  EXPECT_EQ(SetType(stream.Get(), u"ZLSTestKit.FakeTransportA.1"), S_OK);
  EXPECT_FALSE(sink->Saw("1016"));
  // The transport already bound stays in use; no second one is created and thrown away.
  EXPECT_EQ(Created(kA), created);
}

TEST_F(StreamObject, AnOpenStreamKeepsItsType) {
  ComPtr<IZLStream> stream = NewZLStream();
  ASSERT_EQ(SetType(stream.Get(), kProgIdA), S_OK);
  ASSERT_EQ(stream->Open(), S_OK);
  EXPECT_EQ(SetType(stream.Get(), kProgIdB), E_FAIL);
  // Naming the class already bound succeeds on a closed stream, as the test above shows, but fails
  // here. The open state therefore takes precedence over the check for the same class.
  EXPECT_EQ(SetType(stream.Get(), kProgIdA), E_FAIL);
  EXPECT_EQ(TypeOf(stream.Get()), "ZLSTestKit.FakeTransportA.1");
  VARIANT_BOOL open = VARIANT_FALSE;
  ASSERT_EQ(stream->get_IsOpen(&open), S_OK);
  EXPECT_EQ(open, VARIANT_TRUE);
}

TEST_F(StreamObject, RetypingCarriesSettingsNamedPropertiesAndProtocols) {
  ComPtr<IZLStream> stream = NewZLStream();
  ASSERT_EQ(SetType(stream.Get(), kProgIdA), S_OK);
  ASSERT_EQ(stream->put_Name(Bstr(u"Scoreboard").Get()), S_OK);
  ASSERT_EQ(stream->put_BufferSize(500), S_OK);
  ASSERT_EQ(stream->put_RxWait(77), S_OK);
  ASSERT_EQ(stream->put_Encrypted(VARIANT_TRUE), S_OK);
  ASSERT_EQ(stream->put_SessionKey(Bstr(u"k3y").Get()), S_OK);
  // Positions 0 and 2 make unnamed items, with Mode appended between them at 1. The mix shows that
  // order and missing names survive the change as well as names do.
  Variant first(0);
  ASSERT_EQ(stream->PutNamedProperty(&first, Variant(u"one")), S_OK);
  Variant mode(u"Mode");
  ASSERT_EQ(stream->PutNamedProperty(&mode, Variant(7)), S_OK);
  Variant third(2);
  ASSERT_EQ(stream->PutNamedProperty(&third, Variant(u"three")), S_OK);
  ComPtr<IZLSProtocol> protocol;
  ASSERT_EQ(stream->AddProtocol(Bstr(u"ZLSTestKit.FakeProtocol").Get(),
                                protocol.ReleaseAndGetAddressOf()),
            S_OK);
  // A value set on the protocol itself, to be found again on the protocol of the new transport.
  ASSERT_EQ(protocol->put_Script(Bstr(u"s1").Get()), S_OK);
  // Taken after the setup, so a drop of exactly one below means that the stream let go of the old
  // transport, with no reference left over from copying its settings.
  const LONG liveA = Live(kA);

  ASSERT_EQ(SetType(stream.Get(), kProgIdB), S_OK);
  EXPECT_EQ(TypeOf(stream.Get()), "ZLSTestKit.FakeTransportB.1");
  EXPECT_EQ(Live(kA), liveA - 1);
  ComPtr<IZLStreamUdp> udp;
  // The UDP interface is reached through the new transport, so this shows that interface queries
  // follow the change.
  EXPECT_EQ(stream->QueryInterface(IID_IZLStreamUdp, udp.ReleaseAndGetVoidAddressOf()), S_OK);
  Bstr name;
  stream->get_Name(name.Out());
  EXPECT_EQ(name.View(), u"Scoreboard");
  LONG value = 0;
  stream->get_BufferSize(&value);
  EXPECT_EQ(value, 500);
  stream->get_RxWait(&value);
  EXPECT_EQ(value, 77);
  VARIANT_BOOL encrypted = VARIANT_FALSE;
  stream->get_Encrypted(&encrypted);
  EXPECT_EQ(encrypted, VARIANT_TRUE);
  Bstr key;
  stream->get_SessionKey(key.Out());
  EXPECT_EQ(key.View(), u"k3y");
  LONG count = 0;
  ASSERT_EQ(stream->get_NamedPropCount(&count), S_OK);
  // The three, then the buffers the protocol keeps there.
  ASSERT_EQ(count, 5);
  std::vector<std::string> items;
  for (LONG i = 0; i < count; ++i) {
    // A separate variant per pass, because the call replaces the number with the item's name. An
    // unnamed item leaves the number, hence "3:0" and "3:2" next to "8:Mode" in the expected list.
    Variant index(i);
    Variant item;
    stream->GetNamedProperty(&index, item.Out());
    items.push_back(Describe(index) + "=" + Describe(item));
  }
  EXPECT_EQ(items, (std::vector<std::string>{"3:0=8:one", "8:Mode=3:7", "3:2=8:three",
                                             "8:DisplayBuffer=9", "8:CaptureBuffer=9"}));
  ComPtr<IZLSProtocol> moved;
  ASSERT_EQ(stream->GetProtocol(Variant(0), moved.ReleaseAndGetAddressOf()), S_OK);
  // The new transport gets a protocol object of its own and takes over its settings. The old one
  // is still held here, so the two addresses cannot coincide by reuse of memory.
  EXPECT_NE(moved.Get(), protocol.Get());
  Bstr script;
  moved->get_Script(script.Out());
  EXPECT_EQ(script.View(), u"s1");
}

TEST_F(StreamObject, AnUncreatableTransportLeavesTheBindingAndItsSinks) {
  ComPtr<IZLStream> stream = NewZLStream();
  ASSERT_EQ(SetType(stream.Get(), kProgIdA), S_OK);
  ComPtr<IUnknown> held;
  EventLog* sink = NewSink(held);
  ULONG cookie = 0;
  ASSERT_EQ(PointOf(stream.Get())->Advise(held.Get(), &cookie), S_OK);
  // The new transport has to be created before the old one is given up. In the other order this
  // failure would leave the stream with neither binding nor sinks.
  EXPECT_EQ(stream->put_Type(Variant(platform::GuidToString(zls_kit::CLSID_MissingTransport))),
            E_FAIL);
  EXPECT_EQ(TypeOf(stream.Get()), "ZLSTestKit.FakeTransportA.1");
  ASSERT_EQ(stream->put_TxWait(5), S_OK);
  // The event proves more than the type name does: the sink is still connected to the old
  // transport and hears its changes.
  EXPECT_TRUE(sink->Saw(std::to_string(DISPID_ZLS_TXWAIT)));
}

TEST_F(StreamObject, TransportInterfacesAreTheTransportsOwn) {
  ComPtr<IZLStream> stream = NewZLStream();
  ASSERT_EQ(SetType(stream.Get(), kProgIdA), S_OK);
  ComPtr<IZLStreamTcp> tcp;
  ASSERT_EQ(stream->QueryInterface(IID_IZLStreamTcp, tcp.ReleaseAndGetVoidAddressOf()), S_OK);
  ComPtr<IUnknown> transportIdentity;
  // COM identifies an object by the pointer it returns for IUnknown. Comparing the two shows that
  // the transport is an object apart, so a client holding its TCP interface cannot get back to the
  // stream through it.
  ASSERT_EQ(tcp->QueryInterface(IID_IUnknown, transportIdentity.ReleaseAndGetVoidAddressOf()), S_OK);
  ComPtr<IUnknown> objectIdentity;
  ASSERT_EQ(stream->QueryInterface(IID_IUnknown, objectIdentity.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_NE(transportIdentity.Get(), objectIdentity.Get());
  ComPtr<IZLStream> back;
  ASSERT_EQ(transportIdentity->QueryInterface(IID_IZLStream, back.ReleaseAndGetVoidAddressOf()), S_OK);
  // Asking the transport for IZLStream yields its own implementation and not the stream that
  // handed it out.
  EXPECT_NE(back.Get(), stream.Get());
  // The stream describes its events itself, which lets a client find the event interface to
  // advise.
  ComPtr<IProvideClassInfo2> info;
  ASSERT_EQ(stream->QueryInterface(IID_IProvideClassInfo2, info.ReleaseAndGetVoidAddressOf()), S_OK);
  GUID source{};
  ASSERT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
  EXPECT_TRUE(IsEqualGUID(source, DIID__IZLStreamEvents));
}

TEST_F(StreamObject, TheKitsProtocolReportsBufferChangesAsCommands) {
  ComPtr<IZLStream> stream = NewZLStream();
  ASSERT_EQ(SetType(stream.Get(), kProgIdA), S_OK);
  ComPtr<IZLSProtocol> protocol;
  ASSERT_EQ(stream->AddProtocol(Bstr(u"ZLSTestKit.FakeProtocol").Get(),
                                protocol.ReleaseAndGetAddressOf()),
            S_OK);
  ComPtr<IUnknown> held;
  EventLog* sink = NewSink(held);
  ULONG cookie = 0;
  // Advised after the protocol was added, so whatever adding it fired is not in the log and the
  // exact comparison below sees the buffer's event alone.
  ASSERT_EQ(PointOf(stream.Get())->Advise(held.Get(), &cookie), S_OK);
  Variant key(u"DisplayBuffer");
  Variant value;
  ASSERT_EQ(stream->GetNamedProperty(&key, value.Out()), S_OK);
  ASSERT_EQ(value.vt, VT_DISPATCH);
  ComPtr<IZLSBuffer> buffer;
  ASSERT_EQ(value.pdispVal->QueryInterface(IID_IZLSBuffer, buffer.ReleaseAndGetVoidAddressOf()), S_OK);
  Bstr typeName;
  buffer->get_TypeName(typeName.Out());
  EXPECT_EQ(typeName.View(), u"DisplayBuffer");
  // The text goes in at offset 4, and the command reports offset 4, length 4 and the data. The
  // length is that of GOAL, not the -1 passed in.
  ASSERT_EQ(buffer->SetString(4, -1, Bstr(u"GOAL").Get(), VARIANT_TRUE), S_OK);
  // Compares the whole log, so a second command for the same write would fail the test too.
  EXPECT_EQ(sink->events, std::vector<std::string>{"command 10000 3:4 3:4 8:GOAL"});

  // Detached with the protocols, the buffer tells nobody.
  ASSERT_EQ(stream->RemoveAllProtocols(), S_OK);
  // The reference held here keeps the buffer usable after its protocol is gone. The write itself
  // still succeeds.
  ASSERT_EQ(buffer->SetChar(0, 'x', VARIANT_FALSE), S_OK);
  EXPECT_EQ(sink->events.size(), 1u);
}

// ---- Sinks ---------------------------------------------------------------------------------

TEST_F(StreamObject, SinksFollowTheTransportAndKeepTheirCookie) {
  ComPtr<IZLStream> stream = NewZLStream();
  ASSERT_EQ(SetType(stream.Get(), kProgIdA), S_OK);
  ComPtr<IUnknown> held;
  EventLog* sink = NewSink(held);
  // The point is fetched once and kept across the change of type, so the later Unadvise runs on
  // the same point that issued the cookie.
  ComPtr<IConnectionPoint> point = PointOf(stream.Get());
  ULONG cookie = 0;
  ASSERT_EQ(point->Advise(held.Get(), &cookie), S_OK);
  ASSERT_EQ(SetType(stream.Get(), kProgIdB), S_OK);
  EXPECT_TRUE(sink->Saw("1016"));
  // Cleared so that the next comparison covers just what the new transport fires.
  sink->events.clear();
  ASSERT_EQ(stream->Open(), S_OK);
  // Exactly one "open": a sink advised twice during the change would have logged it twice.
  EXPECT_EQ(sink->events, std::vector<std::string>{"open"});

  ComPtr<IUnknown> transport;
  // The UDP interface belongs to the transport itself, so SinksOn counts the connections there and
  // not on the stream's point.
  ASSERT_EQ(stream->QueryInterface(IID_IZLStreamUdp, transport.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_EQ(SinksOn(transport.Get()), 1);
  // A cookie that was never issued is refused and must leave the real connection in place for the
  // next line.
  EXPECT_EQ(point->Unadvise(cookie + 100), CONNECT_E_NOCONNECTION);
  // The cookie dates from the first transport. It has to work on the second, whatever cookie that
  // transport issued for the same sink.
  ASSERT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_EQ(SinksOn(transport.Get()), 0);
  ASSERT_EQ(stream->Close(), S_OK);
  // The close after Unadvise adds nothing to the log.
  EXPECT_EQ(sink->events, std::vector<std::string>{"open"});
}

TEST_F(StreamObject, ReleasingTheObjectTakesItsSinksOffTheTransport) {
  // Declared outside the block so that the transport outlives the stream and its connections can
  // still be counted afterwards.
  ComPtr<IZLStreamTcp> transport;
  {
    ComPtr<IZLStream> stream = NewZLStream();
    ASSERT_EQ(SetType(stream.Get(), kProgIdA), S_OK);
    ComPtr<IUnknown> held;
    NewSink(held);
    ULONG cookie = 0;
    ASSERT_EQ(PointOf(stream.Get())->Advise(held.Get(), &cookie), S_OK);
    ASSERT_EQ(stream->QueryInterface(IID_IZLStreamTcp, transport.ReleaseAndGetVoidAddressOf()), S_OK);
    EXPECT_EQ(SinksOn(transport.Get()), 1);
  }
  // The stream has to disconnect its sinks when it goes away. A client can keep the transport
  // alive, as here, and it would otherwise go on firing at them.
  EXPECT_EQ(SinksOn(transport.Get()), 0);
}

TEST_F(StreamObject, RetypingWhileOtherThreadsCallThrough) {
  ComPtr<IZLStream> stream = NewZLStream();
  ASSERT_EQ(SetType(stream.Get(), kProgIdA), S_OK);
  ASSERT_EQ(stream->put_Name(Bstr(u"busy").Get()), S_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      while (!stop.load()) {
        Bstr name;
        // Counts a call that fails and also one that reaches a transport before the name has been
        // carried over. Both would mean that a caller saw the change half done. The threads count
        // in an atomic and leave the assertion to the main thread.
        if (FAILED(stream->get_Name(name.Out())) || name.View() != u"busy") ++failures;
      }
    });
  }
  // The stream is on A, so pass 0 goes to B, pass 1 back to A, and so on. Each pass is a real
  // change; naming the bound class would return without replacing the transport.
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(SetType(stream.Get(), i % 2 ? kProgIdA : kProgIdB), S_OK);
  // Must come before the joins, since the callers loop until they see it.
  stop = true;
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(failures.load(), 0);
}

// ---- Saved forms ---------------------------------------------------------------------------

class StreamPersistence : public StreamObject {
 protected:
  static ComPtr<IZLXmlPersist> Xml(IUnknown* object) {
    ComPtr<IZLXmlPersist> xml;
    EXPECT_EQ(object->QueryInterface(IID_IZLXmlPersist, xml.ReleaseAndGetVoidAddressOf()), S_OK);
    return xml;
  }
  static ComPtr<IPersistStreamInit> Persist(IUnknown* object) {
    ComPtr<IPersistStreamInit> persist;
    EXPECT_EQ(object->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return persist;
  }
  // The stream fills an element that its caller made and named. The tests can therefore read back
  // exactly what Save added.
  static ComPtr<IXMLDOMElement> Saved(IZLStream* stream) {
    ComPtr<IXMLDOMDocument> document = NewDocument();
    ComPtr<IXMLDOMElement> element = NewElement(document.Get(), u"ZLStream");
    EXPECT_EQ(Xml(stream)->Save(0, element.Get()), S_OK);
    return element;
  }
};

TEST_F(StreamPersistence, XmlNamesTheTransportAndLetsItWriteTheRest) {
  ComPtr<IZLStream> unbound = NewZLStream();
  ComPtr<IXMLDOMElement> empty = Saved(unbound.Get());
  EXPECT_EQ(XmlOf(empty.Get()), "<ZLStream/>");
  ComPtr<IZLStream> reloaded = NewZLStream();
  // An element without a stream type is a valid saved form and loads as an unbound stream, not as
  // an error.
  EXPECT_EQ(Xml(reloaded.Get())->Load(0, empty.Get()), S_OK);
  EXPECT_EQ(TypeOf(reloaded.Get()), "(none)");

  ComPtr<IZLStream> stream = NewZLStream();
  ASSERT_EQ(SetType(stream.Get(), kProgIdA), S_OK);
  stream->put_Name(Bstr(u"North").Get());
  ComPtr<IXMLDOMElement> element = Saved(stream.Get());
  EXPECT_EQ(AttributeOf(element.Get(), u"streamtype"), "ZLSTestKit.FakeTransportA.1");
  ComPtr<IZLStream> loaded = NewZLStream();
  // Goes through the text and a new parse, so nothing can reach the loaded stream except what the
  // XML carries.
  ASSERT_EQ(Xml(loaded.Get())->Load(0, Parse(XmlOf(element.Get())).Get()), S_OK);
  EXPECT_EQ(TypeOf(loaded.Get()), "ZLSTestKit.FakeTransportA.1");
  Bstr name;
  loaded->get_Name(name.Out());
  EXPECT_EQ(name.View(), u"North");

  ComPtr<IZLStream> withoutProgId = NewZLStream();
  ASSERT_EQ(withoutProgId->put_Type(Variant(platform::GuidToString(CLSID_FakeTransportC))), S_OK);
  // A class that has no ProgID is saved under its class id in text form.
  EXPECT_EQ(AttributeOf(Saved(withoutProgId.Get()).Get(), u"streamtype"),
            platform::GuidToUtf8(CLSID_FakeTransportC));
}

TEST_F(StreamPersistence, AStreamTypeOutsideTheCategoryIsRefused) {
  ComPtr<IZLStream> stream = NewZLStream();
  ASSERT_EQ(SetType(stream.Get(), kProgIdA), S_OK);
  // Both loads below name a class outside the category. The count shows that each is refused
  // before the object is created, which matters because the class comes from the saved data.
  const LONG protocols = Created(kProtocolKind);
  EXPECT_EQ(Xml(stream.Get())->Load(0, Parse(R"(<ZLStream streamtype="ZLSTestKit.FakeProtocol"/>)").Get()),
            E_ACCESSDENIED);
  // A refused load keeps the transport that was bound before.
  EXPECT_EQ(TypeOf(stream.Get()), "ZLSTestKit.FakeTransportA.1");
  EXPECT_EQ(Created(kProtocolKind), protocols);

  // The binary form begins with the 16 raw bytes of the class id, so these alone are enough to
  // reach the category check.
  std::vector<BYTE> bytes(16);
  std::memcpy(bytes.data(), &CLSID_FakeProtocol, 16);
  EXPECT_EQ(Persist(stream.Get())->Load(StreamOf(bytes).Get()), E_ACCESSDENIED);
  EXPECT_EQ(Created(kProtocolKind), protocols);
}

TEST_F(StreamPersistence, StreamFormIsTheClassIdThenTheTransport) {
  ComPtr<IZLStream> unbound = NewZLStream();
  ComPtr<IStream> bytes = NewStream();
  ASSERT_EQ(Persist(unbound.Get())->Save(bytes.Get(), TRUE), S_OK);
  // Unbound is saved as a null class id and nothing after it.
  EXPECT_EQ(BytesOf(bytes.Get()), std::vector<BYTE>(16, 0));

  // A null class id reads no further byte and keeps the binding.
  ComPtr<IZLStream> stream = NewZLStream();
  ASSERT_EQ(SetType(stream.Get(), kProgIdA), S_OK);
  std::vector<BYTE> nullThenMore(16, 0);
  // One byte more than the class id, there to show how far the load reads: one byte remaining
  // means that it stopped after 16.
  nullThenMore.push_back(0x55);
  ComPtr<IStream> input = StreamOf(nullThenMore);
  ASSERT_EQ(Persist(stream.Get())->Load(input.Get()), S_OK);
  EXPECT_EQ(GetStreamRemaining(input.Get()), 1u);
  EXPECT_EQ(TypeOf(stream.Get()), "ZLSTestKit.FakeTransportA.1");

  stream->put_Name(Bstr(u"South").Get());
  ComPtr<IStream> saved = NewStream();
  ASSERT_EQ(Persist(stream.Get())->Save(saved.Get(), TRUE), S_OK);
  const std::vector<BYTE> data = BytesOf(saved.Get());
  // The transport's own data follows the class id, so a bound stream takes more than 16 bytes.
  ASSERT_GT(data.size(), 16u);
  EXPECT_EQ(std::memcmp(data.data(), &CLSID_FakeTransportA, 16), 0);
  ComPtr<IZLStream> loaded = NewZLStream();
  ASSERT_EQ(Persist(loaded.Get())->Load(StreamOf(data).Get()), S_OK);
  EXPECT_EQ(TypeOf(loaded.Get()), "ZLSTestKit.FakeTransportA.1");
  Bstr name;
  loaded->get_Name(name.Out());
  EXPECT_EQ(name.View(), u"South");
}

}  // namespace
