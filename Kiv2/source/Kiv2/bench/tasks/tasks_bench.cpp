// A task addresses every command through a moniker: running a task of 1,000
// commands addressed to a child against the same commands executed on the
// child bound once.
#include <benchmark/benchmark.h>

#include <vector>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Kiv2.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/module.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/variant.h"
#include "ratios.h"

namespace {

using namespace platform::bench;

Ratio binding{"ExecuteTask / ExecuteCommand on the bound child"};

constexpr int kCommands = 1000;

// The core module registered on a registry of its own, as the tests do.
struct RegisteredCore {
  RegisteredCore() {
    char pattern[] = "/tmp/zlbench-XXXXXX";
    home = mkdtemp(pattern);
    setenv("ZANOVAR_HOME", home.c_str(), 1);
    platform::RegistryResetForTesting();
    ok = SUCCEEDED(platform::RegisterModule(KIV2_CORE_MODULE, false));
  }
  ~RegisteredCore() {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  std::string home;
  bool ok = false;
};

template <class I>
HRESULT New(const char16_t* progId, REFIID iid, platform::ComPtr<I>& object) {
  CLSID clsid{};
  const HRESULT hr = CLSIDFromProgID(progId, &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, object.ReleaseAndGetVoidAddressOf());
}
constexpr LONG kClearValues = 0x7000001B;  // empties value set 0: responses never grow

void BM_TaskThroughMonikers(benchmark::State& state) {
  platform::ComPtr<IKiv2TaskManager> root;
  platform::ComPtr<IKiv2TaskManager> sub;
  platform::ComPtr<IKiv2Task> task;
  platform::ComPtr<IZLCAMessage> message;
  static RegisteredCore core;
  if (!core.ok || FAILED(New(u"ZKiv2.TaskManager", IID_IKiv2TaskManager, root)) ||
      FAILED(New(u"ZKiv2.TaskManager", IID_IKiv2TaskManager, sub)) ||
      FAILED(New(u"ZKiv2.Task", IID_IKiv2Task, task)) ||
      FAILED(New(u"ZKiv2.Message", IID_IZLCAMessage, message))) {
    state.SkipWithError("cannot create the task objects");
    return;
  }
  sub->put_Name(platform::Bstr(u"Sub").Get());
  root->AddChild(sub.Get());
  std::vector<platform::ComPtr<IZLCACommand>> commands;
  for (int i = 0; i < kCommands; ++i) {
    platform::ComPtr<IZLCACommand> command;
    if (FAILED(New(u"ZKiv2.Command", IID_IZLCACommand, command))) {
      state.SkipWithError("cannot create a command");
      return;
    }
    command->put_Object(platform::Bstr(u"Sub").Get());
    command->put_ElementID(platform::Variant(kClearValues));
    message->AddCommand(command.Get());
    commands.push_back(command);
  }
  task->put_Message(message.Get());
  task->put_Enable(1);
  root->AddTask(task.Get());
  platform::ComPtr<IZLBindContext> bound;
  root->BindToObject(platform::Bstr(u"Sub").Get(), bound.ReleaseAndGetAddressOf());
  if (!bound) {
    state.SkipWithError("cannot bind the child");
    return;
  }
  for (auto _ : state) {
    const double measured = Seconds([&] { root->ExecuteTask(0); });
    const double baseline = Seconds([&] {
      for (const auto& command : commands) {
        VARIANT argument;
        VariantInit(&argument);
        argument.vt = VT_DISPATCH;
        argument.pdispVal = command.Get();
        platform::Variant result;
        bound->ExecuteCommand(nullptr, argument, result.Out());
      }
    });
    Report(state, binding, measured, baseline);
  }
}
BENCHMARK(BM_TaskThroughMonikers);

}  // namespace

int main(int argc, char** argv) { return RunAndCheck(argc, argv, {&binding}, 2.0); }
