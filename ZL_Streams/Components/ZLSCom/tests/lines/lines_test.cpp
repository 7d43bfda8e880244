// Line events and modem lines of the serial stream, with a fake modem-line
// source on the pseudo-terminal: what the advised sink sees for each change,
// and what the callback subscriber does not.
#include <gtest/gtest.h>

#include <functional>

#include "com_fixture.h"
#include "fake_modem_lines.h"

namespace zlscom_test {
namespace {

using platform::test::FakeModemLines;

class LinesFixture : public ComFixture {
 protected:
  // The fake is built from the slave path held by pair_, so the base SetUp runs before it.
  void SetUp() override {
    ComFixture::SetUp();
    lines_ = std::make_unique<FakeModemLines>(pair_->SlavePath());
  }
  // The stream closes first, while the fake behind its device still exists; the fake goes next,
  // before the base tears down the terminal pair it was built on. The null test covers a test that
  // ends without a stream.
  void TearDown() override {
    if (stream_) stream_->Close();
    lines_.reset();
    ComFixture::TearDown();
  }

  std::unique_ptr<FakeModemLines> lines_;
};

TEST_F(LinesFixture, EachLineEventReachesTheSinksOnly) {
  struct Case {
    const char* label;
    DWORD initialLines;
    std::function<void(FakeModemLines&)> action;
    std::string status;  // the beginning of the one status the sink sees
    bool notified;       // whether the subscriber sees it too
  };
  const Case cases[] = {
      {"CTS on", 0, [](FakeModemLines& f) { f.SetLine(MS_CTS_ON, true); },
       "EV_CTS1: Clear To Send On", false},
      {"DSR off", MS_DSR_ON, [](FakeModemLines& f) { f.SetLine(MS_DSR_ON, false); },
       "EV_DSR0: Data Set Ready Off", false},
      {"ring", 0, [](FakeModemLines& f) { f.SetLine(MS_RING_ON, true); }, "EV_RING1: Ring On",
       false},
      {"carrier on", 0, [](FakeModemLines& f) { f.SetLine(MS_RLSD_ON, true); },
       "EV_RLSD1: Receive Line Signal Detect On", false},
      {"break", 0, [](FakeModemLines& f) { f.SignalBreak(); }, "EV_BREAK: Break event", false},
      {"two framing errors and an overrun", 0, [](FakeModemLines& f) { f.AddErrors(2, 1, 0); },
       "CE_FRAME and CE_OVERRUN : 0x80004005 : ", true},
      {"a parity error", 0, [](FakeModemLines& f) { f.AddErrors(0, 0, 1); },
       "CE_RXPARITY : 0x80004005 : ", true},
      {"status query failing during a CTS change", 0,
       [](FakeModemLines& f) { f.SetLineAndFailQueriesAfter(MS_CTS_ON, true, 1); },
       "COM GetCommModemStatus : 0x80070032 : ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row sets its own starting state before the open, because the fake outlives the row. The
    // first row leaves CTS on, and "DSR off" is a change only if DSR was on beforehand.
    lines_->FailStatusQueries(false);
    lines_->SetLines(c.initialLines);
    ASSERT_EQ(OpenOnCom5(), S_OK);
    // Events raised by the open itself are dropped here, so what is counted below comes from the
    // row's action.
    ClearEvents();
    c.action(*lines_);
    // Waiting lets the expected status arrive; the count afterwards shows that nothing came with
    // it. Two framing errors and an overrun must therefore give one combined status, not three.
    ASSERT_TRUE(WaitForStatus(c.status));
    const std::vector<std::string> statuses = StatusesUntilFence();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].substr(0, c.status.size()), c.status);
    std::vector<std::string> notifiedStatuses;
    // rfind with position 0 is a prefix test. Position 7 skips "status:", and the cut to the
    // expected length drops the rest of the text, which the table does not fix.
    for (const std::string& event : NotifiedSoFar())
      if (event.rfind("status:", 0) == 0) notifiedStatuses.push_back(event.substr(7, c.status.size()));
    // Rows with notified false compare against an empty list, so a stray status of another kind
    // fails them too.
    EXPECT_EQ(notifiedStatuses, c.notified ? std::vector<std::string>{c.status} : std::vector<std::string>{});
    ASSERT_EQ(stream_->Close(), S_OK);
  }
}

TEST_F(LinesFixture, TheModemLinesAreReadAndSetOnTheDevice) {
  lines_->SetLines(MS_CTS_ON | MS_RLSD_ON);
  ASSERT_EQ(OpenOnCom5(), S_OK);
  struct Line {
    HRESULT (IZLStreamCom::*get)(VARIANT_BOOL*);
    VARIANT_BOOL expected;
  };
  const Line reads[] = {{&IZLStreamCom::get_Cts, VARIANT_TRUE},
                        {&IZLStreamCom::get_Dsr, VARIANT_FALSE},
                        {&IZLStreamCom::get_Ring, VARIANT_FALSE},
                        {&IZLStreamCom::get_Rlsd, VARIANT_TRUE}};
  for (const Line& line : reads) {
    // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that answers S_OK without
    // writing is caught.
    VARIANT_BOOL state = 7;
    ASSERT_EQ((stream_.Get()->*line.get)(&state), S_OK);
    EXPECT_EQ(state, line.expected);
  }

  ClearEvents();
  // The fake's log accumulates, so its size is noted first and only the entries after that index
  // are compared.
  const size_t before = lines_->Requests().size();
  ASSERT_EQ(stream_->put_Dtr(VARIANT_FALSE), S_OK);
  ASSERT_EQ(stream_->put_Dtr(VARIANT_TRUE), S_OK);
  ASSERT_EQ(stream_->put_Rts(VARIANT_FALSE), S_OK);
  const std::vector<std::string> requests = lines_->Requests();
  EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end()),
            (std::vector<std::string>{"DTR off", "DTR on", "RTS off"}));
  EXPECT_TRUE(lines_->Dtr());
  EXPECT_FALSE(lines_->Rts());
  EXPECT_EQ(SinkEventsUntilFence(), (std::vector<std::string>{"5017", "5017", "5018"}));

  // Here the failed query comes back to the caller as E_FAIL, without the 0x80070032 that the
  // status text in the table above carries.
  lines_->FailStatusQueries(true);
  VARIANT_BOOL state = VARIANT_FALSE;
  EXPECT_EQ(stream_->get_Cts(&state), E_FAIL);
}

}  // namespace
}  // namespace zlscom_test
