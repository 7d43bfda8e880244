#include "controller_fixture.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "ApplicationConstants.h"
#include "CRLMXOutputCore.h"
#include "DriverHelpers.h"
#include "StreamPersistence.h"
#include "loopback_sockets.h"
#include "platform/bstr.h"
#include "platform/object.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "platform/sync.h"
#include "platform/variant.h"
#include "platform/xmldom.h"
#include "Kiv2STATS.h"
#include "registry_support.h"

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

namespace rlmx_app_test {

std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

const std::vector<DamagedDocument>& DamagedDocuments() {
  static const std::vector<DamagedDocument> documents = {
      {"a '<' and NULs", std::string("<") + std::string(13, '\0')},
      {"a cut version, an unknown encoding and a byte 0xD5",
       "<?xml version=\"1.\" encoding=\"usascii\"\xD5"},
      {"a bad declaration", "<?xml versio=\"1.0\"?><Streams/>"},
      {"an encoding of no known name",
       "<?xml version=\"1.0\" encoding=\"no-such-one\"?><Streams/>"},
      {"a UCS-4 guess then garbage", std::string("\0\0\0<\x01\x02\x03garbage", 14)},
      {"cut inside the declaration", "<?xml version=\"1.0\" enc"},
      {"a byte-order mark then garbage", "\xEF\xBB\xBF\x01\x02garbage"},
  };
  return documents;
}

std::vector<fs::path> DamagedCopies(const fs::path& file) {
  std::vector<fs::path> copies;
  const std::string prefix = file.filename().string() + ".damaged-";
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) copies.push_back(entry.path());
  std::sort(copies.begin(), copies.end());
  return copies;
}

const std::vector<UnreadPart>& UnreadParts() {
  static const std::vector<UnreadPart> parts = {
      {"an output whose stream class is unknown (one character of its clsid changed)", false,
       R"((<ZLStream clsid="\{5E71D5C)F(-0F70-46EB-B1CD-DB298EAC23FC\}"[^>]*zlstream_index="2"))",
       "$1E$2",
       R"((<ZLStream clsid="\{5E71D5C)E(-0F70-46EB-B1CD-DB298EAC23FC\}"[^>]*zlstream_index="2"))",
       "$1F$2", u"/Streams/ZLStream[@zlstream_index='2']",
       "output 5's stream cannot be used and is kept as it is: the class "
       "{5E71D5CE-0F70-46EB-B1CD-DB298EAC23FC} is not registered.",
       4},
      {"an output whose transport's module is missing", false,
       R"(streamtype="ZLSTestKit\.FakeTransportA\.1"( zlstream_index="3"))",
       "streamtype=\"{6A7B8C9D-0E1F-4A2B-9C3D-4E5F607182B0}\"$1",
       R"(streamtype="\{6A7B8C9D-0E1F-4A2B-9C3D-4E5F607182B0\}"( zlstream_index="3"))",
       "streamtype=\"ZLSTestKit.FakeTransportA.1\"$1", u"/Streams/ZLStream[@zlstream_index='3']",
       "output 8's stream cannot be used and is kept as it is: it could not be loaded: ", 7},
      {"a mistyped Kiv2Object", true, R"(name="Kiv2Object")", "name=\"Kiv2Objekt\"",
       R"(name="Kiv2Objekt")", "name=\"Kiv2Object\"",
       u"/Streams/NamedItems/NamedItem[@name='Kiv2Objekt']",
       "the item \"Kiv2Objekt\" cannot be used and is kept as it is: Relaymark 4000 knows no "
       "item of that name.",
       -1},
      {"a value that does not convert", false, R"((name="AutoDisplayNotes" vt="3">)1<)", "$1yes<",
       R"((name="AutoDisplayNotes" vt="3">)yes<)", "$011<",
       u"/Streams/NamedItems/NamedItem[@name='AutoDisplayNotes'][@itemindex='4']",
       "the item \"AutoDisplayNotes\" cannot be used and is kept as it is: its value \"yes\" "
       "does not convert to its type (vt 3).",
       -1},
  };
  return parts;
}

