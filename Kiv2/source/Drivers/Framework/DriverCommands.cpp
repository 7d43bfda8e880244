/*
 * Builds a driver's query commands and the SQL fragments that go into their text.
 * CreateDriverCommand makes the command and, when a schema is wanted, passes the command type to
 * GetCommandTableNode for a table node and that node to BuildSchemaFromTableNode. Statistics types
 * work on a copy of the table that UpdateSchemaFields fits to the chosen fields and formulas. The
 * Build functions return SQL text, and BuildSelectColumns accepts only names the client's schema
 * holds for the table. Schema and league data come from the shared CSportsDBClient instance.
 */
#include "DriverCommands.h"

#include <algorithm>

#include "CSportsDBClient.h"
#include "DriverHelpers.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/variant.h"
#include "platform/xpathliteral.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

// Folds only A to Z, by adding 32 ('A' 65 becomes 'a' 97); other letters must match exactly.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The element's attribute text; false when it has none.
bool AttributeText(IXMLDOMNode* node, const char16_t* name, Bstr& text) {
  return SUCCEEDED(GetXmlAttribute(node, name, text.Out())) && !text.IsNull();
}

}  // namespace

// Looks up the league's SPORT text in the leagues document and maps it to a prefix. Whatever is
// not found along the way leaves the empty prefix in place, and the answer is still handed out as
// an allocated string.
HRESULT GetLeagueTablePrefix(LPCOLESTR league, BSTR* prefix) {
  if (!league || !prefix) return E_POINTER;
  const std::u16string_view id(league);
  const char16_t* chosen = u"";
  HRESULT hr = S_OK;
  // An id that is empty or holds anything but digits skips the query and gets the empty prefix
  // with S_OK.
  if (!id.empty() && std::all_of(id.begin(), id.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
    ComPtr<IXMLDOMDocument> leagues;
    hr = CSportsDBClient::Instance().SelectLeagues(leagues.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (hr == S_OK && leagues) {
      const std::u16string path = u".//Record[LGID = " + platform::XPathStringLiteral(id) + u"]/SPORT";
      ComPtr<IXMLDOMNode> node;
      Bstr sport;
      if (leagues->selectSingleNode(Bstr(path).Get(), node.ReleaseAndGetAddressOf()) == S_OK && node)
        node->get_text(sport.Out());
      struct Sport {
        const char16_t* name;
        const char16_t* prefix;
      };
      static constexpr Sport kSports[] = {{u"Baseball", u"BA_"}, {u"Basketball", u"BB_"},
                                          {u"Football", u"FB_"}, {u"Hockey", u"HK_"}};
      // A missing record leaves sport empty, which equals none of the names, so chosen stays
      // empty.
      for (const Sport& each : kSports)
        if (EqualsNoCase(each.name, sport.View())) chosen = each.prefix;
    }
  }
  BSTR result = SysAllocString(chosen);
  if (!result) return E_OUTOFMEMORY;
  // The old string is freed only once the new one exists, so the caller's value survives a failed
  // allocation. On entry it must be null or a valid BSTR.
  SysFreeString(*prefix);
  *prefix = result;
  // Hands on the success code of SelectLeagues, so an S_FALSE from it reaches the caller together
  // with an empty prefix.
  return hr;
}

bool IsCompetitionCommandType(LONG type) {
  switch (type) {
    // These are the values of the six kCmdScoreBy... types; a change to one of them in the enum
    // has to be repeated here.
    case 1027: case 1291: case 2307: case 4103: case 16451: case 20611: return true;
    default: return false;
  }
}

bool IsIntegerFieldType(std::u16string_view type) {
  for (const char16_t* name : {u"DBTYPE_I4", u"int", u"integer", u"long", u"short", u"i4"})
    if (EqualsNoCase(type, name)) return true;
  return false;
}

// Turns the type into a table name, finds that table in the client's schema and hands out a
// reference the caller must release. A reference already in the out parameter is released first,
// so it must be null or owned on entry.
HRESULT GetCommandTableNode(LONG type, LPCOLESTR league, const DriverFieldMap* fields,
                            const DriverFormulaMap* formulas, IXMLDOMNode** table) {
  if (!table) return E_POINTER;
  if (*table) {
    (*table)->Release();
    *table = nullptr;
  }
  std::u16string name;
  const bool statistics = type == kCmdStatsLeaders || type == kCmdStatsLeadersCompetition;
  switch (type) {
    case kCmdLeagues: name = u"LEAGUES"; break;
    case kCmdTeams: name = u"TEAMS"; break;
    case kCmdRosters: name = u"ROSTERS"; break;
    case kCmdNews: case kCmdNewsByTeam: name = u"NEWS"; break;
    case kCmdStandings: name = u"STANDINGS"; break;
    default:
      // A type without a table is no failure here, but CreateDriverCommand answers E_POINTER for
      // it when a schema is asked for.
      if (!IsCompetitionCommandType(type) && !statistics) return S_OK;
      {
        Bstr prefix;
        // The call's own result is not looked at; an empty prefix is what decides, since without
        // it the name would be just STATS or COMPETITIONS.
        CSportsDBClient::Instance().GetSportPrefix(league ? league : u"", prefix.Out());
        if (prefix.Length() == 0) return E_FAIL;
        name = std::u16string(prefix.View()) + (statistics ? u"STATS" : u"COMPETITIONS");
      }
  }
  ComPtr<IXMLDOMNode> found;
  HRESULT hr = CSportsDBClient::Instance().GetSchemaTableNode(name.c_str(), found.ReleaseAndGetAddressOf());
  // A table name the schema lacks also ends in success with a null table, so callers must check
  // the pointer as well as the result.
  if (FAILED(hr) || !found) return FAILED(hr) ? hr : S_OK;
  if (!statistics) {
    *table = found.Detach();
    return S_OK;
  }
  // UpdateSchemaFields removes and adds children, so it gets a deep copy; otherwise one command's
  // field choice would change the node the client answered.
  ComPtr<IXMLDOMNode> copy;
  hr = found->cloneNode(VARIANT_TRUE, copy.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!copy) return E_POINTER;
  hr = UpdateSchemaFields(fields, formulas, copy.Get());
  if (FAILED(hr)) return hr;
  *table = copy.Detach();
  return S_OK;
}

// Edits the table in place. Fields the map does not list stay, and a field or formula that cannot
// be handled is skipped while the answer remains S_OK.
HRESULT UpdateSchemaFields(const DriverFieldMap* fields, const DriverFormulaMap* formulas,
                           IXMLDOMNode* table) {
  if (!fields || !formulas || !table) return E_POINTER;
  fields->ForEach([&](const std::u16string& name, const BYTE& mark) {
    // Only bit 0 keeps a field: marks 1 and 3 stay, while 0 and 2 go, so a field used only inside
    // a formula is dropped from the schema.
    if (name.empty() || (mark & 1)) return;
    const std::u16string path = u"./Field[@name = " + platform::XPathStringLiteral(name) + u"]";
    ComPtr<IXMLDOMNode> field;
    if (table->selectSingleNode(Bstr(path).Get(), field.ReleaseAndGetAddressOf()) != S_OK || !field)
      return;
    ComPtr<IXMLDOMNode> removed;
    table->removeChild(field.Get(), removed.ReleaseAndGetAddressOf());
  });
  formulas->ForEach([&](const std::u16string& name, const std::u16string&) {
    if (name.empty()) return;
    ComPtr<IXMLDOMNode> field;
    // Each formula needs a node of its own, because appending a node that already has a parent
    // would move it. The DBTYPE_I4 type later becomes VT_I4 in BuildSchemaFromTableNode.
    if (FAILED(LoadXmlRootNode(field.ReleaseAndGetAddressOf(),
                               u"<Field name=\"\" type=\"DBTYPE_I4\" pk=\"false\" maxlen=\"\" "
                               u"disp_name=\"\"/>")))
      return;
    if (FAILED(SetXmlAttributeText(u"name", field.Get(), name.c_str())) ||
        FAILED(SetXmlAttributeText(u"disp_name", field.Get(), name.c_str())))
      return;
    ComPtr<IXMLDOMNode> appended;
    table->appendChild(field.Get(), appended.ReleaseAndGetAddressOf());
  });
  return S_OK;
}

// Failures on the record end the build, but a field that cannot be read or set up is only left
// out, so S_OK does not promise one element per field.
HRESULT BuildSchemaFromTableNode(IZLCASchema* schema, IXMLDOMNode* table) {
  if (!schema || !table) return E_POINTER;
  ComPtr<IXMLDOMNodeList> fields;
  HRESULT hr = table->selectNodes(Bstr(u"./Field").Get(), fields.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  ComPtr<IZLCASchemaElement> record;
  hr = schema->CreateElement(ZLCAElementRecord, record.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!record) return E_POINTER;
  if (FAILED(hr = record->put_Name(Bstr(u"Record").Get()))) return hr;
  if (FAILED(hr = record->put_DisplayName(Bstr(u"Record").Get()))) return hr;
  if (FAILED(hr = record->put_Occurrence(ZLCAOccursMultiple))) return hr;
  if (FAILED(hr = schema->Append(record.Get()))) return hr;
  LONG count = 0;
  if (fields) fields->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> field;
    if (FAILED(fields->get_item(i, field.ReleaseAndGetAddressOf())) || !field) continue;
    ComPtr<IZLCASchemaElement> element;
    if (FAILED(schema->CreateElement(ZLCAElementSimple, element.ReleaseAndGetAddressOf())) || !element)
      continue;
    Bstr name, display, type;
    // A field needs name, disp_name and type attributes to be present; a missing one leaves the
    // field out of the record.
    if (!AttributeText(field.Get(), u"name", name) || !AttributeText(field.Get(), u"disp_name", display))
      continue;
    if (FAILED(element->put_Name(name.Get())) || FAILED(element->put_DisplayName(display.Get())))
      continue;
    element->put_Occurrence(ZLCAOccursSingle);
    if (!AttributeText(field.Get(), u"type", type)) continue;
    if (FAILED(element->put_DataType(IsIntegerFieldType(type.View()) ? VT_I4 : VT_BSTR))) continue;
    record->Append(element.Get());
  }
  return S_OK;
}

// Works on a local pointer and hands the command out only at the end, so every failure leaves the
// out parameter null.
HRESULT CreateDriverCommand(LONG type, LPCOLESTR name, LPCOLESTR league, LPCOLESTR query,
                            LPCOLESTR change, const DriverFieldMap* fields,
                            const DriverFormulaMap* formulas, IZLCACommand** command,
                            bool withSchema) {
  // Comes before the argument check so that a refused call also clears the old command.
  if (command && *command) {
    (*command)->Release();
    *command = nullptr;
  }
  if (!command || !query || !*query) return E_INVALIDARG;
  ComPtr<IZLCACommand> created;
  HRESULT hr = CreateTextCommand(query, created.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (change && *change) {
    ComPtr<IZLAttributes> attributes;
    if (FAILED(created->QueryInterface(IID_IZLAttributes, attributes.ReleaseAndGetVoidAddressOf())) ||
        !attributes)
      return E_POINTER;
    platform::Variant value;
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(change);
    if (!value.bstrVal) return E_OUTOFMEMORY;
    hr = attributes->SetAttribute(Bstr(u"UpdateSql").Get(), value);
    if (FAILED(hr)) return hr;
  }
  created->put_Name(Bstr(name && *name ? name : u"STATS Command").Get());
  created->put_CID(type);
  if (withSchema) {
    ComPtr<IZLCASchema> schema;
    hr = created->CreateSchema(schema.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!schema) return E_POINTER;
    ComPtr<IXMLDOMNode> table;
    // The maps matter only to the statistics types; for those a null map makes UpdateSchemaFields,
    // and so the whole command, fail with E_POINTER.
    hr = GetCommandTableNode(type, league, fields, formulas, table.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!table) return E_POINTER;
    hr = BuildSchemaFromTableNode(schema.Get(), table.Get());
    if (FAILED(hr)) return hr;
    hr = created->put_Schema(schema.Get());
    if (FAILED(hr)) return hr;
  }
  *command = created.Detach();
  return S_OK;
}

namespace {

// The names of the table's fields in the client's schema; empty when the
// table is unknown.
std::vector<std::u16string> TableFieldNames(LPCOLESTR table) {
  std::vector<std::u16string> names;
  ComPtr<IXMLDOMNode> node;
  if (!table || CSportsDBClient::Instance().GetSchemaTableNode(table, node.ReleaseAndGetAddressOf()) != S_OK ||
      !node)
    return names;
  ComPtr<IXMLDOMNodeList> fields;
  if (node->selectNodes(Bstr(u"./Field/@name").Get(), fields.ReleaseAndGetAddressOf()) != S_OK) return names;
  LONG count = 0;
  fields->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> attribute;
    fields->get_item(i, attribute.ReleaseAndGetAddressOf());
    Bstr text;
    if (attribute && SUCCEEDED(attribute->get_text(text.Out()))) names.emplace_back(text.View());
  }
  return names;
}

bool Contains(const std::vector<std::u16string>& names, std::u16string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool IsIdentifierUnit(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

}  // namespace

// For table T and ids 12 and 15 this gives "T.COMPID = 12 or T.COMPID = 15". The text has no
// parentheses, so a caller that joins it to an AND condition must add them.
std::u16string BuildCompetitionFilter(const std::vector<std::u16string>* ids, LPCOLESTR table) {
  if (!ids || !table) return {};
  std::u16string filter;
  for (const std::u16string& id : *ids) {
    // Ids go into the SQL without quotes, so one that is not an integer voids the whole filter,
    // not just its own part.
    if (!CSportsDBClient::IsSqlInteger(id)) return {};
    if (!filter.empty()) filter += u" or ";
    filter += std::u16string(table) + u".COMPID = " + id;
  }
  return filter;
}

std::u16string BuildChangedFieldsFilter(const DriverFieldMap* fields) {
  if (!fields) return {};
  std::u16string filter;
  fields->ForEach([&](const std::u16string& name, const BYTE& mark) {
    // Either bit is enough, unlike in UpdateSchemaFields: a field used only by a formula (mark 2)
    // counts here, since a change to it changes the formula's value.
    if (name.empty() || !(mark & 3)) return;
    if (!filter.empty()) filter += u" AND ";
    filter += u" FIELDS LIKE '%" + CSportsDBClient::SqlQuoted(name) + u"%' ";
  });
  return filter;
}

// Checks and writes in one pass over each map. One broken rule clears valid, which makes the rest
// of the walk do nothing and the result empty, so a partial list never reaches a query.
std::u16string BuildSelectColumns(const DriverFieldMap* fields, const DriverFormulaMap* formulas,
                                  LPCOLESTR table) {
  if (!fields || !formulas || !table) return {};
  const std::vector<std::u16string> own = TableFieldNames(table);
  const std::vector<std::u16string> rosters = TableFieldNames(u"ROSTERS");
  const std::u16string qualifier = std::u16string(table) + u".";
  // An unknown table has no field names, so it is refused even when both maps are empty.
  bool valid = !own.empty();
  std::u16string columns;
  fields->ForEach([&](const std::u16string& name, const BYTE& mark) {
    if (!valid || !(mark & 1)) return;
    if (!Contains(own, name)) {
      valid = false;
      return;
    }
    if (!columns.empty()) columns += u", ";
    // With table T, a chosen NAME that ROSTERS also has becomes "T.NAME AS NAME", which keeps the
    // result column's plain name; a field only T has is written bare.
    columns += Contains(rosters, name) ? qualifier + name + u" AS " + name : name;
  });
  formulas->ForEach([&](const std::u16string& name, const std::u16string& expression) {
    // A formula without a name or an expression is passed over and does not void the list.
    if (!valid || name.empty() || expression.empty()) return;
    std::u16string written;
    for (size_t i = 0; i < expression.size();) {
      const char16_t c = expression[i];
      // Digits count as identifier units, so a number such as 2 is looked up as a field name and
      // voids the list when the table has no such field.
      if (IsIdentifierUnit(c)) {
        size_t end = i;
        while (end < expression.size() && IsIdentifierUnit(expression[end])) ++end;
        const std::u16string identifier = expression.substr(i, end - i);
        if (!Contains(own, identifier)) {
          valid = false;
          return;
        }
        written += Contains(rosters, identifier) ? qualifier + identifier : identifier;
        i = end;
        continue;
      }
      if (std::u16string_view(u"+-*/() ").find(c) == std::u16string_view::npos) {
        valid = false;
        return;
      }
      written += c;
      ++i;
    }
    if (!columns.empty()) columns += u", ";
    // With H and AB as fields only of the table, expression "H/AB" named AVG becomes "( H/AB ) AS
    // 'AVG'". The name is free text, hence the quoting.
    columns += u"( " + written + u" ) AS '" + CSportsDBClient::SqlQuoted(name) + u"'";
  });
  return valid ? columns : std::u16string();
}

namespace driver_commands {

// Filling "a %s b %s" with 1 and 2 gives "a 1 b 2"; one value or three give an empty text.
std::u16string Fill(std::u16string_view text, std::initializer_list<std::u16string_view> values) {
  std::u16string filled;
  size_t from = 0;
  for (std::u16string_view value : values) {
    const size_t at = text.find(u"%s", from);
    if (at == std::u16string_view::npos) return {};
    filled.append(text.substr(from, at - from)).append(value);
    // The search goes on in the template, past the two units of "%s", so a "%s" inside an inserted
    // value is copied as text and takes no value.
    from = at + 2;
  }
  if (text.find(u"%s", from) != std::u16string_view::npos) return {};
  filled.append(text.substr(from));
  return filled;
}

// Ids 7 and 9 give "COMPID = 7 or COMPID = 9"; as with BuildCompetitionFilter, parentheses are
// left to the caller.
std::u16string CompetitionIds(const std::vector<std::u16string>& ids) {
  std::u16string joined;
  for (const std::u16string& id : ids) {
    if (!joined.empty()) joined += u" or ";
    joined += u"COMPID = " + id;
  }
  return joined;
}

}  // namespace driver_commands
