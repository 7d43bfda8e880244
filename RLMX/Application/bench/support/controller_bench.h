// What the controller's benchmarks share: a fresh data root with the core,
// the stream library and its kit, the TCP transport (the STATS driver's
// feed), the RTD protocol (the outputs' streams), the sports database and
// the STATS driver registered; a started controller on the benchmark's
// thread with its window; the STATS driver installed and connected as a
// load does; the operator's frame played by copying a prepared command.
// Setup failures abort: a benchmark has no test framework to report them.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ApplicationConstants.h"
#include "DriverHelpers.h"
#include "Kiv2STATS.h"
#include "RlmxController.h"
#include "RlmxControllerWindow.h"
#include "RlmxPlatformUi.h"
#include "StreamPersistence.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/messages.h"
#include "platform/module.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/sync.h"

namespace rlmx_bench {

inline void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "benchmark setup failed: %s\n", what);
  std::abort();
}

// The platform's user interface with the property frame played by the
// benchmark: it copies the prepared command into the edited one.
class BenchUi : public RlmxPlatformUi {
 public:
  HRESULT ShowPropertyFrame(HWND, UINT, UINT, const std::u16string&, ULONG objectCount,
                            IUnknown** objects, ULONG, const CLSID*, LCID) override {
    if (!prepared || objectCount == 0) return E_FAIL;
    return CopyObjectState(objects[0], prepared.Get());
  }
  platform::ComPtr<IZLCACommand> prepared;
};

// The controller's window, counting the driver notifications it handled so
// that a benchmark can pump until a drain has ended.
class CountingWindow : public RlmxControllerWindow {
 public:
  using RlmxControllerWindow::RlmxControllerWindow;
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    const LRESULT result = RlmxControllerWindow::OnMessage(message, wParam, lParam);
    if (message == WM_DRIVER_EVENT) ++driverEvents;
    return result;
  }
  long driverEvents = 0;
};

// Pumps the thread's loop until `done` holds; aborts after a generous bound.
inline void PumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const std::shared_ptr<platform::ThreadLoop> loop = platform::CurrentThreadLoop();
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    Require(now < deadline, "the loop did not reach its condition within 30 s");
    loop->pump(std::min(deadline, now + std::chrono::milliseconds(20)));
  }
}

inline void PumpPending() { platform::CurrentThreadLoop()->pump(std::chrono::steady_clock::now()); }

// A SQL text command over one table, named `name`.
inline platform::ComPtr<IZLCACommand> TextCommand(const std::u16string& name,
                                                  const std::u16string& sql) {
  platform::ComPtr<IZLCACommand> command;
  Require(CreateTextCommand(sql.c_str(), command.ReleaseAndGetAddressOf()) == S_OK && command,
          "CreateTextCommand");
  Require(command->put_Name(platform::Bstr(name).Get()) == S_OK, "put_Name");
  return command;
}

// Teams 101 and 102 and `games` games of league 1 from COMPID 5001 on.
inline std::string GameRows(int games) {
  std::string rows =
      "<Records>"
      "<Record Table=\"TEAMS\"><TMID>101</TMID><LGID>1</LGID><SHORTNAME>AAA</SHORTNAME>"
      "<LONGNAME>Alphas</LONGNAME></Record>"
      "<Record Table=\"TEAMS\"><TMID>102</TMID><LGID>1</LGID><SHORTNAME>BBB</SHORTNAME>"
      "<LONGNAME>Betas</LONGNAME></Record>";
  for (int i = 0; i < games; ++i) {
    const std::string id = std::to_string(5001 + i);
    rows += "<Record Table=\"BB_COMPETITIONS\"><COMPID>" + id +
            "</COMPID><LGID>1</LGID><VTMID>101</VTMID><HTMID>102</HTMID><VSCORE>" +
            std::to_string(i % 7) + "</VSCORE><HSCORE>" + std::to_string(i % 5) +
            "</HSCORE><GAMEDATETIME>2005-04-12 19:05</GAMEDATETIME><INNING>" +
            std::to_string(1 + i % 9) + "</INNING><TOP_BOTTOM>T</TOP_BOTTOM></Record>";
  }
  return rows + "</Records>";
}

