// The TCP stream over 127.0.0.1: its settings and texts, a server with raw
// clients, a client parent with a raw listener and reconnection, the
// persistence of its settings, and the module's registration.
#include <gtest/gtest.h>

#include "CZLSocket.h"
#include "tcp_fixture.h"

namespace {

using namespace zlstcp_test;

// ---- Settings and texts -----------------------------------------------------------------

TEST_F(TcpFixture, SettingsKeepTheirLimits) {
  // The rows run in order on one stream, so a refused row expects the value the row before it left
  // behind: 65535 is accepted, then 65536 and -1 are refused and both still read back 65535.
  // Reordering the rows changes what they must expect.
  struct Case {
    LONG port;
    HRESULT expected;
    LONG kept;
  };
  for (const Case& c : {Case{0, S_OK, 0}, Case{65535, S_OK, 65535}, Case{65536, E_INVALIDARG, 65535},
                        Case{-1, E_INVALIDARG, 65535}}) {
    EXPECT_EQ(stream_->put_Port(c.port), c.expected) << c.port;
    // The start value -2 matches no row, so a getter that wrote nothing would be noticed.
    LONG port = -2;
    stream_->get_Port(&port);
    EXPECT_EQ(port, c.kept) << c.port;
  }
  // Zero is the lowest wait accepted; the first negative value is refused.
  EXPECT_EQ(stream_->put_ReconnectWait(0), S_OK);
  EXPECT_EQ(stream_->put_ReconnectWait(-1), E_INVALIDARG);

  platform::Bstr host(u"10.0.0.9");
  // Writing to place 2 of an empty list grows it to three entries, places 0 and 1 being empty.
  // Reading an empty place, or place 5 past the end, is no error: both answer S_OK with a null
  // text.
  EXPECT_EQ(stream_->put_OutputList(2, host.Get()), S_OK);
  LONG count = 0;
  stream_->get_OutputCount(&count);
  EXPECT_EQ(count, 3);
  for (LONG i : {0, 1, 5}) {
    // The pointer starts non-null, so that finding null afterwards proves the getter wrote it. The
    // start value is only a marker and must not be read through or freed.
    BSTR entry = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(stream_->get_OutputList(i, &entry), S_OK);
    EXPECT_EQ(entry, nullptr) << i;
  }
  // A negative index is refused before the list changes, so the count stays at 3.
  EXPECT_EQ(stream_->put_OutputList(-1, host.Get()), E_INVALIDARG);
  stream_->get_OutputCount(&count);
  EXPECT_EQ(count, 3);
  // The list is refilled to two entries before each cut, otherwise the second round would start
  // from an already empty list and prove nothing. A negative count is accepted and empties the
  // list just as 0 does.
  for (LONG cut : {0, -3}) {
    stream_->put_OutputCount(2);
    EXPECT_EQ(stream_->put_OutputCount(cut), S_OK);
    stream_->get_OutputCount(&count);
    EXPECT_EQ(count, 0) << cut;
  }

  // A VARIANT_BOOL is either 0 or -1, so the plain 1 is refused instead of being taken as true.
  EXPECT_EQ(stream_->put_Monitor(1), E_INVALIDARG);
  BSTR connection = reinterpret_cast<BSTR>(1);
  // A new stream has no connections, so index 0 is already out of range. Unlike the output list,
  // this getter reports the bad index as an error, but it still sets the text to null.
  EXPECT_EQ(stream_->get_Connections(0, &connection), E_INVALIDARG);
  EXPECT_EQ(connection, nullptr);
  EXPECT_EQ(stream_->get_AsyncConnect(nullptr), E_INVALIDARG);
  EXPECT_EQ(stream_->get_Connected(nullptr), E_INVALIDARG);
}

TEST_F(TcpFixture, TextsOfANewStream) {
  platform::Bstr text;
  ASSERT_EQ(stream_->get_Description(text.Out()), S_OK);
  EXPECT_EQ(Text(text.Get()), u"0.0.0.0:0, In, Closed");
  ASSERT_EQ(stream_->get_TypeName(text.Out()), S_OK);
  EXPECT_EQ(Text(text.Get()), u"TCP/IP");
  // Ports above 32767 are shown unsigned, right-aligned in five characters.
  for (const auto& [port, shown] : {std::pair<LONG, std::u16string>{4500, u" 4500"},
                                    {40000, u"40000"}, {65535, u"65535"}, {0, u"    0"}}) {
    // 4500 gets one leading blank and 0 gets four. 40000 and 65535 would come out as -25536 and -1
    // if the port passed through a signed 16-bit number on its way to the text.
    stream_->put_Port(port);
    ASSERT_EQ(stream_->get_Configuration(text.Out()), S_OK);
    EXPECT_EQ(Text(text.Get()), shown) << port;
  }
}

// ---- Server and clients -----------------------------------------------------------------

TEST_F(TcpFixture, ServerWritesToEveryClientAndListsThem) {
  const LONG port = OpenServer();
  // OpenServer hands back the port the clients have to dial, and 0 stands for a failed start, so
  // going on without this check would only give misleading connect errors.
  ASSERT_NE(port, 0);
  RawSocket a, b;
  ASSERT_TRUE(a.Connect(static_cast<uint16_t>(port)));
  // A raw connect can succeed as soon as the system has queued it, before the stream has accepted
  // it. A write at that moment would miss the client, so the test polls until the stream lists it.
  ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 1; }));
  ASSERT_TRUE(b.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 2; }));

  ASSERT_EQ(stream_->WriteString(platform::Bstr(u"ABC").Get()), S_OK);
  EXPECT_EQ(a.Receive(3), "ABC");
  EXPECT_EQ(b.Receive(3), "ABC");
  EXPECT_FALSE(a.Readable(50));  // exactly the three bytes

  for (LONG i = 0; i < 2; ++i) {
    platform::Bstr text;
    ASSERT_EQ(stream_->get_Connections(i, text.Out()), S_OK);
    const std::u16string description = Text(text.Get());
    // A search from the back limited to position 0 is a prefix test. The client's port is picked
    // by the system, so only the address before it and the direction and state after it are
    // compared.
    EXPECT_EQ(description.rfind(u"127.0.0.1:", 0), 0u) << std::string(description.begin(), description.end());
    EXPECT_NE(description.find(u", In, Open"), std::u16string::npos);
  }
}

