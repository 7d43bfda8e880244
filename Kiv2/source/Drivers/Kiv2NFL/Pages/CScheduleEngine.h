// CScheduleEngine: the widget-free half of a league's schedule page. It reads
// the league's games into rows (what each cell shows and the stored value it
// was filled from) and saves the page's rows back: each stored game whose row
// differs in stored form is updated, a filled game whose row is gone is
// deleted, a row without a game id is inserted, one tracked document each.
//
// A cell the operator did not edit (or edited back to what it showed) is
// written as stored now (the feed may have moved a score since the fill),
// so derived texts (a disabled team's game shown "true",
// a priority "0" shown empty, a possession shown "*") never reach the
// database on their own. A team cell keeps the team it was filled or chosen
// with; only a team typed without a choice is looked up by its location,
// and a location of two teams is refused before anything is sent.
#pragma once

#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "LeagueSchedule.h"
#include "RecordSetDocument.h"
#include "platform/comptr.h"
#include "platform/types.h"
#include "platform/xmldom.h"
#include "platform/xmlelementview.h"

// A stored game as the list shows it.
struct ScheduleGameRow {
  LPARAM data = 0;  // the game id's number
  std::vector<QString> shown;
  std::vector<QString> stored;
};

// A row of the list when the page saves: its texts, which cells the
// operator edited and the team chosen in a team cell.
struct ScheduleRowState {
  LPARAM data = 0;
  std::vector<QString> texts;
  std::vector<bool> edited;
  std::vector<std::optional<QString>> chosen;
};

class CScheduleEngine {
 public:
  // Sends one document (and removes what was appended to it); its failure
  // stops the save.
  using Sender = std::function<HRESULT(RecordSetDocument&)>;
  // Told of a team location that names more than one team; answers the
  // failure the save stops with.
  using Refuser = std::function<HRESULT(const QString&)>;

  explicit CScheduleEngine(const LeagueSchedule& schedule);

  const LeagueSchedule& Schedule() const { return schedule_; }

  // The league's games and teams read afresh into `rows`, in the answer's
  // order; games without a game id are left out. S_FALSE and no rows
  // without a database.
  HRESULT Fill(std::vector<ScheduleGameRow>& rows);
  // The same from answers at hand.
  HRESULT FillFrom(IXMLDOMDocument* games, IXMLDOMDocument* teams,
                   std::vector<ScheduleGameRow>& rows);

  // A stored game's values in column order (element 0 empty), as stored.
  HRESULT GetRecordValues(IXMLDOMNode* record, std::vector<QString>& values) const;
  // A row's values in stored form; the teams are those of the last fill. A
  // cell the operator left alone holds `current` (the game as stored now)
  // when given, else what the fill read.
  HRESULT GetRowValues(const ScheduleRowState& row, std::vector<QString>& values,
                       const Refuser& refuse, const std::vector<QString>* current = nullptr) const;
  // The values into the record's fields that exist; LGID the league's.
  HRESULT WriteCompetitionRecord(IXMLDOMNode* record, const std::vector<QString>& values) const;

  // Every edited or new row read back first (a refused team sends nothing),
  // then the stored games of the edited and deleted rows (read afresh), then
  // the new rows. S_FALSE and nothing sent without a database; the first
  // failure otherwise.
  HRESULT Save(const std::vector<ScheduleRowState>& rows, const Sender& send,
               const Refuser& refuse);

 private:
  struct Team {
    QString location;
    std::optional<QString> disabled;
  };

  void ReadTeams(IXMLDOMDocument* teams);
  bool IsDisabled(const QString& team) const;
  // The texts of the columns' fields found among the record's children.
  void ReadFields(const platform::XmlElementView& record, std::vector<QString>& values,
                  std::vector<bool>& present) const;
  // The record's game id, read up to its element.
  QString ReadKey(const platform::XmlElementView& record, bool& found) const;
  static bool Complete(const std::vector<bool>& present);
  static bool Untouched(const ScheduleRowState& row);
  // The league's stored games of these ids, in the order of their times.
  HRESULT SelectGames(const std::vector<long long>& ids,
                      platform::ComPtr<IXMLDOMDocument>& games) const;
  HRESULT GameRecord(const std::vector<QString>& values,
                     platform::ComPtr<IXMLDOMNode>& record) const;
  HRESULT TeamId(const QString& location, QString& id, const Refuser& refuse) const;

  const LeagueSchedule& schedule_;
  std::map<LPARAM, ScheduleGameRow> filled_;
  std::unordered_map<std::u16string, Team> teams_;
  std::unordered_map<std::u16string, std::vector<QString>> teamsAt_;
  std::unordered_map<std::u16string, int> columnOf_;
  std::unordered_map<std::string, int> columnOfName_;
  std::string keyName_;
};
