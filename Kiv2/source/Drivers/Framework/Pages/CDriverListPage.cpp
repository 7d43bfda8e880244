/*
 * Shows one database table as an editable grid and saves the operator's changes back to it. The
 * fill puts each record in a row, keeping the raw stored text beside the shown text and the
 * numeric key as item data. Edits and added rows then live in the grid and deleted stored rows in
 * removed_, and nothing is sent until the page is applied. The save queries the table again,
 * matches each record to a row through those stored values, sends updates and deletes one at a
 * time, then sends the added rows. The fill therefore has to come before the save, and a failed
 * send ends the save with the earlier changes already sent.
 */
#include "CDriverListPage.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <utility>

#include "CSportsDBClient.h"
#include "RecordSetDocument.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/qt_dialogs.h"
#include "platform/winuser.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

// The length is passed along, so the view need not end in a null; the QString is a copy and may
// outlive the Bstr behind the view.
QString FromView(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// The key as the row's item data: leading blanks, an optional sign, the
// digits up to the first other character; 0 otherwise.
LPARAM KeyData(const QString& key) {
  qsizetype at = 0;
  while (at < key.size() && (key[at] == QLatin1Char(' ') || key[at] == QLatin1Char('\t'))) ++at;
  bool negative = false;
  if (at < key.size() && (key[at] == QLatin1Char('-') || key[at] == QLatin1Char('+'))) {
    negative = key[at] == QLatin1Char('-');
    ++at;
  }
  // " -12x" gives -12, "A7" gives 0, and "12" and "012" both give 12. Different key texts can thus
  // share one value, which is why the save treats it as a way to find candidate rows.
  long long value = 0;
  for (; at < key.size() && key[at].unicode() >= u'0' && key[at].unicode() <= u'9'; ++at) {
    // The test comes before the multiplication: at most 10^17 gets through, and ten times that
    // plus 9 still fits in 64 bits.
    if (value > 100000000000000000LL) return 0;  // no key is that long
    value = value * 10 + (key[at].unicode() - u'0');
  }
  return static_cast<LPARAM>(negative ? -value : value);
}

// The texts of the child elements named `fields`, the first of each name,
// in one walk over the record's children; `present` tells which were found.
HRESULT ReadFields(IXMLDOMNode* record, const std::vector<ListPageColumn>& fields,
                   std::vector<QString>& texts, std::vector<bool>& present) {
  // An element that is there but empty gives an empty text with `present` true; a missing one
  // gives the same text with `present` false. FillText and the save depend on that difference.
  texts.assign(fields.size(), QString());
  present.assign(fields.size(), false);
  ComPtr<IXMLDOMNode> child;
  HRESULT hr = record->get_firstChild(child.ReleaseAndGetAddressOf());
  while (SUCCEEDED(hr) && child) {
    DOMNodeType type{};
    // Comments and whitespace text between the elements are passed over.
    if (SUCCEEDED(child->get_nodeType(&type)) && type == NODE_ELEMENT) {
      Bstr name;
      hr = child->get_nodeName(name.Out());
      if (FAILED(hr)) return hr;
      for (size_t k = 0; k < fields.size(); ++k) {
        // The name must match exactly, case included, unlike the SameName comparisons elsewhere.
        // The loop goes on after a match, so two columns naming the same field both get the text.
        if (present[k] || fields[k].field != name.View()) continue;
        Bstr text;
        hr = child->get_text(text.Out());
        if (FAILED(hr)) return hr;
        texts[k] = FromView(text.View());
        present[k] = true;
      }
    }
    ComPtr<IXMLDOMNode> next;
    hr = child->get_nextSibling(next.ReleaseAndGetAddressOf());
    child = std::move(next);
  }
  // The walk normally ends with S_FALSE from the last get_nextSibling, which becomes S_OK here;
  // callers then need to tell only success from failure.
  return FAILED(hr) ? hr : S_OK;
}

// S_OK promises a list, possibly an empty one. S_FALSE means the document has no root and
// `records` was not set, so callers must compare with S_OK rather than use SUCCEEDED.
HRESULT Records(IXMLDOMDocument* document, ComPtr<IXMLDOMNodeList>& records) {
  ComPtr<IXMLDOMNode> root;
  HRESULT hr =
      document->selectSingleNode(Bstr(u"/child::node()").Get(), root.ReleaseAndGetAddressOf());
  if (hr != S_OK || !root) return FAILED(hr) ? hr : S_FALSE;
  // An empty table answers an empty list.
  hr = root->selectNodes(Bstr(u"Record").Get(), records.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  return records ? S_OK : E_FAIL;
}

// The names of the fields the schema gives the table as its key.
std::vector<std::u16string> SchemaKeyFields(const std::u16string& table) {
  // A failed lookup answers an empty list instead of an error; the save adds the layout's own key
  // fields to whatever comes back.
  std::vector<std::u16string> names;
  ComPtr<IXMLDOMNode> node;
  if (CSportsDBClient::Instance().GetSchemaTableNode(table.c_str(), node.ReleaseAndGetAddressOf()) !=
          S_OK ||
      !node)
    return names;
  ComPtr<IXMLDOMNodeList> fields;
  // The path selects the name attributes themselves, so the text of each node is a field name.
  if (node->selectNodes(Bstr(u"Field[@pk='true']/@name").Get(), fields.ReleaseAndGetAddressOf()) !=
          S_OK ||
      !fields)
    return names;
  LONG count = 0;
  fields->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> name;
    Bstr text;
    if (fields->get_item(i, name.ReleaseAndGetAddressOf()) == S_OK && name &&
        SUCCEEDED(name->get_text(text.Out())))
      names.emplace_back(text.View());
  }
  return names;
}

// Both names are compared whole; "LgId" equals "LGID", but "LG" does not.
bool SameName(std::u16string_view a, std::u16string_view b) {
  return FromView(a).compare(FromView(b), Qt::CaseInsensitive) == 0;
}

// Takes every child element out of `record` but those named in `fields`.
HRESULT KeepOnly(IXMLDOMNode* record, const std::vector<std::u16string>& fields) {
  ComPtr<IXMLDOMNode> child;
  HRESULT hr = record->get_firstChild(child.ReleaseAndGetAddressOf());
  while (SUCCEEDED(hr) && child) {
    // The next sibling is fetched before the removal, because a node taken out of the record no
    // longer leads to the one after it.
    ComPtr<IXMLDOMNode> next;
    child->get_nextSibling(next.ReleaseAndGetAddressOf());
    Bstr name;
    hr = child->get_nodeName(name.Out());
    if (FAILED(hr)) return hr;
    // Nodes that are not elements go as well: a text node is named "#text", which is not among the
    // fields.
    if (std::none_of(fields.begin(), fields.end(),
                     [&](const std::u16string& field) { return SameName(field, name.View()); })) {
      ComPtr<IXMLDOMNode> removed;
      hr = record->removeChild(child.Get(), removed.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
    }
    child = std::move(next);
  }
  return FAILED(hr) ? hr : S_OK;
}

// A new record from its text, its "Table" attribute naming `table`.
HRESULT NewRecordFromText(const std::u16string& text, const std::u16string& table,
                          ComPtr<IXMLDOMNode>& record) {
  ComPtr<IXMLDOMDocument> document;
  HRESULT hr = LoadXmlDocument(document.ReleaseAndGetAddressOf(), text.c_str());
  if (FAILED(hr)) return hr;
  if (!document) return E_FAIL;
  ComPtr<IXMLDOMNode> loaded;
  hr = document->selectSingleNode(Bstr(u"/Record").Get(), loaded.ReleaseAndGetAddressOf());
  // Text without a Record root makes the query answer S_FALSE; it is turned into E_FAIL so that a
  // caller testing FAILED does not go on with a null record.
  if (hr != S_OK || !loaded) return FAILED(hr) ? hr : E_FAIL;
  return RecordSetDocument::CopyRecord(loaded.Get(), table.c_str(), record.ReleaseAndGetAddressOf());
}

}  // namespace

CDriverListPage::CDriverListPage(HMODULE module, platform::PropertyPageResources resources,
                                 ListPageLayout layout)
    : DriverPageBase(module, resources),
      grid_(std::make_unique<CPageGridCtrl>()),
      layout_(std::move(layout)) {
  // The grid is the context object too, so the connection ends with the grid. ApplyPage returns at
  // once on a page that is not dirty, so an edit that did not reach MarkDirty would not be saved.
  QObject::connect(grid_.get(), &CPageGridCtrl::cellChanged, grid_.get(),
                   [this](int, int) { MarkDirty(); });
}

CDriverListPage::~CDriverListPage() = default;

QWidget* CDriverListPage::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  auto* list = new QTableView(page);
  // OnInitDialog finds the list and the buttons again by these ids, not by pointers kept here.
  platform::SetControlId(list, layout_.listId);
  layout->addWidget(list, 1);
  // An id of 0 means the button is not created. With buttonsHidden the buttons exist and can be
  // found by id, but are not shown.
  if (layout_.addButtonId || layout_.deleteButtonId) {
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    if (layout_.addButtonId) {
      auto* add = new QPushButton(QStringLiteral("Add"), page);
      platform::SetControlId(add, layout_.addButtonId);
      add->setVisible(!layout_.buttonsHidden);
      buttons->addWidget(add);
    }
    if (layout_.deleteButtonId) {
      auto* remove = new QPushButton(QStringLiteral("Delete"), page);
      platform::SetControlId(remove, layout_.deleteButtonId);
      remove->setVisible(!layout_.buttonsHidden);
      buttons->addWidget(remove);
    }
    layout->addLayout(buttons);
  }
  return page;
}