TEST_F(TcpFixture, WriteToClientPicksItsTargetAndClearsIt) {
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  RawSocket a;
  ASSERT_TRUE(a.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 1; }));
  RawSocket b;
  ASSERT_TRUE(b.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 2; }));
  const LONG portA = a.LocalPort();
  const platform::Variant local(std::u16string_view(u"127.0.0.1"));
  // An empty variant stands for "any address", which leaves the port alone to pick the client.
  const platform::Variant none;
  const platform::Variant data(std::u16string_view(u"x"));

  // Address and port together pick exactly one client. The other is watched for 50 ms to show that
  // nothing was sent to it as well.
  ASSERT_EQ(stream_->WriteToClient(data, local, portA), S_OK);
  EXPECT_EQ(a.Receive(1), "x");
  EXPECT_FALSE(b.Readable(50));
  ASSERT_EQ(stream_->WriteToClient(data, none, b.LocalPort()), S_OK);
  EXPECT_EQ(b.Receive(1), "x");
  EXPECT_FALSE(a.Readable(50));
  // Port 0 leaves the port open, so the address alone decides and both clients get the byte.
  ASSERT_EQ(stream_->WriteToClient(data, local, 0), S_OK);
  EXPECT_EQ(a.Receive(1), "x");
  EXPECT_EQ(b.Receive(1), "x");
  // An unknown client with the address: nothing sent, and the target is
  // gone for the next plain write.
  EXPECT_EQ(stream_->WriteToClient(data, local, 1), E_FAIL);
  // Both clients receiving this plain write is the proof that the failed target was dropped: had
  // port 1 stayed in force, the write would again have found nobody.
  ASSERT_EQ(stream_->Write(data), S_OK);
  EXPECT_EQ(a.Receive(1), "x");
  EXPECT_EQ(b.Receive(1), "x");
}

TEST_F(TcpFixture, ServerWithoutClientsFailsAWrite) {
  auto sink = CRecordingSink::Create();
  ComPtr<IUnknown> sinkUnknown;
  sink->QueryInterface(IID_IUnknown, sinkUnknown.ReleaseAndGetVoidAddressOf());
  // The sink is attached before the server opens, so that it cannot miss a status sent during the
  // open or the write.
  AdviseSink(stream_.Get(), sinkUnknown.Get());
  ASSERT_NE(OpenServer(), 0);
  // A server with nobody connected reports the loss to the caller with E_FAIL and also raises
  // status events, which are checked below.
  EXPECT_EQ(stream_->WriteString(platform::Bstr(u"lost").Get()), E_FAIL);
  // Events may arrive after the write has returned, hence the wait. The second status is checked
  // without a wait, so the test relies on it being recorded no later than the first. The two
  // prefixes cannot stand in for each other, since one has a blank after "Write" and the other
  // does not.
  ASSERT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return AnyStartsWith(StatusTexts(events), u"Write Data (sync)");
      },
      kBound));
  EXPECT_TRUE(AnyStartsWith(StatusTexts(sink->Events()), u"WriteData"));
}

TEST_F(TcpFixture, ClientDataReachesTheParentAndAClosedPeerIsPruned) {
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  {
    RawSocket a;
    ASSERT_TRUE(a.Connect(static_cast<uint16_t>(port)));
    ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 1; }));
    a.Send("xyz");
    EXPECT_EQ(ReadFrom(stream_.Get(), 3), "xyz");
    // The counter is polled so that the test does not depend on it being updated before the bytes
    // can be read.
    EXPECT_TRUE(Eventually([&] {
      LONG received = 0;
      stream_->get_BytesReceived(&received);
      return received == 3;
    }));
    a.Close();
    // Once its connection stream has seen the close...
    ASSERT_TRUE(Eventually([&] {
      // The flag starts as true, so a getter that failed without writing would keep the wait going
      // instead of ending it falsely.
      VARIANT_BOOL connected = VARIANT_TRUE;
      stream_->get_Connected(&connected);
      return connected == VARIANT_FALSE;
    }));
    // A lost connection and a removed one are different things here: the parent already answers
    // "not connected" while the entry still counts.
    EXPECT_EQ(Count(stream_.Get()), 1);
  }
  // The closed peer stays listed until the next accept.
  RawSocket b;
  ASSERT_TRUE(b.Connect(static_cast<uint16_t>(port)));
  // The count is 1 before the accept, for the dead peer, and 1 after it, for the new one, so it
  // cannot tell the two states apart. Only the description with b's local port shows that the old
  // entry went and the new one took index 0.
  ASSERT_TRUE(Eventually([&] {
    platform::Bstr text;
    return Count(stream_.Get()) == 1 &&
           SUCCEEDED(stream_->get_Connections(0, text.Out())) &&
           Text(text.Get()) == u"127.0.0.1:" + U16(std::to_string(b.LocalPort())) + u", In, Open";
  }));
}

