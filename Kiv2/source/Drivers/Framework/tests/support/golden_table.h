// A driver's translation held against a golden table: a corpus whose
// records use every element and attribute the rules read is stored, and
// every column the rules write is compared; then the corpus is stored again
// once per optional part left out, and every column must keep its value (a
// feed that leaves a part out must not blank what was stored).
//
// The corpus carries "@@" where each round puts its number (a score, say),
// so every round shows that its record was stored at all; an expected value
// may name "@@" too. Each round without a part follows a round of the whole
// corpus: the columns that part writes keep that round's values.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace driverframework_test {

// The columns of the rows of a query's answer ("<Records><Record><A>1</A>
// <B/></Record>...</Records>"), each row by column name.
inline std::vector<std::map<std::string, std::string>> RowsOf(const std::string& records) {
  std::vector<std::map<std::string, std::string>> rows;
  for (size_t at = records.find("<Record>"); at != std::string::npos;
       at = records.find("<Record>", at)) {
    const size_t end = records.find("</Record>", at);
    if (end == std::string::npos) break;
    std::map<std::string, std::string> row;
    size_t field = at + 8;
    while (field < end && records[field] == '<') {
      const size_t close = records.find('>', field);
      if (close == std::string::npos || close > end) break;
      if (records[close - 1] == '/') {
        row[records.substr(field + 1, close - field - 2)] = "";
        field = close + 1;
        continue;
      }
      const std::string name = records.substr(field + 1, close - field - 1);
      const size_t stop = records.find("</" + name + ">", close);
      if (stop == std::string::npos || stop > end) break;
      row[name] = records.substr(close + 1, stop - close - 1);
      field = stop + name.size() + 3;
    }
    rows.push_back(std::move(row));
    at = end;
  }
  return rows;
}

// `text` with every "@@" replaced by `round`.
inline std::string WithRound(std::string text, int round) {
  const std::string number = std::to_string(round);
  for (size_t at = text.find("@@"); at != std::string::npos; at = text.find("@@", at + number.size()))
    text.replace(at, 2, number);
  return text;
}

struct GoldenCheck {
  std::u16string query;  // answers one row
  std::vector<std::pair<std::string, std::string>> columns;
};

struct GoldenOptional {
  std::string name;
  std::string part;  // taken out of the corpus (it must stand in it once)
  std::vector<std::string> columns;  // the columns the part writes
};

// `store` translates and stores a corpus text; `query` answers a query's
// records as text.
inline void ExpectGoldenRounds(const std::function<void(const std::string&)>& store,
                               const std::function<std::string(const std::u16string&)>& query,
                               const std::string& corpus, const std::vector<GoldenCheck>& checks,
                               const std::vector<GoldenOptional>& optionals) {
  // Every column as the round left it: `kept` columns as the round before.
  auto compare = [&](int round, const std::vector<std::string>& kept) {
    for (const GoldenCheck& check : checks) {
      const std::string answer = query(check.query);
      const auto rows = RowsOf(answer);
      ASSERT_EQ(rows.size(), 1u) << answer;
      for (const auto& [column, expected] : check.columns) {
        const bool keeps = std::find(kept.begin(), kept.end(), column) != kept.end();
        const auto found = rows[0].find(column);
        EXPECT_EQ(found == rows[0].end() ? std::string("(no column)") : found->second,
                  WithRound(expected, keeps ? round - 1 : round))
            << column;
      }
    }
  };
  int round = 1;
  {
    SCOPED_TRACE("the whole corpus");
    store(WithRound(corpus, round));
    compare(round, {});
  }
  for (const GoldenOptional& optional : optionals) {
    SCOPED_TRACE("without " + optional.name);
    std::string text = corpus;
    const size_t at = text.find(optional.part);
    ASSERT_NE(at, std::string::npos) << optional.part;
    ASSERT_EQ(text.find(optional.part, at + 1), std::string::npos) << optional.part;
    text.erase(at, optional.part.size());
    store(WithRound(corpus, ++round));
    store(WithRound(text, ++round));
    compare(round, optional.columns);
  }
}

}  // namespace driverframework_test
