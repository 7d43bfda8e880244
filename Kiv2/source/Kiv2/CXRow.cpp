/*
 * Keeps a row's fields in a vector indexed by column position, where a null entry is an empty
 * slot. Puts, appends and inserts go through Serialised, which takes the table's lock before the
 * row's, and then through one sequence: choose a free name, store the field, make the row its
 * parent, give it the name. That order matters because a field's rename is routed to its current
 * parent. Loading skips the naming part and only adopts. The table is reached through a shared
 * anchor, which may outlive the table itself.
 */
#include "CXRow.h"

#include <utility>

#include "CXField.h"
#include "CZLPositionRule.h"
#include "TableItemLists.h"
#include "UniqueName.h"
#include "platform/variant.h"

namespace {

// A position by number only: a row never looks its fields up by name.
HRESULT ResolvePosition(const VARIANT& position, LONG* value) {
  // The conversion accepts whatever VariantChangeType can turn into a 32-bit integer, so the text
  // "3" means position 3, while text that is no number fails. On failure the caller's value is
  // left untouched.
  platform::Variant converted;
  if (FAILED(VariantChangeType(&converted, &position, 0, VT_I4))) return E_INVALIDARG;
  *value = converted.lVal;
  return S_OK;
}

// Two interface pointers to one COM object may differ in address; only the pointers answered for
// IID_IUnknown are comparable. A null argument matches nothing, not even another null.
bool SameObject(IUnknown* a, IUnknown* b) {
  platform::ComPtr<IUnknown> ia;
  platform::ComPtr<IUnknown> ib;
  if (!a || !b) return false;
  a->QueryInterface(IID_IUnknown, ia.ReleaseAndGetVoidAddressOf());
  b->QueryInterface(IID_IUnknown, ib.ReleaseAndGetVoidAddressOf());
  return ia.Get() == ib.Get();
}

// A null parent detaches the field. A field without IKiv2TablePrivate is passed over silently,
// which suits the detaching paths; AdoptLocked reports that case instead.
void GiveTableParent(IKiv2Field* field, void* parent) {
  platform::ComPtr<IKiv2TablePrivate> member;
  if (SUCCEEDED(field->QueryInterface(IID_IKiv2TablePrivate, member.ReleaseAndGetVoidAddressOf())))
    member->SetTableParent(parent);
}

}  // namespace

HRESULT CXRow::CreateInstance(CXRow** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  platform::ComObject<CXRow>* object = nullptr;
  const HRESULT hr = platform::ComObject<CXRow>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  *out = object;
  return S_OK;
}

CXRow::CXRow() noexcept { InitializeCriticalSectionAndSpinCount(&lock_, 0); }

// The fields may outlive the row: none keeps a pointer to it.
CXRow::~CXRow() {
  for (auto& field : fields_)
    if (field) GiveTableParent(field.Get(), nullptr);
  fields_.clear();
  marshaler_.Reset();
  DeleteCriticalSection(&lock_);
}

// The marshaler is held for the threading model "both" and never handed out.
HRESULT CXRow::FinalConstruct() noexcept {
  return CoCreateFreeThreadedMarshaler(GetControllingUnknown(),
                                       marshaler_.ReleaseAndGetAddressOf());
}

// Runs a step with the locks in table, row order. The anchor is copied under the row's lock, and
// that lock is dropped before the table is approached: taking the table's lock while still holding
// the row's could deadlock with a thread that holds the table's lock and waits for the row's.
template <class F>
HRESULT CXRow::Serialised(F&& step) {
  std::shared_ptr<CTableAnchor> table;
  {
    platform::CriticalSectionLock lock(&lock_);
    table = tableParent_;
  }
  // The row's lock is taken inside the step, so it is acquired only once RunLocked already holds
  // the table's.
  auto underRow = [this, &step]() -> HRESULT {
    platform::CriticalSectionLock lock(&lock_);
    return step();
  };
  if (!table) return underRow();
  using Step = decltype(underRow);
  // Tells a step that ran from the S_OK given to With as its fallback. Without it, a put whose
  // table has gone would report success though nothing was stored.
  bool ran = false;
  const HRESULT hr = table->With(
      [&](IKiv2TableParent* parent) {
        ran = true;
        // RunLocked takes a plain function pointer and a context, so the lambda captures nothing
        // and gets underRow back through the void pointer. underRow lives on this stack frame, so
        // the call must finish before Serialised returns.
        return parent->RunLocked([](void* context) { return (*static_cast<Step*>(context))(); },
                                 &underRow);
      },
      S_OK);
  // The table went while the step waited: the row stands alone now.
  return ran ? hr : underRow();
}

