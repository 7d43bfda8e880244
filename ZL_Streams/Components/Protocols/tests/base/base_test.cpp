// The protocol base on a small test protocol: its parser turns each chunk
// into one command whose id is the chunk's first byte (with a few reserved
// first bytes that block, throw or send instead), and its SendCommand sends
// the command's "Data". A recording site stands in for the stream.
#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CZLSProtocolImpl.h"
#include "RtdCommandTable.h"
#include "VariantBytes.h"
#include "Zls.h"
#include "platform/stream.h"
#include "registry_support.h"
#include "recording_site.h"
#include "waitable_record.h"

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using Bytes = std::vector<BYTE>;

namespace {

// Runs a protocol base against a minimal derived protocol and checks what reaches the site and the
// senders. Data given to ProcessData is queued and parsed on a processing thread, whose commands
// go to the site and to a sender waiting for a response. In the other direction SendCommand passes
// the command's bytes to SendToSite. The fixture makes a fresh protocol, site and probe for each
// test; the probe's events let the test thread hold the parser at a known point and learn of the
// protocol's destruction. A site must be set and Open called before data is fed.
constexpr auto kBound = std::chrono::seconds(10);
constexpr DWORD kBoundMs = 10000;

// First bytes the test parser treats specially.
constexpr BYTE kBlock = 0xFF;  // wait for the probe's release event
constexpr BYTE kSend = 0xFE;   // send the rest of the chunk, wanting no response
constexpr BYTE kThrow = 0xFD;  // throw out of the parser

// {6F1D2E4A-8B3C-4D5E-9F60-7A8B9C0D1E2F}
constexpr CLSID CLSID_TestProtocol = {
    0x6f1d2e4a, 0x8b3c, 0x4d5e, {0x9f, 0x60, 0x7a, 0x8b, 0x9c, 0x0d, 0x1e, 0x2f}};

template <class Item>
using Record = platform::test::WaitableRecord<Item>;

// What the test protocol reports; outlives the protocol.
struct Probe {
  // The events are manual-reset and start unsignalled. Once set they stay set, so a wait that
  // begins after the SetEvent still returns at once.
  Probe()
      : entered(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
        release(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
        destroyed(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}
  ~Probe() {
    CloseHandle(entered);
    CloseHandle(release);
    CloseHandle(destroyed);
  }
  Record<Bytes> parsed;  // every chunk the parser saw
  // Set by the parser when it meets kBlock. Waiting for it proves that chunk has left the queue
  // and the processing thread is held.
  HANDLE entered;
  HANDLE release;
  // Set from the protocol's destructor, whichever thread releases the last reference.
  HANDLE destroyed;
};

Variant ByteArray(const Bytes& bytes) {
  Variant value;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  void* data = nullptr;
  SafeArrayAccessData(array, &data);
  // An empty vector may give a null data pointer, which memcpy must not be handed even for zero
  // bytes.
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  SafeArrayUnaccessData(array);
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = array;
  return value;
}

using protocol_test::ToBytes;

class TestProtocol : public CZLSProtocolImpl<TestProtocol, IZLSProtocol> {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    // Static storage, because the returned span only points at the entries.
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLSProtocol>(),
        Interface<IDispatch, IZLSProtocol>(),
    };
    return map;
  }
  static const CLSID& XmlClsid() noexcept { return CLSID_TestProtocol; }
  // Borrows the RTD command table, so the command information tests below depend on that table's
  // order and texts.
  static const ZLSCommandInfo* CommandInfo(ULONG* count) noexcept { return RtdCommandInfo(count); }

  // A protocol whose creation failed never had Attach called, hence the null check. The shared
  // pointer is still held here, so the event handle is valid when it is set.
  ~TestProtocol() override {
    if (probe_) SetEvent(probe_->destroyed);
  }

  // Must run before the first chunk is parsed, because OnProcessData uses the probe without a null
  // check.
  void Attach(std::shared_ptr<Probe> probe) { probe_ = std::move(probe); }
  using CZLSProtocolImpl::SetPendingBudget;
  using CZLSProtocolImpl::SetStopTimeout;

  HRESULT SendValues(std::span<const VARIANT> values) { return SendToSite(values); }

  // The three ways to hand the site several blocks under one send.
  enum class Form { List, Source, Extra };
  // Sends the same blocks through one of the overloads of SendToSite, so that one table of cases
  // can compare them. The values vector owns the arrays and stays alive until the send returns.
  HRESULT SendBlocks(Form form, const std::vector<Bytes>& blocks) {
    std::vector<Variant> values;
    for (const Bytes& block : blocks) values.push_back(ByteArray(block));
    switch (form) {
      case Form::List: {
        // These are plain VARIANT copies that share the arrays owned by values; they must not be
        // cleared on their own.
        std::vector<VARIANT> list(values.begin(), values.end());
        return SendToSite(std::span<const VARIANT>(list));
      }
      case Form::Source: {
        size_t next = 0;
        // The source is asked for one block at a time and ends the sequence with S_FALSE. It
        // captures locals by reference, so it is valid only during this call.
        return SendToSite(BlockSource([&](Variant& block) -> HRESULT {
          if (next == values.size()) return S_FALSE;
          block = values[next++];
          return S_OK;
        }));
      }
      case Form::Extra:
        // The extra block goes out ahead of the main one, so values[0] is passed last to keep the
        // order of the list. This form needs at least two blocks; at() throws otherwise.
        return SendToSite(values.at(1), nullptr, &values.at(0));
    }
    return E_UNEXPECTED;
  }

