/*
 * Keeps a grid as two lists of COM references, columns and rows, whose cells live in the rows and
 * are reached by position. Column changes are repeated in each row present, so that a position
 * means the same column throughout. Items learn of the table through GiveParent, which hands them
 * the anchor on joining and null on leaving. Methods call one another under the re-entrant object
 * lock, while connecting works on a snapshot of the fields. Saving and loading run the object base
 * first, then the columns, then the rows.
 */
#include "CXTable.h"

#include <utility>

#include "CXColumn.h"
#include "CXField.h"
#include "CXRow.h"
#include "CZLPositionRule.h"
#include "TableItemLists.h"
#include "UniqueName.h"
#include "platform/variant.h"

namespace {

platform::Variant I4(LONG value) {
  platform::Variant v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

// COM promises a stable pointer only for IUnknown, so two interface pointers of one object can
// differ while their IUnknown pointers match. A null on either side counts as different, even two
// nulls.
bool SameObject(IUnknown* a, IUnknown* b) {
  if (!a || !b) return false;
  platform::ComPtr<IUnknown> ia;
  platform::ComPtr<IUnknown> ib;
  a->QueryInterface(IID_IUnknown, ia.ReleaseAndGetVoidAddressOf());
  b->QueryInterface(IID_IUnknown, ib.ReleaseAndGetVoidAddressOf());
  return ia.Get() == ib.Get();
}

// Creates an object in process, calls its InitNew (whose result does not
// matter) and answers the wanted interface.
template <class C, class I>
HRESULT CreateDetached(const IID& iid, I** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  C* created = nullptr;
  HRESULT hr = C::CreateInstance(&created);
  if (FAILED(hr)) return hr;
  platform::ComPtr<I> result;
  hr = static_cast<I*>(created)->QueryInterface(iid, result.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  platform::ComPtr<IPersistStreamInit> persist;
  if (SUCCEEDED(
          result->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf())))
    persist->InitNew();
  *out = result.Detach();
  return S_OK;
}

}  // namespace

const MethodMapEntry* CXTable::MethodMap() noexcept {
  // The static vector keeps the rows alive behind the bare pointer that is returned. Row 0 is the
  // method and its number the command; in the parameter rows 1 to 3 number holds the variant type
  // instead, so i = 1 fills row 2 with Row and VT_UI4.
  static const std::vector<MethodMapEntry> map = [] {
    const platform::Variant editor(u"{21DADCA0-2703-480D-8B44-1BD6A929FC10}");
    std::vector<MethodMapEntry> rows(5);  // the last is the terminator
    rows[0].name = u"SetValue";
    rows[0].description = u"Sets the value of a cell";
    rows[0].number = 0x130D;
    const char16_t* names[] = {u"Column", u"Row", u"Value"};
    const std::int32_t types[] = {VT_VARIANT, VT_UI4, VT_VARIANT};
    for (int i = 0; i < 3; ++i) {
      rows[i + 1].name = names[i];
      rows[i + 1].number = types[i];
      rows[i + 1].value = editor;
      rows[i + 1].kind = MethodMapEntry::kParameter;
    }
    return rows;
  }();
  return map.data();
}

HRESULT CXTable::FinalConstruct() noexcept {
  try {
    anchor_ = std::make_shared<CTableAnchor>(static_cast<IKiv2TableParent*>(this));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return Base::FinalConstruct();
}

// No column, row or field reaches the table once the anchor is clear; then
// each row and column is let go with a null parent.
void CXTable::FinalRelease() noexcept {
  if (anchor_) anchor_->Clear();
  std::vector<platform::ComPtr<IKiv2Row>> rows;
  std::vector<platform::ComPtr<IKiv2Column>> columns;
  {
    // The lists are swapped out under the lock and emptied outside it, so the last release of an
    // item does not run while the table's lock is held.
    platform::CriticalSectionLock lock(ObjectLock());
    rows.swap(rows_);
    columns.swap(columns_);
  }
  for (auto& row : rows)
    if (row) GiveParent(row.Get(), false);
  for (auto& column : columns)
    if (column) GiveParent(column.Get(), false);
}

HRESULT CXTable::GiveParent(IUnknown* item, bool joining) {
  if (!item) return E_POINTER;
  platform::ComPtr<IKiv2TablePrivate> member;
  if (FAILED(item->QueryInterface(IID_IKiv2TablePrivate, member.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  return member->SetTableParent(joining ? anchor_.get() : nullptr);
}

// ---- IKiv2TableParent ---------------------------------------------------------------------

HRESULT CXTable::MakeUniqueColumnName(IKiv2Column* column, BSTR wanted, BSTR* name) {
  if (!column || !name) return E_POINTER;
  *name = nullptr;
  std::u16string_view wantedText(wanted ? wanted : u"", wanted ? SysStringLen(wanted) : 0);
  platform::Bstr typeName;
  if (wantedText.empty()) {
    const HRESULT hr = column->get_Typename(typeName.Out());
    if (FAILED(hr)) return hr;
  }
  platform::CriticalSectionLock lock(ObjectLock());
  std::vector<platform::Bstr> taken;
  for (const auto& other : columns_) {
    // The column itself is left out, or keeping the name it already bears would count as a clash.
    // An empty slot bears no name.
    if (!other || SameObject(other.Get(), column)) continue;
    platform::Bstr otherName;
    const HRESULT hr = other->get_Name(otherName.Out());
    if (FAILED(hr)) return hr;
    taken.push_back(std::move(otherName));
  }
  return ::MakeUniqueName(wantedText, typeName.View(), taken, name);
}

// Lets a caller do several steps as one against the lists; step may call the table again, as the
// lock is re-entrant.
HRESULT CXTable::RunLocked(HRESULT (*step)(void* context), void* context) {
  platform::CriticalSectionLock lock(ObjectLock());
  return step(context);
}

HRESULT CXTable::GetTable(IZLBindContext** table) {
  if (!table) return E_POINTER;
  *table = static_cast<IZLBindContext*>(static_cast<IKiv2Table*>(this));
  (*table)->AddRef();
  return S_OK;
}

// ---- Lists ------------------------------------------------------------------------------

HRESULT CXTable::get_ColumnCount(LONG* count) {
  if (!count) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  *count = static_cast<LONG>(columns_.size());
  return S_OK;
}

HRESULT CXTable::get_RowCount(LONG* count) {
  if (!count) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  *count = static_cast<LONG>(rows_.size());
  return S_OK;
}

LONG CXTable::FindColumnIndex(const VARIANT& designator) {
  // A VT_BSTR is matched as a name, not parsed: "2" finds a column called 2, not position 2. Names
  // compare exactly, case included, and the first match wins.
  if (designator.vt == VT_BSTR) {
    if (!designator.bstrVal) return -1;
    const std::u16string_view wanted(designator.bstrVal, SysStringLen(designator.bstrVal));
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (!columns_[i]) continue;
      platform::Bstr name;
      if (SUCCEEDED(columns_[i]->get_Name(name.Out())) && name.View() == wanted)
        return static_cast<LONG>(i);
    }
    return -1;
  }
  platform::Variant converted;
  // Other types become a position: a VT_I2 of 3 gives 3. The result is not checked against the
  // list, so it may be negative or past the end.
  if (FAILED(VariantChangeType(&converted, &designator, 0, VT_I4))) return -1;
  return converted.lVal;
}

HRESULT CXTable::get_Column(VARIANT designator, IKiv2Column** column) {
  if (!column) return E_POINTER;
  *column = nullptr;
  platform::CriticalSectionLock lock(ObjectLock());
  const LONG at = FindColumnIndex(designator);
  // With three columns, 0 to 2 pass. An empty slot in that range succeeds with a null column, so
  // S_OK alone does not promise an object.
  if (at < 0 || static_cast<size_t>(at) >= columns_.size()) return E_INVALIDARG;
  *column = platform::ComPtr<IKiv2Column>(columns_[at]).Detach();
  return S_OK;
}

HRESULT CXTable::get_Row(LONG position, IKiv2Row** row) {
  if (!row) return E_POINTER;
  *row = nullptr;
  platform::CriticalSectionLock lock(ObjectLock());
  if (position < 0 || static_cast<size_t>(position) >= rows_.size()) return E_INVALIDARG;
  *row = platform::ComPtr<IKiv2Row>(rows_[position]).Detach();
  return S_OK;
}

HRESULT CXTable::get_Field(VARIANT designator, LONG row, IKiv2Field** field) {
  if (!field) return E_POINTER;
  *field = nullptr;
  platform::CriticalSectionLock lock(ObjectLock());
  platform::ComPtr<IKiv2Row> held;
  HRESULT hr = get_Row(row, held.ReleaseAndGetAddressOf());
  // A bad position returns get_Row's error, while an empty slot returns its S_OK with a null
  // field.
  if (!held) return hr;
  const LONG at = FindColumnIndex(designator);
  if (at < 0) return E_INVALIDARG;
  return held->get_Field(I4(at), field);
}

// An empty row slot has no row to store into: the put fails rather than
// dropping the field while it reports success.
HRESULT CXTable::put_Field(VARIANT designator, LONG row, IKiv2Field* field) {
  platform::CriticalSectionLock lock(ObjectLock());
  platform::ComPtr<IKiv2Row> held;
  HRESULT hr = get_Row(row, held.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!held) return E_INVALIDARG;
  const LONG at = FindColumnIndex(designator);
  if (at < 0) return E_INVALIDARG;
  return held->put_Field(I4(at), field);
}

// The cell is found or made under the lock; the value goes in after it, as
// the field tells its listeners.
HRESULT CXTable::SetValue(VARIANT designator, LONG row, VARIANT value) {
  platform::ComPtr<IKiv2Field> field;
  {
    platform::CriticalSectionLock lock(ObjectLock());
    // A failure and an empty cell are treated alike: both leave field null and lead to a new one.
    // A bad row position or unknown column name is then caught by put_Field and reported as
    // E_FAIL. Looking and storing share one lock, or two threads could each make a field for the
    // same cell and one value would be lost.
    get_Field(designator, row, field.ReleaseAndGetAddressOf());
    if (!field) {
      HRESULT hr = CreateField(field.ReleaseAndGetAddressOf());
      if (FAILED(hr) || !field) return E_FAIL;
      hr = put_Field(designator, row, field.Get());
      if (FAILED(hr)) return hr == E_OUTOFMEMORY ? hr : E_FAIL;
    }
  }
  return field->UpdateValue(value);
}

HRESULT CXTable::CreateColumn(IKiv2Column** column) {
  return CreateDetached<CXColumn>(IID_IKiv2Column, column);
}

HRESULT CXTable::CreateRow(IKiv2Row** row) { return CreateDetached<CXRow>(IID_IKiv2Row, row); }

HRESULT CXTable::CreateField(IKiv2Field** field) {
  return CreateDetached<CXField>(IID_IKiv2Field, field);
}

HRESULT CXTable::InsertColumn(LONG position, IKiv2Column* column) {
  if (!column || position < 0 || position >= kColumnLimit) return E_INVALIDARG;
  // The name is chosen before the column joins and given once it has joined:
  // its rename then comes back here (the lock being re-entrant) and never
  // goes through the lock of a table the column still belongs to, which may
  // be waiting for this one. A column that did not join (no memory, or of
  // another kind) is given the name after this table's lock is released.
  platform::Bstr unique;
  HRESULT hr = E_OUTOFMEMORY;
  {
    platform::CriticalSectionLock lock(ObjectLock());
    platform::Bstr current;
    if (SUCCEEDED(column->get_Name(current.Out())))
      MakeUniqueColumnName(column, current.Get(), unique.Out());
    bool inserted = true;
    try {
      // Inside the list the later columns move up by one; at or past the end the gap is filled
      // with empty slots. With three columns, position 5 leaves 3 and 4 null and the list six
      // long.
      if (static_cast<size_t>(position) < columns_.size()) {
        columns_.insert(columns_.begin() + position, platform::ComPtr<IKiv2Column>(column));
      } else {
        columns_.resize(static_cast<size_t>(position) + 1);
        columns_[position] = column;
      }
    } catch (const std::bad_alloc&) {
      inserted = false;
    }
    if (inserted) {
      // Each row gets an empty field slot at the same position, or its later fields would fall
      // under the wrong column.
      for (auto& row : rows_)
        if (row) row->InsertField(position, nullptr);
      hr = GiveParent(column, true);
      if (SUCCEEDED(hr)) {
        if (!unique.IsNull()) column->put_Name(unique.Get());
        return hr;
      }
    }
  }
  if (!unique.IsNull()) column->put_Name(unique.Get());
  return hr;
}

HRESULT CXTable::DeleteColumn(LONG position) {
  platform::CriticalSectionLock lock(ObjectLock());
  if (position < 0 || static_cast<size_t>(position) >= columns_.size()) return E_INVALIDARG;
  // The local reference keeps the column alive until the end of the method, and the emptied slot
  // means that a call back during GiveParent no longer finds it by name.
  platform::ComPtr<IKiv2Column> removed = std::move(columns_[position]);
  if (removed) GiveParent(removed.Get(), false);
  columns_.erase(columns_.begin() + position);
  // The cells at this position go too, so the fields to the right stay under their columns:
  // deleting 1 moves column 2 and its cells to 1 together.
  for (auto& row : rows_)
    if (row) row->DeleteField(position);
  return S_OK;
}

HRESULT CXTable::AddRow(IKiv2Row* row) {
  if (!row) return E_INVALIDARG;
  platform::CriticalSectionLock lock(ObjectLock());
  try {
    rows_.emplace_back(row);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return GiveParent(row, true);
}

// A position far beyond the end (more than kPositionLimit empty slots) is
// refused as a list that cannot grow: a stored file or a caller cannot make
// the table allocate without bound.
HRESULT CXTable::InsertRow(LONG position, IKiv2Row* row) {
  if (!row) return E_INVALIDARG;
  if (position < 0) return AddRow(row);
  platform::CriticalSectionLock lock(ObjectLock());
  try {
    if (static_cast<size_t>(position) < rows_.size()) {
      rows_.insert(rows_.begin() + position, platform::ComPtr<IKiv2Row>(row));
    } else {
      // Position 5 in a list of two rows leaves slots 2 to 4 empty and makes the count six, if the
      // rule accepts the gap; position 2 simply appends.
      if (!CZLPositionRule::AcceptsPut(position, rows_.size())) return E_OUTOFMEMORY;
      rows_.resize(static_cast<size_t>(position) + 1);
      rows_[position] = row;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return GiveParent(row, true);
}

HRESULT CXTable::DeleteRow(LONG position) {
  platform::CriticalSectionLock lock(ObjectLock());
  if (position < 0 || static_cast<size_t>(position) >= rows_.size()) return E_INVALIDARG;
  platform::ComPtr<IKiv2Row> removed = std::move(rows_[position]);
  if (removed) GiveParent(removed.Get(), false);
  rows_.erase(rows_.begin() + position);
  return S_OK;
}

// ---- Connection -------------------------------------------------------------------------

std::vector<platform::ComPtr<IKiv2Object>> CXTable::FieldSnapshot() {
  // These are counted references, so a row or field deleted once the lock is free cannot pull an
  // object from under the caller's loop. A row that cannot give its count and a cell without
  // IKiv2Object are passed over, not reported.
  std::vector<platform::ComPtr<IKiv2Object>> fields;
  platform::CriticalSectionLock lock(ObjectLock());
  for (auto& row : rows_) {
    if (!row) continue;
    LONG count = 0;
    if (FAILED(row->get_FieldCount(&count))) continue;
    for (LONG i = 0; i < count; ++i) {
      platform::ComPtr<IKiv2Field> field;
      if (FAILED(row->get_Field(I4(i), field.ReleaseAndGetAddressOf())) || !field) continue;
      platform::ComPtr<IKiv2Object> object;
      if (SUCCEEDED(field->QueryInterface(IID_IKiv2Object, object.ReleaseAndGetVoidAddressOf())))
        fields.push_back(std::move(object));
    }
  }
  return fields;
}

HRESULT CXTable::DisconnectFields() {
  HRESULT result = S_OK;
  // One failure does not stop the loop: the remaining fields are still disconnected and the call
  // ends with E_FAIL.
  for (auto& field : FieldSnapshot())
    if (FAILED(field->Disconnect())) result = E_FAIL;
  return result;
}

HRESULT CXTable::Connect(LONG* error) {
  Kiv2ObjectState state = Kiv2StateNone;
  get_State(&state);
  if (state == Kiv2StateConnected) Disconnect();
  HRESULT hr = ConnectChildren(error);
  if (FAILED(hr)) return hr;
  for (auto& field : FieldSnapshot()) {
    // The first field that fails undoes the whole attempt, including the fields and children
    // connected before it. Its own error is replaced by E_FAIL, and only the child step is given
    // the caller's error pointer.
    if (FAILED(field->Connect(nullptr))) {
      Disconnect();
      return E_FAIL;
    }
  }
  return S_OK;
}

HRESULT CXTable::Disconnect() {
  // Both parts run whatever the first returns; a field failure takes precedence over one from the
  // children.
  const HRESULT hr = DisconnectChildren();
  const HRESULT fields = DisconnectFields();
  return FAILED(fields) ? fields : hr;
}

HRESULT CXTable::GetFilePattern(BSTR* pattern) {
  if (!pattern) return E_POINTER;
  *pattern = SysAllocString(u"xtbl");
  return *pattern ? S_OK : E_OUTOFMEMORY;
}

// ---- Persistence ------------------------------------------------------------------------
// A load replaces each list when its own step begins; a failure in the
// object base's part leaves both lists as they were. Whatever a load put
// into the lists belongs to the table afterwards, also when a later step
// failed. The connection state stays as it is and nothing loaded is connected.

template <class I>
void CXTable::ReleaseItemsLocked(std::vector<platform::ComPtr<I>>& items) {
  for (auto& item : items)
    if (item) GiveParent(item.Get(), false);
  items.clear();
}

void CXTable::AdoptItemsLocked() {
  // Items that already belong here may be given the same parent again: when the column step of a
  // load fails, the old rows are still in the list and pass through this loop.
  for (auto& row : rows_)
    if (row) GiveParent(row.Get(), true);
  for (auto& column : columns_)
    if (column) GiveParent(column.Get(), true);
}

HRESULT CXTable::Save(ULONG flags, IUnknown* node) {
  platform::CriticalSectionLock lock(ObjectLock());
  HRESULT hr = Base::Save(flags, node);
  if (FAILED(hr)) return hr;
  hr = SaveItemsToXml(node, u"Columns", FALSE, columns_);
  if (FAILED(hr)) return hr;
  return SaveItemsToXml(node, u"Rows", FALSE, rows_);
}

HRESULT CXTable::Load(ULONG flags, IUnknown* node) {
  platform::CriticalSectionLock lock(ObjectLock());
  HRESULT hr = Base::Load(flags, node);
  if (FAILED(hr)) return hr;
  ReleaseItemsLocked(columns_);
  hr = LoadItemsFromXml(u"Columns", node, kColumnItems, columns_);
  if (SUCCEEDED(hr)) {
    ReleaseItemsLocked(rows_);
    hr = LoadItemsFromXml(u"Rows", node, kRowItems, rows_);
  }
  // Runs after a failed step too, because items read before the failure may sit in the list
  // without a parent.
  AdoptItemsLocked();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CXTable::Save(IStream* stream, BOOL clearDirty) {
  platform::CriticalSectionLock lock(ObjectLock());
  HRESULT hr = Base::Save(stream, clearDirty);
  if (FAILED(hr)) return hr;
  // The stream is read in sequence, so this order is part of the format: Load takes the base part,
  // the columns and the rows in the same order, and swapping two steps here would make saved
  // streams unreadable.
  hr = SaveItemsToStream(stream, columns_);
  if (FAILED(hr)) return hr;
  return SaveItemsToStream(stream, rows_);
}

HRESULT CXTable::Load(IStream* stream) {
  platform::CriticalSectionLock lock(ObjectLock());
  HRESULT hr = Base::Load(stream);
  if (FAILED(hr)) return hr;
  ReleaseItemsLocked(columns_);
  hr = LoadItemsFromStream(stream, kColumnItems, columns_);
  if (SUCCEEDED(hr)) {
    ReleaseItemsLocked(rows_);
    hr = LoadItemsFromStream(stream, kRowItems, rows_);
  }
  AdoptItemsLocked();
  return FAILED(hr) ? hr : S_OK;
}