// Runs jobs on one thread of its own, as a feed's receiving thread would:
// a thread made for each import would put its start and end into every
// figure.
class ImportThread {
 public:
  ImportThread() : thread_([this] { Serve(); }) {}
  ~ImportThread() {
    {
      std::lock_guard guard(lock_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  ImportThread(const ImportThread&) = delete;
  ImportThread& operator=(const ImportThread&) = delete;

  HRESULT Run(std::function<HRESULT()> job) {
    std::unique_lock guard(lock_);
    job_ = std::move(job);
    done_ = false;
    changed_.notify_all();
    Require(changed_.wait_for(guard, std::chrono::seconds(30), [&] { return done_; }),
            "the import did not end within 30 s");
    return result_;
  }

 private:
  void Serve() {
    std::unique_lock guard(lock_);
    for (;;) {
      changed_.wait(guard, [&] { return stop_ || job_; });
      if (stop_) return;
      const std::function<HRESULT()> job = std::move(job_);
      job_ = nullptr;
      guard.unlock();
      const HRESULT result = job();
      guard.lock();
      result_ = result;
      done_ = true;
      changed_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::function<HRESULT()> job_;
  HRESULT result_ = S_OK;
  bool done_ = false;
  bool stop_ = false;
  std::thread thread_;
};

class ControllerBench {
 public:
  ControllerBench() {
    home_ = std::filesystem::temp_directory_path() /
            ("rlmx_controller_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    setenv("ZANOVAR_HOME", home_.c_str(), 1);
    for (const char* module :
         {ZLSTREAMS_MODULE, ZLSTESTKIT_MODULE, ZLSTCP_MODULE, ZLSPRTD_MODULE, KIV2_MODULE,
          SPORTSDB_MODULE, KIV2STATS_MODULE})
      Require(SUCCEEDED(platform::RegisterModule(module, false)), module);
    // The STATS driver reads its translation rules and writes its log here.
    const std::filesystem::path driverFolder = home_ / "stats";
    std::filesystem::create_directories(driverFolder);
    std::filesystem::copy_file(std::filesystem::path(STATS_RULES),
                               driverFolder / "trans_statsinc.xml");
    HKEY key = nullptr;
    Require(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Zanovar\\Kiv2\\STATS", 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS,
            "the STATS settings key");
    const std::u16string folder = platform::Utf8ToUtf16(driverFolder.string() + "/");
    RegSetValueEx(key, u"DriverFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                  static_cast<DWORD>((folder.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);

    // A machine that ran the program before: the data folder is there, so
    // the application log is written from the start.
    std::filesystem::create_directories(home_ / "ProgramData" / "Zanovar" / "Relaymark 4000");
    controller = std::make_unique<RlmxController>(ui);
    window = std::make_unique<CountingWindow>(*controller);
    Require(window->Create(), "the controller's window");
    Require(controller->Start(window->Hwnd(), window->Hwnd()) == S_OK, "Start");

    // The driver installed and connected as a load does.
    CLSID clsid{};
    Require(CLSIDFromProgID(u"Kiv2STATS.STATSDriver", &clsid) == S_OK, "the STATS driver class");
    const HRESULT created = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKiv2Object,
                                             driver.ReleaseAndGetVoidAddressOf());
    if (created != S_OK)
      std::fprintf(stderr, "CoCreateInstance: 0x%08x\n", static_cast<unsigned>(created));
    Require(created == S_OK, "the STATS driver");
    IKiv2DriverManager* manager = controller->DriverManager();
    Require(manager && manager->RemoveAllChildren() == S_OK &&
                manager->AddChild(driver.Get()) == S_OK,
            "the driver manager");
    LONG error = 0;
    Require(manager->Connect(&error) == S_OK, "Connect");
    Require(controller->ShowDriverInfo(driver.Get()) == S_OK, "ShowDriverInfo");
    Require(driver->QueryInterface(IID_IZLEventNotify, notify.ReleaseAndGetVoidAddressOf()) == S_OK,
            "IZLEventNotify");
    Require(notify->SetNotifyWindow(window->Hwnd(), WM_DRIVER_EVENT, 0) == S_OK,
            "SetNotifyWindow");
  }

  ~ControllerBench() {
    if (controller && controller->DriverManager())
      static_cast<void>(controller->DriverManager()->Disconnect());
    notify.Reset();
    driver.Reset();
    window.reset();
    controller.reset();
    PumpPending();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  ControllerBench(const ControllerBench&) = delete;
  ControllerBench& operator=(const ControllerBench&) = delete;

  const std::filesystem::path& Home() const { return home_; }
  std::filesystem::path FeedFile() const { return home_ / "import.xml"; }

  // Add Command as the operator does it, the frame copying `prepared`;
  // returns the new command's cookie.
  LONG AddCommand(const platform::ComPtr<IZLCACommand>& prepared) {
    const size_t before = controller->Commands().size();
    ui.prepared = prepared;
    controller->AddCommand();
    ui.prepared.Reset();
    Require(controller->Commands().size() == before + 1, "Add Command");
    LONG cookie = 0;
    for (const auto& [key, entry] : controller->Commands()) cookie = key;
    return cookie;
  }

  // Stores a record-set document through the driver's own import, from
  // another thread as the feed does, and handles the notifications it raised.
  void Import(const std::string& document) {
    WriteFeedFile(document);
    ImportFeedFile();
  }

  // The feed's file as its receiver leaves it, before the import.
  void WriteFeedFile(const std::string& document) {
    std::ofstream(FeedFile(), std::ios::binary | std::ios::trunc) << document;
  }

  // The driver's import of that file, on the importer thread.
  void ImportFeedFile() {
    platform::ComPtr<ISTATSDriver> stats;
    Require(driver->QueryInterface(IID_ISTATSDriver, stats.ReleaseAndGetVoidAddressOf()) == S_OK,
            "ISTATSDriver");
    const platform::Bstr file(platform::Utf8ToUtf16(FeedFile().string()));
    Require(importer_.Run([&] { return stats->ImportFile(file.Get()); }) == S_OK, "ImportFile");
  }

  // The stream of output `index` on the kit's transport A, taking `command`
  // and holding its page long enough that no tick runs meanwhile.
  void MakeKitOutput(LONG index, const std::u16string& command, LONG holdTime = 99) {
    CRLMXOutput* output = controller->Output(index);
    Require(output != nullptr, "an output");
    platform::ComPtr<IZLStream> stream = output->GetStream();
    Require(stream && stream->put_Type(platform::Variant(u"ZLSTestKit.FakeTransportA")) == S_OK,
            "the kit's transport");
    auto put = [&](const char16_t* key, const platform::Variant& value) {
      platform::Variant name(key);
      Require(stream->PutNamedProperty(&name, value) == S_OK, "an output setting");
    };
    put(u"OutputType", platform::Variant(LONG{0}));
    put(u"HoldTime", platform::Variant(holdTime));
    put(u"NumCommands", platform::Variant(LONG{1}));
    put(u"OutputCmd_0", platform::Variant(std::u16string_view(command)));
  }

  BenchUi ui;
  std::unique_ptr<RlmxController> controller;
  std::unique_ptr<CountingWindow> window;
  platform::ComPtr<IKiv2Object> driver;
  platform::ComPtr<IZLEventNotify> notify;

 private:
  std::filesystem::path home_;
  ImportThread importer_;
};

}  // namespace rlmx_bench