void CDriverListPage::LoadPage(QWidget& page) { OnInitDialog(page); }

BOOL CDriverListPage::OnInitDialog(QWidget& page) {
  // The grid object belongs to the page and is bound to the list view once; a second call keeps
  // the binding.
  if (!grid_->IsBound()) grid_->SubclassWindow(platform::FindControl<QTableView>(&page, layout_.listId));
  // Without buttonHandlers the buttons get no click action here. A button that was not created is
  // not found and is skipped.
  if (layout_.buttonHandlers) {
    if (auto* add = platform::FindControl<QPushButton>(&page, layout_.addButtonId))
      QObject::connect(add, &QPushButton::clicked, add, [this] { OnAdd(); });
    if (auto* remove = platform::FindControl<QPushButton>(&page, layout_.deleteButtonId))
      QObject::connect(remove, &QPushButton::clicked, remove, [this] { DeleteSelectedRows(); });
  }
  // The columns have to exist before the fill writes into them. The result of the fill is dropped,
  // so the dialog also opens when the query fails, with an empty list.
  SetupColumns();
  FillList();
  return TRUE;
}

HRESULT CDriverListPage::SetupColumns() {
  CPageGridCtrl& grid = *grid_;
  grid.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE);
  grid.m_nPageKind = layout_.pageKind;
  grid.SetRowHeader(true);
  // Just the check box bit is set or cleared; the grid's other options stay as they are.
  grid.SetOptions(layout_.checkBoxes ? (grid.Options() | CGridListCtrl::kCheckBoxCells)
                                     : (grid.Options() & ~CGridListCtrl::kCheckBoxCells));
  // Clearing first lets the setup run again without doubling the columns.
  grid.DeleteAllColumns();
  // Column 0 is the row header, so the field with index k sits in grid column k + 1. The rest of
  // the page relies on this shift: the key's column is keyIndex + 1.
  grid.InsertColumn(0, QString(), layout_.headerFormat, 15);
  for (size_t k = 0; k < layout_.columns.size(); ++k) {
    const ListPageColumn& column = layout_.columns[k];
    grid.InsertColumn(static_cast<int>(k) + 1, column.caption, column.format, column.width);
  }
  return S_OK;
}

