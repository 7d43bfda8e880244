#include "e2e_program.h"

#include <optional>

#include "RecordText.h"
#include "StreamPersistence.h"
#include "loopback_sockets.h"
#include "output_fixture.h"
#include "platform/bstr.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "platform/variant.h"

namespace rlmx_app_test {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

void RegisterProgramModules(const char* driverModule,
                            std::initializer_list<const char*> streamModules) {
  std::vector<const char*> modules = {KIV2_MODULE, SPORTSDB_MODULE, driverModule, ZLSTREAMS_MODULE};
  modules.insert(modules.end(), streamModules.begin(), streamModules.end());
  modules.push_back(ZLSTCP_MODULE);
  modules.push_back(ZLSPRTD_MODULE);
  for (const char* module : modules)
    ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
}

void SetDriverSetting(const char16_t* driver, const char16_t* name, const std::u16string& text) {
  const std::u16string path = u"Software\\Zanovar\\Kiv2\\" + std::u16string(driver);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

fs::path InstallDriverFolder(const fs::path& home, const char16_t* driver,
                             const std::string& folder, const fs::path& rules) {
  const fs::path driverFolder = home / folder;
  fs::create_directories(driverFolder);
  fs::copy_file(rules, driverFolder / rules.filename());
  SetDriverSetting(driver, u"DriverFolder", platform::Utf8ToUtf16(driverFolder.string() + "/"));
  return driverFolder;
}

ScopedNoProxy::ScopedNoProxy() {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"})
    env_.push_back(std::make_unique<platform::test::ScopedEnv>(name, std::nullopt));
}

Program::Program() : controller(ui), window(controller) {
  EXPECT_TRUE(window.Create());
  window.SetCloseHandler([this] { ++closes; });
}

Program::~Program() {
  if (!controller.Closing && controller.DriverManager())
    static_cast<void>(controller.DriverManager()->Disconnect());
}

HRESULT Program::Start() { return controller.Start(window.Hwnd(), window.Hwnd()); }

void Program::SetSetting(LONG index, const char16_t* key, const VARIANT& value) {
  Variant name(key);
  ASSERT_EQ(controller.Output(index)->GetStream()->PutNamedProperty(&name, value), S_OK);
}

void Program::ChooseDriver(ComPtr<IKiv2Object> chosen) {
  ui.wizard = [chosen](IKiv2Wizard** wizard) { return MakeWizard(chosen).CopyTo(wizard); };
  controller.ChangeDriver();
}

void Program::AwaitDriverSetUp() {
  ComPtr<IKiv2Object> driver = controller.Driver();
  ASSERT_TRUE(driver);
  ComPtr<IZLCACommand> command;
  ASSERT_EQ(driver->CreateCommand(static_cast<ZLCACommandType>(0), command.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(command->put_CommandText(Bstr(u"SELECT 1").Get()), S_OK);
  Bstr mime;
  Variant answer;
  ASSERT_EQ(driver->ExecuteCommand(command.Get(), mime.Out(), answer.Out()), S_OK);
}

void Program::AddScoresCommand(ComPtr<IZLCACommand> prepared) {
  ASSERT_TRUE(prepared);
  ui.frame = [prepared](const std::u16string&, IUnknown* object) {
    return CopyObjectState(object, prepared.Get());
  };
  controller.AddCommand();
  ASSERT_EQ(controller.CommandRows().size(), 1u);
  EXPECT_EQ(controller.CommandRows()[0].Name, u"Scores");
}

void Program::OutputScoresTo(Listener& listener) {
  ComPtr<IZLStream> stream = controller.Output(0)->GetStream();
  ASSERT_EQ(stream->put_Type(Variant(u"ZLSTcp.ZLStreamTcp")), S_OK);
  ComPtr<IZLStreamTcp> tcp;
  ASSERT_EQ(stream->QueryInterface(IID_IZLStreamTcp, tcp.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(tcp->put_Port(listener.Port()), S_OK);
  ASSERT_EQ(tcp->put_OutputList(0, Bstr(u"127.0.0.1").Get()), S_OK);
  ASSERT_EQ(stream->put_EnableRx(VARIANT_FALSE), S_OK);
  SetSetting(0, u"OutputType", Variant(LONG{0}));
  SetSetting(0, u"HoldTime", Variant(LONG{1}));
  SetSetting(0, u"GamesToShow", Variant(LONG{2}));
  SetSetting(0, u"NumCommands", Variant(LONG{1}));
  SetSetting(0, u"OutputCmd_0", Variant(u"Scores"));
  ASSERT_TRUE(controller.Output(0)->ResetPort());
  ASSERT_GE(listener.Accept(), 0);
}

bool Program::CloseConfirmed(BoxScript& boxes) {
  boxes.Answer(u"Are you sure you want to close", IDYES);
  return controller.RequestClose();
}

void FirstStartChoosing(const char16_t* progId) {
  Program program;
  ASSERT_EQ(program.Start(), S_OK);
  program.ChooseDriver(NewDriver(progId));
  EXPECT_EQ(program.closes, 1);
}

SignConnection::SignConnection(int connection, std::chrono::milliseconds bound)
    : connection_(connection), bound_(bound) {}

bool SignConnection::PumpUntil(const std::function<bool()>& done) {
  return rlmx_test::PumpUntil(
      [&] {
        bool closed = false;
        sign_.Feed(platform::test::ReceiveSome(connection_, std::chrono::milliseconds(0), closed));
        return done();
      },
      bound_);
}

bool SignConnection::PageShows(const std::string& text) const {
  for (const auto& send : sign_.Sends())
    if (send.command == ZLPC_ERTD_DATA && send.offset == 0 &&
        send.text.find(text) != std::string::npos)
      return true;
  return false;
}

bool SignConnection::PumpUntilShown(const std::string& text) {
  return PumpUntil([&] { return PageShows(text); });
}

std::string GameBlockHead(const char16_t* league, const char16_t* visitor,
                          const char16_t* visitorLong, const char16_t* home,
                          const char16_t* homeLong, const char16_t* period,
                          const char16_t* visitorScore, const char16_t* homeScore) {
  const std::u16string head =
      FixedWidth(league, 20, FieldAlign::Left) + FixedWidth(visitor, 5, FieldAlign::Left) +
      FixedWidth(visitorLong, 20, FieldAlign::Left) + FixedWidth(home, 5, FieldAlign::Left) +
      FixedWidth(homeLong, 20, FieldAlign::Left) + FixedWidth(period, 2, FieldAlign::Right) +
      FixedWidth(visitorScore, 3, FieldAlign::Right) + FixedWidth(homeScore, 3, FieldAlign::Right);
  return platform::Utf16ToUtf8(head);
}

}  // namespace rlmx_app_test
