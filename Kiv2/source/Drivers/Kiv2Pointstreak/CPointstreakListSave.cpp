/*
 * Writes a list page's edits back to the database by comparing the stored record set with the rows
 * in the grid. Save first walks the stored records and sends an update or a delete for those that
 * differ, then walks the rows the page added and sends each as a new record. The IDs gathered in
 * the first pass feed the duplicate check of the second. Refused rows come back as grid indexes,
 * which hold only until the list is refilled, so RowTexts must run before the refill and
 * AppendRows after it. The first failure ends the save, and documents sent before it are not taken
 * back here.
 */
#include "CPointstreakListSave.h"

#include <algorithm>

#include "CDriverListPage.h"
#include "PageHelpers.h"
#include "RecordSetDocument.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/winuser.h"

using page_helpers::FromBstr;
using page_helpers::IdNumber;
using platform::Bstr;
using platform::ComPtr;

namespace {

bool SameName(std::u16string_view a, std::u16string_view b) {
  return QString::fromUtf16(a.data(), static_cast<qsizetype>(a.size()))
             .compare(QString::fromUtf16(b.data(), static_cast<qsizetype>(b.size())),
                      Qt::CaseInsensitive) == 0;
}

bool Holds(const std::vector<std::u16string>& names, std::u16string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::u16string& each) { return SameName(each, name); });
}

// The pointer leads into `values` and holds only until that vector changes. Null means the field
// is absent, which differs from a field present with empty text.
const QString* Find(const FieldValues& values, std::u16string_view name) {
  for (const auto& [field, value] : values)
    if (SameName(field, name)) return &value;
  return nullptr;
}

// The first text of each element child, by name.
HRESULT ReadRecord(IXMLDOMNode* record, FieldValues& values) {
  values.clear();
  ComPtr<IXMLDOMNode> child;
  HRESULT hr = record->get_firstChild(child.ReleaseAndGetAddressOf());
  while (SUCCEEDED(hr) && child) {
    DOMNodeType type{};
    if (SUCCEEDED(child->get_nodeType(&type)) && type == NODE_ELEMENT) {
      Bstr name;
      Bstr text;
      hr = child->get_nodeName(name.Out());
      if (SUCCEEDED(hr)) hr = child->get_text(text.Out());
      if (FAILED(hr)) return hr;
      // Names compare without case and the first one wins: a record with Name "A" followed by name
      // "B" yields only "A".
      if (!Find(values, name.View()))
        values.emplace_back(std::u16string(name.View()), FromBstr(text));
    }
    ComPtr<IXMLDOMNode> next;
    hr = child->get_nextSibling(next.ReleaseAndGetAddressOf());
    child = std::move(next);
  }
  // The DOM answers S_FALSE with no node after the last sibling, so every success code is folded
  // into S_OK.
  return FAILED(hr) ? hr : S_OK;
}

