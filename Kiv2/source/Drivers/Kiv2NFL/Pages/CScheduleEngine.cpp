/*
 * Turns a league's stored games into list rows, and edited rows back into tracked changes. A fill
 * keeps each game's stored values beside its shown texts and remembers both in filled_ by numeric
 * id. Save compares the list's rows with filled_, reads the touched games again, and passes
 * updates and deletions, then new games, to the caller's send function. Both paths load the team
 * maps: a fill goes from id to location, a save from location to id. Fill must come before Save,
 * since deletions are found by what filled_ holds.
 */
#include "CScheduleEngine.h"

#include <algorithm>

#include "CSportsDBClient.h"
#include "PageHelpers.h"
#include "ScheduleHelpers.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/xmlelementview.h"

using platform::Bstr;
using platform::ComPtr;
using platform::XmlElementView;

namespace {

// The length is passed along because a view need not end in a null character.
QString FromView(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Each Record under the answer's top element, read in one locked pass over
// the tree (no node objects, no BSTRs: the answer holds every game).
template <class Read>
HRESULT ForEachRecord(IXMLDOMDocument* answer, Read&& read) {
  ComPtr<IXMLDOMNode> node;
  HRESULT hr = answer->QueryInterface(IID_IXMLDOMNode, node.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  return XmlElementView::Read(node.Get(), [&](const XmlElementView& document) {
    const XmlElementView root = document.FirstChildElement();
    // An answer without a top element counts as having no records, not as a failure.
    if (!root) return S_OK;
    for (XmlElementView record = root.FirstChildElement(); record;
         record = record.NextSiblingElement()) {
      if (!record.NameIs("Record")) continue;
      const HRESULT result = read(record);
      // A failure from the callback ends the walk and becomes the result of the whole read, so
      // callbacks return S_OK to skip a record.
      if (FAILED(result)) return result;
    }
    return S_OK;
  });
}

QString TextOf(const XmlElementView& element) { return QString::fromStdString(element.Text()); }

// Calls `found` with each element child's name and node, in order; its
// failure ends the walk.
template <class Found>
HRESULT WalkFields(IXMLDOMNode* record, Found&& found) {
  ComPtr<IXMLDOMNode> child;
  HRESULT hr = record->get_firstChild(child.ReleaseAndGetAddressOf());
  while (SUCCEEDED(hr) && child) {
    DOMNodeType type{};
    if (SUCCEEDED(child->get_nodeType(&type)) && type == NODE_ELEMENT) {
      Bstr name;
      hr = child->get_nodeName(name.Out());
      if (FAILED(hr)) return hr;
      hr = found(std::u16string(name.View()), child.Get());
      if (FAILED(hr)) return hr;
    }
    ComPtr<IXMLDOMNode> next;
    hr = child->get_nextSibling(next.ReleaseAndGetAddressOf());
    child = std::move(next);
  }
  // Running out of siblings may leave S_FALSE in hr; callers get a plain S_OK for it.
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace

// Maps field names to column indexes twice: in UTF-16 for writing through DOM nodes, and in UTF-8
// for the element views, so reading a game needs no conversion of names. If two columns name the
// same field, emplace keeps the first. The schedule's keyColumn must be a valid index, as it is
// used here unchecked.
CScheduleEngine::CScheduleEngine(const LeagueSchedule& schedule) : schedule_(schedule) {
  for (size_t k = 0; k < schedule_.columns.size(); ++k) {
    const std::u16string& field = schedule_.columns[k].field;
    if (field.empty()) continue;
    columnOf_.emplace(field, static_cast<int>(k));
    columnOfName_.emplace(QString::fromStdU16String(field).toStdString(), static_cast<int>(k));
  }
  keyName_ =
      QString::fromStdU16String(schedule_.columns[static_cast<size_t>(schedule_.keyColumn)].field)
          .toStdString();
}

// Rebuilds both team maps from nothing; a null document leaves them empty. Within a record the
// first TMID, LOC and DISABLED count, and a record without TMID is passed over.
void CScheduleEngine::ReadTeams(IXMLDOMDocument* teams) {
  teams_.clear();
  teamsAt_.clear();
  if (!teams) return;
  ForEachRecord(teams, [&](const XmlElementView& record) {
    std::optional<QString> id;
    Team team;
    bool located = false;
    for (XmlElementView field = record.FirstChildElement(); field;
         field = field.NextSiblingElement()) {
      if (!id && field.NameIs("TMID")) {
        id = TextOf(field);
      } else if (!located && field.NameIs("LOC")) {
        team.location = TextOf(field);
        located = true;
      } else if (!team.disabled && field.NameIs("DISABLED")) {
        team.disabled = TextOf(field);
      }
    }
    if (!id) return S_OK;
    const std::u16string key = id->toStdU16String();
    // The first record of an id answers, as a lookup of it would.
    if (teams_.count(key)) return S_OK;
    // Reached only for the first record of an id, so a repeated record cannot make its location
    // ambiguous. Two different ids at one location do give a list of two, which TeamId will not
    // choose between.
    if (located) teamsAt_[team.location.toStdU16String()].push_back(*id);
    teams_.emplace(key, std::move(team));
    return S_OK;
  });
}

bool CScheduleEngine::IsDisabled(const QString& team) const {
  // An unknown team, or one without a DISABLED field, counts as disabled.
  const auto found = teams_.find(team.toStdU16String());
  if (found == teams_.end() || !found->second.disabled) return true;
  return found->second.disabled->compare(u"true", Qt::CaseInsensitive) == 0;
}

// Gives one value and one flag per column. The flag tells a missing field from an empty one, as
// both leave an empty text; Complete depends on that difference.
void CScheduleEngine::ReadFields(const XmlElementView& record, std::vector<QString>& values,
                                 std::vector<bool>& present) const {
  values.assign(schedule_.columns.size(), QString());
  present.assign(schedule_.columns.size(), false);
  for (XmlElementView field = record.FirstChildElement(); field;
       field = field.NextSiblingElement()) {
    const auto found = columnOfName_.find(field.Name());
    if (found == columnOfName_.end()) continue;
    const size_t k = static_cast<size_t>(found->second);
    // The first field of a name wins, and later ones of the same name are ignored.
    if (present[k]) continue;
    present[k] = true;
    values[k] = TextOf(field);
  }
}

// Reads the key alone, so Save can pass over a game without converting its other fields. `found`
// separates a missing key from an empty one.
QString CScheduleEngine::ReadKey(const XmlElementView& record, bool& found) const {
  found = false;
  for (XmlElementView field = record.FirstChildElement(); field;
       field = field.NextSiblingElement()) {
    if (!field.NameIs(keyName_)) continue;
    found = true;
    return TextOf(field);
  }
  return QString();
}

HRESULT CScheduleEngine::Fill(std::vector<ScheduleGameRow>& rows) {
  rows.clear();
  filled_.clear();
  auto& client = CSportsDBClient::Instance();
  ComPtr<IXMLDOMDocument> games;
  if (!schedule_.selectGames) return E_UNEXPECTED;
  const HRESULT hr =
      schedule_.selectGames(schedule_.league.c_str(), games.ReleaseAndGetAddressOf());
  // Any success code other than S_OK, or a missing document, is reported as S_FALSE with the rows
  // left empty.
  if (hr != S_OK || !games) return FAILED(hr) ? hr : S_FALSE;
  ComPtr<IXMLDOMDocument> teams;
  // The result is not checked: without a teams document the games are still listed, with their
  // team cells blank.
  client.SelectTeamsOfLeague(schedule_.league.c_str(), teams.ReleaseAndGetAddressOf());
  return FillFrom(games.Get(), teams.Get(), rows);
}

// Builds each row in two forms: `stored` as the database has it and `shown` as the list displays
// it. Only `shown` is changed by the cell forms below, so GetRowValues can later return the
// original value of a cell nobody edited.
HRESULT CScheduleEngine::FillFrom(IXMLDOMDocument* games, IXMLDOMDocument* teams,
                                  std::vector<ScheduleGameRow>& rows) {
  rows.clear();
  filled_.clear();
  if (!games) return E_POINTER;
  ReadTeams(teams);
  const size_t key = static_cast<size_t>(schedule_.keyColumn);
  const int visitor = schedule_.ColumnOf(u"VTMID");
  const int home = schedule_.ColumnOf(u"HTMID");
  const HRESULT hr = ForEachRecord(games, [&](const XmlElementView& record) {
    ScheduleGameRow row;
    std::vector<bool> present;
    ReadFields(record, row.stored, present);
    if (!present[key]) return S_OK;  // a game without an id gives no row
    row.data = static_cast<LPARAM>(page_helpers::IdNumber(row.stored[key]));
    row.shown = row.stored;
    for (size_t k = 0; k < schedule_.columns.size(); ++k) {
      QString& shown = row.shown[k];
      switch (schedule_.columns[k].form) {
        case ScheduleCellForm::Text:
          break;
        case ScheduleCellForm::GameDisabled:
          // A disabled team makes the game show "true" even where its own field says "false". This
          // changes the shown text alone; an untouched cell still saves the stored "false".
          if ((visitor >= 0 && IsDisabled(row.stored[static_cast<size_t>(visitor)])) ||
              (home >= 0 && IsDisabled(row.stored[static_cast<size_t>(home)])))
            shown = QStringLiteral("true");
          else if (shown.isEmpty())
            shown = QStringLiteral("false");
          break;
        case ScheduleCellForm::Priority:
          if (shown == u"0") shown.clear();
          break;
        case ScheduleCellForm::Team: {
          // An id that is not among the league's teams shows as blank, while its stored id is
          // kept.
          const auto found = teams_.find(row.stored[k].toStdU16String());
          shown = found != teams_.end() ? found->second.location : QString();
          break;
        }
        case ScheduleCellForm::Possession:
          shown = shown.compare(u"true", Qt::CaseInsensitive) == 0 || shown == u"1"
                      ? QStringLiteral("*")
                      : QString();
          break;
      }
    }
    // The first row of an id is the one a save finds.
    filled_.emplace(row.data, row);
    // The move must follow the copy into filled_, as it empties the row.
    rows.push_back(std::move(row));
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  // In the order the games are played, whatever form each date came in.
  const int when = schedule_.ColumnOf(u"GAMEDATETIME");
  // A schedule without this column keeps the order of the answer.
  if (when < 0) return hr;
  std::vector<QString> starts;
  starts.reserve(rows.size());
  for (const ScheduleGameRow& row : rows) starts.push_back(row.stored[static_cast<size_t>(when)]);
  std::vector<ScheduleGameRow> ordered;
  ordered.reserve(rows.size());
  // The start times were copied out beforehand because this loop moves the rows away as it goes;
  // each index is therefore expected once.
  for (size_t i : schedule::StartOrder(starts)) ordered.push_back(std::move(rows[i]));
  rows = std::move(ordered);
  return hr;
}

// Returns E_FAIL when a field is missing, though `values` still holds what was read.
HRESULT CScheduleEngine::GetRecordValues(IXMLDOMNode* record, std::vector<QString>& values) const {
  if (!record) return E_POINTER;
  std::vector<bool> present;
  const HRESULT hr = XmlElementView::Read(record, [&](const XmlElementView& view) {
    ReadFields(view, values, present);
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  return Complete(present) ? S_OK : E_FAIL;
}

// Starts at column 1, as GetRowValues does; column 0 is never required.
bool CScheduleEngine::Complete(const std::vector<bool>& present) {
  // A stored game lacking one of the page's fields cannot be compared.
  for (size_t k = 1; k < present.size(); ++k)
    if (!present[k]) return false;
  return true;
}

// Turns a location into a team id. An empty or unknown location succeeds with an empty id. When
// several teams share the location, the caller's refuser decides the result, or E_INVALIDARG is
// returned without one; the id stays empty as far as this method sets it.
HRESULT CScheduleEngine::TeamId(const QString& location, QString& id, const Refuser& refuse) const {
  id.clear();
  if (location.isEmpty()) return S_OK;
  const auto found = teamsAt_.find(location.toStdU16String());
  if (found == teamsAt_.end()) return S_OK;
  if (found->second.size() > 1) return refuse ? refuse(location) : E_INVALIDARG;
  id = found->second.front();
  return S_OK;
}

// A chosen team counts as a change even when no cell is flagged as edited.
bool CScheduleEngine::Untouched(const ScheduleRowState& row) {
  return std::none_of(row.edited.begin(), row.edited.end(), [](bool edited) { return edited; }) &&
         std::none_of(row.chosen.begin(), row.chosen.end(),
                      [](const std::optional<QString>& chosen) { return chosen.has_value(); });
}

// Reads a row back into database values, one column at a time. A chosen team id comes first, then
// the stored value of a cell that still shows its original text, then the conversion of the new
// text. With `current`, untouched cells take the values stored now instead of those from the fill,
// so a save does not put back older data.
HRESULT CScheduleEngine::GetRowValues(const ScheduleRowState& row, std::vector<QString>& values,
                                      const Refuser& refuse,
                                      const std::vector<QString>* current) const {
  const size_t count = schedule_.columns.size();
  values.assign(count, QString());
  // A row whose data is 0 is new and has no filled game to fall back on, so its cells are
  // converted from their texts.
  const auto found = row.data != 0 ? filled_.find(row.data) : filled_.end();
  const ScheduleGameRow* filled = found != filled_.end() ? &found->second : nullptr;
  for (size_t k = 1; k < count; ++k) {
    const QString text = k < row.texts.size() ? row.texts[k] : QString();
    const bool edited = k < row.edited.size() && row.edited[k];
    const ScheduleCellForm form = schedule_.columns[k].form;
    // An id picked directly avoids the lookup by location, which could not tell apart two teams
    // sharing one.
    if (form == ScheduleCellForm::Team && k < row.chosen.size() && row.chosen[k]) {
      values[k] = *row.chosen[k];
      continue;
    }
    // A cell left alone, or edited back to what it showed, holds its
    // stored value (a toggle clicked twice is back where it was).
    if (filled && (!edited || text == filled->shown[k])) {
      // For example, a possession stored as "true" shows "*"; toggled off and on again it still
      // matches, and "true" is kept rather than rewritten as "1". In the same way a priority
      // stored as "0" shows blank and stays "0".
      values[k] = current && k < current->size() ? (*current)[k] : filled->stored[k];
      continue;
    }
    switch (form) {
      case ScheduleCellForm::Team: {
        const HRESULT hr = TeamId(text, values[k], refuse);
        if (FAILED(hr)) return hr;
        break;
      }
      case ScheduleCellForm::Possession:
        values[k] = text == u"*" ? QStringLiteral("1") : QStringLiteral("0");
        break;
      default:
        values[k] = text;
        break;
    }
  }
  return S_OK;
}

// Fills the elements the record already has and adds none. LGID comes from the schedule's league,
// not from the row, and an element with no matching column keeps its text.
HRESULT CScheduleEngine::WriteCompetitionRecord(IXMLDOMNode* record,
                                                const std::vector<QString>& values) const {
  if (!record) return E_POINTER;
  return WalkFields(record, [&](const std::u16string& name, IXMLDOMNode* node) {
    QString value;
    if (name == u"LGID") {
      value = FromView(schedule_.league);
    } else {
      const auto found = columnOf_.find(name);
      if (found == columnOf_.end()) return S_OK;
      const size_t k = static_cast<size_t>(found->second);
      if (k < values.size()) value = values[k];
    }
    return node->put_text(Bstr(value.toStdU16String()).Get());
  });
}

// Builds an empty record from recordFields, then fills it. The names are joined into the XML text
// as they are, so each must be a valid element name. A field absent from recordFields is not sent,
// even if the list has a column for it.
HRESULT CScheduleEngine::GameRecord(const std::vector<QString>& values,
                                    ComPtr<IXMLDOMNode>& record) const {
  std::u16string text = u"<Record Table=\"\">";
  for (const std::u16string& field : schedule_.recordFields) text += u"<" + field + u"/>";
  text += u"</Record>";
  HRESULT hr = LoadXmlRootNode(record.ReleaseAndGetAddressOf(), text.c_str());
  if (FAILED(hr)) return hr;
  if (!record) return E_FAIL;
  return WriteCompetitionRecord(record.Get(), values);
}

HRESULT CScheduleEngine::SelectGames(const std::vector<long long>& ids,
                                     ComPtr<IXMLDOMDocument>& games) const {
  // Numbers and the league's id (checked) are all that reach the statement.
  if (!CSportsDBClient::IsSqlInteger(schedule_.league)) return E_INVALIDARG;
  std::u16string sql = u"SELECT * FROM " + schedule_.form.table + u" WHERE LGID = " +
                       schedule_.league + u" AND " + schedule_.form.idField + u" IN (";
  // The ids must not be empty, or the statement would end up with "IN ()"; Save checks this before
  // calling. Ids 12 and 15 give "IN (12, 15)".
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) sql += u", ";
    sql += QString::number(ids[i]).toStdU16String();
  }
  sql += u") ORDER BY GAMEDATETIME";
  return CSportsDBClient::Instance().QueryDocument(sql.c_str(), games.ReleaseAndGetAddressOf());
}

// Expects the complete list of rows, not just the edited ones, since a filled game that is absent
// from it counts as deleted. All reading and checking comes before the first send. After that a
// failure ends the save, and changes already sent are not taken back here. Neither the rows nor
// filled_ are updated, so saving the same new rows again would send them again.
HRESULT CScheduleEngine::Save(const std::vector<ScheduleRowState>& rows, const Sender& send,
                              const Refuser& refuse) {
  const TrackedForm& form = schedule_.form;
  const QString league = FromView(schedule_.league);
  const size_t key = static_cast<size_t>(schedule_.keyColumn);
  auto& client = CSportsDBClient::Instance();
  // A team named by its location is looked up among the league's teams
  // of now; the shown texts are the fill's. Without a database nothing is
  // read or written.
  HRESULT hr = S_OK;
  {
    ComPtr<IXMLDOMDocument> teams;
    hr = client.SelectTeamsOfLeague(schedule_.league.c_str(), teams.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (hr != S_OK || !teams) return S_FALSE;
    ReadTeams(teams.Get());
  }
  // Every edited or new row read back before anything is sent, so a
  // refused team leaves the database as it was.
  std::vector<std::vector<QString>> rowValues(rows.size());
  std::unordered_map<LPARAM, size_t> rowOf;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].data != 0) rowOf.emplace(rows[i].data, i);
    // Skipping leaves rowValues[i] empty, which the last loop uses to pass over the row. For an
    // edited stored game this first reading serves to catch refused teams; its final values are
    // worked out again from the game as stored now.
    if (rows[i].data != 0 && filled_.count(rows[i].data) && Untouched(rows[i])) continue;
    hr = GetRowValues(rows[i], rowValues[i], refuse);
    if (FAILED(hr)) return hr;
  }
  RecordSetDocument document;
  hr = document.Create();
  if (FAILED(hr)) return hr;

  // The stored games the save must look at: those whose row was edited or
  // deleted, with their values as stored now. Only they are read (the list
  // is the widest of the system; a save of a few rows reads a few games).
  std::vector<long long> wanted;
  {
    std::unordered_map<LPARAM, bool> listed;
    for (const ScheduleRowState& row : rows) {
      if (row.data == 0) continue;
      listed.emplace(row.data, true);
      // A row whose id the fill did not see is read too, because there is nothing to compare it
      // with.
      if (!filled_.count(row.data) || !Untouched(row)) wanted.push_back(row.data);
    }
    // Games from the fill that no row carries any more are the deleted ones.
    for (const auto& [data, game] : filled_)
      if (!listed.count(data)) wanted.push_back(data);
  }
  struct Stored {
    QString id;
    // Points into the caller's `rows`, which must stay unchanged while the save runs.
    const ScheduleRowState* row = nullptr;  // null: deleted
    std::vector<QString> values;
  };
  std::vector<Stored> changed;
  ComPtr<IXMLDOMDocument> stored;
  if (!wanted.empty()) {
    hr = SelectGames(wanted, stored);
    if (FAILED(hr)) return hr;
    if (hr != S_OK || !stored) return S_FALSE;
  }
  if (stored)
    hr = ForEachRecord(stored.Get(), [&](const XmlElementView& record) {
      bool found = false;
      QString id = ReadKey(record, found);
      // A stored game without its key, or below without a required field, stops the save before
      // anything has been sent.
      if (!found) return E_FAIL;
      const LPARAM data = static_cast<LPARAM>(page_helpers::IdNumber(id));
      const auto row = rowOf.find(data);
      if (row == rowOf.end()) {
        // Only a game the list showed can have been deleted on it; one the
        // feed stored since the fill is left alone.
        if (filled_.count(data)) changed.push_back({std::move(id), nullptr, {}});
        return S_OK;
      }
      const ScheduleRowState& state = rows[row->second];
      // A row the operator left alone is the game as stored now.
      if (filled_.count(data) && Untouched(state)) return S_OK;
      Stored game{std::move(id), &state, {}};
      std::vector<bool> present;
      ReadFields(record, game.values, present);
      if (!Complete(present)) return E_FAIL;
      changed.push_back(std::move(game));
      return S_OK;
    });
  if (FAILED(hr)) return hr;

  for (const Stored& game : changed) {
    std::vector<QString> values;
    const char16_t* action = u"Update";
    if (!game.row) {
      // A deletion carries the id and the league; the other fields of its record stay empty.
      values.assign(schedule_.columns.size(), QString());
      values[key] = game.id;
      action = u"Delete";
    } else {
      hr = GetRowValues(*game.row, values, refuse, &game.values);
      if (FAILED(hr)) return hr;
      // A row whose key cell no longer names the game it was read from is skipped, so its values
      // cannot be written to another game.
      if (values[key].compare(game.id, Qt::CaseInsensitive) != 0) continue;
      // Compared with the game as stored now, not as filled. If a score was edited from 7 to 14
      // and the database meanwhile holds 14 as well, with all else equal, nothing is sent.
      if (values == game.values) continue;
    }
    ComPtr<IXMLDOMNode> record;
    hr = GameRecord(values, record);
    hr = AppendTrackedChange(
        document, form, SUCCEEDED(hr) ? record.Get() : nullptr, action,
        {{u"COMPID", values[key]}, {u"LGID", league}, {u"TABLENAME", FromView(form.table)}});
    if (FAILED(hr)) return hr;
    hr = send(document);
    if (FAILED(hr)) return hr;
  }

  const int visitor = schedule_.ColumnOf(u"VTMID");
  const int home = schedule_.ColumnOf(u"HTMID");
  const int when = schedule_.ColumnOf(u"GAMEDATETIME");
  // A schedule that lacks one of these columns gives an empty text for it.
  const auto value = [](const std::vector<QString>& values, int column) {
    return column >= 0 ? values[static_cast<size_t>(column)] : QString();
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::vector<QString>& values = rowValues[i];
    // New games are those read back with an empty key. They follow the updates and deletions, in
    // the order of the list.
    if (values.empty() || !values[key].isEmpty()) continue;
    ComPtr<IXMLDOMNode> game;
    hr = GameRecord(values, game);
    hr = AppendTrackedNew(document, form, SUCCEEDED(hr) ? game.Get() : nullptr,
                          {{u"LGID", league},
                           {u"VTMID", value(values, visitor)},
                           {u"HTMID", value(values, home)},
                           {u"GAMEDATETIME", value(values, when)},
                           {u"TABLENAME", FromView(form.table)}});
    if (FAILED(hr)) return hr;
    hr = send(document);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