// The fill and the save share this query. A select text in the layout must return the fields of
// the page's columns, since the save stops at a record that lacks one not listed in
// optionalFields.
HRESULT CDriverListPage::QueryStoredSet(IXMLDOMDocument** document) {
  const std::u16string sql = layout_.select.empty() ? u"SELECT * FROM " + layout_.table : layout_.select;
  return CSportsDBClient::Instance().QueryDocument(sql.c_str(), document);
}

// FillText passes a stored text through here on its way to the cell, and StoredText is the way
// back. A page that shows "Yes" for a stored "1" must also turn "Yes" into "1" there, or an edited
// cell would save the shown word.
QString CDriverListPage::ShownText(int, const QString& stored) const { return stored; }

std::optional<QString> CDriverListPage::FillText(int column, const std::vector<QString>& stored,
                                                 const std::vector<bool>& present) const {
  // `column` counts the row header. For column 0 the subtraction gives -1, which the cast makes a
  // huge index, so the range test below answers nullopt.
  const auto k = static_cast<size_t>(column - 1);
  if (k >= stored.size() || !present[k]) return std::nullopt;
  return ShownText(column, stored[k]);
}

HRESULT CDriverListPage::StoredText(int, int, const QString& shown, QString& stored) {
  stored = shown;
  return S_OK;
}

// The answer is an index into the layout's columns, not a grid column. Without a key column it is
// -1: the fill then leaves the item data at 0 and ApplyPage refuses with E_UNEXPECTED.
int CDriverListPage::KeyIndex() const {
  for (size_t k = 0; k < layout_.columns.size(); ++k) {
    if (layout_.columns[k].field == layout_.keyField) return static_cast<int>(k);
  }
  return -1;
}

// Used by the save's test for changes: in such a field, turning "abc" into "ABC" does not by
// itself count as a change.
bool CDriverListPage::ComparesWithoutCase(const std::u16string& field) const {
  return std::any_of(layout_.caseInsensitiveFields.begin(), layout_.caseInsensitiveFields.end(),
                     [&](const std::u16string& name) { return SameName(name, field); });
}

