// Saving and loading the configuration files on the STATS driver: what the
// files hold, read back with XPath, and what a fresh controller makes of
// them.
#include <filesystem>

#include "controller_fixture.h"
#include "DriverHelpers.h"
#include "platform/bstr.h"
#include "platform/guid.h"
#include "platform/registrar.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/stream.h"
#include "platform/xmldom.h"

namespace rlmx_app_test {
namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

// Loads one saved file into a DOM document and answers XPath queries on it. The constructor's
// checks are non-fatal, so after a failed load the queries still run and report their own
// mismatches next to the path printed here.
class XmlFile {
 public:
  explicit XmlFile(const fs::path& path) {
    EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument2,
                               document_.ReleaseAndGetVoidAddressOf()),
              S_OK);
    // A file that doesn't parse is reported through this flag, so it is checked along with the
    // result of the call.
    VARIANT_BOOL loaded = VARIANT_FALSE;
    EXPECT_EQ(document_->load(Variant(platform::Utf8ToUtf16(path.string())), &loaded), S_OK);
    EXPECT_EQ(loaded, VARIANT_TRUE) << path;
  }
  // Gives -1 when the query itself fails, so a check that expects 0 matches can't be met by a bad
  // expression.
  LONG Count(const char16_t* xpath) {
    ComPtr<IXMLDOMNodeList> nodes;
    if (FAILED(document_->selectNodes(Bstr(xpath).Get(), nodes.ReleaseAndGetAddressOf())) || !nodes)
      return -1;
    LONG count = 0;
    nodes->get_length(&count);
    return count;
  }
  std::string Text(const char16_t* xpath) {
    ComPtr<IXMLDOMNode> node;
    if (document_->selectSingleNode(Bstr(xpath).Get(), node.ReleaseAndGetAddressOf()) != S_OK)
      return "<none>";
    Bstr text;
    node->get_text(text.Out());
    return U8(text.View());
  }

 private:
  ComPtr<IXMLDOMDocument2> document_;
};

