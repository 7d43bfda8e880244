// The payload cipher of the stream base on the test transport: what the
// transport is given to send, what the stream raises and queues from the
// bytes it receives, and what it does without a key.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "stream_test_support.h"
#include "platform/unicode.h"

namespace {

using platform::Bstr;
using platform::Variant;
using zlstcp_test::StreamFixture;
using Bytes = std::vector<BYTE>;
using Texts = std::vector<std::string>;

constexpr DWORD kBound = 10000;
// Cipher text of "abcdef" under the key "secret", taken as one run of the key stream: the first
// three bytes belong to "abc", the last three to "def". The write, receive and reopen cases all
// measure against it.
const Bytes kAbcDefUnderSecret{0x60, 0xeb, 0x5b, 0x6a, 0x17, 0xcf};

// Gives an empty block for anything but a byte array, so a wrong variant type shows up as a failed
// comparison. The element count comes from the first bound alone, which suits one-dimensional
// arrays.
Bytes BytesOf(const VARIANT& data) {
  if (data.vt != (VT_ARRAY | VT_UI1) || !data.parray) return {};
  const BYTE* raw = static_cast<const BYTE*>(data.parray->pvData);
  return Bytes(raw, raw + data.parray->rgsabound[0].cElements);
}

class StreamEncryption : public StreamFixture {
 protected:
  // Call this before Open, which derives the keys from these settings. A failed ASSERT leaves only
  // this helper, not the test that called it.
  void Encrypt(const char16_t* key) {
    ASSERT_EQ(stream_->put_Encrypted(VARIANT_TRUE), S_OK);
    ASSERT_EQ(stream_->put_SessionKey(Bstr(key).Get()), S_OK);
  }
  // The data of the subscriber's events of one kind, in order.
  std::vector<Bytes> Notified(DISPID code) {
    std::vector<Bytes> blocks;
    for (const NotifiedEvent& e : notified_.Events())
      if (e.code == static_cast<UINT>(code)) blocks.push_back(BytesOf(e.param));
    return blocks;
  }
  // Every status text so far; none may name the key.
  void ExpectNoKeyInStatuses(const Texts& events) {
    for (const std::string& e : events) EXPECT_EQ(e.find("secret"), std::string::npos) << e;
  }
};

TEST_F(StreamEncryption, WithoutEncryptionTheBytesGoOutUntouched) {
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_EQ(stream_->Write(Variant(u"abc")), S_OK);
  EXPECT_EQ(transport_->Written(), (Bytes{'a', 'b', 'c'}));
  BYTE bytes[2] = {1, 2};
  // With encryption off both calls answer S_FALSE and leave the buffer as it was; a null buffer is
  // refused even then.
  EXPECT_EQ(transport_->_Encrypt(bytes, 2), S_FALSE);
  EXPECT_EQ(transport_->_Decrypt(bytes, 2), S_FALSE);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(transport_->_Encrypt(nullptr, 2), E_INVALIDARG);
  EXPECT_EQ(transport_->_Decrypt(nullptr, 2), E_INVALIDARG);
}

TEST_F(StreamEncryption, WritesAreOneKeyStreamRestartedByEveryOpen) {
  Encrypt(u"secret");
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_EQ(stream_->put_Monitor(VARIANT_TRUE), S_OK);
  ClearEvents();
  ASSERT_EQ(stream_->Write(Variant(u"abc")), S_OK);
  ASSERT_EQ(stream_->Write(Variant(u"def")), S_OK);
  EXPECT_EQ(transport_->Written(), kAbcDefUnderSecret);
  // Each write reaches the transport with its own length, so the cipher adds no padding or header.
  EXPECT_EQ(transport_->WriteSizes(), (std::vector<ULONG>{3, 3}));
  ExpectNoKeyInStatuses(SinkEventsUntilFence());
  // The monitor shows the bytes as they were sent, enciphered. The second block differs from a
  // fresh start because it continues the key stream where "abc" left it.
  EXPECT_EQ(Notified(DISPID_ZLSE_ONMONITOR),
            (std::vector<Bytes>{{0x60, 0xeb, 0x5b}, {0x6a, 0x17, 0xcf}}));

  ASSERT_EQ(stream_->Close(), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_EQ(stream_->Write(Variant(u"abc")), S_OK);
  const Bytes written = transport_->Written();
  ASSERT_EQ(written.size(), 9u);
  // Written() keeps growing across the reopen: 6 bytes before it and 3 after make 9. The tail
  // equals the first cipher block again, which shows that Open restarted the key stream.
  EXPECT_EQ(Bytes(written.begin() + 6, written.end()), (Bytes{0x60, 0xeb, 0x5b}));
}

TEST_F(StreamEncryption, ReceivedBlocksAreDecryptedForEventsAndQueue) {
  Encrypt(u"secret");
  ASSERT_EQ(stream_->Open(), S_OK);
  ClearEvents();
  transport_->Feed({0x60, 0xeb, 0x5b});
  // This block only decrypts to "def" if the receiving side keeps its place in the key stream
  // between blocks.
  transport_->Feed({0x6a, 0x17, 0xcf});
  ASSERT_TRUE(sink_->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return std::count_if(events.begin(), events.end(), [](const RecordedEvent& e) {
                 return e.dispid == DISPID_ZLSE_ONRECEIVEDATA;
               }) >= 2;
      },
      kBound));
  SinkEventsUntilFence();
  EXPECT_EQ(Notified(DISPID_ZLSE_ONRECEIVEDATA), (std::vector<Bytes>{{'a', 'b', 'c'}, {'d', 'e', 'f'}}));
  Variant read;
  // Asks for both blocks in one read: the queue holds plain bytes and keeps no block boundaries.
  Variant count(6);
  ASSERT_EQ(stream_->Read(read.Out(), &count), S_OK);
  EXPECT_EQ(BytesOf(read), (Bytes{'a', 'b', 'c', 'd', 'e', 'f'}));
}