std::string ReplaceOnce(const std::string& text, const char* pattern, const char* replacement) {
  const std::regex expression(pattern);
  if (!std::regex_search(text, expression)) return {};
  return std::regex_replace(text, expression, replacement, std::regex_constants::format_first_only);
}

std::vector<std::string> ElementsXml(const fs::path& file, const char16_t* xpath) {
  std::vector<std::string> found;
  ComPtr<IXMLDOMDocument2> document;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  ComPtr<IXMLDOMNodeList> nodes;
  if (FAILED(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument2,
                              document.ReleaseAndGetVoidAddressOf())) ||
      FAILED(document->load(Variant(platform::Utf8ToUtf16(file.string())), &loaded)) ||
      loaded != VARIANT_TRUE ||
      FAILED(document->selectNodes(Bstr(xpath).Get(), nodes.ReleaseAndGetAddressOf())) || !nodes)
    return found;
  LONG length = 0;
  nodes->get_length(&length);
  for (LONG i = 0; i < length; ++i) {
    ComPtr<IXMLDOMNode> node;
    Bstr xml;
    if (SUCCEEDED(nodes->get_item(i, node.ReleaseAndGetAddressOf())) && node &&
        SUCCEEDED(node->get_xml(xml.Out())))
      found.push_back(U8(xml.View()));
  }
  return found;
}

fs::path ProgramDataFolder(const fs::path& home) {
  return home / "ProgramData" / "Zanovar" / "Relaymark 4000";
}

ComPtr<IKiv2Object> NewDriver(const char16_t* progId) {
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
  ComPtr<IKiv2Object> driver;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKiv2Object,
                             driver.ReleaseAndGetVoidAddressOf()),
            S_OK);
  return driver;
}

// ---- User interface ---------------------------------------------------------------------

HRESULT TestUi::ShowPropertyFrame(HWND owner, UINT x, UINT y, const std::u16string& caption,
                                  ULONG objectCount, IUnknown** objects, ULONG pageCount,
                                  const CLSID* pages, LCID locale) {
  ++frames;
  calls.push_back("Frame " + U8(caption));
  if (!frame)
    return RlmxPlatformUi::ShowPropertyFrame(owner, x, y, caption, objectCount, objects,
                                             pageCount, pages, locale);
  return frame(caption, objectCount ? objects[0] : nullptr);
}

HRESULT TestUi::CreateDriverWizard(IKiv2Wizard** created) {
  if (!wizard) return RlmxPlatformUi::CreateDriverWizard(created);
  return wizard(created);
}

namespace {

class TestWizard : public platform::ComObjectRoot<TestWizard>, public IKiv2Wizard {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IKiv2Wizard>()};
    return map;
  }
  HRESULT Open(HWND, IKiv2Object*, IKiv2Object** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!chosen) return S_FALSE;
    return chosen.CopyTo(object);
  }
  HRESULT AddCategory(LPCOLESTR name, GUID*) override {
    categories.emplace_back(name ? name : u"");
    return S_OK;
  }
  HRESULT RemoveAllCategories() override {
    categories.clear();
    return S_OK;
  }

  ComPtr<IKiv2Object> chosen;
  std::vector<std::u16string> categories;
};

}  // namespace

ComPtr<IKiv2Wizard> MakeWizard(ComPtr<IKiv2Object> chosen) {
  ComPtr<IKiv2Wizard> wizard;
  if (FAILED(platform::MakeComObject<TestWizard>(&wizard))) return wizard;
  static_cast<TestWizard*>(wizard.Get())->chosen = std::move(chosen);
  return wizard;
}

// ---- Boxes ---------------------------------------------------------------------------------

BoxScript::BoxScript() {
  previous_ = platform::SetMessageBoxResponder(
      [this](const platform::MessageBoxRequest& request) { return Respond(request); });
}

BoxScript::~BoxScript() { platform::SetMessageBoxResponder(std::move(previous_)); }

void BoxScript::Answer(const std::u16string& part, int answer) {
  std::lock_guard guard(lock_);
  answers_.emplace_back(part, answer);
}

