// Which writer formats and sends an output's next page, by output type and
// driver column. A value of the output: tests give an output a table of
// their own.
#pragma once

#include <array>
#include <functional>

#include "OutputConstants.h"

class CRLMXOutputCore;

// Runs on the output's worker thread with the output's lock held.
using OutputWriter = std::function<void(CRLMXOutputCore& output)>;
// What a writer leaves to run after the lock is released, on the same
// thread: the slow part of a page that needs no record (the multidrop
// boards' library calls and their pauses). Empty when there is nothing.
using DeferredWrite = std::function<void()>;
// A writer that may leave such a step; runs with the lock held like any
// other.
using DeferringOutputWriter = std::function<DeferredWrite(CRLMXOutputCore& output)>;

// The types that take the football writer when the driver is "NFL".
enum class WriterColumn { Default = 0, Football = 1 };

class OutputWriterTable {
 public:
  // Empty for a type outside 0..9 or a slot without a writer.
  const DeferringOutputWriter* Find(LONG outputType, WriterColumn column) const noexcept {
    if (outputType < 0 || outputType >= OUTPUT_TYPE_COUNT) return nullptr;
    const DeferringOutputWriter& writer =
        writers_[static_cast<size_t>(outputType)][static_cast<size_t>(column)];
    return writer ? &writer : nullptr;
  }
  // A writer that does all its work under the lock.
  void Set(LONG outputType, WriterColumn column, OutputWriter writer) {
    if (!writer) {
      SetDeferring(outputType, column, nullptr);
      return;
    }
    SetDeferring(outputType, column,
                 [writer = std::move(writer)](CRLMXOutputCore& output) -> DeferredWrite {
                   writer(output);
                   return {};
                 });
  }
  void SetDeferring(LONG outputType, WriterColumn column, DeferringOutputWriter writer) {
    if (outputType < 0 || outputType >= OUTPUT_TYPE_COUNT) return;
    writers_[static_cast<size_t>(outputType)][static_cast<size_t>(column)] = std::move(writer);
  }

 private:
  std::array<std::array<DeferringOutputWriter, 2>, OUTPUT_TYPE_COUNT> writers_{};
};

// The writers built so far.
OutputWriterTable DefaultOutputWriters();