TEST_F(TcpClientFixture, ConnectsWritesAndReads) {
  // With a listener present, Open answers S_OK once the connection is up. That is why the count
  // and the connected flag below are read once, without polling.
  ASSERT_EQ(stream_->Open(), S_OK);
  RawSocket peer = listener_.Accept();
  ASSERT_GE(peer.fd(), 0);
  EXPECT_EQ(Count(stream_.Get()), 1);
  VARIANT_BOOL connected = VARIANT_FALSE;
  ASSERT_EQ(stream_->get_Connected(&connected), S_OK);
  EXPECT_EQ(connected, VARIANT_TRUE);
  ASSERT_EQ(stream_->WriteString(platform::Bstr(u"hello").Get()), S_OK);
  EXPECT_EQ(peer.Receive(5), "hello");
  peer.Send("ok");
  EXPECT_EQ(ReadFrom(stream_.Get(), 2), "ok");
}

// The test calls Open a single time, so the second accept can only succeed if the stream dials
// again by itself after the peer has closed.
TEST_F(TcpClientFixture, ReconnectsWhenThePeerCloses) {
  ASSERT_EQ(stream_->Open(), S_OK);
  RawSocket first = listener_.Accept();
  ASSERT_GE(first.fd(), 0);
  first.Close();
  RawSocket second = listener_.Accept();
  ASSERT_GE(second.fd(), 0);
  // The listener may see the new connection before the stream has marked it as connected, and a
  // write in between could fail, so the test waits for the stream's own view.
  ASSERT_TRUE(Eventually([&] {
    VARIANT_BOOL connected = VARIANT_FALSE;
    stream_->get_Connected(&connected);
    return connected == VARIANT_TRUE;
  }));
  ASSERT_EQ(stream_->WriteString(platform::Bstr(u"again").Get()), S_OK);
  EXPECT_EQ(second.Receive(5), "again");
}

TEST_F(TcpClientFixture, AnEmptyOutputFailsTheOpenAndLeavesNothing) {
  // The null text leaves an empty entry at place 1. Open refuses the whole list because of it, and
  // the listener staying silent for 50 ms shows that nothing was dialled before the refusal.
  stream_->put_OutputList(1, nullptr);
  EXPECT_EQ(stream_->Open(), E_INVALIDARG);
  EXPECT_EQ(Count(stream_.Get()), 0);
  EXPECT_FALSE(listener_.Readable(50));
}

TEST_F(TcpClientFixture, CloseEndsAPendingConnectAtOnce) {
  listener_.Close();  // nobody listens: the attempt waits out its bound
  stream_->put_AsyncConnect(VARIANT_TRUE);
  // With so long a reconnect wait, a Close that sat out the pause between attempts would fail the
  // time check below, just like one that sat out the connect itself.
  stream_->put_ReconnectWait(120000);
  // S_FALSE means that the open was taken but the connection is still pending. A plain S_OK would
  // mean there was no pending connect left for Close to end.
  EXPECT_EQ(stream_->Open(), S_FALSE);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(stream_->Close(), S_OK);
  // The connect bound is 10 s: a close that waited it out would exceed this.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_EQ(Count(stream_.Get()), 0);
}