ComPtr<IZLCACommand> TextCommand(const char16_t* name, const char16_t* sql) {
  ComPtr<IZLCACommand> command;
  EXPECT_EQ(CreateTextCommand(sql, command.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(command->put_Name(Bstr(name).Get()), S_OK);
  return command;
}

class SaveAndLoad : public ControllerFixture {
 protected:
  // Builds the state that the tests compare against, then saves it to both files: three commands
  // in a fixed order, TCP on outputs 0 and 31, the kit's transport on output 5, and notes off. The
  // gaps between the output numbers make an output's position in the file differ from its own
  // index.
  void SaveTheCase() {
    driver = StartWithNewStatsDriver();
    ASSERT_TRUE(driver);
    AddCommandCopying(TextCommand(u"Leagues", u"SELECT * FROM LEAGUES").Get());
    AddCommandCopying(TextCommand(u"Teams", u"SELECT * FROM TEAMS WHERE LGID = 1").Get());
    AddCommandCopying(ScoresCommand().Get());
    MakeTcpOutput(0, listener0.Port());
    MakeTcpOutput(31, listener31.Port());
    // Only the type is set here. With no further settings, output 5 is expected to get its
    // transport back after a load but to stay closed.
    ASSERT_EQ(controller->Output(5)->GetStream()->put_Type(Variant(u"ZLSTestKit.FakeTransportA")),
              S_OK);
    controller->AutoDisplayNotes = false;
    std::u16string path, backup;
    controller->GetDriverConfigPaths(path, backup);
    ASSERT_EQ(controller->SaveConfiguration(controller->Paths().MainFile(), path), S_OK);
    // The class is asked of the live driver, so that the clsid in the main file can be compared
    // with it.
    ComPtr<IPersist> persist;
    ASSERT_EQ(driver->QueryInterface(IID_IPersist, persist.ReleaseAndGetVoidAddressOf()), S_OK);
    ASSERT_EQ(persist->GetClassID(&driverClass), S_OK);
  }

  // The class an output's stream is bound to, or "<none>".
  std::string TypeOf(LONG index) {
    Variant type;
    CLSID clsid{};
    // The order of these tests matters: bstrVal is read only once vt says it is a string. A stream
    // bound to nothing has VT_EMPTY and ends here. Turning the ProgID into a class compares what
    // is bound, not how the name is spelled.
    if (FAILED(controller->Output(index)->GetStream()->get_Type(type.Out())) ||
        type.vt != VT_BSTR || !type.bstrVal || FAILED(CLSIDFromProgID(type.bstrVal, &clsid)))
      return "<none>";
    return U8(platform::GuidToString(clsid));
  }
  // Gives the same GUID text as TypeOf, so the two results can be compared directly.
  static std::string ClassOf(const char16_t* progId) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << U8(progId);
    return U8(platform::GuidToString(clsid));
  }

  std::vector<std::string> RowNames() {
    std::vector<std::string> names;
    for (const auto& row : controller->CommandRows()) names.push_back(U8(row.Name));
    return names;
  }

  // One listener per TCP output, so that each output's own settings show in
  // where it connects. They outlive every controller of the case.
  Listener listener0;
  Listener listener31;
  ComPtr<IKiv2Object> driver;
  CLSID driverClass{};
};

TEST_F(SaveAndLoad, TheFilesHoldTheDriverTheCommandsTheModeAndTheTypedStreams) {
  SaveTheCase();
  XmlFile main(MainFile());
  EXPECT_EQ(main.Count(u"/Streams[@clsid='{835485E3-5340-452E-BF37-EB98359CC40D}']"), 1);
  // Together with the next check, this makes the driver the sole named item in the main file.
  EXPECT_EQ(main.Count(u"/Streams/NamedItems/NamedItem"), 1);
  const std::u16string clsid = platform::GuidToString(driverClass);
  EXPECT_EQ(main.Count((u"/Streams/NamedItems/NamedItem[@name='Kiv2Object' and @clsid='" + clsid +
                        u"']").c_str()),
            1)
      << ReadFile(MainFile());
  // The streams belong to the driver's own file, where three are expected below.
  EXPECT_EQ(main.Count(u"/Streams/ZLStream"), 0);

  XmlFile stats(StatsFile());
  EXPECT_EQ(stats.Count(u"/Streams[@clsid='{835485E3-5340-452E-BF37-EB98359CC40D}']"), 1);
  EXPECT_EQ(stats.Text(u"/Streams/NamedItems/NamedItem[@name='Version']"), "2.1.24.0");
  EXPECT_EQ(stats.Text(u"/Streams/NamedItems/NamedItem[@name='CommandCount']"), "3");
  EXPECT_EQ(stats.Text(u"/Streams/NamedItems/NamedItem[@name='AutoDisplayNotes']"), "0");
  // In map order.
  for (const auto& [key, name] : {std::pair<const char16_t*, const char16_t*>{u"Command_0", u"Leagues"},
                                  {u"Command_1", u"Teams"},
                                  {u"Command_2", u"Scores"}})
    EXPECT_EQ(stats.Count((u"/Streams/NamedItems/NamedItem[@name='" + std::u16string(key) +
                           u"' and @vt='9' and @Name='" + name + u"']").c_str()),
              1)
        << U8(key);
  // The keys count from 0, so a CommandCount of 3 ends at Command_2.
  EXPECT_EQ(stats.Count(u"/Streams/NamedItems/NamedItem[@name='Command_3']"), 0);
  // One element for each output that was given a type; the others leave none. XPath positions
  // count from 1, so ZLStream[2] is the second one saved, with PortIndex 5.
  EXPECT_EQ(stats.Count(u"/Streams/ZLStream"), 3);
  // The TCP transport keeps a stream's named items in its "Common" element;
  // the kit's transport writes them beside it.
  EXPECT_EQ(stats.Text(u"/Streams/ZLStream[1]/Common/NamedItems/NamedItem[@name='PortIndex']"),
            "0");
  EXPECT_EQ(stats.Text(u"/Streams/ZLStream[2]/NamedItems/NamedItem[@name='PortIndex']"), "5");
  EXPECT_EQ(stats.Text(u"/Streams/ZLStream[3]/Common/NamedItems/NamedItem[@name='PortIndex']"),
            "31");
}

// Nothing is added or set after NewController, so what is checked up to the import comes from
// Start reading the files.
TEST_F(SaveAndLoad, AFreshControllerGetsTheSameCommandsOutputsAndMode) {
  SaveTheCase();
  NewController();
  ASSERT_EQ(Start(), S_OK);
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"Leagues", "Teams", "Scores"}));
  std::vector<LONG> cookies;
  for (const auto& [cookie, entry] : controller->Commands()) cookies.push_back(cookie);
  // Each advised once on the fresh driver.
  EXPECT_EQ(cookies, (std::vector<LONG>{1, 2, 3}));
  EXPECT_FALSE(controller->AutoDisplayNotes);

  // Outputs 0 and 31: TCP clients of their own listeners again, open, and
  // connected there.
  for (const auto& [i, listener] : {std::pair<LONG, Listener*>{0, &listener0}, {31, &listener31}}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(TypeOf(i), ClassOf(u"ZLSTcp.ZLStreamTcp"));
    ComPtr<IZLStream> stream = controller->Output(i)->GetStream();
    ComPtr<IZLStreamTcp> tcp;
    ASSERT_EQ(stream->QueryInterface(IID_IZLStreamTcp, tcp.ReleaseAndGetVoidAddressOf()), S_OK);
    LONG port = 0;
    ASSERT_EQ(tcp->get_Port(&port), S_OK);
    EXPECT_EQ(port, listener->Port());
    Bstr host;
    ASSERT_EQ(tcp->get_OutputList(0, host.Out()), S_OK);
    EXPECT_EQ(U8(host.View()), "127.0.0.1");
    // Starts as the opposite of the expected value, so a call that left it untouched would fail
    // the check.
    VARIANT_BOOL receiving = VARIANT_TRUE;
    ASSERT_EQ(tcp->get_EnableRx(&receiving), S_OK);
    EXPECT_EQ(receiving, VARIANT_FALSE);
    for (const auto& [name, expected] : {std::pair<const char16_t*, LONG>{u"OutputType", 0},
                                         {u"HoldTime", 99}}) {
      Variant key(name), value;
      ASSERT_EQ(stream->GetNamedProperty(&key, value.Out()), S_OK) << U8(name);
      // The type is checked as well as the number, because lVal only has meaning for VT_I4.
      EXPECT_EQ(value.vt, VT_I4) << U8(name);
      EXPECT_EQ(value.lVal, expected) << U8(name);
    }
    EXPECT_TRUE(controller->Output(i)->IsPortOpen());
    EXPECT_GE(listener->Accept(), 0);
  }
  // Output 5: the kit's transport again, closed for want of its settings;
  // output 7 bound to nothing.
  EXPECT_EQ(TypeOf(5), ClassOf(u"ZLSTestKit.FakeTransportA"));
  EXPECT_FALSE(controller->Output(5)->IsPortOpen());
  Variant type;
  controller->Output(7)->GetStream()->get_Type(type.Out());
  EXPECT_EQ(type.vt, VT_EMPTY);

  // A change imported through the driver reaches the advised command.
  ComPtr<IKiv2Object> loaded = controller->Driver();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(Import(loaded.Get(), FixtureRows()), S_OK);
  // A successful import doesn't yet mean that the command's result has arrived, so the test pumps
  // until both games are there.
  ASSERT_TRUE(PumpUntil([&] { return Games(0).size() == 2; }));
  DestroyController();
  // The log counts outputs from 1, so output 5, which has no hold time, appears as 6.
  EXPECT_EQ(LogLines("Failed to get the Hold Time property for output 6."), 1u) << LogText();
}