  HRESULT get_Description(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_TypeName(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_Configuration(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_Picture(IPicture**) override { return E_NOTIMPL; }
  HRESULT InitCommand(LONG lCmdID, IZLSProtocolCommand* command) override {
    return command->put_CommandID(lCmdID);
  }
  // The caller's response pointer goes straight on to SendToSite, where any waiting takes place. A
  // null pointer means that no response is wanted.
  HRESULT SendCommand(IZLSProtocolCommand* command, IZLSProtocolCommand** response) override {
    Variant key(u"Data");
    Variant data;
    HRESULT hr = command->get_Params(key, data.Out());
    if (FAILED(hr)) return hr;
    return SendToSite(data, response);
  }

 protected:
  // Runs on the processing thread, so while it blocks no later chunk is parsed.
  void OnProcessData(const BYTE* data, ULONG length, BSTR) override {
    // Recorded before any branch, so chunks that block, throw or send are counted as well.
    probe_->parsed.Add(Bytes(data, data + length));
    // An empty chunk has no first byte to look at.
    if (length == 0) return;
    if (data[0] == kBlock) {
      SetEvent(probe_->entered);
      // The wait is bounded, so a test that fails before setting the event does not hang the
      // thread for good.
      WaitForSingleObject(probe_->release, kBoundMs);
      return;
    }
    if (data[0] == kThrow) throw std::runtime_error("unparsable");
    if (data[0] == kSend) {
      Variant rest = ByteArray(Bytes(data + 1, data + length));
      // No response is asked for here. Waiting for one would block the very thread that has to
      // parse it.
      SendToSite(rest);
      return;
    }
    ComPtr<IZLSProtocolCommand> command;
    if (SUCCEEDED(CreateCommand(data[0], command.ReleaseAndGetAddressOf())))
      DeliverCommand(data[0], command.Get());
  }

 private:
  std::shared_ptr<Probe> probe_;
};

using protocol_test::RecordingSite;

// Gives -1 for a null command, which keeps "no response" apart from a real id such as 0.
LONG IdOf(IZLSProtocolCommand* command) {
  LONG id = -1;
  if (command) command->get_CommandID(&id);
  return id;
}

std::vector<LONG> ReceivedIds(RecordingSite& site) {
  std::vector<LONG> ids;
  for (const auto& item : site.received.Items()) ids.push_back(item.id);
  return ids;
}

class ProtocolBase : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ComObject<TestProtocol>* protocol = nullptr;
    ASSERT_EQ(platform::ComObject<TestProtocol>::CreateInstance(&protocol), S_OK);
    protocol->Attach(probe_);
    // A plain pointer for the methods that are not on the interface. protocol_ holds the
    // reference, so raw_ must not be used after protocol_ is reset.
    raw_ = protocol;
    protocol_ = ComPtr<IZLSProtocol>(static_cast<IZLSProtocol*>(protocol));
    platform::ComObject<RecordingSite>* site = nullptr;
    ASSERT_EQ(platform::ComObject<RecordingSite>::CreateInstance(&site), S_OK);
    site_ = site;
    siteHold_ = ComPtr<IZLSProtocolSite>(static_cast<IZLSProtocolSite*>(site));
    // The count is shared by all protocols in the process, so tests compare it with this starting
    // value and not with zero.
    chunksBefore_ = ProtocolDataChunk::AliveCount();
  }
  void TearDown() override {
    // The test that abandons a thread resets protocol_ itself and leaves nothing to shut down
    // here.
    if (protocol_) {
      protocol_->SetProtocolSite(nullptr);
      protocol_->Close();
      protocol_.Reset();
      // The event comes only when the last reference is gone, so a leaked reference shows up as a
      // timeout.
      EXPECT_EQ(WaitForSingleObject(probe_->destroyed, kBoundMs), WAIT_OBJECT_0);
    }
    EXPECT_EQ(ProtocolDataChunk::AliveCount(), chunksBefore_) << "every chunk is freed once";
  }

  void AttachAndOpen() {
    // The site is set first, so that a command from the very first chunk already has somewhere to
    // go.
    ASSERT_EQ(protocol_->SetProtocolSite(siteHold_.Get()), S_OK);
    ASSERT_EQ(protocol_->Open(), S_OK);
  }
  HRESULT Feed(const Bytes& bytes) { return protocol_->ProcessData(ByteArray(bytes), nullptr); }

  // The command id has no effect on what is sent, because the test protocol's SendCommand reads
  // only "Data".
  ComPtr<IZLSProtocolCommand> DataCommand(const Bytes& data) {
    ComPtr<IZLSProtocolCommand> command;
    EXPECT_EQ(protocol_->CreateCommand(ZLPC_ERTD_DATA, command.ReleaseAndGetAddressOf()), S_OK);
    Variant key(u"Data");
    EXPECT_EQ(command->put_Params(key, ByteArray(data)), S_OK);
    return command;
  }

  // A sender on its own thread wanting a response; resolves to the result
  // and the response's command id (-1 for none).
  std::future<std::pair<HRESULT, LONG>> SendWaiting(const Bytes& data) {
    ComPtr<IZLSProtocolCommand> command = DataCommand(data);
    ComPtr<IZLSProtocol> protocol = protocol_;
    // The lambda copies both pointers, so the objects outlive the caller's variables. The future's
    // destructor blocks until the send returns, so a test has to release its sender or sit out
    // RxWait.
    return std::async(std::launch::async, [protocol, command] {
      IZLSProtocolCommand* response = nullptr;
      const HRESULT hr = protocol->SendCommand(command.Get(), &response);
      const LONG id = IdOf(response);
      // The response arrives with a reference that belongs to the caller.
      if (response) response->Release();
      return std::make_pair(hr, id);
    });
  }

  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
  TestProtocol* raw_ = nullptr;
  ComPtr<IZLSProtocol> protocol_;
  RecordingSite* site_ = nullptr;
  ComPtr<IZLSProtocolSite> siteHold_;
  LONG chunksBefore_ = 0;
};

TEST_F(ProtocolBase, CloseTwiceThenOpenAgainStartsANewThread) {
  AttachAndOpen();
  EXPECT_EQ(protocol_->Open(), S_FALSE) << "a running protocol starts nothing";
  ASSERT_EQ(Feed({1}), S_OK);
  // Waits for the first command before closing, since a chunk still queued at Close might go
  // unparsed.
  ASSERT_TRUE(site_->received.WaitForCount(1));

  EXPECT_EQ(protocol_->Close(), S_OK);
  EXPECT_EQ(protocol_->Close(), S_FALSE);
  EXPECT_EQ(Feed({2}), E_FAIL) << "no thread takes data after Close";

  ASSERT_EQ(protocol_->Open(), S_OK);
  ASSERT_EQ(Feed({3}), S_OK);
  ASSERT_TRUE(site_->received.WaitForCount(2));
  // Chunk 2 was refused outright and not kept for the next Open, otherwise it would show up
  // between 1 and 3.
  EXPECT_EQ(ReceivedIds(*site_), (std::vector<LONG>{1, 3}));
}

TEST_F(ProtocolBase, DataBeforeOpenIsRefusedAndNeverParsed) {
  ASSERT_EQ(protocol_->SetProtocolSite(siteHold_.Get()), S_OK);
  EXPECT_EQ(Feed({1}), E_FAIL);
  EXPECT_EQ(ProtocolDataChunk::AliveCount(), chunksBefore_) << "nothing queued";
  ASSERT_EQ(protocol_->Open(), S_OK);
  ASSERT_EQ(Feed({2}), S_OK);
  ASSERT_TRUE(site_->received.WaitForCount(1));
  // Chunks are parsed in arrival order, so had {1} been kept it would stand ahead of {2}.
  EXPECT_EQ(probe_->parsed.Items(), (std::vector<Bytes>{{2}}));
}

TEST_F(ProtocolBase, ChunksAreParsedInArrivalOrderAndAThrowingParserDropsOnlyItsChunk) {
  AttachAndOpen();
  for (BYTE id : {BYTE{5}, kThrow, BYTE{6}, BYTE{7}}) ASSERT_EQ(Feed({id, 0x20}), S_OK);
  ASSERT_TRUE(site_->received.WaitForCount(3));
  EXPECT_EQ(ReceivedIds(*site_), (std::vector<LONG>{5, 6, 7}));
  // Four chunks but three commands: the throwing chunk is recorded before the parser throws.
  EXPECT_EQ(probe_->parsed.Items().size(), 4u);
}

TEST_F(ProtocolBase, AStreamObjectIsCutIntoChunksOfAtMost65536Bytes) {
  AttachAndOpen();
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  // 150000 = 2 * 65536 + 18928, which gives two full chunks and a short last one.
  Bytes data(150000);
  // The values run from 1 to 200, below the reserved first bytes, so no chunk blocks, throws or
  // sends wherever the cut falls.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(1 + i % 200);
  ULONG written = 0;
  ASSERT_EQ(stream->Write(data.data(), static_cast<ULONG>(data.size()), &written), S_OK);
  LARGE_INTEGER start{};
  // Writing left the position at the end; without the rewind there would be nothing to read.
  ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
  Variant value;
  value.vt = VT_UNKNOWN;
  value.punkVal = stream.Get();
  // The variant needs a reference of its own, because the stream pointer releases its one
  // separately.
  value.punkVal->AddRef();

  ASSERT_EQ(protocol_->ProcessData(value, nullptr), S_OK);
  ASSERT_TRUE(probe_->parsed.WaitForCount(3));
  const std::vector<Bytes> chunks = probe_->parsed.Items();
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].size(), 65536u);
  EXPECT_EQ(chunks[1].size(), 65536u);
  EXPECT_EQ(chunks[2].size(), 18928u);
  Bytes joined;
  for (const Bytes& chunk : chunks) joined.insert(joined.end(), chunk.begin(), chunk.end());
  EXPECT_EQ(joined, data) << "in order, nothing lost";
  // A byte array is one chunk whatever its length.
  ASSERT_EQ(Feed(Bytes(70000, 9)), S_OK);
  ASSERT_TRUE(probe_->parsed.WaitForCount(4));
  EXPECT_EQ(probe_->parsed.Items()[3].size(), 70000u);
}

