#include "CScheduleEngine.h"

#include <algorithm>

#include "CSportsDBClient.h"
#include "PageHelpers.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

using page_helpers::FromBstr;

QString FromView(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

HRESULT Records(IXMLDOMDocument* answer, ComPtr<IXMLDOMNodeList>& records) {
  const HRESULT hr =
      answer->selectNodes(Bstr(u"/child::node()/Record").Get(), records.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  return records ? S_OK : E_FAIL;
}

// The texts of the children named in `wanted`, in one walk over the record.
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
  return FAILED(hr) ? hr : S_OK;
}

HRESULT NodeText(IXMLDOMNode* node, QString& text) {
  Bstr value;
  const HRESULT hr = node->get_text(value.Out());
  if (FAILED(hr)) return hr;
  text = FromBstr(value);
  return S_OK;
}

}  // namespace

CScheduleEngine::CScheduleEngine(const LeagueSchedule& schedule) : schedule_(schedule) {
  for (size_t k = 0; k < schedule_.columns.size(); ++k)
    if (!schedule_.columns[k].field.empty())
      columnOf_.emplace(schedule_.columns[k].field, static_cast<int>(k));
}

void CScheduleEngine::ReadTeams(IXMLDOMDocument* teams) {
  teams_.clear();
  teamsAt_.clear();
  ComPtr<IXMLDOMNodeList> records;
  if (!teams || Records(teams, records) != S_OK) return;
  LONG count = 0;
  records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    if (FAILED(records->get_item(i, record.ReleaseAndGetAddressOf())) || !record) break;
    std::optional<QString> id;
    Team team;
    bool located = false;
    WalkFields(record.Get(), [&](const std::u16string& name, IXMLDOMNode* node) {
      QString text;
      HRESULT hr = S_OK;
      if (name == u"TMID" && !id) {
        hr = NodeText(node, text);
        id = text;
      } else if (name == u"LOC" && !located) {
        hr = NodeText(node, team.location);
        located = true;
      } else if (name == u"DISABLED" && !team.disabled) {
        hr = NodeText(node, text);
        team.disabled = text;
      }
      return hr;
    });
    if (!id) continue;
    const std::u16string key = id->toStdU16String();
    // The first record of an id answers, as a lookup of it would.
    if (teams_.count(key)) continue;
    if (located) teamsAt_[team.location.toStdU16String()].push_back(*id);
    teams_.emplace(key, std::move(team));
  }
}

bool CScheduleEngine::IsDisabled(const QString& team) const {
  // An unknown team, or one without a DISABLED field, counts as disabled.
  const auto found = teams_.find(team.toStdU16String());
  if (found == teams_.end() || !found->second.disabled) return true;
  return found->second.disabled->compare(u"true", Qt::CaseInsensitive) == 0;
}

HRESULT CScheduleEngine::ReadFields(IXMLDOMNode* record, std::vector<QString>& values,
                                    std::vector<bool>* present) const {
  if (!record) return E_POINTER;
  values.assign(schedule_.columns.size(), QString());
  if (present) present->assign(schedule_.columns.size(), false);
  std::vector<bool> seen(schedule_.columns.size(), false);
  return WalkFields(record, [&](const std::u16string& name, IXMLDOMNode* node) {
    const auto found = columnOf_.find(name);
    if (found == columnOf_.end()) return S_OK;
    const size_t k = static_cast<size_t>(found->second);
    if (seen[k]) return S_OK;
    seen[k] = true;
    if (present) (*present)[k] = true;
    return NodeText(node, values[k]);
  });
}

HRESULT CScheduleEngine::Fill(std::vector<ScheduleGameRow>& rows) {
  rows.clear();
  filled_.clear();
  auto& client = CSportsDBClient::Instance();
  ComPtr<IXMLDOMDocument> games;
  if (!schedule_.selectGames) return E_UNEXPECTED;
  const HRESULT hr = schedule_.selectGames(schedule_.league.c_str(), games.ReleaseAndGetAddressOf());
  if (hr != S_OK || !games) return FAILED(hr) ? hr : S_FALSE;
  ComPtr<IXMLDOMDocument> teams;
  client.SelectTeamsOfLeague(schedule_.league.c_str(), teams.ReleaseAndGetAddressOf());
  return FillFrom(games.Get(), teams.Get(), rows);
}