int BoxScript::Respond(const platform::MessageBoxRequest& request) {
  std::lock_guard guard(lock_);
  boxes_.push_back(request);
  for (auto it = answers_.begin(); it != answers_.end(); ++it) {
    if (request.text.find(it->first) != std::u16string::npos) {
      const int answer = it->second;
      answers_.erase(it);
      return answer;
    }
  }
  return platform::DefaultMessageBoxAnswer(request.type);
}

std::vector<platform::MessageBoxRequest> BoxScript::Boxes() const {
  std::lock_guard guard(lock_);
  return boxes_;
}

size_t BoxScript::Count() const {
  std::lock_guard guard(lock_);
  return boxes_.size();
}

void BoxScript::Clear() {
  std::lock_guard guard(lock_);
  boxes_.clear();
  answers_.clear();
}

// ---- Listener ------------------------------------------------------------------------------

Listener::Listener() { fd_ = platform::test::ListenLoopback(port_); }

Listener::~Listener() {
  for (int fd : accepted_) ::close(fd);
  if (fd_ >= 0) ::close(fd_);
}

int Listener::Accept(std::chrono::milliseconds bound) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(bound.count())) != 1) return -1;
  const int fd = ::accept(fd_, nullptr, nullptr);
  if (fd >= 0) accepted_.push_back(fd);
  return fd;
}

bool Listener::WaitClosed(int fd, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    bool closed = false;
    platform::test::ReceiveSome(fd, std::chrono::milliseconds(200), closed);
    if (closed) return true;
  }
  return false;
}

std::string Listener::ReceiveUntil(int fd, const std::function<bool(const std::string&)>& done,
                                   std::chrono::milliseconds bound) {
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done(received) && std::chrono::steady_clock::now() < deadline) {
    bool closed = false;
    received += platform::test::ReceiveSome(fd, std::chrono::milliseconds(200), closed);
    if (closed) break;
  }
  return received;
}

// ---- Fixture -------------------------------------------------------------------------------

void ControllerFixture::SetUp() {
  KitRegistry::SetUp();
  for (const char* module : {SPORTSDB_MODULE, KIV2_MODULE, ZLSTCP_MODULE, ZLSPRTD_MODULE,
                             KIV2STATS_MODULE})
    ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
  // The STATS driver reads its translation file and writes its log here.
  const fs::path driverFolder = Home() / "stats";
  fs::create_directories(driverFolder);
  fs::copy_file(fs::path(STATS_RULES),
                driverFolder / "trans_statsinc.xml");
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Zanovar\\Kiv2\\STATS", 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string text = platform::Utf8ToUtf16(driverFolder.string() + "/");
  ASSERT_EQ(RegSetValueEx(key, u"DriverFolder", 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
  NewController();
}

void ControllerFixture::TearDown() {
  DestroyController();
  PumpPending();
  KitRegistry::TearDown();
}

void ControllerFixture::NewController(OutputWriterTable writers) {
  DestroyController();
  ui = std::make_unique<TestUi>();
  controller = std::make_unique<RlmxController>(*ui, RlmxConfigPaths(), std::move(writers));
  controller->SetObserver(&observer);
  window = std::make_unique<RlmxControllerWindow>(*controller);
  ASSERT_TRUE(window->Create());
  window->SetCloseHandler([this] { ++closeHandlerCalls; });
}

void ControllerFixture::DestroyController() {
  if (!controller) return;
  // The driver keeps a worker from Connect to Disconnect.
  if (!controller->Closing && controller->DriverManager())
    static_cast<void>(controller->DriverManager()->Disconnect());
  window.reset();
  controller.reset();
  ui.reset();
  PumpPending();
}

HRESULT ControllerFixture::Start() { return controller->Start(window->Hwnd(), window->Hwnd()); }

fs::path ControllerFixture::DataFolder() const { return ProgramDataFolder(Home()); }

void ControllerFixture::MakeDataFolder() const { fs::create_directories(DataFolder()); }

ComPtr<IKiv2Object> ControllerFixture::NewStatsDriver() {
  return NewDriver(u"Kiv2STATS.STATSDriver");
}

ComPtr<IKiv2Object> ControllerFixture::StartWithNewStatsDriver() {
  MakeDataFolder();
  const HRESULT started = Start();
  EXPECT_EQ(started, S_OK);
  if (started != S_OK) return nullptr;
  ComPtr<IKiv2Object> driver = NewStatsDriver();
  if (driver) InstallDriver(driver.Get());
  return driver;
}

ComPtr<IFakeDriver> ControllerFixture::NewFakeDriver() {
  ComPtr<IFakeDriver> driver;
  EXPECT_EQ(platform::test::RegisterModuleForTest(KIV2_FAKE_DRIVER_MODULE), S_OK);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"ZLFixture.FakeDriver", &clsid), S_OK);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IFakeDriver,
                             driver.ReleaseAndGetVoidAddressOf()),
            S_OK);
  return driver;
}

