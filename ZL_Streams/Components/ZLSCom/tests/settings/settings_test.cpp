// The serial stream's settings: defaults, puts with their change events on
// both channels, the modem lines of a closed stream, and a setting changed
// on an open port.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "com_fixture.h"

namespace zlscom_test {
namespace {

using platform::Variant;

// The accessors are held as member pointers so that one loop can drive every row.
struct LongSetting {
  const char* name;
  HRESULT (IZLStreamCom::*get)(LONG*);
  HRESULT (IZLStreamCom::*put)(LONG);
  // The identifier that the change event carries on both channels.
  DISPID dispid;
  LONG defaultValue;
  // The value put and the value read back differ where the stream keeps only the low byte: parity
  // -1 returns as 255, and data bits 0x107 return as 7. The time-outs keep all 32 bits, so -1
  // stays -1.
  LONG put_value;
  LONG readBack;
};

const LongSetting kLongSettings[] = {
    {"Baud", &IZLStreamCom::get_Baud, &IZLStreamCom::put_Baud, 5002, 9600, 19200, 19200},
    {"Parity", &IZLStreamCom::get_Parity, &IZLStreamCom::put_Parity, 5003, 0, -1, 255},
    {"DataBits", &IZLStreamCom::get_DataBits, &IZLStreamCom::put_DataBits, 5004, 8, 0x107, 7},
    {"StopBits", &IZLStreamCom::get_StopBits, &IZLStreamCom::put_StopBits, 5005, 0, 2, 2},
    {"ReadIntervalTimeout", &IZLStreamCom::get_ReadIntervalTimeout,
     &IZLStreamCom::put_ReadIntervalTimeout, 5006, 50, -1, -1},
    {"ReadTotalTimeoutMultiplier", &IZLStreamCom::get_ReadTotalTimeoutMultiplier,
     &IZLStreamCom::put_ReadTotalTimeoutMultiplier, 5007, 0, 3, 3},
    {"ReadTotalTimeoutConstant", &IZLStreamCom::get_ReadTotalTimeoutConstant,
     &IZLStreamCom::put_ReadTotalTimeoutConstant, 5008, 50, 700, 700},
    {"WriteTotalTimeoutMultiplier", &IZLStreamCom::get_WriteTotalTimeoutMultiplier,
     &IZLStreamCom::put_WriteTotalTimeoutMultiplier, 5009, 0, 4, 4},
    {"WriteTotalTimeoutConstant", &IZLStreamCom::get_WriteTotalTimeoutConstant,
     &IZLStreamCom::put_WriteTotalTimeoutConstant, 5010, 0, 900, 900},
};

using SettingsFixture = ComFixture;

// Each put must raise exactly one change event on the sink and one on the subscriber, since the
// lists are compared whole.
TEST_F(SettingsFixture, EverySettingStartsAtItsDefaultAndReadsBackWhatWasPut) {
  for (const LongSetting& s : kLongSettings) {
    SCOPED_TRACE(s.name);
    // No row has this as its default, so a getter that succeeds without writing is caught.
    LONG value = -12345;
    ASSERT_EQ((stream_.Get()->*s.get)(&value), S_OK);
    EXPECT_EQ(value, s.defaultValue);
    // Moves the marks of both channels past earlier events, so the lists below hold just what this
    // put raised.
    ClearEvents();
    ASSERT_EQ((stream_.Get()->*s.put)(s.put_value), S_OK);
    ASSERT_EQ((stream_.Get()->*s.get)(&value), S_OK);
    EXPECT_EQ(value, s.readBack);
    EXPECT_EQ(SinkEventsUntilFence(), std::vector<std::string>{std::to_string(s.dispid)});
    // Read after the fence has come through, because NotifiedSoFar does not wait but takes what
    // has been recorded by now.
    EXPECT_EQ(NotifiedSoFar(), std::vector<std::string>{std::to_string(s.dispid)});
  }

  // Port and Shared are variants, so their type is checked along with the value.
  struct VariantSetting {
    const char* name;
    HRESULT (IZLStreamCom::*get)(VARIANT*);
    HRESULT (IZLStreamCom::*put)(VARIANT);
    DISPID dispid;
    VARTYPE defaultType;
    LONG defaultValue;
  };
  const VariantSetting variants[] = {
      {"Port", &IZLStreamCom::get_Port, &IZLStreamCom::put_Port, 5001, VT_I4, 1},
      {"Shared", &IZLStreamCom::get_Shared, &IZLStreamCom::put_Shared, 5019, VT_I2, 0},
  };
  for (const VariantSetting& s : variants) {
    SCOPED_TRACE(s.name);
    Variant value;
    ASSERT_EQ((stream_.Get()->*s.get)(value.Out()), S_OK);
    EXPECT_EQ(value.vt, s.defaultType);
    // Reads the union member that matches the default's type: the number is a LONG for Port and a
    // SHORT for Shared.
    EXPECT_EQ(s.defaultType == VT_I4 ? value.lVal : value.iVal, s.defaultValue);
    ClearEvents();
    // Both settings keep the text with its own type. Putting a value converts nothing, not even
    // for Shared.
    ASSERT_EQ((stream_.Get()->*s.put)(Variant(u"COM7")), S_OK);
    ASSERT_EQ((stream_.Get()->*s.get)(value.Out()), S_OK);
    EXPECT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(Text(value), u"COM7");
    EXPECT_EQ(SinkEventsUntilFence(), std::vector<std::string>{std::to_string(s.dispid)});
    EXPECT_EQ(NotifiedSoFar(), std::vector<std::string>{std::to_string(s.dispid)});
  }
}

// SetUp makes the stream but does not open it, so reading and driving the lines must both fail
// with E_HANDLE.
TEST_F(SettingsFixture, TheModemLinesNeedAnOpenPort) {
  VARIANT_BOOL state = VARIANT_FALSE;
  for (auto get : {&IZLStreamCom::get_Cts, &IZLStreamCom::get_Dsr, &IZLStreamCom::get_Ring,
                   &IZLStreamCom::get_Rlsd})
    EXPECT_EQ((stream_.Get()->*get)(&state), E_HANDLE);
  EXPECT_EQ(stream_->put_Dtr(VARIANT_TRUE), E_HANDLE);
  EXPECT_EQ(stream_->put_Rts(VARIANT_TRUE), E_HANDLE);
}

// The line speed of the terminal, seen through a descriptor of our own.
speed_t SlaveSpeed(const std::string& path) {
  // Terminal settings belong to the device and not to a descriptor, so this one sees what the
  // stream has set. O_NOCTTY keeps the terminal from becoming the process's controlling one, and
  // O_NONBLOCK keeps the open from waiting for a carrier.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // Failure gives 0, which equals neither of the speeds expected below, so it shows up as a failed
  // comparison.
  if (fd < 0) return 0;
  termios tio{};
  const bool read = tcgetattr(fd, &tio) == 0;
  ::close(fd);
  return read ? cfgetospeed(&tio) : 0;
}

// A put on an open stream changes the stored setting at once but leaves the device alone. The new
// speed is applied by the following Open.
TEST_F(SettingsFixture, ABaudRateChangedWhileOpenReachesTheDeviceAtTheNextOpen) {
  ASSERT_EQ(OpenOnCom5(), S_OK);
  EXPECT_EQ(SlaveSpeed(pair_->SlavePath()), static_cast<speed_t>(B9600));
  ASSERT_EQ(stream_->put_Baud(19200), S_OK);
  LONG baud = 0;
  ASSERT_EQ(stream_->get_Baud(&baud), S_OK);
  EXPECT_EQ(baud, 19200);
  // The getter already says 19200 while the line still runs at the old speed.
  EXPECT_EQ(SlaveSpeed(pair_->SlavePath()), static_cast<speed_t>(B9600));
  ASSERT_EQ(stream_->Close(), S_OK);
  // Open is called directly because the port number 5 is still set from the first opening.
  ASSERT_EQ(stream_->Open(), S_OK);
  EXPECT_EQ(SlaveSpeed(pair_->SlavePath()), static_cast<speed_t>(B19200));
}

// The put keeps the SHORT as it is. Open needs the port's name, and building it converts the
// stored variant in place, so the getter then returns a VT_I4. Number 5 is used because SetUp maps
// that port to the terminal pair.
TEST_F(SettingsFixture, APortOfAnotherTypeBecomesANumberWhenItIsNamed) {
  ASSERT_EQ(stream_->put_Port(Variant(static_cast<SHORT>(5))), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  Variant port;
  ASSERT_EQ(stream_->get_Port(port.Out()), S_OK);
  EXPECT_EQ(port.vt, VT_I4);
  EXPECT_EQ(port.lVal, 5);
}

}  // namespace
}  // namespace zlscom_test