HRESULT CDriverListPage::FillList() {
  CPageGridCtrl& grid = *grid_;
  // Rows, current row and pending removals are dropped together, before the query. They belong to
  // the old contents, and a removal kept here could delete a record that the new list shows. If
  // the query then fails, the list stays empty.
  grid.DeleteAllItems();
  grid.SetCurrentRow(-1);
  ForgetRemovedRows();
  ComPtr<IXMLDOMDocument> stored;
  HRESULT hr = QueryStoredSet(stored.ReleaseAndGetAddressOf());
  if (hr == S_FALSE) return S_FALSE;
  if (FAILED(hr)) return hr;
  if (!stored) return E_POINTER;
  ComPtr<IXMLDOMNodeList> records;
  hr = Records(stored.Get(), records);
  if (hr != S_OK) return hr;
  LONG count = 0;
  hr = records->get_length(&count);
  if (FAILED(hr)) return hr;
  if (count > 0) {
    ComPtr<IXMLDOMNode> first;
    hr = records->get_item(0, first.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !first) return FAILED(hr) ? hr : E_FAIL;
    ComPtr<IXMLDOMNode> templ;
    // The first record serves as the pattern for rows added later. Its element names are what
    // matters, as the save blanks or removes its contents. An empty answer leaves an earlier
    // template in place.
    hr = RecordSetDocument::CopyRecord(first.Get(), u"", templ.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    m_pTemplateRecord = std::move(templ);
  }
  const int keyIndex = KeyIndex();
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    hr = records->get_item(i, record.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !record) return FAILED(hr) ? hr : E_FAIL;
    const int row = grid.InsertItem(i, QString());
    if (row < 0) return E_FAIL;
    // Stays 0 when the record has no key element or the layout has no key column.
    LPARAM data = 0;
    std::vector<QString> texts;
    std::vector<bool> present;
    hr = ReadFields(record.Get(), layout_.columns, texts, present);
    if (FAILED(hr)) return hr;
    for (size_t k = 0; k < layout_.columns.size(); ++k) {
      const int column = static_cast<int>(k) + 1;
      const std::optional<QString> shown = FillText(column, texts, present);
      if (!shown) continue;  // a missing element leaves the cell empty
      grid.SetItemText(row, column, *shown);
      // The raw text is kept beside the shown one. GetRowFields returns it without converting the
      // shown text back, and DeleteSelectedRows recognises a stored row by it.
      grid.SetCellStoredValue(row, column, texts[k]);
      if (static_cast<int>(k) == keyIndex) data = KeyData(texts[k]);
    }
    grid.SetItemData(row, data);
  }
  return S_OK;
}

// No stored value is set on the new row; the save's second pass tells added rows from filled ones
// by exactly that.
LRESULT CDriverListPage::OnAdd() {
  CPageGridCtrl& grid = *grid_;
  const int row = grid.InsertItem(grid.GetItemCount(), QString());
  if (row < 0) return 0;
  // Column 0 is the row header, so an addColumn of 0 means that no starting text is written.
  if (layout_.addColumn > 0) grid.SetItemText(row, layout_.addColumn, layout_.addText);
  grid.EnsureCellVisible(row, layout_.addColumn);
  grid.SelectCell(row, layout_.addColumn);
  MarkDirty();
  return 0;
}

LRESULT CDriverListPage::DeleteSelectedRows() {
  CPageGridCtrl& grid = *grid_;
  std::vector<int> rows;
  grid.GetSelectedItems(rows);
  const int columns = std::max(grid.GetColumnCount(), 0);
  // Walked from the end: with rows 2 and 5 selected in ascending order, deleting 5 first leaves 2
  // valid, while deleting 2 first would turn row 5 into row 4.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (*it < 0 || *it >= grid.GetItemCount()) continue;
    // A row filled from a stored record: its record is deleted by the save.
    bool stored = false;
    std::vector<QString> cells(static_cast<size_t>(columns));
    for (int column = 0; column < columns; ++column) {
      const std::optional<QString> value = grid.GetCellStoredValue(*it, column);
      stored = stored || value.has_value();
      // The list is indexed by grid column, with the row header at 0, and prefers the stored text
      // to the shown one. WasRemoved compares it with stored fields, so it must be given grid
      // columns, not field indexes.
      cells[static_cast<size_t>(column)] = value.value_or(grid.GetCellText(*it, column));
    }
    // A row added on the page and deleted again has no record to delete and leaves no trace.
    if (stored) removed_.push_back(std::move(cells));
    grid.DeleteItem(*it);
  }
  // The deletions may have left the current row beyond the end of the list.
  if (grid.CurrentRow() >= grid.GetItemCount()) grid.SetCurrentRow(-1);
  MarkDirty();
  return 0;
}

// One removed row must hold all the values together. If the row with CONFID 1 and LGID 2 was
// removed, a record with CONFID 1 and LGID 3 does not match, although the first value does.
bool CDriverListPage::WasRemoved(int column, const QString& value,
                                 const std::vector<std::pair<int, QString>>& more) const {
  const auto holds = [](const std::vector<QString>& cells, int at, const QString& text) {
    return at >= 0 && static_cast<size_t>(at) < cells.size() && cells[static_cast<size_t>(at)] == text;
  };
  return std::any_of(removed_.begin(), removed_.end(), [&](const std::vector<QString>& cells) {
    return holds(cells, column, value) &&
           std::all_of(more.begin(), more.end(),
                       [&](const auto& pair) { return holds(cells, pair.first, pair.second); });
  });
}

