/*
 * Builds the table that picks the CRLMXOutputCore method for an output type and driver column. Set
 * wraps a writer that finishes under the lock; SetDeferring takes one that returns a step to run
 * afterwards. The lambdas capture nothing and get the output at each call, so a table is not tied
 * to one output.
 */
#include "OutputWriterTable.h"

#include "CRLMXOutputCore.h"

OutputWriterTable DefaultOutputWriters() {
  // The types without a writer yet find an empty slot at every tick.
  OutputWriterTable table;
  table.Set(OUTPUT_SCORES_ERTD, WriterColumn::Default,
            [](CRLMXOutputCore& output) { output.WriteRTDScoresOutput(); });
  // Only two types fill the Football column. For the others Find answers null there; it does not
  // fall back to Default.
  table.Set(OUTPUT_SCORES_ERTD, WriterColumn::Football,
            [](CRLMXOutputCore& output) { output.WriteNFLRTDScoresOutput(); });
  table.Set(OUTPUT_EXPANDED_SCORES_ERTD, WriterColumn::Football,
            [](CRLMXOutputCore& output) { output.WriteExpandedNFLOutput(); });
  table.Set(OUTPUT_EXPANDED_SCORES_ERTD, WriterColumn::Default,
            [](CRLMXOutputCore& output) { output.WriteExpandedMLBOutput(); });
  table.Set(OUTPUT_MESSAGES, WriterColumn::Default,
            [](CRLMXOutputCore& output) { output.WriteMessagesOutput(); });
  table.Set(OUTPUT_FANTASY_FOOTBALL_ERTD, WriterColumn::Default,
            [](CRLMXOutputCore& output) { output.WriteFantasyFBOutput(); });
  table.Set(OUTPUT_FANTASY_BASEBALL_ERTD, WriterColumn::Default,
            [](CRLMXOutputCore& output) { output.WriteFantasyBAOutput(); });
  table.Set(OUTPUT_FANTASY_BASEBALL_BY_GAME_ERTD, WriterColumn::Default,
            [](CRLMXOutputCore& output) { output.WriteFantasyBAByGameOutput(); });
  table.SetDeferring(OUTPUT_MLB_XML_TEXT_FILE, WriterColumn::Default,
                     [](CRLMXOutputCore& output) { return output.WriteMLBXmlOutput(); });
  table.SetDeferring(OUTPUT_SCORES_MDP_MLB, WriterColumn::Default, [](CRLMXOutputCore& output) {
    return output.WriteBrenmoorMDPScoresOutput(1);
  });
  table.SetDeferring(OUTPUT_SCORES_MDP_TOLVANE, WriterColumn::Default,
                     [](CRLMXOutputCore& output) { return output.WriteTolvMDPScoresOutput(); });
  // The same writer as for OUTPUT_SCORES_MDP_MLB; only the argument, 0 instead of 1, tells them
  // apart.
  table.SetDeferring(OUTPUT_SCORES_MDP_ORVELS, WriterColumn::Default, [](CRLMXOutputCore& output) {
    return output.WriteBrenmoorMDPScoresOutput(0);
  });
  return table;
}
