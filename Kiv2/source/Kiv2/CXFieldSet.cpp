/*
 * Keeps a position-indexed list of fields that may contain empty entries, and fills it by calls,
 * from XML, from a stream or from a display template. Put, add and insert all end in PlaceLocked,
 * which names the field, stores it and then sets its parent. Loads and imports bypass that path
 * and go through Adopt, which sets parents and leaves names alone. The public methods take the
 * object lock and call each other while holding it, so the lock must stay re-entrant. Work on the
 * fields themselves, such as connecting or updating a value, runs on references taken under the
 * lock and used after it.
 */
#include "CXFieldSet.h"

#include <utility>

#include "CXField.h"
#include "CXItfTemplate.h"
#include "CXStyle.h"
#include "CZLPositionRule.h"
#include "DataTableMaps.h"
#include "PositionalLists.h"
#include "UniqueName.h"
#include "platform/paths.h"
#include "platform/variant.h"

namespace {

// Positions by number only: a set never looks its fields up by name.
HRESULT PositionOf(const VARIANT& position, LONG* value) {
  // The conversion also takes values that are not integers, so the text "3" addresses entry 3. A
  // value that cannot become a VT_I4 fails here and leaves the output untouched.
  platform::Variant converted;
  const HRESULT hr = VariantChangeType(&converted, &position, 0, VT_I4);
  if (FAILED(hr)) return hr;
  *value = converted.lVal;
  return S_OK;
}

// Unsigned, because a template offset may be as large as 0xFFFFFFFF and would turn negative in a
// VT_I4.
platform::Variant UI4(ULONG value) {
  platform::Variant v;
  v.vt = VT_UI4;
  v.ulVal = value;
  return v;
}

// A stored field record may only make a data field.
constexpr CLSID kFieldClassIds[] = {CLSID_CXField};
// Only the stream load consults this list. The XML load creates CXField itself and so needs no
// check of the class.
constexpr CZLAllowedClasses kFieldClasses{kFieldClassIds, {}, &IID_IKiv2Field, false};

// The file name without folder and extension: after the last "\" or "/",
// up to the last ".".
std::u16string TemplateName(std::u16string_view path) {
  // The folder is cut first, so a dot in a folder name is never taken for the extension:
  // "a.b\front.v2.itf" gives "front.v2.itf" and then "front.v2". A name without a dot is kept
  // whole.
  const size_t slash = path.find_last_of(u"\\/");
  std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind(u'.');
  if (dot != std::u16string_view::npos) name = name.substr(0, dot);
  return std::u16string(name);
}

// The length is passed explicitly, as a view need not end in a null character. Empty text still
// gives an allocated BSTR, so a null result means that memory ran out.
BSTR AllocText(std::u16string_view text) {
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// The classes every template field's query is made of, looked up once per
// import: a ProgID lookup and a registry lookup for each object of each
// field made those lookups most of an import's time.
struct TemplateQueryClasses {
  platform::ComPtr<IClassFactory> command;
  platform::ComPtr<IClassFactory> param;

  // The command's class is the one a field's CreateCommand makes.
  HRESULT Resolve() {
    CLSID commandClass{};
    HRESULT hr = CLSIDFromProgID(u"ZKiv2.Command", &commandClass);
    if (FAILED(hr)) return hr;
    hr = CoGetClassObject(commandClass, CLSCTX_ALL, nullptr, IID_IClassFactory,
                          command.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) return hr;
    hr = CoGetClassObject(CLSID_CXParameter, CLSCTX_ALL, nullptr, IID_IClassFactory,
                          param.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) return hr;
    return command && param ? S_OK : E_FAIL;
  }
};

// Makes one parameter from the cached factory, attaches it to the query under `name` and then sets
// its value through the pointer still held here.
HRESULT AddQueryParam(const TemplateQueryClasses& classes, IZLCACommand* query,
                      const char16_t* name, const VARIANT& value) {
  platform::ComPtr<IZLCAParameter> param;
  HRESULT hr = classes.param->CreateInstance(nullptr, IID_IZLCAParameter,
                                             param.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  if (!param) return E_FAIL;
  hr = query->put_Param(0, platform::Bstr(name).Get(), param.Get());
  if (FAILED(hr)) return hr;
  return param->put_Value(value);
}

// One field of a template record, not yet in any set.
HRESULT BuildTemplateField(const TemplateQueryClasses& classes, IKiv2Field* field,
                           const CXItfTemplate::Record& record) {
  const platform::Bstr name{std::u16string_view(record.name)};
  if (name.IsNull()) return E_OUTOFMEMORY;
  HRESULT hr = field->put_Name(name.Get());
  if (FAILED(hr)) return hr;
  platform::Variant sample;
  sample.vt = VT_BSTR;
  sample.bstrVal = AllocText(record.sampleText);
  if (!sample.bstrVal) return E_OUTOFMEMORY;
  hr = field->put_Data(sample);
  if (FAILED(hr)) return hr;
  hr = field->put_DataType(platform::Bstr(u"text/plain").Get());
  if (FAILED(hr)) return hr;
  // Without a justify text the field gets no new style at all.
  if (!record.justify.empty()) {
    CXStyle* created = nullptr;
    if (FAILED(CXStyle::CreateInstance(&created)) || !created) return E_FAIL;
    platform::ComPtr<IKiv2Style> style;
    // `created` is a bare class pointer; this query supplies the counted reference that `style`
    // holds from here on.
    hr = static_cast<IKiv2Style*>(created)->QueryInterface(IID_IKiv2Style,
                                                           style.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) return hr;
    // Only the first character counts, and case matters: "Right" gives 2, while "right" falls to
    // the default and leaves the new style's own alignment. The results of these setters do not
    // decide whether the import succeeds.
    switch (record.justify.front()) {
      case u'L': style->put_HorizontalAlign(0); break;
      case u'C': style->put_HorizontalAlign(1); break;
      case u'R': style->put_HorizontalAlign(2); break;
      default: break;
    }
    field->put_Style(style.Get());
  }
  platform::ComPtr<IZLCACommand> query;
  hr = classes.command->CreateInstance(nullptr, IID_IZLCACommand,
                                       query.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  if (!query) return E_FAIL;
  query->put_CommandType(ZLCACmdQuery);
  hr = field->put_Query(query.Get());
  if (FAILED(hr)) return hr;
  hr = AddQueryParam(classes, query.Get(), u"BufferName", platform::Variant(u"DisplayBuffer"));
  if (FAILED(hr)) return hr;
  hr = AddQueryParam(classes, query.Get(), u"Offset", UI4(record.offset));
  if (FAILED(hr)) return hr;
  return AddQueryParam(classes, query.Get(), u"Length", UI4(record.length));
}

}  // namespace

// The map is built on the first call and shared by all sets. The fields have no row here because
// the XML Save and Load handle the "Fields" list themselves.
XmlPropMapEntry* CXFieldSet::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(ObjectXmlRows(), std::array{
                                                        EnabledXmlRow(),
                                                        PersistXmlRow(),
                                                        LinkSourceXmlRow(),
                                                    });
  return XmlPropMapOf(map, count);
}

// Describes SetValue as one method row followed by its two parameter rows. The vector is static
// and const, so the pointer returned stays valid after the call.
const MethodMapEntry* CXFieldSet::MethodMap() noexcept {
  static const std::vector<MethodMapEntry> map = [] {
    const platform::Variant editor(u"{21DADCA0-2703-480D-8B44-1BD6A929FC10}");
    // Four rows for three entries: the fourth stays default-made so that a reader of the bare
    // pointer can find the end. A further parameter needs a larger count here and a wider loop
    // below.
    std::vector<MethodMapEntry> rows(4);  // the last is the terminator
    rows[0].name = u"SetValue";
    rows[0].description = u"Sets the value of a field";
    rows[0].number = 0x2008;
    rows[1].name = u"Field";
    rows[1].description = u"Field to set the value for";
    rows[2].name = u"Value";
    rows[2].description = u"Value to set the field to";
    for (int i = 1; i <= 2; ++i) {
      rows[i].number = VT_BSTR;
      rows[i].value = editor;
      rows[i].kind = MethodMapEntry::kParameter;
    }
    return rows;
  }();
  return map.data();
}

// A new set holds one field, named by the rule (Field_0) with the set as
// its parent.
HRESULT CXFieldSet::FinalConstruct() noexcept {
  HRESULT hr = Base::FinalConstruct();
  if (FAILED(hr)) return hr;
  platform::ComPtr<IKiv2Field> field;
  hr = CreateField(field.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!field) return E_FAIL;
  return AddField(field.Get());
}

// A field that outlives the set must not point at it.
void CXFieldSet::FinalRelease() noexcept {
  std::vector<platform::ComPtr<IKiv2Field>> fields;
  {
    platform::CriticalSectionLock lock(ObjectLock());
    // The list is emptied under the lock and walked outside it, so the fields are called with no
    // lock of the set held.
    fields.swap(fields_);
  }
  for (auto& field : fields) {
    if (!field) continue;
    platform::ComPtr<IZLBindContext> parent;
    field->get_Parent(parent.ReleaseAndGetAddressOf());
    // A field may meanwhile have been given to another parent, and that link must survive. Only
    // the address is compared, and the getter's reference is dropped before the parent is cleared.
    const bool ours = parent.Get() == BindContext();
    parent.Reset();
    if (ours) field->put_Parent(nullptr);
  }
}

// ---- The list ---------------------------------------------------------------------------

HRESULT CXFieldSet::get_FieldCount(LONG* count) {
  if (!count) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  *count = static_cast<LONG>(fields_.size());
  return S_OK;
}

// An empty entry is a success with a null field, while a position outside the list is
// E_INVALIDARG. SetValue depends on this difference to know when it may create a field.
HRESULT CXFieldSet::get_Field(VARIANT position, IKiv2Field** field) {
  if (!field) return E_POINTER;
  *field = nullptr;
  LONG at = 0;
  const HRESULT hr = PositionOf(position, &at);
  if (FAILED(hr)) return hr;
  platform::CriticalSectionLock lock(ObjectLock());
  if (at < 0 || static_cast<size_t>(at) >= fields_.size()) return E_INVALIDARG;
  *field = platform::ComPtr<IKiv2Field>(fields_[at]).Detach();
  return S_OK;
}

// The field is named before it takes its place, so the entry it overwrites
// still counts; a put far beyond the end (more than kPositionLimit empty
// entries) is a list that cannot grow.
HRESULT CXFieldSet::PlaceLocked(LONG position, IKiv2Field* field, bool insert) {
  if (!field) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  // Tested before the resize below, which would otherwise allocate as many entries as the position
  // asks for.
  if (!CZLPositionRule::AcceptsPut(position, fields_.size())) return E_OUTOFMEMORY;
  platform::Bstr current;
  HRESULT hr = field->get_Name(current.Out());
  if (FAILED(hr)) return hr;
  platform::Bstr unique;
  hr = UniqueFieldNameLocked(field, current.Get(), unique.Out());
  if (FAILED(hr)) return hr;
  hr = field->put_Name(unique.Get());
  if (FAILED(hr)) return hr;
  platform::ComPtr<IKiv2Field> replaced;
  try {
    // The cast is sound because negative positions were refused above. In a list A, B, C, a put at
    // 1 drops B, while an insert at 1 moves B to 2 and C to 3.
    if (static_cast<size_t>(position) < fields_.size()) {
      if (insert)
        fields_.insert(fields_.begin() + position, platform::ComPtr<IKiv2Field>(field));
      else
        replaced = std::exchange(fields_[position], platform::ComPtr<IKiv2Field>(field));
    } else {
      // Growth fills the gap with null entries: with two fields and position 5, entries 2 to 4 are
      // empty and 5 takes the field.
      fields_.resize(static_cast<size_t>(position) + 1);
      fields_[position] = field;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Set only once the field has its place, so a field refused earlier keeps its former parent.
  return field->put_Parent(BindContext());
}

HRESULT CXFieldSet::put_Field(VARIANT position, IKiv2Field* field) {
  if (!field) return E_POINTER;
  LONG at = 0;
  const HRESULT hr = PositionOf(position, &at);
  if (FAILED(hr)) return hr;
  platform::CriticalSectionLock lock(ObjectLock());
  return PlaceLocked(at, field, false);
}

// The count is read and the field placed under one hold of the lock, so
// two appends never aim at one entry.
HRESULT CXFieldSet::AddField(IKiv2Field* field) {
  if (!field) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  return PlaceLocked(static_cast<LONG>(fields_.size()), field, false);
}

// An index equal to the count appends, and a larger one leaves empty entries in between, just as a
// put does.
HRESULT CXFieldSet::InsertField(LONG index, IKiv2Field* field) {
  if (!field) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  return PlaceLocked(index, field, true);
}

// The field returned is not in the list and has not been given a parent or a unique name by the
// set. ImportTemplate relies on that; other callers place it with AddField, put_Field or
// InsertField.
HRESULT CXFieldSet::CreateField(IKiv2Field** field) {
  if (!field) return E_POINTER;
  *field = nullptr;
  CXField* created = nullptr;
  const HRESULT hr = CXField::CreateInstance(&created);
  if (FAILED(hr)) return hr;
  if (!created) return E_FAIL;
  return static_cast<IKiv2Field*>(created)->QueryInterface(IID_IKiv2Field,
                                                           reinterpret_cast<void**>(field));
}

// The removed field keeps its parent, as a field moved elsewhere would.
HRESULT CXFieldSet::RemoveField(VARIANT position) {
  LONG at = 0;
  const HRESULT hr = PositionOf(position, &at);
  if (FAILED(hr)) return hr;
  // Declared outside the locked block so that the reference is dropped after the lock is released,
  // as the last release may run the field's own teardown.
  platform::ComPtr<IKiv2Field> removed;
  {
    platform::CriticalSectionLock lock(ObjectLock());
    if (at < 0 || static_cast<size_t>(at) >= fields_.size()) return E_INVALIDARG;
    removed = std::move(fields_[at]);
    // Later fields move down by one: after removing position 1 from A, B, C, position 1 is C. An
    // empty entry can be removed the same way.
    fields_.erase(fields_.begin() + at);
  }
  return S_OK;
}

// The swap empties the list at once under the lock, and the old fields are released when `removed`
// goes out of scope, after the lock is gone.
HRESULT CXFieldSet::RemoveAllFields() {
  std::vector<platform::ComPtr<IKiv2Field>> removed;
  {
    platform::CriticalSectionLock lock(ObjectLock());
    removed.swap(fields_);
  }
  return S_OK;
}

// The entry is found or filled under the lock; the value goes in after it,
// as the field tells its listeners.
HRESULT CXFieldSet::SetValue(VARIANT position, VARIANT value) {
  platform::ComPtr<IKiv2Field> field;
  {
    // One hold spans the lookup and the fill, so two threads setting the same empty entry cannot
    // both create a field for it. The inner calls take the lock again on the same thread.
    platform::CriticalSectionLock lock(ObjectLock());
    HRESULT hr = get_Field(position, field.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    // Only an empty entry inside the list is filled. A position past the end has already failed in
    // get_Field, so SetValue never makes the list longer.
    if (!field) {
      if (FAILED(CreateField(field.ReleaseAndGetAddressOf())) || !field) return E_FAIL;
      if (FAILED(put_Field(position, field.Get()))) return E_FAIL;
    }
  }
  return field->UpdateValue(value);
}

// ---- Naming -----------------------------------------------------------------------------

HRESULT CXFieldSet::UniqueFieldNameLocked(IUnknown* field, BSTR requested, BSTR* name) {
  if (!field || !name) return E_POINTER;
  *name = nullptr;
  const std::u16string_view wanted(requested ? requested : u"",
                                   requested ? SysStringLen(requested) : 0);
  platform::Bstr typeName;
  // The type name is needed only as the base of a generated name, so it is fetched only when no
  // name was requested.
  if (wanted.empty()) {
    platform::ComPtr<IZLBindContext> context;
    HRESULT hr = field->QueryInterface(IID_IZLBindContext, context.ReleaseAndGetVoidAddressOf());
    if (SUCCEEDED(hr)) hr = context->get_Typename(typeName.Out());
    if (FAILED(hr)) return hr;
  }
  std::vector<platform::Bstr> taken;
  for (const auto& other : fields_) {
    // The field itself is skipped, so putting it again does not make its own name count as taken.
    // Identity is compared as objects, because two interface pointers to one object may differ.
    if (!other || platform::IsSameObject(other.Get(), field)) continue;
    platform::Bstr otherName;
    const HRESULT hr = other->get_Name(otherName.Out());
    if (FAILED(hr)) return hr;
    taken.push_back(std::move(otherName));
  }
  // The leading :: picks the free function; without it the member of the same name would hide it.
  return ::MakeUniqueName(wanted, typeName.View(), taken, name);
}

// Sorts the child by interface: one that answers to IKiv2Field is named against the field list,
// and anything else goes to the base.
HRESULT CXFieldSet::MakeUniqueName(IZLBindContext* child, BSTR requested, BSTR* name) {
  if (!child) return E_INVALIDARG;
  if (!name) return E_POINTER;
  platform::ComPtr<IKiv2Field> field;
  if (FAILED(child->QueryInterface(IID_IKiv2Field, field.ReleaseAndGetVoidAddressOf())) || !field)
    return Base::MakeUniqueName(child, requested, name);
  platform::CriticalSectionLock lock(ObjectLock());
  return UniqueFieldNameLocked(field.Get(), requested, name);
}

// Fields are not in the child map, and a renamed true child keeps its key.
HRESULT CXFieldSet::RenameChild(IZLBindContext*, BSTR) { return S_OK; }

// ---- Children and connection --------------------------------------------------------------

HRESULT CXFieldSet::CreateChild(IZLBindContext** child) {
  if (!child) return E_POINTER;
  *child = nullptr;
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(u"ZKiv2.Field", &clsid);
  if (FAILED(hr)) return hr;
  platform::ComPtr<IZLBindContext> created;
  hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZLBindContext,
                          created.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  if (!created) return E_FAIL;
  platform::ComPtr<IPersistStreamInit> persist;
  if (SUCCEEDED(created->QueryInterface(IID_IPersistStreamInit,
                                        persist.ReleaseAndGetVoidAddressOf())))
    persist->InitNew();
  *child = created.Detach();
  return S_OK;
}

// The references keep the fields alive even if another thread removes them meanwhile. Empty
// entries are left out, so an index in the result need not be a position in the set.
std::vector<platform::ComPtr<IKiv2Object>> CXFieldSet::Snapshot() {
  std::vector<platform::ComPtr<IKiv2Object>> fields;
  platform::CriticalSectionLock lock(ObjectLock());
  for (const auto& field : fields_)
    if (field) fields.emplace_back(field.Get());
  return fields;
}

// A field that fails undoes the connection: the fields before it are
// disconnected, last first, then the set itself.
HRESULT CXFieldSet::Connect(LONG* error) {
  Kiv2ObjectState state = Kiv2StateNone;
  get_State(&state);
  // A set that is already connected is taken down first, so its fields are not connected twice.
  if (state == Kiv2StateConnected) Disconnect();
  HRESULT hr = ConnectChildren(error);
  if (FAILED(hr)) return hr;
  const auto fields = Snapshot();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (SUCCEEDED(fields[i]->Connect(nullptr))) continue;
    // Counts down from the field before the failed one: a failure at index 2 disconnects 1 and
    // then 0, and a failure at index 0 disconnects none.
    for (size_t k = i; k-- > 0;) fields[k]->Disconnect();
    DisconnectChildren();
    return E_FAIL;
  }
  return S_OK;
}

// A failing field does not stop the loop, so the rest are still disconnected. A field failure is
// reported as E_FAIL and takes precedence over the result for the set's own children.
HRESULT CXFieldSet::Disconnect() {
  const HRESULT hr = DisconnectChildren();
  HRESULT fields = S_OK;
  for (const auto& field : Snapshot())
    if (FAILED(field->Disconnect())) fields = E_FAIL;
  return FAILED(fields) ? fields : hr;
}

// ---- Persistence --------------------------------------------------------------------------

void CXFieldSet::Adopt(const std::vector<platform::ComPtr<IKiv2Field>>& fields) {
  for (const auto& field : fields)
    if (field) field->put_Parent(BindContext());
}

HRESULT CXFieldSet::Save(ULONG flags, IUnknown* node) {
  platform::CriticalSectionLock lock(ObjectLock());
  HRESULT hr = Base::Save(flags, node);
  if (FAILED(hr)) return hr;
  // The copy includes empty entries, so the helper sees each field at its true position.
  ZLPositionalList items(fields_.begin(), fields_.end());
  return SavePositionalListToXml(node, u"Fields", items, false);
}

// Every "Fields" child becomes a data field, whatever its name or "clsid".
HRESULT CXFieldSet::Load(ULONG flags, IUnknown* node) {
  platform::CriticalSectionLock lock(ObjectLock());
  HRESULT hr = Base::Load(flags, node);
  if (FAILED(hr)) return hr;
  // Cleared only after the base has loaded: a failure there keeps the old fields, while a later
  // one leaves the list without them.
  fields_.clear();
  ZLPositionalList items;
  hr = LoadPositionalListFromXml(
      node, u"Fields",
      [](IXMLDOMNode*, IUnknown** object) {
        return ::CoCreateInstance(CLSID_CXField, nullptr, CLSCTX_ALL, IID_IUnknown,
                                  reinterpret_cast<void**>(object));
      },
      IID_IKiv2Field, items);
  if (FAILED(hr)) return hr;
  try {
    // New entries start as null, and an empty item is skipped below, so the fields keep the
    // positions they were read at.
    fields_.resize(items.size());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i]) items[i]->QueryInterface(IID_IKiv2Field, fields_[i].ReleaseAndGetVoidAddressOf());
  Adopt(fields_);
  return S_OK;
}

HRESULT CXFieldSet::Save(IStream* stream, BOOL clearDirty) {
  if (!stream) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  // The base part goes first and the list after it. The stream Load reads in the same order, so
  // the two must change together.
  HRESULT hr = Base::Save(stream, clearDirty);
  if (FAILED(hr)) return hr;
  ZLPositionalList items(fields_.begin(), fields_.end());
  return SavePositionalListToStream(stream, items);
}

HRESULT CXFieldSet::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  HRESULT hr = Base::Load(stream);
  if (FAILED(hr)) return hr;
  fields_.clear();
  ZLPositionalList items;
  // Unlike the XML load, the stream names the class of its records, so the allowed classes are
  // passed to the reader.
  hr = LoadPositionalListFromStream(stream, &kFieldClasses, IID_IKiv2Field, items);
  if (FAILED(hr)) return hr;
  try {
    fields_.resize(items.size());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i]) items[i]->QueryInterface(IID_IKiv2Field, fields_[i].ReleaseAndGetVoidAddressOf());
  Adopt(fields_);
  return S_OK;
}

// A template is imported; the remembered file name stays as it was.
HRESULT CXFieldSet::Load(LPCOLESTR fileName, DWORD mode) {
  if (!fileName) return E_INVALIDARG;
  // The match ignores case, so "A.ITF" is a template too. `mode` has no use on this path.
  if (PathMatchSpecW(fileName, u"*.itf")) return ImportTemplate(fileName);
  return Base::Load(fileName, mode);
}

// ---- Template import ------------------------------------------------------------------------

HRESULT CXFieldSet::ImportTemplate(LPCOLESTR path) {
  if (!path) return E_POINTER;
  CXItfTemplate reader;
  HRESULT hr = reader.Read(path);
  if (FAILED(hr)) return hr;
  TemplateQueryClasses classes;
  hr = classes.Resolve();
  if (FAILED(hr)) return hr;

  // The new fields, built apart with no parent, so each keeps the
  // template's name as it is (duplicates and empty names included: displays
  // address fields by position).
  const auto& records = reader.Records();
  std::vector<platform::ComPtr<IKiv2Field>> built;
  try {
    built.reserve(records.size());
    for (const CXItfTemplate::Record& record : records) {
      platform::ComPtr<IKiv2Field> field;
      hr = CreateField(field.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
      if (!field) return E_FAIL;
      hr = BuildTemplateField(classes, field.Get(), record);
      if (FAILED(hr)) return hr;
      built.push_back(std::move(field));
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }

  // The temporary string lives until the end of this statement, long enough for the Bstr to copy
  // its text.
  const platform::Bstr name{std::u16string_view(TemplateName(path))};
  if (name.IsNull()) return E_OUTOFMEMORY;
  // The last step that can fail, which is why it comes after the building and before the swap.
  hr = put_Name(name.Get());
  if (FAILED(hr)) return hr;

  {
    platform::CriticalSectionLock lock(ObjectLock());
    fields_.swap(built);
    Adopt(fields_);
  }
  // `built` now holds the old fields; they go with no lock of the set held.
  return S_OK;
}