HRESULT CDriverListPage::GetLeagueRowFields(int row, QString& id, QString& code, QString& name,
                                            QString& description, QString& displayName,
                                            QString& sport) {
  std::vector<QString> fields;
  const HRESULT hr = GetRowFields(row, fields);
  if (FAILED(hr)) return hr;
  // The layout may have fewer than six columns, and LeagueListColumns gives five; the missing ones
  // read as empty, here the sport. The values are taken by position, so the layout must keep that
  // order.
  fields.resize(std::max<size_t>(fields.size(), 6));
  id = fields[0];
  code = fields[1];
  name = fields[2];
  description = fields[3];
  displayName = fields[4];
  sport = fields[5];
  return S_OK;
}

// Gives one value per layout column, in stored form: the raw text where the cell still has one,
// otherwise the shown text converted by StoredText. A failed conversion leaves `fields`
// incomplete, so callers must drop it.
HRESULT CDriverListPage::GetRowFields(int row, std::vector<QString>& fields) {
  fields.clear();
  for (size_t k = 0; k < layout_.columns.size(); ++k) {
    const int column = static_cast<int>(k) + 1;
    if (auto stored = grid_->GetCellStoredValue(row, column)) {
      fields.push_back(*stored);
      continue;
    }
    QString value;
    const HRESULT hr = StoredText(row, column, grid_->GetCellText(row, column), value);
    if (FAILED(hr)) return hr;
    fields.push_back(value);
  }
  return S_OK;
}