void ControllerFixture::InstallDriver(IKiv2Object* driver) {
  IKiv2DriverManager* manager = controller->DriverManager();
  ASSERT_TRUE(manager);
  ASSERT_EQ(manager->RemoveAllChildren(), S_OK);
  ASSERT_EQ(manager->AddChild(driver), S_OK);
  LONG error = 0;
  ASSERT_EQ(manager->Connect(&error), S_OK);
  ASSERT_EQ(controller->ShowDriverInfo(driver), S_OK);
  ComPtr<IZLEventNotify> notify;
  ASSERT_EQ(driver->QueryInterface(IID_IZLEventNotify, notify.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(notify->SetNotifyWindow(window->Hwnd(), WM_DRIVER_EVENT, 0), S_OK);
}

void ControllerFixture::AddCommandCopying(IZLCACommand* prepared) {
  ComPtr<IZLCACommand> source(prepared);
  ui->frame = [source](const std::u16string&, IUnknown* object) {
    return CopyObjectState(object, source.Get());
  };
  controller->AddCommand();
  ui->frame = nullptr;
}

ComPtr<IZLCACommand> ControllerFixture::ScoresCommand(const char16_t* name, const char16_t* league) {
  ComPtr<IZLCACommand> command;
  const std::u16string sql =
      u"SELECT * FROM BB_COMPETITIONS WHERE LGID = " + std::u16string(league) + u" ORDER BY COMPID";
  EXPECT_EQ(CreateTextCommand(sql.c_str(), command.ReleaseAndGetAddressOf()), S_OK);
  if (command) {
    EXPECT_EQ(command->put_Name(Bstr(name).Get()), S_OK);
  }
  return command;
}

void ControllerFixture::SetSetting(LONG index, const char16_t* key, const VARIANT& value) {
  ComPtr<IZLStream> stream = controller->Output(index)->GetStream();
  ASSERT_TRUE(stream);
  Variant name(key);
  ASSERT_EQ(stream->PutNamedProperty(&name, value), S_OK);
}

void ControllerFixture::MakeTcpOutput(LONG index, uint16_t port, LONG holdTime,
                                      const std::u16string& command) {
  CRLMXOutput* output = controller->Output(index);
  ASSERT_TRUE(output);
  ComPtr<IZLStream> stream = output->GetStream();
  ASSERT_EQ(stream->put_Type(Variant(u"ZLSTcp.ZLStreamTcp")), S_OK);
  ComPtr<IZLStreamTcp> tcp;
  ASSERT_EQ(stream->QueryInterface(IID_IZLStreamTcp, tcp.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(tcp->put_EnableRx(VARIANT_FALSE), S_OK);
  ASSERT_EQ(tcp->put_Port(port), S_OK);
  ASSERT_EQ(tcp->put_ReconnectWait(50), S_OK);
  ASSERT_EQ(tcp->put_OutputList(0, Bstr(u"127.0.0.1").Get()), S_OK);
  SetSetting(index, u"OutputType", Variant(LONG{0}));
  SetSetting(index, u"HoldTime", Variant(holdTime));
  SetSetting(index, u"NumCommands", Variant(LONG{1}));
  SetSetting(index, u"OutputCmd_0", Variant(std::u16string_view(command)));
}

void ControllerFixture::MakeKitOutput(LONG index, LONG holdTime, const std::u16string& command) {
  CRLMXOutput* output = controller->Output(index);
  ASSERT_TRUE(output);
  ASSERT_EQ(output->GetStream()->put_Type(Variant(u"ZLSTestKit.FakeTransportA")), S_OK);
  SetSetting(index, u"OutputType", Variant(LONG{0}));
  SetSetting(index, u"HoldTime", Variant(holdTime));
  SetSetting(index, u"NumCommands", Variant(LONG{1}));
  SetSetting(index, u"OutputCmd_0", Variant(std::u16string_view(command)));
}

HRESULT ControllerFixture::Import(IKiv2Object* driver, const std::string& document) {
  ComPtr<ISTATSDriver> stats;
  HRESULT hr = driver->QueryInterface(IID_ISTATSDriver, stats.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  const fs::path path = Home() / ("import" + std::to_string(++imports) + ".xml");
  WriteFile(path, document);
  // From another thread, as the feed's imports come.
  std::thread([&] { hr = stats->ImportFile(Bstr(platform::Utf8ToUtf16(path.string())).Get()); })
      .join();
  return hr;
}

std::vector<std::u16string> ControllerFixture::Games(LONG index) {
  std::vector<std::u16string> games;
  CRLMXOutputCore& core = controller->Output(index)->Core();
  platform::CriticalSectionLock lock(core.Lock);
  for (const CommandRecordSet& set : core.CommandRecords)
    for (const GameRecord& game : set.Games) games.push_back(game.COMPID);
  return games;
}

size_t ControllerFixture::LogLines(const std::string& part) const {
  std::istringstream lines(LogText());
  size_t count = 0;
  for (std::string line; std::getline(lines, line);)
    if (line.find(part) != std::string::npos) ++count;
  return count;
}

void ControllerFixture::WriteStatsConfiguration(
    const std::function<void(IKiv2Object* driver)>& configure) {
  NewController();
  ASSERT_EQ(Start(), S_OK);
  ComPtr<IKiv2Object> driver = NewStatsDriver();
  ASSERT_TRUE(driver);
  InstallDriver(driver.Get());
  if (configure) configure(driver.Get());
  std::u16string path, backup;
  controller->GetDriverConfigPaths(path, backup);
  ASSERT_EQ(controller->SaveConfiguration(controller->Paths().MainFile(), path), S_OK);
  NewController();
}

void ControllerFixture::WriteThreeOutputConfiguration() {
  WriteStatsConfiguration([this](IKiv2Object*) {
    AddCommandCopying(ScoresCommand().Get());
    for (LONG index : kThreeOutputs) MakeKitOutput(index);
  });
}

void ControllerFixture::CopyToBackups(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

std::string ControllerFixture::FixtureRows(int home5001, int home5002) {
  return "<Records>"
         "<Record Table=\"TEAMS\"><TMID>101</TMID><LGID>1</LGID><SHORTNAME>AAA</SHORTNAME>"
         "<LONGNAME>Alphas</LONGNAME></Record>"
         "<Record Table=\"TEAMS\"><TMID>102</TMID><LGID>1</LGID><SHORTNAME>BBB</SHORTNAME>"
         "<LONGNAME>Betas</LONGNAME></Record>"
         "<Record Table=\"BB_COMPETITIONS\"><COMPID>5001</COMPID><LGID>1</LGID><VTMID>101</VTMID>"
         "<HTMID>102</HTMID><VSCORE>3</VSCORE><HSCORE>" +
         std::to_string(home5001) +
         "</HSCORE></Record>"
         "<Record Table=\"BB_COMPETITIONS\"><COMPID>5002</COMPID><LGID>1</LGID><VTMID>102</VTMID>"
         "<HTMID>101</HTMID><VSCORE>1</VSCORE><HSCORE>" +
         std::to_string(home5002) + "</HSCORE></Record></Records>";
}

std::string ControllerFixture::ScoreChange(int game, int home) {
  return "<Records><Record Table=\"BB_COMPETITIONS\"><COMPID>" + std::to_string(game) +
         "</COMPID><LGID>1</LGID><HSCORE>" + std::to_string(home) + "</HSCORE></Record></Records>";
}

}  // namespace rlmx_app_test
