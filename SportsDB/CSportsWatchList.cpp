/*
 * Keeps queries with their last answers and finds which ones a change of tables affects. Evaluate
 * reruns each watch that reads a changed table through Answer, which gates the SQL and renders its
 * rows as text, and compares that text with the stored one.
 */
#include "CSportsWatchList.h"

#include "CSportsRecordWriter.h"
#include "CSportsStatementGate.h"
#include "SportsDbErrors.h"

LONG CSportsWatchList::Add(Watch watch) {
  const LONG cookie = nextCookie_++;
  watches_.emplace(cookie, std::move(watch));
  return cookie;
}

bool CSportsWatchList::Remove(LONG cookie) { return watches_.erase(cookie) > 0; }

HRESULT CSportsWatchList::Answer(CSportsDbConnection& connection, const std::u16string& sql,
                                 std::u16string& answer, std::set<std::string>* tables) {
  GatedStatement gated;
  std::string error;
  HRESULT hr = CSportsStatementGate::Prepare(connection, sql, CSportsStatementGate::Mode::ReadOnly,
                                             gated, error);
  if (FAILED(hr)) return hr;
  answer.clear();
  if (CSportsRecordWriter::Write(gated.statement.Get(), answer) != SQLITE_DONE)
    return DB_E_ERRORSINCOMMAND;
  // Adds to the set without clearing it, so a watch keeps the tables it already had.
  if (tables) tables->insert(gated.tablesRead.begin(), gated.tablesRead.end());
  return S_OK;
}

std::vector<LONG> CSportsWatchList::Evaluate(CSportsDbConnection& connection,
                                             const std::set<std::string>& tables) {
  std::vector<LONG> fired;
  for (auto& [cookie, watch] : watches_) {
    bool reads = false;
    // Names are compared exactly, so both sets must be in lower case, as the gate records them. A
    // watch with no tables is never rerun.
    for (const std::string& table : tables) reads = reads || watch.tables.count(table) > 0;
    if (!reads) continue;
    std::u16string answer;
    HRESULT hr = Answer(connection, watch.commandText, answer, nullptr);
    if (FAILED(hr) && !watch.updateSql.empty()) {
      hr = Answer(connection, watch.updateSql, answer, &watch.tables);
    }
    const bool failing = FAILED(hr);
    // A change between working and failing fires by itself: an answer A, then an error, then A
    // again fires twice.
    if (failing != watch.failing) {
      watch.failing = failing;
      if (!failing) watch.lastAnswer = std::move(answer);
      fired.push_back(cookie);
      continue;
    }
    if (!failing && answer != watch.lastAnswer) {
      watch.lastAnswer = std::move(answer);
      fired.push_back(cookie);
    }
  }
  return fired;
}
