// A task addresses every command through a moniker: running a task of 1,000
// commands addressed to a child against the same commands executed on the
// child bound once.
#include <benchmark/benchmark.h>

#include <vector>

#include "Kiv2.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/variant.h"
#include "ratios.h"
#include "registered_core.h"

namespace {

using namespace platform::bench;
using kiv2_bench::New;
using kiv2_bench::RegisteredCore;

Ratio binding{"ExecuteTask / ExecuteCommand on the bound child"};

constexpr int kCommands = 1000;
constexpr LONG kClearValues = 0x7000001B;  // empties value set 0: responses never grow

void BM_TaskThroughMonikers(benchmark::State& state) {
  // Static, so repeated calls by the library register the module just once.
  static RegisteredCore core;
  if (!core.ok) {
    state.SkipWithError("cannot register the core module");
    return;
  }
  auto root = New<IKiv2TaskManager>(CLSID_CKiv2TaskManager, IID_IKiv2TaskManager);
  auto sub = New<IKiv2TaskManager>(CLSID_CKiv2TaskManager, IID_IKiv2TaskManager);
  auto task = New<IKiv2Task>(CLSID_CKiv2Task, IID_IKiv2Task);
  auto message = New<IZLCAMessage>(CLSID_CXMessage, IID_IZLCAMessage);
  if (!root || !sub || !task || !message) {
    state.SkipWithError("cannot create the task objects");
    return;
  }
  // The name is the address: the commands below and BindToObject both look for "Sub".
  sub->put_Name(platform::Bstr(u"Sub").Get());
  root->AddChild(sub.Get());
  std::vector<platform::ComPtr<IZLCACommand>> commands;
  for (int i = 0; i < kCommands; ++i) {
    auto command = New<IZLCACommand>(CLSID_CXCommand, IID_IZLCACommand);
    if (!command) {
      state.SkipWithError("cannot create a command");
      return;
    }
    // Each command carries the child's name itself, so the task has 1,000 addresses to resolve
    // where the baseline uses one binding made before the loop.
    command->put_Object(platform::Bstr(u"Sub").Get());
    command->put_ElementID(platform::Variant(kClearValues));
    message->AddCommand(command.Get());
    // Kept so the baseline executes the very same command objects as the task does.
    commands.push_back(command);
  }
  task->put_Message(message.Get());
  task->put_Enable(1);
  // The only task added to this root, hence index 0 in ExecuteTask below.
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
        // A plain VARIANT that borrows the pointer: no reference is added and it is never cleared,
        // since the vector owns the command throughout. A self-clearing variant would release a
        // reference it never took. The result, by contrast, is a fresh owning variant for each
        // command, so freeing it is part of the baseline.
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

// The figure here is 2.0 for the single ratio.
int main(int argc, char** argv) { return RunAndCheck(argc, argv, {&binding}, 2.0); }
