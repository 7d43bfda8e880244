// The driver's settings in both saved forms: the configuration file's
// attributes and the byte stream, with their defaults and range checks.
#include "pointstreak_test_support.h"

#include "fake_clock.h"
#include "platform/stream.h"

namespace {

using namespace pointstreak_test;
using driverframework_test::LoadStream;
using driverframework_test::LoadXml;
using driverframework_test::SaveStream;
using driverframework_test::SaveXml;

struct Settings {
  std::u16string usn, psw;
  LONG savePsw = 0, readInt = 0;
  std::array<LONG, 7> enabled{};
  LONG schedule = 0;
  WORD hour = 0, minute = 0;
  bool operator==(const Settings&) const = default;
};

class PointstreakSettings : public PointstreakTest {
 protected:
  static Settings Read(IPointstreakDriver* driver) {
    Settings s;
    Bstr text;
    EXPECT_EQ(driver->get_Usn(text.Out()), S_OK);
    s.usn = std::u16string(text.View());
    EXPECT_EQ(driver->get_Psw(text.Out()), S_OK);
    s.psw = std::u16string(text.View());
    driver->get_SavePsw(&s.savePsw);
    driver->get_ReadInt(&s.readInt);
    for (int slot = 0; slot < 7; ++slot) driver->get_URLEnabled(slot, &s.enabled[slot]);
    driver->get_UpdateSchedule(&s.schedule);
    SYSTEMTIME time{};
    driver->get_UpdateTime(&time);
    s.hour = time.wHour;
    s.minute = time.wMinute;
    return s;
  }
  static void Write(IPointstreakDriver* driver, const Settings& s) {
    ASSERT_EQ(driver->put_Usn(Bstr(s.usn).Get()), S_OK);
    ASSERT_EQ(driver->put_Psw(Bstr(s.psw).Get()), S_OK);
    ASSERT_EQ(driver->put_SavePsw(s.savePsw), S_OK);
    ASSERT_EQ(driver->put_ReadInt(s.readInt), S_OK);
    for (int slot = 0; slot < 7; ++slot) ASSERT_EQ(driver->put_URLEnabled(slot, s.enabled[slot]), S_OK);
    ASSERT_EQ(driver->put_UpdateSchedule(s.schedule), S_OK);
    SYSTEMTIME time{};
    ASSERT_EQ(driver->get_UpdateTime(&time), S_OK);
    time.wHour = s.hour;
    time.wMinute = s.minute;
    ASSERT_EQ(driver->put_UpdateTime(time), S_OK);
  }
  // The driver's element with only the object base's part and `extra`.
  static std::u16string Element(const std::u16string& extra) {
    return u"<Driver xmlns=\"urn:schemas-zanovar-com:kiv2\" Name=\"Pointstreak\" " + extra + u"/>";
  }
  static std::string Attribute(const std::u16string& xml, const std::string& name) {
    const std::string text = platform::Utf16ToUtf8(xml);
    const size_t at = text.find(" " + name + "=\"");
    if (at == std::string::npos) return "<absent>";
    const size_t from = at + name.size() + 3;
    return text.substr(from, text.find('"', from) - from);
  }
};

TEST_F(PointstreakSettings, BothFormsKeepEverySettingAndThePasswordOnlyWhenAsked) {
  platform::test::ScopedFakeClock clock(2024, 3, 5, 22, 30);
  Settings changed;
  changed.usn = u"op";
  changed.psw = u"s3cret";
  changed.readInt = 5;
  changed.enabled = {1, 1, 0, 1, 1, 1, 0};
  changed.schedule = 0;
  changed.hour = 3;
  changed.minute = 15;
  for (LONG savePsw : {1, 0}) {
    SCOPED_TRACE(savePsw);
    changed.savePsw = savePsw;
    Settings expected = changed;
    if (!savePsw) expected.psw = u"";
    ComPtr<IPointstreakDriver> source, xmlTarget, streamTarget;
    ASSERT_EQ(Create(source), S_OK);
    Write(source.Get(), changed);

    std::u16string xml;
    ASSERT_EQ(SaveXml(source.Get(), xml), S_OK);
    Bstr scrambled;
    ASSERT_EQ(ScrambleText(savePsw ? u"s3cret" : u"", scrambled.Out()), S_OK);
    EXPECT_EQ(Attribute(xml, "Psw"), platform::Utf16ToUtf8(scrambled.View()));
    EXPECT_EQ(Attribute(xml, "EnabledSPHL"), "no");
    EXPECT_EQ(Attribute(xml, "EnabledOPJHL"), "yes");
    EXPECT_EQ(Attribute(xml, "UpdateTimeHour"), "3");
    EXPECT_EQ(CountOf(platform::Utf16ToUtf8(xml), "s3cret"), 0u);
    ASSERT_EQ(Create(xmlTarget), S_OK);
    ASSERT_EQ(LoadXml(xmlTarget.Get(), xml), S_OK);
    EXPECT_TRUE(Read(xmlTarget.Get()) == expected);
    SYSTEMTIME time{};
    ASSERT_EQ(xmlTarget->get_UpdateTime(&time), S_OK);
    EXPECT_EQ((std::array<int, 6>{time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute,
                                  time.wSecond}),
              (std::array<int, 6>{2024, 3, 5, 3, 15, 0}));

    ASSERT_EQ(Create(streamTarget), S_OK);
    ASSERT_EQ(LoadStream(streamTarget.Get(), SaveStream(source.Get())), S_OK);
    EXPECT_TRUE(Read(streamTarget.Get()) == expected);
  }
}

TEST_F(PointstreakSettings, TheConfigurationFileIsCheckedAsItLoads) {
  struct Case {
    const char* name;
    std::u16string attributes;
    HRESULT result;
    LONG readInt;
  };
  const Case cases[] = {
      {"ReadInt below the floor", u"ReadInt=\"1\"", S_OK, 2},
      {"ReadInt absent", u"", S_OK, 2},
      {"ReadInt kept", u"ReadInt=\"9\"", S_OK, 9},
      {"hour out of range", u"UpdateTimeHour=\"24\"", E_INVALIDARG, 7},
      {"minute out of range", u"UpdateTimeMinute=\"60\"", E_INVALIDARG, 7},
      {"a switch on only for yes", u"EnabledCHL=\"YES\" SavePsw=\"Yes\"", S_OK, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IPointstreakDriver> driver;
    ASSERT_EQ(Create(driver), S_OK);
    ASSERT_EQ(driver->put_ReadInt(7), S_OK);
    EXPECT_EQ(LoadXml(driver.Get(), Element(c.attributes)), c.result);
    LONG value = 0;
    ASSERT_EQ(driver->get_ReadInt(&value), S_OK);
    if (c.result == S_OK) {
      EXPECT_EQ(value, c.readInt);
    }
    ASSERT_EQ(driver->get_URLEnabled(0, &value), S_OK);
    EXPECT_EQ(value, c.attributes.find(u"EnabledCHL") != std::u16string::npos ? 0 : 1);
    ASSERT_EQ(driver->get_SavePsw(&value), S_OK);
    EXPECT_EQ(value, 0);
  }
  EXPECT_EQ(CountOf(Log(), "CPointstreakDriver(Load): the value of UpdateTimeHour is out of range."), 1u)
      << Log();
  EXPECT_EQ(CountOf(Log(), "CPointstreakDriver(Load): the value of UpdateTimeMinute is out of range."),
            1u);
}

// The stream form after the object base's block: fourteen counted UTF-16
// strings.
TEST_F(PointstreakSettings, TheStreamFormIsTheBaseThenFourteenStrings) {
  ComPtr<IPointstreakDriver> driver;
  ASSERT_EQ(Create(driver), S_OK);
  Settings small;
  small.usn = u"ab";
  small.readInt = 1;
  small.enabled = {1, 0, 1, 1, 1, 1, 1};
  small.schedule = 1;
  small.hour = 3;
  small.minute = 15;
  Write(driver.Get(), small);
  Bstr scrambled;
  ASSERT_EQ(ScrambleText(u"", scrambled.Out()), S_OK);
  ASSERT_EQ(scrambled.Length(), 0u);
  auto text = [](std::initializer_list<char> chars) {
    std::vector<unsigned char> bytes = {static_cast<unsigned char>((chars.size() + 1) * 2), 0, 0, 0};
    for (char c : chars) bytes.insert(bytes.end(), {static_cast<unsigned char>(c), 0});
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
  };
  std::vector<unsigned char> golden;
  for (const auto& piece : {text({'a', 'b'}), text({'n', 'o'}), text({}), text({'1'}),
                            text({'y', 'e', 's'}), text({'n', 'o'}), text({'y', 'e', 's'}),
                            text({'y', 'e', 's'}), text({'y', 'e', 's'}), text({'y', 'e', 's'}),
                            text({'y', 'e', 's'}), text({'y', 'e', 's'}), text({'3'}),
                            text({'1', '5'})})
    golden.insert(golden.end(), piece.begin(), piece.end());
  const std::vector<unsigned char> bytes = SaveStream(driver.Get());
  ASSERT_GT(bytes.size(), golden.size());
  EXPECT_EQ(std::vector<unsigned char>(bytes.end() - static_cast<long>(golden.size()), bytes.end()),
            golden);

  // The stream form takes ReadInt as it stands; the stream connection uses
  // it with the floor of two minutes.
  ComPtr<IPointstreakDriver> target;
  ASSERT_EQ(platform::MakeComObject<CPointstreakDriver>(&target), S_OK);
  ASSERT_EQ(LoadStream(target.Get(), bytes), S_OK);
  LONG readInt = 0;
  ASSERT_EQ(target->get_ReadInt(&readInt), S_OK);
  EXPECT_EQ(readInt, 1);
  for (int slot = 0; slot < 7; ++slot) ASSERT_EQ(target->put_URLEnabled(slot, 0), S_OK);
  Object(target.Get()).Connect();
  LONG interval = 0;
  ASSERT_EQ(StreamOf(target.Get(), 0)->get_ReadInterval(&interval), S_OK);
  EXPECT_EQ(interval, 120);
  ASSERT_EQ(target->get_ReadInt(&readInt), S_OK);
  EXPECT_EQ(readInt, 1);

  // A stream cut short changes nothing; an hour out of range is refused.
  ComPtr<IPointstreakDriver> cut;
  ASSERT_EQ(Create(cut), S_OK);
  EXPECT_TRUE(FAILED(LoadStream(cut.Get(), std::vector<unsigned char>(bytes.begin(), bytes.end() - 3))));
  Settings defaults = Read(cut.Get());
  EXPECT_EQ(defaults.usn, u"");
  EXPECT_EQ(defaults.readInt, 2);
  std::vector<unsigned char> late(bytes.begin(), bytes.end() - static_cast<long>(text({'3'}).size() + text({'1', '5'}).size()));
  for (const auto& piece : {text({'9', '9'}), text({'0'})}) late.insert(late.end(), piece.begin(), piece.end());
  EXPECT_EQ(LoadStream(cut.Get(), late), E_INVALIDARG);
  EXPECT_EQ(Read(cut.Get()).usn, u"");
}

}  // namespace
