// The watched queries of one component object: each watch keeps its query
// text, its change query, the tables the query reads and its last answer,
// and is evaluated again after a write to one of those tables. A watch
// fires when its answer differs from the last one, or when it moves between
// failing and working.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/types.h"

class CSportsDbConnection;

class CSportsWatchList {
 public:
  struct Watch {
    std::u16string commandText;
    std::u16string updateSql;  // used when the command text no longer prepares
    std::set<std::string> tables;  // lower case
    std::u16string lastAnswer;
    bool failing = false;
  };

  // Files a watch under the next cookie (from 1, never reused while the
  // list lives).
  LONG Add(Watch watch);
  bool Remove(LONG cookie);
  void Clear() noexcept { watches_.clear(); }
  size_t Count() const noexcept { return watches_.size(); }

  // Evaluates again every watch that reads one of `tables` and gives the
  // cookies of those that fire, in cookie order.
  std::vector<LONG> Evaluate(CSportsDbConnection& connection, const std::set<std::string>& tables);

  // Runs a watch's query as Query would answer it: S_OK with the text, or
  // the failure. Tables read are added to `tables` when given.
  static HRESULT Answer(CSportsDbConnection& connection, const std::u16string& sql,
                        std::u16string& answer, std::set<std::string>* tables);

 private:
  std::map<LONG, Watch> watches_;
  LONG nextCookie_ = 1;
};