TEST_F(SaveAndLoad, TheFlagsAndAFailedMainSaveLeaveTheFilesAlone) {
  SaveTheCase();
  std::u16string path, backup;
  controller->GetDriverConfigPaths(path, backup);
  // Marked, so that a rewrite shows.
  const std::string mainMarked = ReadFile(MainFile()) + "\r\n";
  const std::string statsMarked = ReadFile(StatsFile()) + "\r\n";
  WriteFile(MainFile(), mainMarked);
  WriteFile(StatsFile(), statsMarked);

  controller->SaveMainConfig = false;
  ASSERT_EQ(controller->SaveConfiguration(controller->Paths().MainFile(), path), S_OK);
  EXPECT_EQ(ReadFile(MainFile()), mainMarked);
  // With the flag off the call still succeeds and rewrites the driver's file; only the main file
  // is skipped.
  EXPECT_NE(ReadFile(StatsFile()), statsMarked);

  // The save above removed this mark, so it is put back. The flag must be on again too, or the
  // main save would be skipped and couldn't fail.
  WriteFile(StatsFile(), statsMarked);
  controller->SaveMainConfig = true;
  const fs::path folder = DataFolder() / "folder.xml";
  // A directory already holding the target name makes the main save fail.
  fs::create_directory(folder);
  EXPECT_TRUE(FAILED(controller->SaveConfiguration(
      platform::Utf8ToUtf16(folder.string()), path)));
  // The mark survives, so a failed main save ends the call before the driver's file is written.
  EXPECT_EQ(ReadFile(StatsFile()), statsMarked);
}

}  // namespace
}  // namespace rlmx_app_test
