// The clock's pages in the platform's property frame, offscreen, on real
// commands of the core module; the zone table comes from three fabricated
// "Time Zones" keys written before the module's first page loads it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>

#include <string>
#include <vector>

#include "Kiv2.h"
#include "dialog_script.h"
#include "platform/bstr.h"
#include "platform/registrar.h"
#include "platform/comptr.h"
#include "platform/olectl.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/winuser.h"
#include "registry_support.h"
#include "test_support.h"
#include "zone_keys.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::test::ById;
using platform::test::Click;
using platform::test::DialogAction;
using platform::test::Do;

// The ids by which the scripts find the combo boxes; they have to match the controls on the pages.
constexpr int kZoneList = 224;
constexpr int kResolutionList = 225;

// The tests share one pattern: prepare a command, open the frame on it with a script that acts on
// the dialog and ends with OK or Cancel, then read the command's parameters to see what the page
// wrote.
class ClockPages : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    // The base class has to prepare the registry before any key is written.
    FreshRegistry::SetUp();
    // Table order: Pacific (bias 480), then Eastern and Second (300, key
    // order).
    for (const clocktest::ZoneKey& zone : std::vector<clocktest::ZoneKey>{
             {u"Eastern Standard Time", 300, u"Eastern Standard Time", u"(UTC-05:00) Eastern"},
             {u"Pacific Standard Time", 480, u"Pacific Standard Time", std::nullopt},
             {u"Second", 300, u"Second", u"(UTC-05:00) Eastern"},
         })
      ASSERT_TRUE(clocktest::WriteZoneKey(zone));
    // Registered before any command is created, because NewCommand finds the class by its ProgID.
    ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_CORE_MODULE), S_OK);
  }

  static ComPtr<IZLCACommand> NewCommand() {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"ZKiv2.Command", &clsid), S_OK);
    ComPtr<IZLCACommand> command;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZLCACommand,
                               command.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return command;
  }

  static void SetParam(IZLCACommand* command, LONG set, const char16_t* name,
                       std::u16string_view value) {
    const platform::Variant v{value};
    ASSERT_EQ(command->put_ParamValue(set, Bstr(name).Get(), v), S_OK);
  }

  static platform::Variant Zone(IZLCACommand* command) {
    platform::Variant value;
    // The result code is not checked. If nothing is written, the variant stays empty and Text
    // shows it as "<vt 0>".
    command->get_ParamValue(0, Bstr(u"@TimeZone").Get(), value.Out());
    return value;
  }

  static std::string Text(const platform::Variant& value) {
    // Keeps three outcomes apart in the comparisons: a value that is no string, a string variant
    // whose pointer is null, and real text. The null case is what the page writes when no zone is
    // selected.
    if (value.vt != VT_BSTR) return "<vt " + std::to_string(value.vt) + ">";
    if (!value.bstrVal) return "<null>";
    return platform::Utf16ToUtf8(std::u16string(value.bstrVal, SysStringLen(value.bstrVal)));
  }

  static HRESULT Frame(const CLSID& page, IUnknown* object, std::vector<DialogAction> script) {
    IUnknown* objects[] = {object};
    // The frame is modal and returns only after it closes, so everything the test does inside it
    // has to be handed over beforehand as a script.
    return platform::test::RunWithDialog(
        [&] {
          return OleCreatePropertyFrame(nullptr, 50, 50, u"Query", 1, objects, 1, &page, 0, 0,
                                        nullptr);
        },
        std::move(script));
  }

  static QComboBox* Zones(QDialog& dialog) {
    return platform::test::Control<QComboBox>(&dialog, kZoneList);
  }

  static DialogAction ExpectSelected(int index) {
    // The index is captured by value because the action runs after this function has returned. Qt
    // uses -1 for "nothing selected".
    return Do([index](QDialog& dialog) {
      QComboBox* list = Zones(dialog);
      ASSERT_TRUE(list);
      EXPECT_EQ(list->currentIndex(), index);
    });
  }
};

TEST_F(ClockPages, ZoneOfACommandShownAndWrittenBack) {
  ComPtr<IZLCACommand> command = NewCommand();
  // Given in lower case on purpose: the page must still find the zone, and OK must write the
  // table's own spelling.
  SetParam(command.Get(), 0, u"@TimeZone", u"eastern standard time");
  const HRESULT hr = Frame(CLSID_CPPTimeQuery, command.Get(),
                           {Do([](QDialog& dialog) {
                              QComboBox* list = Zones(dialog);
                              ASSERT_TRUE(list);
                              std::vector<std::string> lines;
                              for (int i = 0; i < list->count(); ++i)
                                lines.push_back(list->itemText(i).toStdString());
                              // Pacific has no display text, so its standard name is shown. The
                              // two lines below it look alike, so only the index can tell Eastern
                              // (1) from Second (2).
                              EXPECT_EQ(lines, (std::vector<std::string>{
                                                   "Pacific Standard Time",
                                                   "(UTC-05:00) Eastern", "(UTC-05:00) Eastern"}));
                            }),
                            ExpectSelected(1), Click(ById<QAbstractButton>(IDOK))});
  EXPECT_EQ(hr, S_OK);
  LONG sets = 0, count = 0;
  command->get_ParamSets(&sets);
  command->get_ParamCount(0, &count);
  EXPECT_EQ(sets, 1);
  EXPECT_EQ(count, 1);
  // The standard name is written back, neither the lower-case input nor the display text from the
  // list.
  EXPECT_EQ(Text(Zone(command.Get())), "Eastern Standard Time");
}