HRESULT CScheduleEngine::FillFrom(IXMLDOMDocument* games, IXMLDOMDocument* teams,
                                  std::vector<ScheduleGameRow>& rows) {
  rows.clear();
  filled_.clear();
  if (!games) return E_POINTER;
  ReadTeams(teams);
  ComPtr<IXMLDOMNodeList> records;
  HRESULT hr = Records(games, records);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  records->get_length(&count);
  const size_t key = static_cast<size_t>(schedule_.keyColumn);
  const int visitor = schedule_.ColumnOf(u"VTMID");
  const int home = schedule_.ColumnOf(u"HTMID");
  rows.reserve(static_cast<size_t>(count));
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    hr = records->get_item(i, record.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !record) return FAILED(hr) ? hr : E_FAIL;
    ScheduleGameRow row;
    std::vector<bool> present;
    hr = ReadFields(record.Get(), row.stored, &present);
    if (FAILED(hr)) return hr;
    if (!present[key]) continue;  // a game without an id gives no row
    row.data = static_cast<LPARAM>(page_helpers::IdNumber(row.stored[key]));
    row.shown = row.stored;
    for (size_t k = 0; k < schedule_.columns.size(); ++k) {
      QString& shown = row.shown[k];
      switch (schedule_.columns[k].form) {
        case ScheduleCellForm::Text:
          break;
        case ScheduleCellForm::GameDisabled:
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
    rows.push_back(std::move(row));
  }
  return S_OK;
}

HRESULT CScheduleEngine::GetRecordValues(IXMLDOMNode* record, std::vector<QString>& values) const {
  std::vector<bool> present;
  HRESULT hr = ReadFields(record, values, &present);
  if (FAILED(hr)) return hr;
  // A stored game lacking one of the page's fields cannot be compared.
  for (size_t k = 1; k < present.size(); ++k)
    if (!present[k]) return E_FAIL;
  return S_OK;
}

HRESULT CScheduleEngine::TeamId(const QString& location, QString& id, const Refuser& refuse) const {
  id.clear();
  if (location.isEmpty()) return S_OK;
  const auto found = teamsAt_.find(location.toStdU16String());
  if (found == teamsAt_.end()) return S_OK;
  if (found->second.size() > 1) return refuse ? refuse(location) : E_INVALIDARG;
  id = found->second.front();
  return S_OK;
}

HRESULT CScheduleEngine::GetRowValues(const ScheduleRowState& row, std::vector<QString>& values,
                                      const Refuser& refuse) const {
  const size_t count = schedule_.columns.size();
  values.assign(count, QString());
  const auto found = row.data != 0 ? filled_.find(row.data) : filled_.end();
  const ScheduleGameRow* filled = found != filled_.end() ? &found->second : nullptr;
  for (size_t k = 1; k < count; ++k) {
    const QString text = k < row.texts.size() ? row.texts[k] : QString();
    const bool edited = k < row.edited.size() && row.edited[k];
    const ScheduleCellForm form = schedule_.columns[k].form;
    if (form == ScheduleCellForm::Team && k < row.chosen.size() && row.chosen[k]) {
      values[k] = *row.chosen[k];
      continue;
    }
    // A cell left alone, or edited back to what it showed, holds its
    // stored value (a toggle clicked twice is back where it was).
    if (filled && (!edited || text == filled->shown[k])) {
      values[k] = filled->stored[k];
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

HRESULT CScheduleEngine::Save(const std::vector<ScheduleRowState>& rows, const Sender& send,
                              const Refuser& refuse) {
  const TrackedForm& form = schedule_.form;
  const QString league = FromView(schedule_.league);
  const size_t key = static_cast<size_t>(schedule_.keyColumn);
  ComPtr<IXMLDOMDocument> stored;
  if (!schedule_.selectGames) return E_UNEXPECTED;
  HRESULT hr = schedule_.selectGames(schedule_.league.c_str(), stored.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (hr != S_OK || !stored) return S_FALSE;
  // A team named by its location is looked up among the league's teams
  // of now; the shown texts are the fill's.
  {
    ComPtr<IXMLDOMDocument> teams;
    if (CSportsDBClient::Instance().SelectTeamsOfLeague(schedule_.league.c_str(),
                                                        teams.ReleaseAndGetAddressOf()) == S_OK)
      ReadTeams(teams.Get());
  }
  std::vector<std::vector<QString>> rowValues(rows.size());
  std::unordered_map<LPARAM, size_t> rowOf;
  for (size_t i = 0; i < rows.size(); ++i) {
    hr = GetRowValues(rows[i], rowValues[i], refuse);
    if (FAILED(hr)) return hr;
    if (rows[i].data != 0) rowOf.emplace(rows[i].data, i);
  }
  RecordSetDocument document;
  hr = document.Create();
  if (FAILED(hr)) return hr;

  ComPtr<IXMLDOMNodeList> records;
  hr = Records(stored.Get(), records);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    hr = records->get_item(i, record.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !record) return FAILED(hr) ? hr : E_FAIL;
    std::vector<QString> recordValues;
    hr = GetRecordValues(record.Get(), recordValues);
    if (FAILED(hr)) return hr;
    const QString& id = recordValues[key];
    const LPARAM data = static_cast<LPARAM>(page_helpers::IdNumber(id));
    const auto row = rowOf.find(data);
    std::vector<QString> values;
    const char16_t* action = u"Update";
    if (row == rowOf.end()) {
      // Only a game the list showed can have been deleted on it; one the
      // feed stored since the fill is left alone.
      if (!filled_.count(data)) continue;
      values.assign(schedule_.columns.size(), QString());
      values[key] = id;
      action = u"Delete";
    } else {
      values = rowValues[row->second];
      if (values[key].compare(id, Qt::CaseInsensitive) != 0) continue;
      if (values == recordValues) continue;
    }
    ComPtr<IXMLDOMNode> game;
    hr = GameRecord(values, game);
    hr = AppendTrackedChange(document, form, SUCCEEDED(hr) ? game.Get() : nullptr, action,
                             {{u"COMPID", values[key]},
                              {u"LGID", league},
                              {u"TABLENAME", FromView(form.table)}});
    if (FAILED(hr)) return hr;
    hr = send(document);
    if (FAILED(hr)) return hr;
  }

  const int visitor = schedule_.ColumnOf(u"VTMID");
  const int home = schedule_.ColumnOf(u"HTMID");
  const int when = schedule_.ColumnOf(u"GAMEDATETIME");
  const auto value = [](const std::vector<QString>& values, int column) {
    return column >= 0 ? values[static_cast<size_t>(column)] : QString();
  };
  for (const std::vector<QString>& values : rowValues) {
    if (!values[key].isEmpty()) continue;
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
