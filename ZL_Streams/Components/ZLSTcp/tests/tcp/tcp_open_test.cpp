// Open and Close of a TCP client against a name server that answers late and
// against a Close that comes first: an Open that connects in the background
// returns without looking its names up, its connection stream looks the
// name up and connects once it answers, a Close during that look-up returns
// at once; an Open a Close has overtaken connects nothing.
#include <gtest/gtest.h>

#include "held_resolver.h"
#include "tcp_fixture.h"

namespace {

using namespace zlstcp_test;
using platform::test::HeldResolver;

constexpr const char16_t* kSlowName = u"display.late.test";

class TcpNameFixture : public TcpClientFixture {
 protected:
  void SetUp() override {
    TcpClientFixture::SetUp();
    stream_->put_AsyncConnect(VARIANT_TRUE);
    stream_->put_OutputList(0, platform::Bstr(kSlowName).Get());
  }
  LONG ConnectionCount() {
    LONG count = -1;
    stream_->get_ConnectionCount(&count);
    return count;
  }
};

TEST_F(TcpNameFixture, AnOpenThatConnectsInTheBackgroundWaitsForNoName) {
  HeldResolver resolver;
  const HRESULT opened = stream_->Open();
  // Back while the name server holds every look-up: an Open that waited for
  // one would have come back only once it answered by itself.
  EXPECT_EQ(resolver.Answered(), 0);
  EXPECT_TRUE(SUCCEEDED(opened)) << std::hex << opened;
  EXPECT_EQ(ConnectionCount(), 1);
  // The connection stream looks the name up on its own thread; nothing
  // connects until the name server answers.
  ASSERT_TRUE(resolver.WaitEntered());
  EXPECT_LT(listener_.Accept(0).fd(), 0);
  resolver.Release();
  RawSocket peer = listener_.Accept();
  ASSERT_GE(peer.fd(), 0);
  ASSERT_TRUE(Eventually([&] {
    VARIANT_BOOL connected = VARIANT_FALSE;
    return SUCCEEDED(stream_->get_Connected(&connected)) && connected != VARIANT_FALSE;
  }));
  EXPECT_EQ(stream_->WriteString(platform::Bstr(u"up").Get()), S_OK);
  EXPECT_EQ(peer.Receive(2), "up");
  EXPECT_EQ(stream_->Close(), S_OK);
}

TEST_F(TcpNameFixture, ACloseDuringTheConnectionsLookUpReturnsAtOnce) {
  HeldResolver resolver;
  auto sink = AdvisedSink(stream_.Get());
  ASSERT_TRUE(SUCCEEDED(stream_->Open()));
  ASSERT_TRUE(resolver.WaitEntered());
  EXPECT_EQ(stream_->Close(), S_OK);
  // Back with the look-up still held: the connection stream's thread was
  // not waited for (a thread given up at the stop bound ends the program
  // here: ZL_ABORT_ON_ABANDON).
  EXPECT_EQ(resolver.Waiting(), 1);
  // A look-up given up for the Close is no failure to connect.
  EXPECT_EQ(CountStartingWith(StatusTexts(sink->Events()), u"TCP Connect"), 0u);
  EXPECT_EQ(ConnectionCount(), 0);
}

// The owner's Disconnect closes the stream between the owner's stop check
// and its Open: with the close count read with the check, the Open gives up
// and connects nothing; read after the Close, the Open goes ahead.
TEST_F(TcpClientFixture, AnOpenOvertakenByACloseConnectsNothing) {
  ComPtr<IZLStreamOpenGuard> guard;
  ASSERT_EQ(stream_->QueryInterface(IID_IZLStreamOpenGuard, guard.ReleaseAndGetVoidAddressOf()), S_OK);
  LONG closes = 0;
  ASSERT_EQ(guard->GetCloseCount(&closes), S_OK);
  ASSERT_EQ(stream_->Close(), S_OK);
  EXPECT_EQ(guard->OpenUnlessClosedSince(closes), E_ABORT);
  VARIANT_BOOL open = VARIANT_TRUE;
  ASSERT_EQ(stream_->get_IsOpen(&open), S_OK);
  EXPECT_EQ(open, VARIANT_FALSE);
  // The connect would have been made inside the Open (AsyncConnect off).
  EXPECT_LT(listener_.Accept(0).fd(), 0);

  ASSERT_EQ(guard->GetCloseCount(&closes), S_OK);
  EXPECT_EQ(guard->OpenUnlessClosedSince(closes), S_OK);
  EXPECT_GE(listener_.Accept().fd(), 0);
  EXPECT_EQ(stream_->Close(), S_OK);
}

}  // namespace