// Takes out every element child not named in `keep`, and writes `value` of
// each remaining one for which it answers a text.
template <class Value>
HRESULT Rewrite(IXMLDOMNode* record, const std::vector<std::u16string>& keep, Value&& value) {
  ComPtr<IXMLDOMNode> child;
  HRESULT hr = record->get_firstChild(child.ReleaseAndGetAddressOf());
  while (SUCCEEDED(hr) && child) {
    ComPtr<IXMLDOMNode> next;
    // The sibling is fetched before the child can be removed, because a removed node has no next
    // sibling and the walk would end at the first removal.
    child->get_nextSibling(next.ReleaseAndGetAddressOf());
    DOMNodeType type{};
    if (SUCCEEDED(child->get_nodeType(&type)) && type == NODE_ELEMENT) {
      Bstr name;
      hr = child->get_nodeName(name.Out());
      if (FAILED(hr)) return hr;
      // For a kept field, no answer from `value` leaves the stored text alone, while an empty text
      // overwrites it.
      if (!Holds(keep, name.View())) {
        ComPtr<IXMLDOMNode> removed;
        hr = record->removeChild(child.Get(), removed.ReleaseAndGetAddressOf());
      } else if (const std::optional<QString> text = value(name.View())) {
        hr = child->put_text(Bstr(text->toStdU16String()).Get());
      }
      if (FAILED(hr)) return hr;
    }
    child = std::move(next);
  }
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace

bool CPointstreakListSave::Caseless(const std::u16string& field) const {
  return Holds(form_.caseless, field);
}

std::vector<std::vector<QString>> CPointstreakListSave::RowTexts(CGridListCtrl& grid,
                                                                 const std::vector<int>& rows) {
  std::vector<std::vector<QString>> texts;
  const int columns = std::max(grid.GetColumnCount(), 0);
  for (const int row : rows) {
    std::vector<QString>& cells = texts.emplace_back();
    // Column 0 carries no field, so cells[k] belongs to grid column k + 1. AppendRows applies the
    // same shift when it writes the texts back.
    for (int column = 1; column < columns; ++column) cells.push_back(grid.GetCellText(row, column));
  }
  return texts;
}

void CPointstreakListSave::AppendRows(CGridListCtrl& grid,
                                      const std::vector<std::vector<QString>>& rows) {
  for (const std::vector<QString>& cells : rows) {
    const int row = grid.InsertItem(grid.GetItemCount(), QString());
    if (row < 0) return;
    // Item data 0 marks a row as not yet stored, so the next Save tries it again as a new record.
    grid.SetItemData(row, 0);
    for (size_t k = 0; k < cells.size(); ++k)
      grid.SetItemText(row, static_cast<int>(k) + 1, cells[k]);
  }
}

void CPointstreakListSave::ReportTakenId(HWND owner, const QString& what, const QString& name,
                                         const QString& id) {
  // The three-argument arg() replaces all markers in one pass, so a name that itself contains "%1"
  // is shown as typed.
  const std::u16string text =
      QStringLiteral("%1 '%2' was not added:  The %1 ID '%3' already exists in the database.")
          .arg(what, name, id)
          .toStdU16String();
  MessageBoxW(owner, text.c_str(), u"Database Error", MB_OK | MB_ICONERROR);
}

HRESULT CPointstreakListSave::Save(CDriverListPage& page, IXMLDOMDocument* stored,
                                   const PointstreakListHooks& hooks, std::vector<int>& refused) {
  refused.clear();
  if (!stored) return E_POINTER;
  CPageGridCtrl& grid = page.Grid();
  const ListPageLayout& layout = page.Layout();
  const size_t count = layout.columns.size();
  // `key` indexes the layout and the cells, and `count` stands for not found. `keyColumn` is the
  // grid's number for it, one higher: a key field at layout index 0 sits in grid column 1.
  size_t key = count;
  for (size_t k = 0; k < count; ++k)
    if (layout.columns[k].field == layout.keyField) key = k;
  if (key == count) return E_UNEXPECTED;
  const int keyColumn = static_cast<int>(key) + 1;
  const auto columnOf = [&](std::u16string_view field) -> int {
    for (size_t k = 0; k < count; ++k)
      if (SameName(layout.columns[k].field, field)) return static_cast<int>(k);
    return -1;
  };

  RecordSetDocument document;
  HRESULT hr = document.Create();
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMNode> root;
  hr = stored->selectSingleNode(Bstr(u"/child::node()").Get(), root.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMNodeList> records;
  LONG recordCount = 0;
  if (root) {
    hr = root->selectNodes(Bstr(u"Record").Get(), records.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !records) return FAILED(hr) ? hr : E_FAIL;
    records->get_length(&recordCount);
  }

  // The fields every stored record must have: the page's columns and the
  // stored fields it writes back.
  std::vector<std::u16string> required;
  for (const ListPageColumn& column : layout.columns) required.push_back(column.field);
  // Fields with a fixed value are not demanded of the record, since the value comes from the
  // hooks.
  for (const std::u16string& field : form_.written)
    if (columnOf(field) < 0 && !Find(hooks.fixed, field)) required.push_back(field);

  // Phase 1: the stored records.
  std::vector<QString> storedIds;
  for (LONG i = 0; i < recordCount; ++i) {
    ComPtr<IXMLDOMNode> record;
    hr = records->get_item(i, record.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !record) return FAILED(hr) ? hr : E_FAIL;
    FieldValues values;
    hr = ReadRecord(record.Get(), values);
    if (FAILED(hr)) return hr;
    // A missing field would read as empty text below and pass for a real empty value, so the save
    // stops here unless the form lists the field as optional.
    for (const std::u16string& field : required)
      if (!Find(values, field) && !Holds(form_.optional, field)) return E_FAIL;
    const auto storedValue = [&](std::u16string_view field) {
      const QString* value = Find(values, field);
      return value ? *value : QString();
    };
    const QString id = storedValue(layout.keyField);
    // Collected before any skip, so the duplicate check also sees the IDs of unchanged and deleted
    // records.
    storedIds.push_back(id);

    // The row filled from this record (a row the page added holds none).
    int row = -1;
    for (int candidate = 0; candidate < grid.GetItemCount() && row < 0; ++candidate)
      if (grid.GetItemData(candidate) == static_cast<LPARAM>(IdNumber(id)) &&
          grid.GetCellStoredValue(candidate, keyColumn))
        row = candidate;
    std::vector<QString> cells(count);
    const char16_t* action = u"Update";
    if (row < 0) {
      // Only a record whose row the operator removed is deleted; one stored
      // since the fill has no row and stays.
      if (!page.WasRemoved(keyColumn, id)) continue;
      action = u"Delete";
    } else {
      hr = page.GetRowFields(row, cells);
      if (FAILED(hr)) return hr;
      cells.resize(count);
      // A cell the operator left alone holds what is stored now.
      for (size_t k = 0; k < count; ++k)
        if (grid.GetCellStoredValue(row, static_cast<int>(k) + 1))
          cells[k] = storedValue(layout.columns[k].field);
      if (cells[key].compare(id, Qt::CaseInsensitive) != 0) continue;
      bool same = true;
      for (size_t k = 0; k < count && same; ++k) {
        if (k == key) continue;
        const std::u16string& field = layout.columns[k].field;
        // In a caseless field "Smith" and "SMITH" count as equal and cause no update by
        // themselves; in other fields they do.
        same = storedValue(field).compare(
                   cells[k], Caseless(field) ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
      }
      if (same) continue;
    }
    ComPtr<IXMLDOMNode> copy;
    hr = RecordSetDocument::CopyRecord(record.Get(), form_.table.c_str(),
                                       copy.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !copy) return FAILED(hr) ? hr : E_FAIL;
    // The order decides the value: the stored ID, then a fixed value, then the row's cell. For a
    // delete the cells were never filled, so written columns other than the key and the fixed
    // fields become empty before the empty nodes are handled.
    hr = Rewrite(copy.Get(), form_.written,
                 [&](std::u16string_view field) -> std::optional<QString> {
                   if (SameName(field, layout.keyField)) return id;
                   if (const QString* fixed = Find(hooks.fixed, field)) return *fixed;
                   const int k = columnOf(field);
                   if (k >= 0) return cells[static_cast<size_t>(k)];
                   return std::nullopt;  // as stored
                 });
    if (SUCCEEDED(hr)) hr = RemoveEmptyFieldNodes(copy.Get(), form_.storedKeep);
    if (SUCCEEDED(hr)) hr = document.Append(copy.Get());
    if (SUCCEEDED(hr)) hr = document.SetTable(form_.table.c_str(), action);
    if (FAILED(hr)) {
      document.RemoveAppended();
      return hr;
    }
    hr = hooks.send(document);
    if (FAILED(hr)) return hr;
  }

  // Phase 2: the rows the page added.
  for (int row = 0; row < grid.GetItemCount(); ++row) {
    // Both tests must hold: no ID in the item data and no stored key value.
    if (grid.GetItemData(row) != 0 || grid.GetCellStoredValue(row, keyColumn)) continue;
    std::vector<QString> cells;
    hr = page.GetRowFields(row, cells);
    if (FAILED(hr)) return hr;
    cells.resize(count);
    bool duplicate = false;
    if (hooks.duplicate) {
      hr = hooks.duplicate(cells, storedIds, duplicate);
      if (FAILED(hr)) return hr;
    }
    if (duplicate) {
      // A refusal is not a failure: the other rows are still saved and the result stays S_OK, so
      // the caller must look at `refused`.
      refused.push_back(row);
      continue;
    }
    // Nothing of another record goes into a new one: the template and the
    // row alone.
    ComPtr<IXMLDOMNode> record;
    hr = LoadXmlRootNode(record.ReleaseAndGetAddressOf(), form_.newRecordTemplate.c_str());
    if (FAILED(hr) || !record) return FAILED(hr) ? hr : E_FAIL;
    for (size_t k = 0; k < count && SUCCEEDED(hr); ++k)
      hr = page_helpers::SetChild(record.Get(), layout.columns[k].field.c_str(), cells[k]);
    // `fixed` also applies to updates and deletes, `newFixed` only to new records. After a failure
    // the remaining values are skipped and the error is kept.
    for (const FieldValues* values : {&hooks.fixed, &hooks.newFixed})
      for (const auto& [field, value] : *values)
        if (SUCCEEDED(hr)) hr = page_helpers::SetChild(record.Get(), field.c_str(), value);
    if (FAILED(hr)) return hr;
    hr = AppendTrackedNew(document, form_.newForm, record.Get(),
                          hooks.change ? hooks.change(cells) : TrackedValues{});
    if (FAILED(hr)) return hr;
    hr = hooks.send(document);
    if (FAILED(hr)) return hr;
    // With a nonzero ID the row no longer counts as new, so if a later row fails and the operator
    // saves again, this one is not added twice.
    grid.SetItemData(row, static_cast<LPARAM>(IdNumber(cells[key])));
  }
  return S_OK;
}