// A peer that sends faster than the parser reads costs at most the budget:
// chunks beyond it are refused (and dropped), none of those taken is lost,
// and taking resumes once the parser has caught up.
TEST_F(ProtocolBase, WhatWaitsForTheParserStaysWithinItsBudget) {
  AttachAndOpen();
  raw_->SetPendingBudget(4096);
  ASSERT_EQ(Feed({kBlock}), S_OK);
  // The blocking chunk must be out of the queue first, or it would count among those waiting and
  // change the numbers below.
  ASSERT_EQ(WaitForSingleObject(probe_->entered, kBoundMs), WAIT_OBJECT_0);
  int taken = 0;
  int refused = 0;
  for (int i = 0; i < 100; ++i) {
    // The first bytes run from 10 to 59, so none of these chunks is a reserved one.
    const HRESULT hr = Feed(Bytes(1000, static_cast<BYTE>(10 + i % 50)));
    if (hr == S_OK) ++taken;
    else if (hr == E_OUTOFMEMORY) ++refused;
  }
  // Four chunks make 4000 bytes, within the 4096 allowed; a fifth would make 5000. The parser is
  // held throughout, so no room appears and the other 96 are refused.
  EXPECT_EQ(taken, 4);
  EXPECT_EQ(refused, 96);
  EXPECT_EQ(ProtocolDataChunk::AliveCount() - chunksBefore_, 5) << "four waiting, one being parsed";
  SetEvent(probe_->release);
  ASSERT_TRUE(probe_->parsed.WaitForCount(5));
  // Caught up: the next chunk is taken again, even one above the budget.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  // A chunk is recorded at the start of parsing and freed later, so the parsed count alone does
  // not show that the parser has caught up. The live count does.
  while (ProtocolDataChunk::AliveCount() != chunksBefore_ && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(ProtocolDataChunk::AliveCount(), chunksBefore_);
  ASSERT_EQ(Feed(Bytes(8000, 9)), S_OK);
  ASSERT_TRUE(probe_->parsed.WaitForCount(6));
  EXPECT_EQ(probe_->parsed.Items()[5].size(), 8000u);
}

// The site hears of a received command with no lock of the protocol held:
// work its targets hand to another thread may use the protocol meanwhile.
TEST_F(ProtocolBase, TheSiteIsCalledWithNoLockOfTheProtocolHeld) {
  AttachAndOpen();
  std::thread helper;
  std::atomic<bool> completed{false};
  ComPtr<IZLSProtocol> protocol = protocol_;
  // The hook runs inside OnReceiveCommand, so the helper uses the protocol while the call to the
  // site is still in progress.
  site_->onReceive = [&] {
    // Shared with the helper, so the promise is still there if the wait below gives up before the
    // helper finishes.
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    helper = std::thread([protocol, finished] {
      BSTR script = nullptr;
      protocol->get_Script(&script);
      SysFreeString(script);
      protocol->put_Script(platform::Bstr(u"changed").Get());
      finished->set_value();
    });
    // If the calling thread held a lock the script methods need, the helper could not finish until
    // this hook returned. The time limit turns that deadlock into a failed expectation.
    completed = done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  };
  ASSERT_EQ(Feed({5}), S_OK);
  // The site records the command after the hook returns, so by now the helper has been assigned
  // and can be joined.
  ASSERT_TRUE(site_->received.WaitForCount(1));
  helper.join();
  // The hook refers to locals of this test and is dropped before they go out of scope.
  site_->onReceive = nullptr;
  EXPECT_TRUE(completed.load());
}

TEST_F(ProtocolBase, AbandonedThreadFinishesOnLiveMemoryAndFreesItsQueue) {
  // This case abandons a thread on purpose.
  const std::string previous = std::getenv("ZL_ABORT_ON_ABANDON") ? std::getenv("ZL_ABORT_ON_ABANDON") : "";
  // The earlier value was copied into a string first, because setenv may invalidate the pointer
  // that getenv returned.
  setenv("ZL_ABORT_ON_ABANDON", "0", 1);
  platform::test::LogCapture log;
  AttachAndOpen();
  // Far shorter than the parser's own bounded wait, so the stop gives up while the parser is still
  // held.
  raw_->SetStopTimeout(200);
  ASSERT_EQ(Feed({kBlock}), S_OK);
  ASSERT_EQ(WaitForSingleObject(probe_->entered, kBoundMs), WAIT_OBJECT_0);
  // These three wait behind the blocked chunk and are still queued when the thread is abandoned.
  for (BYTE id : {1, 2, 3}) ASSERT_EQ(Feed({id}), S_OK);

  EXPECT_EQ(protocol_->SetProtocolSite(nullptr), S_OK);
  EXPECT_EQ(protocol_->Close(), S_OK);
  size_t abandoned = 0;
  for (const std::string& line : log.Lines())
    if (line.find("abandoned") != std::string::npos) ++abandoned;
  // Detaching and closing together report the abandoned thread once, not once each.
  EXPECT_EQ(abandoned, 1u);

  // The last reference goes while the thread still runs in the parser.
  protocol_.Reset();
  SetEvent(probe_->release);
  EXPECT_EQ(WaitForSingleObject(probe_->destroyed, kBoundMs), WAIT_OBJECT_0);
  EXPECT_EQ(probe_->parsed.Items(), (std::vector<Bytes>{{kBlock}})) << "queued chunks unparsed";
  EXPECT_TRUE(site_->received.Items().empty());
  if (previous.empty())
    unsetenv("ZL_ABORT_ON_ABANDON");
  else
    setenv("ZL_ABORT_ON_ABANDON", previous.c_str(), 1);
}

TEST_F(ProtocolBase, NoWaitWithRxWaitZero) {
  AttachAndOpen();
  ASSERT_EQ(protocol_->put_RxWait(0), S_OK);
  ComPtr<IZLSProtocolCommand> untouched = DataCommand({0x41});
  // Starts as a real pointer and not null, so that a write of null would be noticed too.
  IZLSProtocolCommand* response = untouched.Get();
  ASSERT_EQ(protocol_->SendCommand(DataCommand({0x42}).Get(), &response), S_OK);
  EXPECT_EQ(response, untouched.Get()) << "the response is not written";
  EXPECT_EQ(site_->sent.Items(), (std::vector<Bytes>{{0x42}}));

  ASSERT_EQ(Feed({9}), S_OK);
  ASSERT_TRUE(site_->received.WaitForCount(1));
  EXPECT_EQ(ReceivedIds(*site_), (std::vector<LONG>{9}));
}

TEST_F(ProtocolBase, TheFirstCommandWhileASenderWaitsIsItsResponse) {
  AttachAndOpen();
  ASSERT_EQ(protocol_->put_RxWait(5000), S_OK);
  auto sender = SendWaiting({0x10, 0x11});
  // Once its bytes reached the site the sender is waiting.
  ASSERT_TRUE(site_->sent.WaitForCount(1));
  // The sender is already waiting, so 5 answers it. By the time 6 is parsed no one waits.
  ASSERT_EQ(Feed({5}), S_OK);
  ASSERT_EQ(Feed({6}), S_OK);
  ASSERT_EQ(sender.wait_for(kBound), std::future_status::ready);
  const auto [hr, responseId] = sender.get();
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(responseId, 5);
  ASSERT_TRUE(site_->received.WaitForCount(2));
  // Being taken as a response does not keep a command from the site, so 5 is listed here as well.
  EXPECT_EQ(ReceivedIds(*site_), (std::vector<LONG>{5, 6}));
  EXPECT_EQ(site_->sent.Items(), (std::vector<Bytes>{{0x10, 0x11}}));
}

TEST_F(ProtocolBase, TheSiteGetsACloneOfTheResponse) {
  AttachAndOpen();
  ASSERT_EQ(protocol_->put_RxWait(5000), S_OK);
  ComPtr<IZLSProtocolCommand> command = DataCommand({0x10});
  ComPtr<IZLSProtocolCommand> response;
  ComPtr<IZLSProtocol> protocol = protocol_;
  // Capturing by reference works because the future is declared last: it is destroyed first, and
  // its destructor waits for the thread that uses the other locals.
  auto sender = std::async(std::launch::async, [&] {
    return protocol->SendCommand(command.Get(), response.ReleaseAndGetAddressOf());
  });
  ASSERT_TRUE(site_->sent.WaitForCount(1));
  ASSERT_EQ(Feed({7}), S_OK);
  ASSERT_EQ(sender.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(sender.get(), S_OK);
  // The sender's return does not show that the site has been told yet, so that is waited for
  // separately.
  ASSERT_TRUE(site_->received.WaitForCount(1));
  const auto received = site_->received.Items();
  ASSERT_TRUE(response);
  EXPECT_EQ(IdOf(received[0].command.Get()), 7);
  // With one shared object, a change made by the site would also show in the sender's response.
  EXPECT_FALSE(platform::IsSameObject(response.Get(), received[0].command.Get()));
}

TEST_F(ProtocolBase, ACommandAfterTheSenderGaveUpGoesOnlyToTheSite) {
  AttachAndOpen();
  ASSERT_EQ(protocol_->put_RxWait(1), S_OK);
  auto sender = SendWaiting({0x10});
  ASSERT_EQ(sender.wait_for(kBound), std::future_status::ready);
  // Running out of RxWait is not an error: the send answers S_OK and leaves the response null,
  // which SendWaiting reports as -1.
  EXPECT_EQ(sender.get(), std::make_pair(S_OK, LONG{-1}));
  ASSERT_EQ(Feed({8}), S_OK);
  ASSERT_TRUE(site_->received.WaitForCount(1));
  EXPECT_EQ(ReceivedIds(*site_), (std::vector<LONG>{8}));
}

TEST_F(ProtocolBase, DetachingTheSiteReleasesAWaitingSender) {
  AttachAndOpen();
  // RxWait is six times kBound, so a sender that was not released fails the wait below and cannot
  // pass by timing out.
  ASSERT_EQ(protocol_->put_RxWait(60000), S_OK);
  auto sender = SendWaiting({0x10});
  ASSERT_TRUE(site_->sent.WaitForCount(1));
  ASSERT_EQ(protocol_->SetProtocolSite(nullptr), S_OK);
  ASSERT_EQ(sender.wait_for(kBound), std::future_status::ready) << "long before RxWait";
  EXPECT_EQ(sender.get(), std::make_pair(S_OK, LONG{-1}));
  // Detached: nothing is sent and the send answers S_OK.
  EXPECT_EQ(protocol_->SendCommand(DataCommand({0x20}).Get(), nullptr), S_OK);
  EXPECT_EQ(site_->sent.Items().size(), 1u);
}

TEST_F(ProtocolBase, SendsThatWantNoResponseDoNotQueueBehindAWaitingSender) {
  AttachAndOpen();
  ASSERT_EQ(protocol_->put_RxWait(60000), S_OK);
  auto sender = SendWaiting({0x10});
  ASSERT_TRUE(site_->sent.WaitForCount(1));

  // The parser answers on the processing thread, as a Code 3 answer would.
  ASSERT_EQ(Feed({kSend, 0x33, 0x34}), S_OK);
  // The parser sends from its own thread. Waiting for its block before the next send fixes the
  // order checked below.
  ASSERT_TRUE(site_->sent.WaitForCount(2));
  // Another thread's send without a response.
  EXPECT_EQ(protocol_->SendCommand(DataCommand({0x50}).Get(), nullptr), S_OK);
  EXPECT_EQ(site_->sent.Items(), (std::vector<Bytes>{{0x10}, {0x33, 0x34}, {0x50}}));
  // A wait of zero seconds only polls the state and does not delay the test.
  EXPECT_EQ(sender.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the sender still waits";

  ASSERT_EQ(Feed({4}), S_OK);
  ASSERT_EQ(sender.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(sender.get(), std::make_pair(S_OK, LONG{4}));
}

TEST_F(ProtocolBase, ASiteThatRefusesABlockEndsTheSend) {
  AttachAndOpen();
  ASSERT_EQ(protocol_->put_RxWait(60000), S_OK);
  site_->failWith = E_ACCESSDENIED;
  IZLSProtocolCommand* response = nullptr;
  // This call is made on the test thread, so a send that went on to wait after the refusal would
  // stall here for the full RxWait.
  EXPECT_EQ(protocol_->SendCommand(DataCommand({0x10}).Get(), &response), E_ACCESSDENIED);
  EXPECT_EQ(response, nullptr);
  site_->failWith = S_OK;
  // The failed send left no one waiting: the next command goes to the site.
  ASSERT_EQ(Feed({3}), S_OK);
  ASSERT_TRUE(site_->received.WaitForCount(1));
  EXPECT_EQ(ReceivedIds(*site_), (std::vector<LONG>{3}));
}

TEST_F(ProtocolBase, BlocksReachTheSiteInOrderUntilOneIsRefused) {
  using Form = TestProtocol::Form;
  const Bytes a{0x01}, b{0x02, 0x03}, c{0x04};
  struct Case {
    const char* name;
    Form form;
    std::vector<Bytes> blocks;
    // Counts from 0, and -1 refuses nothing. Refusing call 1 of {a, b, c} leaves {a}: b is refused
    // before it is recorded, and c is not offered.
    int refuseCall;
    HRESULT result;
    std::vector<Bytes> sent;
  } cases[] = {
      {"list", Form::List, {a, b, c}, -1, S_OK, {a, b, c}},
      {"list, second refused", Form::List, {a, b, c}, 1, E_ACCESSDENIED, {a}},
      {"source", Form::Source, {a, b, c}, -1, S_OK, {a, b, c}},
      {"source, first refused", Form::Source, {a, b, c}, 0, E_ACCESSDENIED, {}},
      {"source, last refused", Form::Source, {a, b, c}, 2, E_ACCESSDENIED, {a, b}},
      {"extra first", Form::Extra, {a, b}, -1, S_OK, {a, b}},
      {"extra refused", Form::Extra, {a, b}, 0, E_ACCESSDENIED, {}},
  };
  for (const Case& c : cases) {
    // Each case needs a new site, because the site's call counter starts at 0 and is not reset.
    platform::ComObject<RecordingSite>* site = nullptr;
    ASSERT_EQ(platform::ComObject<RecordingSite>::CreateInstance(&site), S_OK);
    ComPtr<IZLSProtocolSite> hold(static_cast<IZLSProtocolSite*>(site));
    site->refuseCall = c.refuseCall;
    ASSERT_EQ(protocol_->SetProtocolSite(hold.Get()), S_OK);
    EXPECT_EQ(raw_->SendBlocks(c.form, c.blocks), c.result) << c.name;
    EXPECT_EQ(site->sent.Items(), c.sent) << c.name;
    ASSERT_EQ(protocol_->SetProtocolSite(nullptr), S_OK);
  }
  // Empty blocks are skipped (a present empty text is not empty); no site
  // sends nothing.
  ASSERT_EQ(protocol_->SetProtocolSite(siteHold_.Get()), S_OK);
  Variant values[5];
  values[1] = ByteArray(a);
  values[2].vt = VT_NULL;
  values[3].vt = VT_BSTR;  // a null string
  values[3].bstrVal = nullptr;
  values[4] = Variant(u"");
  const std::vector<VARIANT> list(std::begin(values), std::end(values));
  EXPECT_EQ(raw_->SendValues(list), S_OK);
  // Five values give two sends: the byte array, and the present empty text, which is recorded as
  // zero bytes. The default, VT_NULL and null string values send nothing.
  EXPECT_EQ(site_->sent.Items(), (std::vector<Bytes>{a, {}}));
  ASSERT_EQ(protocol_->SetProtocolSite(nullptr), S_OK);
  EXPECT_EQ(raw_->SendValues(list), S_OK);
  // The count is still 2, so the second SendValues reported S_OK without reaching the detached
  // site.
  EXPECT_EQ(site_->sent.Items().size(), 2u);
}

TEST_F(ProtocolBase, BooleanSettingsAcceptOnlyTrueAndFalse) {
  struct Case {
    const char* name;
    HRESULT (IZLSProtocol::*put)(VARIANT_BOOL);
    HRESULT (IZLSProtocol::*get)(VARIANT_BOOL*);
  } cases[] = {
      {"EnablePacket", &IZLSProtocol::put_EnablePacket, &IZLSProtocol::get_EnablePacket},
      {"Unicode", &IZLSProtocol::put_Unicode, &IZLSProtocol::get_Unicode},
  };
  for (const Case& c : cases) {
    IZLSProtocol* p = protocol_.Get();
    // Neither VARIANT_TRUE nor VARIANT_FALSE, so the check below fails if the getter leaves its
    // output alone.
    VARIANT_BOOL value = 7;
    EXPECT_EQ((p->*c.get)(&value), S_OK);
    EXPECT_EQ(value, VARIANT_FALSE) << c.name;
    EXPECT_EQ((p->*c.put)(VARIANT_TRUE), S_OK) << c.name;
    // VARIANT_TRUE is -1, so a C-style 1 is not a valid value.
    EXPECT_EQ((p->*c.put)(1), E_INVALIDARG) << c.name;
    EXPECT_EQ((p->*c.get)(&value), S_OK);
    EXPECT_EQ(value, VARIANT_TRUE) << c.name << ": the old value is kept";
  }
  LONG wait = 0;
  EXPECT_EQ(protocol_->get_RxWait(&wait), S_OK);
  EXPECT_EQ(wait, 3000);
  EXPECT_EQ(protocol_->put_RxWait(-5), S_OK);
  EXPECT_EQ(protocol_->get_RxWait(&wait), S_OK);
  // RxWait is not range-checked; a negative value is stored and read back as given.
  EXPECT_EQ(wait, -5);
}

TEST_F(ProtocolBase, CommandInformationOverTheRtdTable) {
  LONG count = 0;
  EXPECT_EQ(protocol_->get_CommandCount(&count), S_OK);
  EXPECT_EQ(count, 22);
  LONG id = 0;
  // Position and id are different things: position 12 holds id 101, while id 12 sits at position
  // 20.
  EXPECT_EQ(protocol_->get_Command(12, &id), S_OK);
  EXPECT_EQ(id, 101);
  EXPECT_EQ(protocol_->get_Command(20, &id), S_OK);
  EXPECT_EQ(id, 12);

  LONG index = -1, category = -1;
  Bstr desc;
  // The table spells this name SendERtd, so the lookup ignores case.
  EXPECT_EQ(protocol_->GetCmdInfoByName(Bstr(u"sendertd").Get(), &index, &id, desc.Out(), &category),
            S_OK);
  EXPECT_EQ(index, 4);
  EXPECT_EQ(id, 4);
  EXPECT_EQ(std::u16string(desc.Get()), u"Used for sending data");

  Bstr name;
  // Outputs the caller does not want may be null.
  EXPECT_EQ(protocol_->GetCmdInfoById(0, &index, name.Out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(std::u16string(name.Get()), u"SendBlankSign");
  EXPECT_EQ(protocol_->GetCmdInfoById(4, &index, name.Out(), desc.Out(), &category), S_OK);
  EXPECT_EQ(std::u16string(name.Get()), u"SendERtd");
  EXPECT_EQ(std::u16string(desc.Get()), u"Used for sending data");
  EXPECT_EQ(category, 0);

  // With 22 commands the last valid position is 21, so 22 is the first one past the end.
  EXPECT_EQ(protocol_->get_CommandName(22, name.Out()), E_INVALIDARG);
  EXPECT_EQ(protocol_->get_CommandName(-1, name.Out()), E_INVALIDARG);
  EXPECT_EQ(protocol_->get_Command(0, nullptr), E_POINTER);
  EXPECT_EQ(protocol_->get_CommandCategory(0, nullptr), E_POINTER);
  EXPECT_EQ(protocol_->GetCmdInfoByName(nullptr, &index, &id, nullptr, nullptr), E_POINTER);

  // An unknown name or id leaves every output as it was.
  index = 77, id = 78, category = 79;
  // A marker that is only compared. It is held in plain BSTR variables because a Bstr would try to
  // free it.
  BSTR untouched = reinterpret_cast<BSTR>(0x10);
  BSTR descOut = untouched;
  EXPECT_EQ(protocol_->GetCmdInfoByName(Bstr(u"SendNothing").Get(), &index, &id, &descOut, &category),
            E_INVALIDARG);
  BSTR nameOut = untouched;
  EXPECT_EQ(protocol_->GetCmdInfoById(4242, &index, &nameOut, &descOut, &category), E_INVALIDARG);
  EXPECT_EQ(index, 77);
  EXPECT_EQ(id, 78);
  EXPECT_EQ(category, 79);
  EXPECT_EQ(descOut, untouched);
  EXPECT_EQ(nameOut, untouched);
}

TEST_F(ProtocolBase, CreateCommandDescribesTheCommandFromTheTable) {
  ComPtr<IZLSProtocolCommand> command;
  ASSERT_EQ(protocol_->CreateCommand(ZLPC_ERTD_SIGNDIM, command.ReleaseAndGetAddressOf()), S_OK);
  Bstr text;
  ASSERT_EQ(command->get_Description(text.Out()), S_OK);
  EXPECT_EQ(std::u16string(text.Get()), u"Sets the sign dimming on the given sign");
  ASSERT_EQ(command->get_TypeName(text.Out()), S_OK);
  EXPECT_EQ(std::u16string(text.Get()), u"SendSignDimming");
  ASSERT_EQ(command->get_ProtocolID(text.Out()), S_OK);
  Bstr protocolId;
  ASSERT_EQ(protocol_->get_ProtocolID(protocolId.Out()), S_OK);
  // The command must name the protocol that created it.
  EXPECT_EQ(std::u16string(text.Get()), std::u16string(protocolId.Get()));
}

TEST_F(ProtocolBase, ScriptIsKeptAsGiven) {
  Bstr script;
  EXPECT_EQ(protocol_->get_Script(script.Out()), S_OK);
  // A script that was not set reads back as a null string.
  EXPECT_EQ(script.Get(), nullptr);
  EXPECT_EQ(protocol_->put_Script(Bstr(u"on receive: log").Get()), S_OK);
  EXPECT_EQ(protocol_->get_Script(script.Out()), S_OK);
  EXPECT_EQ(std::u16string(script.Get()), u"on receive: log");
}

// Does not use the fixture, whose SetUp needs creation to succeed.
TEST(ProtocolBaseCreation, FailsWhenTheFreeThreadedMarshalerCannotBeMade) {
  platform::SetFreeThreadedMarshalerFailure(E_OUTOFMEMORY);
  platform::ComObject<TestProtocol>* protocol = nullptr;
  const HRESULT hr = platform::ComObject<TestProtocol>::CreateInstance(&protocol);
  // The failure setting lives outside the object, so it is put back before the checks and later
  // tests can create protocols again.
  platform::SetFreeThreadedMarshalerFailure(S_OK);
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  EXPECT_EQ(protocol, nullptr);
}

}  // namespace
