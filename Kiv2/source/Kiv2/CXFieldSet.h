// CXFieldSet: a data object holding an ordered list of data fields,
// addressed by position only, that a display template (".itf") can fill so
// that each field names its slice of the display buffer. Fields are not
// children: the child map, monikers and ChildCount never see them; the set
// gives each field it takes itself as parent and a name no other field of
// the set bears.
//
// Locks: the object lock guards the field list. Connect and Disconnect take
// a snapshot of the fields under it and call them with no lock of the set
// held, as a field's source may hold its own lock while it connects the set.
// An import builds its fields apart and swaps them in under the lock, so a
// failed import leaves the set as it was.
#pragma once

#include <vector>

#include "CKiv2ObjectImpl.h"
#include "Kiv2.h"
#include "platform/comptr.h"

class CXFieldSet : public CKiv2ObjectImpl<CXFieldSet, IKiv2FieldSet, zl_typeinfo::CXFieldSet> {
  using Base = CKiv2ObjectImpl<CXFieldSet, IKiv2FieldSet, zl_typeinfo::CXFieldSet>;

 public:
  static constexpr bool kAggregatable = true;
  static constexpr UINT kTypenameId = 104;
  static constexpr UINT kTypeImageId = 208;
  static constexpr UINT kFilterTextId = 108;

  static const CLSID& XmlClsid() noexcept { return CLSID_CXFieldSet; }
  static const OLECHAR* XmlTagName() noexcept { return u"FieldSet"; }
  static const OLECHAR* FilePattern() noexcept { return u"*.xfst;*.itf"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  static const MethodMapEntry* MethodMap() noexcept;

  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // ---- IKiv2FieldSet ----
  HRESULT get_FieldCount(LONG* count) override;
  HRESULT get_Field(VARIANT position, IKiv2Field** field) override;
  HRESULT put_Field(VARIANT position, IKiv2Field* field) override;
  HRESULT AddField(IKiv2Field* field) override;
  HRESULT InsertField(LONG index, IKiv2Field* field) override;
  HRESULT CreateField(IKiv2Field** field) override;
  HRESULT RemoveField(VARIANT position) override;
  HRESULT RemoveAllFields() override;
  HRESULT SetValue(VARIANT position, VARIANT value) override;

  // Replaces the fields by those of the display template at `path` and
  // names the set after the file. Reads the whole template first; any
  // failure leaves the set as it was.
  HRESULT ImportTemplate(LPCOLESTR path);

  // ---- IZLBindContext, IKiv2Object ----
  using Base::ExecuteCommand;
  HRESULT CreateChild(IZLBindContext** child) override;
  HRESULT Connect(LONG* error) override;
  HRESULT Disconnect() override;

  // ---- IZLBindContextPrivate: fields are named against the field list ----
  HRESULT MakeUniqueName(IZLBindContext* child, BSTR requested, BSTR* name) override;
  HRESULT RenameChild(IZLBindContext* child, BSTR name) override;

  // ---- Persistence: the object base's, then the field list ----
  using Base::Load;
  using Base::Save;
  HRESULT Save(ULONG flags, IUnknown* node) override;
  HRESULT Load(ULONG flags, IUnknown* node) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT Load(IStream* stream) override;
  HRESULT Load(LPCOLESTR fileName, DWORD mode) override;

 protected:
  CXFieldSet() noexcept = default;

 private:
  friend Base;

  // The field rule's answer for `field`; the caller holds the lock.
  HRESULT UniqueFieldNameLocked(IUnknown* field, BSTR requested, BSTR* name);
  HRESULT PlaceLocked(LONG position, IKiv2Field* field, bool insert);
  std::vector<platform::ComPtr<IKiv2Object>> Snapshot();
  void Adopt(const std::vector<platform::ComPtr<IKiv2Field>>& fields);

  std::vector<platform::ComPtr<IKiv2Field>> fields_;  // a null entry is empty
};