TEST_F(ClockPages, ApplyLeavesOnlyTheZone) {
  ComPtr<IZLCACommand> command = NewCommand();
  SetParam(command.Get(), 0, u"@Other", u"a");
  SetParam(command.Get(), 1, u"@Other", u"b");
  // The zone sits in the last of three sets, while Zone reads set 0. The final check can therefore
  // pass only if the page wrote the zone into the first set.
  SetParam(command.Get(), 2, u"@TimeZone", u"Second");
  LONG sets = 0;
  command->get_ParamSets(&sets);
  ASSERT_EQ(sets, 3);
  const HRESULT hr = Frame(CLSID_CPPTimeQuery, command.Get(),
                           {Do([](QDialog& dialog) {
                              QComboBox* list = Zones(dialog);
                              ASSERT_TRUE(list);
                              // Index 0 is Pacific, the zone with the largest bias.
                              list->setCurrentIndex(0);
                            }),
                            Click(ById<QAbstractButton>(IDOK))});
  EXPECT_EQ(hr, S_OK);
  LONG count = 0;
  command->get_ParamSets(&sets);
  command->get_ParamCount(0, &count);
  // Applying drops the other sets and also the @Other parameter of set 0, leaving one set with one
  // parameter.
  EXPECT_EQ(sets, 1);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Text(Zone(command.Get())), "Pacific Standard Time");
}

TEST_F(ClockPages, MachineZoneWhenTheCommandNamesNone) {
  platform::test::ScopedEnv tz("TZ", ":America/New_York");
  tzset();
  ComPtr<IZLCACommand> command = NewCommand();
  EXPECT_EQ(Frame(CLSID_CPPTimeQuery, command.Get(),
                  {ExpectSelected(1), Click(ById<QAbstractButton>(IDCANCEL))}),
            S_OK);
}

TEST_F(ClockPages, UnknownZoneSelectsNothingAndWritesANullString) {
  ComPtr<IZLCACommand> command = NewCommand();
  SetParam(command.Get(), 0, u"@TimeZone", u"Nowhere Standard Time");
  EXPECT_EQ(Frame(CLSID_CPPTimeQuery, command.Get(),
                  {ExpectSelected(-1), Click(ById<QAbstractButton>(IDOK))}),
            S_OK);
  // With no line selected, OK still writes the parameter: a string variant with a null pointer
  // replaces the unknown name.
  EXPECT_EQ(Text(Zone(command.Get())), "<null>");
}

TEST_F(ClockPages, CancelOrAnObjectThatIsNoCommandChangesNothing) {
  ComPtr<IZLCACommand> command = NewCommand();
  SetParam(command.Get(), 0, u"@TimeZone", u"Second");
  SetParam(command.Get(), 0, u"@Other", u"kept");
  // The selection is changed before Cancel, so the checks below show that a change alone does not
  // reach the command. The frame answers S_OK for Cancel too, so its result does not tell the two
  // buttons apart.
  EXPECT_EQ(Frame(CLSID_CPPTimeQuery, command.Get(),
                  {ExpectSelected(2), Do([](QDialog& dialog) { Zones(dialog)->setCurrentIndex(0); }),
                   Click(ById<QAbstractButton>(IDCANCEL))}),
            S_OK);
  EXPECT_EQ(Text(Zone(command.Get())), "Second");
  LONG count = 0;
  command->get_ParamCount(0, &count);
  EXPECT_EQ(count, 2);

  // The second half gives the page an object without the command interface. The page must still
  // open, with nothing selected, and OK must leave the object alone.
  CLSID valueClass{};
  ASSERT_EQ(CLSIDFromProgID(u"ZKiv2.Value", &valueClass), S_OK);
  ComPtr<IZLCAValue> value;
  ASSERT_EQ(CoCreateInstance(valueClass, nullptr, CLSCTX_ALL, IID_IZLCAValue,
                             value.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(value->put_Name(Bstr(u"Clock").Get()), S_OK);
  EXPECT_EQ(Frame(CLSID_CPPTimeQuery, value.Get(),
                  {ExpectSelected(-1), Click(ById<QAbstractButton>(IDOK))}),
            S_OK);
  Bstr name;
  value->get_Name(name.Out());
  EXPECT_EQ(name.View(), u"Clock");
}

TEST_F(ClockPages, DriverPageListsNothingAndWritesNothing) {
  ComPtr<IZLCACommand> command = NewCommand();
  SetParam(command.Get(), 0, u"@TimeZone", u"Second");
  EXPECT_EQ(Frame(CLSID_CPPTimeDriver, command.Get(),
                  {Do([](QDialog& dialog) {
                     QComboBox* list = platform::test::Control<QComboBox>(&dialog, kResolutionList);
                     ASSERT_TRUE(list);
                     // The list is empty, and closing with OK must not touch the zone the command
                     // already has.
                     EXPECT_EQ(list->count(), 0);
                   }),
                   Click(ById<QAbstractButton>(IDOK))}),
            S_OK);
  EXPECT_EQ(Text(Zone(command.Get())), "Second");
}

}  // namespace