HRESULT CDriverListPage::WriteRecord(IXMLDOMNode* record, const std::vector<QString>& fields) {
  // Stops at the shorter of the two lists, so a short `fields` leaves the remaining elements
  // untouched.
  for (size_t k = 0; k < layout_.columns.size() && k < fields.size(); ++k) {
    ComPtr<IXMLDOMNode> element;
    const HRESULT found = record->selectSingleNode(Bstr(layout_.columns[k].field).Get(),
                                                   element.ReleaseAndGetAddressOf());
    if (found != S_OK || !element) continue;  // the record lacks it: skipped
    const std::u16string value = fields[k].toStdU16String();
    const HRESULT hr = element->put_text(Bstr(value).Get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CDriverListPage::EnsureTemplate() {
  // A fill that saw at least one record has already set the template.
  if (m_pTemplateRecord) return S_OK;
  // An empty table: the schema's fields, in order.
  ComPtr<IXMLDOMNode> table;
  if (CSportsDBClient::Instance().GetSchemaTableNode(layout_.table.c_str(),
                                                     table.ReleaseAndGetAddressOf()) != S_OK ||
      !table)
    return E_POINTER;
  ComPtr<IXMLDOMNodeList> names;
  HRESULT hr = table->selectNodes(Bstr(u"Field/@name").Get(), names.ReleaseAndGetAddressOf());
  if (hr != S_OK || !names) return E_POINTER;
  ComPtr<IXMLDOMDocument> document;
  hr = LoadXmlDocument(document.ReleaseAndGetAddressOf(), u"<Record Table=\"\"/>");
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMNode> record;
  hr = document->selectSingleNode(Bstr(u"/Record").Get(), record.ReleaseAndGetAddressOf());
  if (hr != S_OK || !record) return E_POINTER;
  LONG count = 0;
  names->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> name;
    Bstr text;
    if (names->get_item(i, name.ReleaseAndGetAddressOf()) != S_OK || !name) return E_FAIL;
    hr = name->get_text(text.Out());
    if (FAILED(hr)) return hr;
    ComPtr<IXMLDOMElement> element;
    // The elements are created by the same document that holds the record they are appended to.
    hr = document->createElement(text.Get(), element.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !element) return FAILED(hr) ? hr : E_FAIL;
    ComPtr<IXMLDOMNode> added;
    hr = record->appendChild(element.Get(), added.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
  }
  // Set once all the fields are in, so a failure on the way leaves no half-built template and the
  // next call starts over.
  m_pTemplateRecord = std::move(record);
  return S_OK;
}

HRESULT CDriverListPage::SendChange(RecordSetDocument& document, IXMLDOMNode* record,
                                    const char16_t* action) {
  HRESULT hr = document.Append(record);
  if (SUCCEEDED(hr)) hr = document.SetTable(layout_.table.c_str(), action);
  if (FAILED(hr)) {
    // ApplyPage uses one document for the whole save. A record left in it after a failure would go
    // out with the next one.
    document.RemoveAppended();
    return hr;
  }
  return SendDocument(document);
}

HRESULT CDriverListPage::SendDocument(RecordSetDocument& document) {
  const HRESULT sent = document.Send();
  // The record is taken out whether or not the send worked, but the send's error comes first in
  // the answer.
  const HRESULT hr = document.RemoveAppended();
  if (FAILED(sent)) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "The sports database did not accept the change (0x%08X). Nothing after it was "
                  "saved.",
                  static_cast<unsigned>(sent));
    const std::u16string message = QString::fromLatin1(text).toStdU16String();
    MessageBoxW(PageWindow(), message.c_str(), u"Database Error", MB_OK | MB_ICONERROR);
    // The failure travels up through ApplyPage and stops the save at this record.
    return sent;
  }
  return hr;
}

// Called once the row's values are in the new record and before its empty elements are removed, so
// a value set here is still sent.
HRESULT CDriverListPage::FillNewRecord(IXMLDOMNode*) { return S_OK; }

// Only appends; ApplyPage sends the document afterwards. A new record uses the action "Update",
// like a changed one.
HRESULT CDriverListPage::AppendNewRecord(RecordSetDocument& document, IXMLDOMNode* record,
                                         const std::vector<QString>&) {
  HRESULT hr = document.Append(record);
  if (SUCCEEDED(hr)) hr = document.SetTable(layout_.table.c_str(), u"Update");
  if (FAILED(hr)) document.RemoveAppended();
  return hr;
}

// The answer is a failure code, so a StoredText that returns it makes GetRowFields fail, and the
// save stops before that row is sent.
HRESULT CDriverListPage::ReportAmbiguousText(const QString& text) {
  const std::u16string message =
      QStringLiteral("'%1' matches more than one entry. Choose an entry that is unique.")
          .arg(text)
          .toStdU16String();
  const std::u16string caption = layout_.caption.toStdU16String();
  MessageBoxW(PageWindow(), message.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
  return E_INVALIDARG;
}

// Compares the table as it is now with the grid, not with the fill's answer. Each record ends as
// skipped, updated or deleted, and each added row is sent as a new record. The steps that tidy up
// the grid come last, because an early return must leave removed_ and the edited cells ready for
// another try.
HRESULT CDriverListPage::ApplyPage(QWidget&) {
  platform::WaitCursor wait;
  if (!IsDirty()) return S_OK;
  CPageGridCtrl& grid = *grid_;
  RecordSetDocument output;
  HRESULT hr = output.Create();
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMDocument> stored;
  hr = QueryStoredSet(stored.ReleaseAndGetAddressOf());
  // Success without a document, S_FALSE included, becomes an error here; otherwise the operator's
  // changes would seem to have been handled.
  if (hr != S_OK || !stored) return E_POINTER;
  ComPtr<IXMLDOMNodeList> records;
  hr = Records(stored.Get(), records);
  // An answer without a root saves nothing: S_FALSE keeps the page dirty.
  if (hr == S_FALSE) return S_FALSE;
  if (hr != S_OK) return hr;
  LONG count = 0;
  hr = records->get_length(&count);
  if (FAILED(hr)) return hr;

  const int keyIndex = KeyIndex();
  // Without a key column no record could be matched to its row.
  if (keyIndex < 0) return E_UNEXPECTED;
  const size_t fieldCount = layout_.columns.size();
  // A deleted record keeps its whole key, also where the table's key has
  // more than one field.
  std::vector<std::u16string> deleteKeeps = SchemaKeyFields(layout_.table);
  // The page's own key goes in even when the schema gave none. A name that is in the list twice
  // does no harm, as the list is only searched.
  deleteKeeps.push_back(layout_.keyField);
  deleteKeeps.insert(deleteKeeps.end(), layout_.moreKeyFields.begin(), layout_.moreKeyFields.end());
  // The rows updated with the values written, and whether the list must be
  // read again after the save.
  std::vector<std::pair<int, std::vector<QString>>> written;
  bool refill = false;

  // The rows of each item data, from the top. Where the table's key has
  // more fields than the page's key (CONFID with LGID), ids repeat across
  // leagues: a record's row is then the first whose other key cells hold
  // the record's values, never the row of another record with the same id.
  std::unordered_map<LPARAM, std::vector<int>> rowsOfData;
  for (int row = 0; row < grid.GetItemCount(); ++row) rowsOfData[grid.GetItemData(row)].push_back(row);
  std::vector<size_t> otherKeyColumns;
  for (size_t k = 0; k < fieldCount; ++k) {
    const auto& field = layout_.columns[k].field;
    // The page's key is left out because the item data already stands for it; these columns decide
    // between rows that share it.
    if (static_cast<int>(k) != keyIndex &&
        std::any_of(deleteKeeps.begin(), deleteKeeps.end(),
                    [&](const std::u16string& name) { return SameName(name, field); }))
      otherKeyColumns.push_back(k);
  }
  // Say rows 0 and 4 both have CONFID 1, with LGID 2 and 3, and LGID is one of the other key
  // columns. The item data 1 gives the candidates 0 and 4; for the record with LGID 3, row 0 fails
  // the comparison and row 4 is returned.
  const auto rowOf = [&](const QString& key, const std::vector<QString>& storedFields) {
    const auto found = rowsOfData.find(KeyData(key));
    if (found == rowsOfData.end()) return -1;
    for (const int candidate : found->second) {
      // A row added on the page holds no stored record.
      if (!grid.GetCellStoredValue(candidate, keyIndex + 1)) continue;
      const bool same = std::all_of(otherKeyColumns.begin(), otherKeyColumns.end(), [&](size_t k) {
        const int column = static_cast<int>(k) + 1;
        const QString cell =
            grid.GetCellStoredValue(candidate, column).value_or(grid.GetCellText(candidate, column));
        return cell == storedFields[k];
      });
      if (same) return candidate;
    }
    return -1;
  };

  // Pass 1: the stored records, updated or deleted.
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    hr = records->get_item(i, record.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !record) return FAILED(hr) ? hr : E_FAIL;
    std::vector<QString> storedFields;
    std::vector<bool> present;
    hr = ReadFields(record.Get(), layout_.columns, storedFields, present);
    if (FAILED(hr)) return hr;
    // A stored record without one of the page's fields stops the save.
    for (size_t k = 0; k < fieldCount; ++k) {
      const auto& field = layout_.columns[k].field;
      if (!present[k] &&
          std::none_of(layout_.optionalFields.begin(), layout_.optionalFields.end(),
                       [&](const std::u16string& name) { return SameName(name, field); }))
        return E_FAIL;
    }
    // A reference into storedFields, which must therefore not be resized or refilled while `key`
    // is in use.
    const QString& key = storedFields[static_cast<size_t>(keyIndex)];
    const int row = rowOf(key, storedFields);
    if (row < 0) {
      // Deleted only when the operator removed its row; a record without a
      // row that came after the fill (the driver's connect writes these
      // tables) stays.
      std::vector<std::pair<int, QString>> otherKeys;
      // Grid columns are passed, hence the + 1, because that is how the removed rows are indexed.
      for (const size_t k : otherKeyColumns)
        otherKeys.emplace_back(static_cast<int>(k) + 1, storedFields[k]);
      if (!WasRemoved(keyIndex + 1, key, otherKeys)) continue;
    }
    std::vector<QString> rowFields;
    if (row >= 0) {
      hr = GetRowFields(row, rowFields);
      if (FAILED(hr)) return hr;
      // A cell the operator left alone keeps what is stored now, also when
      // the driver wrote the record after the list was filled.
      for (size_t k = 0; k < fieldCount; ++k) {
        if (grid.GetCellStoredValue(row, static_cast<int>(k) + 1)) rowFields[k] = storedFields[k];
      }
      // The row shows another record: this one is left alone.
      if (rowFields[static_cast<size_t>(keyIndex)].compare(key, Qt::CaseInsensitive) != 0) continue;
    }
    // An unchanged record sends nothing and is not copied.
    if (row >= 0) {
      bool same = true;
      for (size_t k = 0; k < fieldCount && same; ++k) {
        // The key is not compared, since an update writes the stored key back anyway.
        if (static_cast<int>(k) == keyIndex) continue;
        const auto sensitivity =
            ComparesWithoutCase(layout_.columns[k].field) ? Qt::CaseInsensitive : Qt::CaseSensitive;
        same = storedFields[k].compare(rowFields[k], sensitivity) == 0;
      }
      if (same) continue;
    }
    ComPtr<IXMLDOMNode> copy;
    // The changes below are made in a copy, so the record in the query's answer stays as it was
    // read.
    hr = RecordSetDocument::CopyRecord(record.Get(), layout_.table.c_str(),
                                       copy.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    const char16_t* action = u"Update";
    // A delete takes one of two forms. With deleteFields the copy is cut down to those elements.
    // Otherwise the key fields keep their values and the page's other columns are blanked: CONFID
    // 1, LGID 2 and a name "East" become 1, 2 and an empty text. Elements that are not columns of
    // the page are not touched by the second form.
    if (row < 0 && !layout_.deleteFields.empty()) {
      action = u"Delete";
      hr = KeepOnly(copy.Get(), layout_.deleteFields);
    } else if (row < 0) {
      action = u"Delete";
      std::vector<QString> blanks(fieldCount);
      for (size_t k = 0; k < fieldCount; ++k) {
        const auto& field = layout_.columns[k].field;
        const bool keep = std::any_of(deleteKeeps.begin(), deleteKeeps.end(),
                                      [&](const std::u16string& name) { return SameName(name, field); });
        blanks[k] = keep ? storedFields[k] : QString();
      }
      hr = WriteRecord(copy.Get(), blanks);
    } else {
      // Puts back the key exactly as the database holds it.
      rowFields[static_cast<size_t>(keyIndex)] = key;
      // An emptied field may not reach the database, because empty elements are taken out below.
      // The grid would then show a blank where a text is still stored, so the list has to be read
      // again.
      for (const QString& value : rowFields) refill = refill || value.isEmpty();
      written.emplace_back(row, rowFields);
      hr = WriteRecord(copy.Get(), rowFields);
    }
    if (FAILED(hr)) return hr;
    hr = RemoveEmptyFieldNodes(copy.Get(), layout_.storedKeepFields);
    if (FAILED(hr)) return hr;
    // The action is set on the document, so updates and deletes cannot share one; each record is
    // sent by itself.
    hr = SendChange(output, copy.Get(), action);
    if (FAILED(hr)) return hr;
  }

  // Pass 2: the rows added on the page. Their key cell is empty (the
  // database gives the new record its key) or holds the key the operator
  // typed, which the new record keeps.
  for (int row = 0; row < grid.GetItemCount(); ++row) {
    // A row filled from a stored record (an empty stored key included, and
    // a key cell edited since) was handled by the first pass.
    if (grid.HasCellStoredValue(row, keyIndex + 1)) continue;
    std::vector<QString> rowFields;
    hr = GetRowFields(row, rowFields);
    if (FAILED(hr)) return hr;
    ComPtr<IXMLDOMNode> copy;
    // A template text in the layout takes the place of the pattern from the table, and its preset
    // values are kept unless a column of the page overwrites them.
    if (!layout_.newRecordTemplate.empty()) {
      hr = NewRecordFromText(layout_.newRecordTemplate, layout_.table, copy);
      if (FAILED(hr)) return hr;
    } else {
      hr = EnsureTemplate();
      if (FAILED(hr)) return hr;
      hr = RecordSetDocument::CopyRecord(m_pTemplateRecord.Get(), layout_.table.c_str(),
                                         copy.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
    }
    // Only the page's own fields: nothing of the template's record goes
    // into a new one (a page's own text holds only what it means).
    if (layout_.newRecordTemplate.empty()) {
      ComPtr<IXMLDOMNode> child;
      hr = copy->get_firstChild(child.ReleaseAndGetAddressOf());
      while (SUCCEEDED(hr) && child) {
        ComPtr<IXMLDOMNode> next;
        child->get_nextSibling(next.ReleaseAndGetAddressOf());
        Bstr name;
        child->get_nodeName(name.Out());
        const bool shown =
            std::any_of(layout_.columns.begin(), layout_.columns.end(),
                        [&](const ListPageColumn& c) { return SameName(c.field, name.View()); }) ||
            std::any_of(layout_.newRecordFields.begin(), layout_.newRecordFields.end(),
                        [&](const std::u16string& field) { return SameName(field, name.View()); });
        // Elements of the page's columns and of newRecordFields stay, but empty: the first get the
        // row's values from WriteRecord, the others can be filled by FillNewRecord. WriteRecord
        // does not create elements, so one removed here could not be filled later.
        if (shown) {
          child->put_text(Bstr(u"").Get());
        } else {
          ComPtr<IXMLDOMNode> removed;
          hr = copy->removeChild(child.Get(), removed.ReleaseAndGetAddressOf());
          if (FAILED(hr)) return hr;
        }
        child = std::move(next);
      }
    }
    hr = WriteRecord(copy.Get(), rowFields);
    if (SUCCEEDED(hr)) hr = FillNewRecord(copy.Get());
    if (FAILED(hr)) return hr;
    refill = true;
    std::vector<std::u16string> keep = layout_.keepFields;
    // The key element stays in the new record even when it is empty.
    keep.push_back(layout_.keyField);
    hr = RemoveEmptyFieldNodes(copy.Get(), keep);
    if (FAILED(hr)) return hr;
    hr = AppendNewRecord(output, copy.Get(), rowFields);
    if (FAILED(hr)) return hr;
    hr = SendDocument(output);
    if (FAILED(hr)) return hr;
  }

  // Saved. Added rows need their new keys, and a field emptied on the page
  // keeps its stored text: then the list is read again. Otherwise what the
  // rows show is what is stored now.
  ForgetRemovedRows();
  if (refill) {
    // The records are already saved by now, so a failure to read them back does not turn the save
    // into an error.
    FillList();
  } else {
    for (const auto& [row, fields] : written) {
      for (size_t k = 0; k < fields.size(); ++k) {
        const int column = static_cast<int>(k) + 1;
        // An edited cell takes the saved value as its stored one, so the next save sees it as
        // untouched. The other cells still have theirs from the fill.
        if (grid.IsCellEdited(row, column)) grid.SetCellStoredValue(row, column, fields[k]);
      }
    }
  }
  // Reached only when everything was sent; the early returns above do not report a save.
  PostDataSaved();
  return S_OK;
}

// The order is the one GetLeagueRowFields reads by position. LGID comes first and so lands in grid
// column 1.
std::vector<ListPageColumn> LeagueListColumns() {
  return {{QStringLiteral("ID"), u"LGID", LVCFMT_LEFT, 60},
          {QStringLiteral("Code"), u"CODE", LVCFMT_CENTER, 60},
          {QStringLiteral("Name"), u"NAME", LVCFMT_LEFT, 100},
          {QStringLiteral("Description"), u"DESCRIPTION", LVCFMT_LEFT, 200},
          {QStringLiteral("Display Name"), u"DISP_NAME", LVCFMT_LEFT, 170}};
}