// ---- Naming -----------------------------------------------------------------------------

HRESULT CXRow::UniqueFieldNameLocked(IKiv2Field* field, BSTR wanted, BSTR* name) {
  if (!field || !name) return E_POINTER;
  *name = nullptr;
  std::u16string_view wantedText(wanted ? wanted : u"", wanted ? SysStringLen(wanted) : 0);
  platform::Bstr typeName;
  // The type name is fetched only when no name is wanted, as the other basis for a name.
  if (wantedText.empty()) {
    platform::ComPtr<IZLBindContext> context;
    HRESULT hr = field->QueryInterface(IID_IZLBindContext, context.ReleaseAndGetVoidAddressOf());
    if (SUCCEEDED(hr)) hr = context->get_Typename(typeName.Out());
    if (FAILED(hr)) return hr;
  }
  std::vector<platform::Bstr> taken;
  for (const auto& other : fields_) {
    // The field itself is left out of the taken names, or a field already in the row would collide
    // with its own name and could not keep it.
    if (!other || SameObject(other.Get(), field)) continue;
    platform::ComPtr<IZLBindContext> context;
    platform::Bstr otherName;
    HRESULT hr = other->QueryInterface(IID_IZLBindContext, context.ReleaseAndGetVoidAddressOf());
    if (SUCCEEDED(hr)) hr = context->get_Name(otherName.Out());
    // One field that cannot tell its name fails the whole choice, since uniqueness could not be
    // vouched for.
    if (FAILED(hr)) return hr;
    taken.push_back(std::move(otherName));
  }
  return MakeUniqueName(wantedText, typeName.View(), taken, name);
}

HRESULT CXRow::MakeUniqueFieldName(IKiv2Field* field, BSTR wanted, BSTR* name) {
  return Serialised([&] { return UniqueFieldNameLocked(field, wanted, name); });
}

HRESULT CXRow::RenameField(IKiv2Field* field, BSTR wanted, HRESULT (*store)(void*, BSTR),
                           void* context) {
  // Choosing the name and storing it happen under one hold of the locks, so two renames in the row
  // cannot settle on the same name. The store callback therefore runs with these locks held.
  return Serialised([&]() -> HRESULT {
    platform::Bstr unique;
    const HRESULT hr = UniqueFieldNameLocked(field, wanted, unique.Out());
    return FAILED(hr) ? hr : store(context, unique.Get());
  });
}

// Every failure yields a null string, which NameFieldLocked takes as "leave the name alone".
platform::Bstr CXRow::ChooseFieldNameLocked(IKiv2Field* field) {
  platform::ComPtr<IZLBindContext> context;
  if (FAILED(field->QueryInterface(IID_IZLBindContext, context.ReleaseAndGetVoidAddressOf())))
    return {};
  platform::Bstr current;
  if (FAILED(context->get_Name(current.Out()))) return {};
  platform::Bstr unique;
  if (FAILED(UniqueFieldNameLocked(field, current.Get(), unique.Out()))) return {};
  return unique;
}

// Once the field is this row's: its rename comes back to this row (the locks
// being re-entrant) and never reaches the row or table it came from.
void CXRow::NameFieldLocked(IKiv2Field* field, const platform::Bstr& name) {
  if (name.IsNull()) return;
  platform::ComPtr<IZLBindContext> context;
  if (FAILED(field->QueryInterface(IID_IZLBindContext, context.ReleaseAndGetVoidAddressOf())))
    return;
  // The result is dropped: a field that refuses its name still stays in the row.
  context->put_Name(name.Get());
}

// Answers S_FALSE with a null table when the row stands alone or its table has gone. The row's
// lock covers only the copy of the anchor, so the table is never called under it.
HRESULT CXRow::GetTable(IZLBindContext** table) {
  if (!table) return E_POINTER;
  *table = nullptr;
  std::shared_ptr<CTableAnchor> parent;
  {
    platform::CriticalSectionLock lock(&lock_);
    parent = tableParent_;
  }
  if (!parent) return S_FALSE;
  return parent->With([&](IKiv2TableParent* live) { return live->GetTable(table); }, S_FALSE);
}

// ---- Slots ------------------------------------------------------------------------------

HRESULT CXRow::get_FieldCount(LONG* count) {
  if (!count) return E_POINTER;
  platform::CriticalSectionLock lock(&lock_);
  *count = static_cast<LONG>(fields_.size());
  return S_OK;
}