TEST_F(TcpClientFixture, RefusedAttemptsAreRetriedUntilAListenerComes) {
  listener_.Close();  // nobody listens until the test says so
  platform::ComObject<ConnectionRecorder>* recorder = nullptr;
  ASSERT_EQ(platform::ComObject<ConnectionRecorder>::CreateInstance(&recorder), S_OK);
  // This reference keeps the recorder alive to the end of the test, also after the callback has
  // been withdrawn. The raw pointer beside it serves only to read the counters.
  ComPtr<IZLStreamTcpConnection> hold(recorder);
  ComPtr<IZLStreamTcpEx> ex;
  ASSERT_EQ(stream_->QueryInterface(IID_IZLStreamTcpEx, ex.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(ex->SetConnectionCallback(hold.Get()), S_OK);
  // The bound on one connect attempt is cut down so that failed attempts follow each other quickly
  // and the waits below stay short.
  tcp_->SetConnectBound(300);

  // A failed first attempt is no error for Open: it answers S_FALSE, keeps the connection in the
  // list as not connected, and leaves the retrying to the stream.
  EXPECT_EQ(stream_->Open(), S_FALSE);
  EXPECT_EQ(Count(stream_.Get()), 1);
  VARIANT_BOOL connected = VARIANT_TRUE;
  stream_->get_Connected(&connected);
  EXPECT_EQ(connected, VARIANT_FALSE);
  // A failed attempt reaches the callback as a disconnect although no connect came before it, so a
  // client of the callback cannot expect the two to come in pairs.
  ASSERT_TRUE(Eventually([&] { return recorder->disconnects.load() >= 1; }));
  EXPECT_EQ(recorder->connects.load(), 0);

  RawSocket late;
  // The late listener must get the very port the stream keeps dialling. Listen returns the port it
  // obtained, so the comparison catches both a failure and a different port.
  ASSERT_EQ(late.Listen(port_), port_);
  RawSocket peer = late.Accept();
  ASSERT_GE(peer.fd(), 0);
  ASSERT_TRUE(Eventually([&] { return recorder->connects.load() == 1; }));
  // The callback and the connected flag are waited for separately, because the test assumes no
  // order between them before it writes.
  ASSERT_TRUE(Eventually([&] {
    VARIANT_BOOL now = VARIANT_FALSE;
    stream_->get_Connected(&now);
    return now == VARIANT_TRUE;
  }));
  ASSERT_EQ(stream_->WriteString(platform::Bstr(u"late").Get()), S_OK);
  EXPECT_EQ(peer.Receive(4), "late");
  // The stream is closed while the callback is still set, and the callback is withdrawn
  // afterwards, so no connection is left running when the recorder is let go.
  stream_->Close();
  ex->SetConnectionCallback(nullptr);
}

TEST_F(TcpClientFixture, AWriteLargerThanThePeersBufferArrivesWhole) {
  RawSocket slow;
  // The small receive buffer is set before Listen because accepted sockets inherit it from the
  // listening one. Set on the accepted socket, it would come after the connection had already been
  // negotiated.
  const int small = 4096;
  ::setsockopt(slow.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const uint16_t port = slow.Listen();
  ASSERT_NE(port, 0);
  stream_->put_Port(port);
  ASSERT_EQ(stream_->Open(), S_OK);
  RawSocket peer = slow.Accept();
  ASSERT_GE(peer.fd(), 0);

  // Four megabytes are far more than the peer's small buffer takes, so the write has to go on in
  // pieces as the reader makes room.
  constexpr size_t kSize = 4 * 1024 * 1024;
  std::string sent(kSize, '\0');
  // The term i * 7 alone repeats every 256 bytes, which would hide a lost or swapped block of that
  // size. Adding i / 4093 shifts the pattern by one every 4093 bytes: byte 0 is 0, while byte 4096
  // is 28672 + 1, or 1 after the mask, where i * 7 alone would give 0 again.
  for (size_t i = 0; i < kSize; ++i) sent[i] = static_cast<char>((i * 7 + i / 4093) & 0xFF);
  std::string got;
  // The peer is read on its own thread because the write blocks until the peer makes room; reading
  // after it on the same thread would leave both sides waiting. Only this thread touches the
  // received text until the join, so it needs no lock.
  std::thread reader([&] {
    while (got.size() < kSize) {
      const std::string piece = peer.Receive(std::min<size_t>(65536, kSize - got.size()));
      // An empty piece ends the loop, so the join below returns even if the stream delivers less
      // than expected.
      if (piece.empty()) break;
      got += piece;
    }
  });
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, kSize);
  std::memcpy(array->pvData, sent.data(), kSize);
  platform::Variant data;
  data.vt = VT_ARRAY | VT_UI1;
  data.parray = array;
  // The wait for sending is raised to the tests' general bound, so that a slow reader does not
  // turn into a write timeout.
  stream_->put_TxWait(kBound);
  EXPECT_EQ(stream_->Write(data), S_OK);
  reader.join();
  // The size is checked first to tell a short transfer from a garbled one. The contents are
  // compared inside EXPECT_TRUE, because EXPECT_EQ would print megabytes on a mismatch.
  ASSERT_EQ(got.size(), kSize);
  EXPECT_TRUE(got == sent);
}

TEST_F(TcpClientFixture, APeerThatNeverReadsFailsTheWriteAndIsReconnected) {
  RawSocket stuck;
  const int small = 4096;
  ::setsockopt(stuck.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const uint16_t port = stuck.Listen();
  ASSERT_NE(port, 0);
  stream_->put_Port(port);
  // A short limit makes the stalled write fail soon. It must be set before the write, which is
  // what runs into it.
  stream_->put_TxWait(300);
  ASSERT_EQ(stream_->Open(), S_OK);
  RawSocket first = stuck.Accept();
  ASSERT_GE(first.fd(), 0);
  platform::Variant data(std::u16string_view(std::u16string(4 * 1024 * 1024, u'z')));
  // The writer hears why: the peer took nothing within TxWait.
  EXPECT_EQ(stream_->Write(data), CZLSocket::ErrorToHResult(WSAETIMEDOUT));
  // The first socket is still open and unread at this point, so this second connection comes from
  // the stream giving up the stalled one and dialling again, not from the peer closing.
  RawSocket second = stuck.Accept();
  EXPECT_GE(second.fd(), 0);
}

// ---- Persistence of the TCP part ---------------------------------------------------------

class TcpPersistence : public TcpFixture {
 protected:
  std::u16string SaveXml(IUnknown* object) {
    ComPtr<IZLXmlPersist> xml;
    EXPECT_EQ(object->QueryInterface(IID_IZLXmlPersist, xml.ReleaseAndGetVoidAddressOf()), S_OK);
    platform::Bstr saved;
    // A failed EXPECT does not leave the function, and ASSERT cannot be used in one that returns a
    // value, so the pointer is tested before use.
    if (xml) {
      EXPECT_EQ(xml->SaveXml(0, saved.Out()), S_OK);
    }
    return Text(saved.Get());
  }
  // The result of the load is handed back unchecked, since some tests expect a failure or S_FALSE.
  HRESULT LoadXml(IUnknown* object, const std::u16string& text) {
    ComPtr<IZLXmlPersist> xml;
    if (FAILED(object->QueryInterface(IID_IZLXmlPersist, xml.ReleaseAndGetVoidAddressOf()))) return E_NOINTERFACE;
    return xml->LoadXml(0, platform::Bstr(std::u16string_view(text)).Get());
  }
  static std::vector<std::u16string> Outputs(IZLStreamTcp* stream) {
    LONG count = 0;
    stream->get_OutputCount(&count);
    std::vector<std::u16string> outputs;
    for (LONG i = 0; i < count; ++i) {
      platform::Bstr entry;
      stream->get_OutputList(i, entry.Out());
      outputs.push_back(Text(entry.Get()));
    }
    return outputs;
  }
  static std::vector<BYTE> SaveBinary(IUnknown* object) {
    ComPtr<IPersistStreamInit> persist;
    EXPECT_EQ(object->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf()), S_OK);
    ComPtr<IStream> memory;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, memory.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(persist->Save(memory.Get(), TRUE), S_OK);
    // The size from Stat is what makes the copy complete, and STATFLAG_NONAME spares a name that
    // the caller would have to free.
    STATSTG stat{};
    memory->Stat(&stat, STATFLAG_NONAME);
    std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    // Saving leaves the position behind the last byte, so without going back to the start the read
    // would return nothing.
    LARGE_INTEGER start{};
    memory->Seek(start, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    memory->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    return bytes;
  }
  static HRESULT LoadBinary(IUnknown* object, const std::vector<BYTE>& bytes) {
    ComPtr<IPersistStreamInit> persist;
    if (FAILED(object->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf())))
      return E_NOINTERFACE;
    ComPtr<IStream> memory;
    CreateStreamOnHGlobal(nullptr, TRUE, memory.ReleaseAndGetAddressOf());
    ULONG written = 0;
    memory->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    LARGE_INTEGER start{};
    // Load reads from the current position, which after the write is the end of the bytes; it has
    // to be moved back to the start first.
    memory->Seek(start, STREAM_SEEK_SET, nullptr);
    return persist->Load(memory.Get());
  }
  // The list is emptied first, because writing entries by index would leave the tail of a longer
  // earlier list in place.
  void SetOutputs(IZLStreamTcp* stream, const std::vector<std::u16string>& outputs) {
    stream->put_OutputCount(0);
    for (size_t i = 0; i < outputs.size(); ++i)
      stream->put_OutputList(static_cast<LONG>(i), platform::Bstr(std::u16string_view(outputs[i])).Get());
  }
  // The golden document and the round trips below expect exactly these values, so a change here
  // must be made there too.
  void Configure(IZLStreamTcp* stream) {
    stream->put_Name(platform::Bstr(u"north").Get());
    stream->put_Port(4500);
    stream->put_LocalIP(platform::Bstr(u"127.0.0.1").Get());
    stream->put_ReconnectWait(250);
    stream->put_AsyncConnect(VARIANT_TRUE);
    stream->put_EnableRx(VARIANT_FALSE);
    SetOutputs(stream, {u"10.0.0.1", u"scoreboard.local", u"10.0.0.3"});
  }
};

TEST_F(TcpPersistence, AConfiguredStreamSavesTheGoldenDocument) {
  Configure(stream_.Get());
  // The two buffers are objects of the stream's named properties; the
  // document holds only plain settings and texts.
  stream_->put_NamedPropCount(0);
  platform::Variant key(u"Venue");
  stream_->PutNamedProperty(&key, platform::Variant(u"Stadium"));
  const std::u16string saved = SaveXml(stream_.Get());
  // The file is read in binary so that its bytes are compared as stored. Line ends at its very end
  // are dropped below, because the saved document has none there while an editor may add one.
  std::ifstream file(std::string(ZLSTCP_TESTS_DIR) + "/tcp/golden/tcp_stream.xml", std::ios::binary);
  ASSERT_TRUE(file.is_open());
  std::string golden((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  while (!golden.empty() && (golden.back() == '\n' || golden.back() == '\r')) golden.pop_back();
  EXPECT_EQ(platform::Utf16ToUtf8(saved), golden);

  // The second half loads the text into a new stream, so every value found there must come from
  // the document and not from the stream that saved it.
  ComPtr<IZLStreamTcp> loaded = Make(nullptr);
  ASSERT_EQ(LoadXml(loaded.Get(), saved), S_OK);
  EXPECT_EQ(Outputs(loaded.Get()), (std::vector<std::u16string>{u"10.0.0.1", u"scoreboard.local", u"10.0.0.3"}));
  LONG port = 0, wait = 0;
  loaded->get_Port(&port);
  loaded->get_ReconnectWait(&wait);
  EXPECT_EQ(port, 4500);
  EXPECT_EQ(wait, 250);
  VARIANT_BOOL async = VARIANT_FALSE;
  loaded->get_AsyncConnect(&async);
  EXPECT_EQ(async, VARIANT_TRUE);
  // The loaded stream has its buffers again under their names.
  platform::Variant display(u"DisplayBuffer"), held;
  ASSERT_EQ(loaded->GetNamedProperty(&display, held.Out()), S_OK);
  EXPECT_EQ(held.vt, VT_DISPATCH);
}

// The limit of accepted peers goes with both forms; a binary record saved
// before the setting existed (it ends where the setting would start) still
// loads, keeping the default.
TEST_F(TcpPersistence, TheConnectionLimitIsSavedInBothForms) {
  ComPtr<IZLStreamTcpLimits> limits;
  ASSERT_EQ(stream_->QueryInterface(IID_IZLStreamTcpLimits, limits.ReleaseAndGetVoidAddressOf()), S_OK);
  LONG limit = 0;
  ASSERT_EQ(limits->get_MaxConnections(&limit), S_OK);
  EXPECT_EQ(limit, 32);
  EXPECT_EQ(limits->put_MaxConnections(-1), E_INVALIDARG);
  ASSERT_EQ(limits->put_MaxConnections(12), S_OK);

  const std::u16string xml = SaveXml(stream_.Get());
  EXPECT_NE(xml.find(u"MaxConnections=\"12\""), std::u16string::npos) << platform::Utf16ToUtf8(xml);
  const std::vector<BYTE> binary = SaveBinary(stream_.Get());
  // Both forms go through the same checks, each time with a new stream that starts at the default
  // 32, so reading 12 shows that the value was really loaded.
  for (const bool fromXml : {true, false}) {
    ComPtr<IZLStreamTcp> loaded = Make(nullptr);
    ASSERT_EQ(fromXml ? LoadXml(loaded.Get(), xml) : LoadBinary(loaded.Get(), binary), S_OK) << fromXml;
    ComPtr<IZLStreamTcpLimits> loadedLimits;
    ASSERT_EQ(loaded->QueryInterface(IID_IZLStreamTcpLimits, loadedLimits.ReleaseAndGetVoidAddressOf()), S_OK);
    loadedLimits->get_MaxConnections(&limit);
    EXPECT_EQ(limit, 12) << fromXml;
  }

  // The record's last value: its type word and four bytes.
  const std::vector<BYTE> older(binary.begin(), binary.end() - 6);
  ComPtr<IZLStreamTcp> loaded = Make(nullptr);
  // The port is set to 1 beforehand, so that the 0 found after the load proves the shortened
  // record was read. Without it, a load that did nothing would pass, as the limit would be 32 in
  // either case.
  ASSERT_EQ(loaded->put_Port(1), S_OK);
  ASSERT_EQ(LoadBinary(loaded.Get(), older), S_OK);
  LONG port = 0;
  loaded->get_Port(&port);
  EXPECT_EQ(port, 0);
  ComPtr<IZLStreamTcpLimits> loadedLimits;
  ASSERT_EQ(loaded->QueryInterface(IID_IZLStreamTcpLimits, loadedLimits.ReleaseAndGetVoidAddressOf()), S_OK);
  loadedLimits->get_MaxConnections(&limit);
  EXPECT_EQ(limit, 32);
}

TEST_F(TcpPersistence, OutputsLoadInDocumentOrderAndUnnumberedOnesAreSkipped) {
  // The first case saves the numbers in the order 3, 1, none, x, 0, 2 and expects c, a, b: a
  // number only decides whether an entry counts, not where it goes. A missing number, a text and 0
  // are all skipped without ending the load, which still answers S_OK.
  struct Case {
    const char16_t* outputList;
    HRESULT expected;
    std::vector<std::u16string> outputs;
  };
  const Case cases[] = {
      {u"<Output output_index=\"3\" Value=\"c\"/><Output output_index=\"1\" Value=\"a\"/>"
       u"<Output Value=\"none\"/><Output output_index=\"x\" Value=\"bad\"/>"
       u"<Output output_index=\"0\" Value=\"zero\"/><Output output_index=\"2\" Value=\"b\"/>",
       S_OK, {u"c", u"a", u"b"}},
      // A numbered entry without its value ends the load there.
      {u"<Output output_index=\"1\" Value=\"a\"/><Output output_index=\"2\"/>"
       u"<Output output_index=\"3\" Value=\"c\"/>",
       S_FALSE, {u"a"}},
  };
  for (const Case& c : cases) {
    // Each round starts with an entry that no document holds, so its absence afterwards shows that
    // loading replaces the list and does not add to it.
    SetOutputs(stream_.Get(), {u"old"});
    const std::u16string document =
        u"<ZLStreamTcp xmlns=\"urn:schemas-zanovar-com:zlstreams\"><Common xmlns=\"\"/>"
        u"<Tcp xmlns=\"\" Port=\"7\"><OutputList>" + std::u16string(c.outputList) + u"</OutputList></Tcp></ZLStreamTcp>";
    EXPECT_EQ(LoadXml(stream_.Get(), document), c.expected);
    EXPECT_EQ(Outputs(stream_.Get()), c.outputs);
  }
  SetOutputs(stream_.Get(), {u"old"});
  // Without its Tcp part the document fails to load, yet the old list is already gone by then. A
  // failed load therefore does not leave the stream as it was.
  EXPECT_EQ(LoadXml(stream_.Get(), u"<ZLStreamTcp xmlns=\"urn:schemas-zanovar-com:zlstreams\">"
                                   u"<Common xmlns=\"\"/></ZLStreamTcp>"),
            E_FAIL);
  EXPECT_TRUE(Outputs(stream_.Get()).empty());
}

TEST_F(TcpPersistence, ATunnelOfAnotherClassIsNotCreated) {
  // The class named here exists and can be created, but it is a protocol and not a tunnel. A class
  // that could not be created at all would leave the tunnel empty for the wrong reason.
  const std::u16string document =
      u"<ZLStreamTcp xmlns=\"urn:schemas-zanovar-com:zlstreams\"><Common xmlns=\"\"/>"
      u"<Tcp xmlns=\"\"><Tunnel clsid=\"" + platform::GuidToString(CLSID_FakeProtocol) +
      u"\"/></Tcp></ZLStreamTcp>";
  const LONG protocolsMade = Created(3);  // the kit's protocol kind
  // The result is left open; what counts is that no tunnel is set and that the counter of created
  // protocols has not moved, so the foreign class was not even tried out.
  LoadXml(stream_.Get(), document);
  ComPtr<IZLStreamTcpTunnel> tunnel;
  ASSERT_EQ(stream_->get_Tunnel(tunnel.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_FALSE(tunnel);
  EXPECT_EQ(Created(3), protocolsMade);
}

TEST_F(TcpPersistence, TheBinaryFormKeepsSettingsItemsProtocolsAndOutputs) {
  Configure(stream_.Get());
  // The empty entry in the middle must come back in its place; dropping it would move the third
  // output to index 1.
  SetOutputs(stream_.Get(), {u"10.0.0.1", u"", u"10.0.0.3"});
  platform::Variant key(u"Venue");
  stream_->PutNamedProperty(&key, platform::Variant(u"Stadium"));
  ComPtr<IZLSProtocol> protocol;
  ASSERT_EQ(stream_->AddProtocol(platform::Bstr(u"ZLSTestKit.FakeProtocol").Get(), protocol.ReleaseAndGetAddressOf()),
            S_OK);
  protocol->put_Script(platform::Bstr(u"kept").Get());
  const std::vector<BYTE> saved = SaveBinary(stream_.Get());

  ComPtr<IZLStreamTcp> loaded = Make(nullptr);
  ASSERT_EQ(LoadBinary(loaded.Get(), saved), S_OK);
  EXPECT_EQ(Outputs(loaded.Get()), (std::vector<std::u16string>{u"10.0.0.1", u"", u"10.0.0.3"}));
  platform::Bstr name;
  loaded->get_Name(name.Out());
  EXPECT_EQ(Text(name.Get()), u"north");
  LONG port = 0;
  loaded->get_Port(&port);
  EXPECT_EQ(port, 4500);
  platform::Variant venueKey(u"Venue"), venue;
  ASSERT_EQ(loaded->GetNamedProperty(&venueKey, venue.Out()), S_OK);
  ASSERT_EQ(venue.vt, VT_BSTR);
  EXPECT_EQ(Text(venue.bstrVal), u"Stadium");
  ComPtr<IZLSProtocol> copy;
  ASSERT_EQ(loaded->GetProtocol(platform::Variant(0L), copy.ReleaseAndGetAddressOf()), S_OK);
  platform::Bstr script;
  copy->get_Script(script.Out());
  EXPECT_EQ(Text(script.Get()), u"kept");
  // The loaded stream's buffers are its own named objects again.
  platform::Variant display(u"DisplayBuffer"), held;
  ASSERT_EQ(loaded->GetNamedProperty(&display, held.Out()), S_OK);
  ASSERT_EQ(held.vt, VT_DISPATCH);
  ComPtr<IZLSBuffer> buffer;
  EXPECT_EQ(held.pdispVal->QueryInterface(IID_IZLSBuffer, buffer.ReleaseAndGetVoidAddressOf()), S_OK);
}

TEST_F(TcpPersistence, TheBinaryOutputListIsBounded) {
  // The bound is enforced on loading only: the save of 201 entries succeeds, and reading them back
  // fails with E_UNEXPECTED, while 200 is the last count that passes.
  for (const auto& [count, expected] : {std::pair<LONG, HRESULT>{200, S_OK}, {201, E_UNEXPECTED}}) {
    std::vector<std::u16string> outputs;
    for (LONG i = 0; i < count; ++i) outputs.push_back(u"10.0.0." + U16(std::to_string(i % 250 + 1)));
    SetOutputs(stream_.Get(), outputs);
    ComPtr<IZLStreamTcp> loaded = Make(nullptr);
    EXPECT_EQ(LoadBinary(loaded.Get(), SaveBinary(stream_.Get())), expected) << count;
    if (expected == S_OK) {
      EXPECT_EQ(Outputs(loaded.Get()), outputs);
    }
  }
  // An odd byte count cannot hold UTF-16 text.
  SetOutputs(stream_.Get(), {u"ab"});
  std::vector<BYTE> bytes = SaveBinary(stream_.Get());
  // This is how the record holds the text "ab": a four-byte length, lowest byte first, then the
  // characters and a closing zero. The length counts the zero too, three characters of two bytes
  // making 6. Lowering its first byte to 5 gives a length that ends in the middle of a character.
  const BYTE entry[] = {6, 0, 0, 0, 'a', 0, 'b', 0, 0, 0};
  const auto at = std::search(bytes.begin(), bytes.end(), std::begin(entry), std::end(entry));
  // The bytes are patched through this position, so the test must stop here if the record does not
  // contain the entry.
  ASSERT_NE(at, bytes.end());
  *at = 5;
  ComPtr<IZLStreamTcp> loaded = Make(nullptr);
  EXPECT_EQ(LoadBinary(loaded.Get(), bytes), E_FAIL);
}

// ---- The module ---------------------------------------------------------------------------

TEST_F(TcpFixture, ModuleRegistersTheClassInTheTransportCategory) {
  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTCP_MODULE), S_OK);
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(kStreamTcpProgId, &clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_CZLStreamTcp));
  CZLCategoryClasses classes;
  ASSERT_EQ(classes.Load(CATID_ZLStream), S_OK);
  CAUUID ids{};
  ASSERT_EQ(classes.GetClassIDs(&ids), S_OK);
  bool listed = false;
  // Other classes may sit in the same category, so the test looks for this one among them and does
  // not expect a fixed count.
  for (ULONG i = 0; i < ids.cElems; ++i) listed = listed || IsEqualGUID(ids.pElems[i], CLSID_CZLStreamTcp);
  // GetClassIDs allocates the array for its caller, who has to free it.
  CoTaskMemFree(ids.pElems);
  EXPECT_TRUE(listed);
  ComPtr<IZLStreamTcp> made;
  EXPECT_EQ(CoCreateInstance(CLSID_CZLStreamTcp, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamTcp,
                             made.ReleaseAndGetVoidAddressOf()),
            S_OK);
}


// The type name a category link holds, or "<none>" without the link.
std::u16string CategoryLink(REFGUID category, REFCLSID clsid) {
  const std::u16string key = u"Component Categories\\" + platform::GuidToString(category) + u"\\" +
                             platform::GuidToString(clsid);
  HKEY handle = nullptr;
  // A missing key and a key without a readable text give different answers, so that a link left
  // behind with its value removed does not pass for an unregistered one.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
    return u"<none>";
  // The buffer starts zeroed and a null value name asks for the key's default value. A text that
  // does not fit makes the query fail and ends up as "<no value>".
  WCHAR value[256] = {};
  DWORD size = sizeof value, type = 0;
  const LONG rc = RegQueryValueExW(handle, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
  RegCloseKey(handle);
  return rc == ERROR_SUCCESS && type == REG_SZ ? std::u16string(value) : u"<no value>";
}

TEST_F(TcpFixture, UnregisteringRemovesTheThreeCategoryLinks) {
  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTCP_MODULE), S_OK);
  const GUID categories[] = {CATID_ZLStream, CATID_SafeForScripting, CATID_SafeForInitializing};
  // The links are checked while they exist, so that their absence further down can only come from
  // the unregistering.
  for (const GUID& category : categories)
    EXPECT_EQ(CategoryLink(category, CLSID_CZLStreamTcp), u"ZLStreamTcp");
  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTCP_MODULE, true), S_OK);
  for (const GUID& category : categories)
    EXPECT_EQ(CategoryLink(category, CLSID_CZLStreamTcp), u"<none>");
  CLSID clsid{};
  // The ProgID has to go along with the category links.
  EXPECT_NE(CLSIDFromProgID(kStreamTcpProgId, &clsid), S_OK);
}

