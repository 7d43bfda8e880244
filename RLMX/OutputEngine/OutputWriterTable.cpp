#include "OutputWriterTable.h"

#include "CRLMXOutputCore.h"

OutputWriterTable DefaultOutputWriters() {
  // The types without a writer yet find an empty slot at every tick.
  OutputWriterTable table;
  table.Set(OUTPUT_SCORES_ERTD, WriterColumn::Default,
            [](CRLMXOutputCore& output) { output.WriteRTDScoresOutput(); });
  return table;
}