HRESULT CXRow::get_Field(VARIANT position, IKiv2Field** field) {
  if (!field) return E_POINTER;
  *field = nullptr;
  LONG at = 0;
  if (FAILED(ResolvePosition(position, &at))) return E_INVALIDARG;
  platform::CriticalSectionLock lock(&lock_);
  // With three fields, positions 0 to 2 are valid. An empty slot is no error: it gives S_OK and a
  // null field, so callers must check the pointer as well as the result.
  if (at < 0 || static_cast<size_t>(at) >= fields_.size()) return E_INVALIDARG;
  *field = platform::ComPtr<IKiv2Field>(fields_[at]).Detach();
  return S_OK;
}

HRESULT CXRow::AdoptLocked(IKiv2Field* field) {
  if (!field) return S_OK;
  platform::ComPtr<IKiv2TablePrivate> member;
  const HRESULT hr =
      field->QueryInterface(IID_IKiv2TablePrivate, member.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return E_NOINTERFACE;
  // The cast comes before the conversion to void* because the row has several base classes: the
  // untyped pointer must hold the address of the IKiv2FieldContainer part, which need not equal
  // this.
  return member->SetTableParent(static_cast<IKiv2FieldContainer*>(this));
}

// A put beyond the end may add at most kPositionLimit empty slots: a
// position from a caller or a stored command cannot make the row grow
// without bound.
HRESULT CXRow::PutFieldLocked(LONG position, IKiv2Field* field) {
  if (position < 0) return E_INVALIDARG;
  // The limit applies only to puts that grow the row; replacing an existing slot is not subject to
  // it.
  if (static_cast<size_t>(position) >= fields_.size() &&
      !CZLPositionRule::AcceptsPut(position, fields_.size()))
    return E_OUTOFMEMORY;
  // The field the put replaces still counts while the name is chosen.
  const platform::Bstr name = field ? ChooseFieldNameLocked(field) : platform::Bstr();
  platform::ComPtr<IKiv2Field> held(field);
  if (static_cast<size_t>(position) < fields_.size()) {
    platform::ComPtr<IKiv2Field> old = std::exchange(fields_[position], std::move(held));
    // Putting a field into the slot it already occupies must not detach it, hence the identity
    // test.
    if (old && !SameObject(old.Get(), field)) GiveTableParent(old.Get(), nullptr);
  } else {
    try {
      // The gap is filled with empty slots: a put at 5 in a row of two fields resizes to 6,
      // leaving 2 to 4 null.
      fields_.resize(static_cast<size_t>(position) + 1);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    fields_[position] = std::move(held);
  }
  const HRESULT hr = AdoptLocked(field);
  if (field) NameFieldLocked(field, name);
  return hr;
}

HRESULT CXRow::put_Field(VARIANT position, IKiv2Field* field) {
  LONG at = 0;
  if (FAILED(ResolvePosition(position, &at))) return E_INVALIDARG;
  return Serialised([&] { return PutFieldLocked(at, field); });
}

// The count is read and the field stored under one hold of the locks, so
// two appends never aim at one slot.
HRESULT CXRow::AddField(IKiv2Field* field) {
  return Serialised([&] { return PutFieldLocked(static_cast<LONG>(fields_.size()), field); });
}

HRESULT CXRow::InsertField(LONG index, IKiv2Field* field) {
  if (index < 0) return E_INVALIDARG;
  return Serialised([&]() -> HRESULT {
    // Nothing lies at or after the index to be shifted, so the insert becomes a put. In a row of
    // two, index 1 moves the second field to 2, while index 4 leaves slots 2 and 3 empty.
    if (static_cast<size_t>(index) >= fields_.size()) return PutFieldLocked(index, field);
    const platform::Bstr name = field ? ChooseFieldNameLocked(field) : platform::Bstr();
    try {
      fields_.insert(fields_.begin() + index, platform::ComPtr<IKiv2Field>(field));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    const HRESULT hr = AdoptLocked(field);
    if (field) NameFieldLocked(field, name);
    return hr;
  });
}

HRESULT CXRow::DeleteField(LONG position) {
  // Declared outside the locked block so that the row's reference is released after the lock, as
  // that release may destroy the field.
  platform::ComPtr<IKiv2Field> removed;
  {
    platform::CriticalSectionLock lock(&lock_);
    if (position < 0 || static_cast<size_t>(position) >= fields_.size()) return E_INVALIDARG;
    removed = std::move(fields_[position]);
    // Later fields move down by one: deleting 1 of three brings the field at 2 to 1. Putting a
    // null field empties a slot without moving the others.
    fields_.erase(fields_.begin() + position);
    if (removed) GiveTableParent(removed.Get(), nullptr);
  }
  return S_OK;
}

// The new field is initialised through InitNew but not placed in the row; the caller adds it with
// a put, an append or an insert.
HRESULT CXRow::CreateField(IKiv2Field** field) {
  if (!field) return E_POINTER;
  *field = nullptr;
  CXField* created = nullptr;
  HRESULT hr = CXField::CreateInstance(&created);
  if (FAILED(hr)) return hr;
  platform::ComPtr<IKiv2Field> result;
  hr = static_cast<IKiv2Field*>(created)->QueryInterface(IID_IKiv2Field,
                                                         result.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  platform::ComPtr<IPersistStreamInit> persist;
  hr = result->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf());
  if (SUCCEEDED(hr)) hr = persist->InitNew();
  if (FAILED(hr)) return hr;
  *field = result.Detach();
  return S_OK;
}

HRESULT CXRow::put_Height(LONG height) {
  platform::CriticalSectionLock lock(&lock_);
  height_ = height;
  return S_OK;
}

HRESULT CXRow::get_Height(LONG* height) {
  if (!height) return E_POINTER;
  platform::CriticalSectionLock lock(&lock_);
  *height = height_;
  return S_OK;
}

// The row passes its table on: each field asks the row for the table and
// takes it as its parent.
HRESULT CXRow::SetTableParent(void* tableParent) {
  auto* anchor = static_cast<CTableAnchor*>(tableParent);
  // shared_from_this requires an anchor already owned by a shared_ptr. Null takes the row out of
  // its table.
  std::shared_ptr<CTableAnchor> held = anchor ? anchor->shared_from_this() : nullptr;
  platform::CriticalSectionLock lock(&lock_);
  // After the swap, held carries the former anchor. It is declared before the lock, so it is
  // destroyed after the lock is left.
  tableParent_.swap(held);
  for (auto& field : fields_)
    if (field) GiveTableParent(field.Get(), static_cast<IKiv2FieldContainer*>(this));
  return S_OK;
}

// ---- Persistence: the row's map, then its fields ----------------------------------------

void CXRow::ReleaseFieldsLocked() {
  for (auto& field : fields_)
    if (field) GiveTableParent(field.Get(), nullptr);
  fields_.clear();
}

// Loaded fields keep the names they were saved with: they join the row
// without being renamed, and none is connected.
void CXRow::AdoptFieldsLocked() {
  for (auto& field : fields_)
    if (field) AdoptLocked(field.Get());
}

HRESULT CXRow::Save(ULONG flags, IUnknown* node) {
  platform::CriticalSectionLock lock(&lock_);
  // The map is written first and the fields after it; Load reads in the same order, so the two
  // must change together.
  const HRESULT hr = Persist::Save(flags, node);
  if (FAILED(hr)) return hr;
  return SaveItemsToXml(node, u"Fields", FALSE, fields_);
}

HRESULT CXRow::Load(ULONG flags, IUnknown* node) {
  platform::CriticalSectionLock lock(&lock_);
  HRESULT hr = Persist::Load(flags, node);
  if (FAILED(hr)) return hr;
  // The old fields go only after the map has loaded, so a failure there leaves them in place.
  ReleaseFieldsLocked();
  hr = LoadItemsFromXml(u"Fields", node, kFieldItems, fields_);
  // Adoption runs even when loading the items failed, so that the fields which did arrive have the
  // row as parent.
  AdoptFieldsLocked();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CXRow::Save(IStream* stream, BOOL clearDirty) {
  platform::CriticalSectionLock lock(&lock_);
  const HRESULT hr = Persist::Save(stream, clearDirty);
  if (FAILED(hr)) return hr;
  return SaveItemsToStream(stream, fields_);
}

HRESULT CXRow::Load(IStream* stream) {
  platform::CriticalSectionLock lock(&lock_);
  HRESULT hr = Persist::Load(stream);
  if (FAILED(hr)) return hr;
  ReleaseFieldsLocked();
  // The stream holds no second chance to find the fields: they are read from where the map's
  // reading stopped.
  hr = LoadItemsFromStream(stream, kFieldItems, fields_);
  AdoptFieldsLocked();
  return FAILED(hr) ? hr : S_OK;
}