TEST_F(StreamEncryption, TurnedOnAfterOpenNothingIsSentInClear) {
  ASSERT_EQ(stream_->put_SessionKey(Bstr(u"secret").Get()), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  // The key was there at Open but encryption was off, so no cipher keys exist when the write below
  // asks for them.
  ASSERT_EQ(stream_->put_Encrypted(VARIANT_TRUE), S_OK);
  ClearEvents();
  EXPECT_EQ(stream_->Write(Variant(u"x")), E_FAIL);
  // The write has to fail before the transport sees a byte; sending the plain "x" would be worse
  // than sending nothing.
  EXPECT_TRUE(transport_->Written().empty());
  const Texts events = SinkEventsUntilFence();
  const std::string expected = "status:" + platform::Utf16ToUtf8(StreamStatusText(E_FAIL, u"Data Encryption"));
  EXPECT_NE(std::find(events.begin(), events.end(), expected), events.end());
  // Pins the literal start of the status, since the expected text above is built with
  // StreamStatusText itself.
  EXPECT_EQ(expected.rfind("status:Data Encryption : 0x80004005", 0), 0u) << expected;
  ExpectNoKeyInStatuses(events);
  // A reopen derives the keys.
  ASSERT_EQ(stream_->Close(), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_EQ(stream_->Write(Variant(u"abcdef")), S_OK);
  EXPECT_EQ(transport_->Written(), kAbcDefUnderSecret);
}

TEST_F(StreamEncryption, TheEmptyKeyHashesNothing) {
  Encrypt(u"");
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_EQ(stream_->Write(Variant(u"abcdef")), S_OK);
  EXPECT_EQ(transport_->Written(), (Bytes{0xef, 0x01, 0x48, 0x1a, 0x03, 0x1a}));
}

}  // namespace