// Through the stream library's own stream object, as a configuration holds
// it: a server that hears a raw client, and a sink taken off from another
// thread while its handler is calling back into the object.
TEST_F(TcpFixture, TheStreamObjectCarriesTheTcpTransport) {
  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTCP_MODULE), S_OK);
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLStream", &clsid), S_OK);
  ComPtr<IZLStream> object;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStream,
                             object.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // The stream object gets its transport by ProgID, and only with the type set is it asked for the
  // TCP interface below.
  ASSERT_EQ(object->put_Type(platform::Variant(std::u16string_view(u"ZLSTcp.ZLStreamTcp"))), S_OK);
  ComPtr<IZLStreamTcp> tcp;
  ASSERT_EQ(object->QueryInterface(IID_IZLStreamTcp, tcp.ReleaseAndGetVoidAddressOf()), S_OK);
  // The fixture's own stream is closed before its pointer is replaced, since from then on the
  // fixture reaches only the new one.
  stream_->Close();
  stream_ = tcp;  // OpenServer and the fixture's close work on it
  platform::test::LogCapture log;

  auto sink = CRecordingSink::Create();
  // The latch is a manual-reset event that starts unset: once opened it stays open, so later
  // handlers pass it without waiting.
  const HANDLE latch = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> typesRead{0};
  // The handler calls back into the object that is firing the event, which would hang the test if
  // the object held a lock on it during the call.
  sink->SetAction([&] {
    platform::Variant type;
    if (SUCCEEDED(object->get_Type(type.Out()))) ++typesRead;
  });
  ComPtr<IUnknown> sinkUnknown;
  sink->QueryInterface(IID_IUnknown, sinkUnknown.ReleaseAndGetVoidAddressOf());
  const DWORD cookie = AdviseSink(object.Get(), sinkUnknown.Get());
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  RawSocket client;
  ASSERT_TRUE(client.Connect(static_cast<uint16_t>(port)));
  client.Send("hi");
  ASSERT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return std::any_of(events.begin(), events.end(), [](const RecordedEvent& e) {
          return e.dispid == DISPID_ZLSE_ONRECEIVEDATA && e.args.at(0).vt == (VT_ARRAY | VT_UI1) &&
                 std::string(static_cast<const char*>(e.args.at(0).parray->pvData), 2) == "hi";
        });
      },
      kBound));

  // The next event blocks in its handler until the latch opens.
  sink->BlockFirstEventOn(latch);
  client.Send("more");
  // Waiting for the handler to be entered guarantees that an event is in progress when the other
  // thread starts to take the sink off.
  ASSERT_EQ(WaitForSingleObject(sink->Entered(), kBound), WAIT_OBJECT_0);
  std::atomic<bool> unadvised{false};
  HRESULT unadvise = E_FAIL;
  std::thread other([&] {
    ComPtr<IConnectionPointContainer> container;
    object->QueryInterface(IID_IConnectionPointContainer, container.ReleaseAndGetVoidAddressOf());
    ComPtr<IConnectionPoint> point;
    container->FindConnectionPoint(DIID__IZLStreamEvents, point.ReleaseAndGetAddressOf());
    unadvise = point->Unadvise(cookie);
    unadvised = true;
  });
  // The latch opens without waiting for the other thread, so Unadvise may run before or after the
  // handler has finished. It has to return S_OK either way.
  SetEvent(latch);
  // The join comes before the results are read, which is what allows the HRESULT to be a plain
  // variable.
  other.join();
  EXPECT_TRUE(unadvised.load());
  EXPECT_EQ(unadvise, S_OK);
  EXPECT_GE(typesRead.load(), 1);
  EXPECT_FALSE(log.Contains("abandoned"));
  CloseHandle(latch);
}

}  // namespace
