#include "CXField.h"

#include <mutex>
#include <vector>

#include "CXStyle.h"

// What the source's registration points at in place of the field: the field
// clears it first thing at its final release, under the relay's lock, so a
// delivery either finishes before the field goes or finds nothing to call.
class CXFieldRelay {
 public:
  explicit CXFieldRelay(CXField* field) noexcept : field_(field) {
    InitializeCriticalSectionAndSpinCount(&lock_, 0);
  }
  ~CXFieldRelay() { DeleteCriticalSection(&lock_); }
  CXFieldRelay(const CXFieldRelay&) = delete;
  CXFieldRelay& operator=(const CXFieldRelay&) = delete;

  static void Deliver(void* relay, LONG_PTR, UINT code, VARIANT* param, void*) {
    static_cast<CXFieldRelay*>(relay)->Forward(code, param);
  }

  void Clear() noexcept {
    platform::CriticalSectionLock lock(&lock_);
    field_ = nullptr;
  }

 private:
  void Forward(UINT code, const VARIANT* param) {
    platform::CriticalSectionLock lock(&lock_);
    if (field_) field_->OnSourceEvent(code, param);
  }

  CRITICAL_SECTION lock_;
  CXField* field_;
};

namespace {

// A relay whose registration could not be withdrawn when its field went: the
// source may still call it, so it stays (cleared) with the source it is
// registered on for the rest of the process.
struct OrphanedRelay {
  std::shared_ptr<CXFieldRelay> relay;
  platform::ComPtr<IKiv2Object> source;
};

void KeepOrphan(OrphanedRelay orphan) {
  static std::mutex lock;
  static auto* orphans = new std::vector<OrphanedRelay>();  // lives as long as the process
  std::lock_guard<std::mutex> guard(lock);
  orphans->push_back(std::move(orphan));
}

// A loaded query is a command and nothing else.
constexpr CLSID kQueryClassIds[] = {CLSID_CXCommand};
constexpr CZLAllowedClasses kQueryClasses{kQueryClassIds, {}, &IID_IZLCACommand, false};

}  // namespace

XmlPropMapEntry* CXField::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(
      ObjectXmlRows(),
      std::array{
          EnabledXmlRow(),
          PersistXmlRow(),
          LinkSourceXmlRow(),
          XmlObjectRow(u"Query", 0x1041, &IID_IKiv2Field, VT_DISPATCH, nullptr, true, false,
                       &kQueryClasses),
          XmlObjectRow(u"Style", 0x100d, &IID_IKiv2Field, VT_DISPATCH, &CLSID_CXStyle, false,
                       false, nullptr),
          XmlMemberRow(u"@DataType", ZL_XML_MEMBER_OFFSET(CXField, dataType_), sizeof(BSTR),
                       VT_BSTR),
          // An object inside the value may only be one of the message model's.
          XmlMemberRow(u"Data", ZL_XML_MEMBER_OFFSET(CXField, data_), sizeof(VARIANT),
                       VT_VARIANT),
      });
  return XmlPropMapOf(map, count);
}

HRESULT CXField::CreateInstance(CXField** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  platform::ComObject<CXField>* object = nullptr;
  const HRESULT hr = platform::ComObject<CXField>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  *out = object;
  return S_OK;
}

CXField::CXField() noexcept { InitializeCriticalSectionAndSpinCount(&connectLock_, 0); }

CXField::~CXField() { DeleteCriticalSection(&connectLock_); }

HRESULT CXField::FinalConstruct() noexcept {
  relay_ = std::make_shared<CXFieldRelay>(this);
  return Base::FinalConstruct();
}

// The source never calls a field that is gone: the relay is cleared first,
// then the registration withdrawn; one that cannot be withdrawn keeps the
// relay and the source alive.
void CXField::FinalRelease() noexcept {
  relay_->Clear();
  const HRESULT hr = Withdraw();
  platform::ComPtr<IKiv2Object> source;
  {
    platform::CriticalSectionLock lock(ObjectLock());
    source = std::move(source_);
    query_.Reset();
    style_.Reset();
  }
  if (FAILED(hr) && source) KeepOrphan({relay_, source});
}

// ---- IKiv2Field ---------------------------------------------------------------------------

HRESULT CXField::put_Query(IZLCACommand* query) {
  platform::CriticalSectionLock lock(ObjectLock());
  query_ = query;
  return S_OK;
}

HRESULT CXField::get_Query(IZLCACommand** query) {
  if (!query) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  *query = query_.Get();
  if (*query) (*query)->AddRef();
  return S_OK;
}

// A by-reference value is stored as what it refers to: a kept reference
// would point into the caller's memory once the call returns.
HRESULT CXField::put_Data(VARIANT value) {
  platform::Variant copy;
  const HRESULT hr = VariantCopyInd(&copy, &value);
  if (FAILED(hr)) return hr;
  platform::CriticalSectionLock lock(ObjectLock());
  data_ = std::move(copy);
  return S_OK;
}

HRESULT CXField::get_Data(VARIANT* value) {
  if (!value) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  VariantInit(value);
  return VariantCopy(value, &data_);
}

HRESULT CXField::put_DataType(BSTR type) {
  platform::CriticalSectionLock lock(ObjectLock());
  if (type == dataType_.Get()) return S_OK;
  dataType_.Reset();
  if (!type) return S_OK;
  BSTR copy = SysAllocStringByteLen(reinterpret_cast<const char*>(type), SysStringByteLen(type));
  if (!copy) return E_OUTOFMEMORY;
  dataType_.Attach(copy);
  return S_OK;
}

HRESULT CXField::get_DataType(BSTR* type) {
  if (!type) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  *type = nullptr;
  if (dataType_.Length() == 0) return S_OK;
  *type = SysAllocStringLen(dataType_.Get(), dataType_.Length());
  return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT CXField::get_Style(IKiv2Style** style) {
  if (!style) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  *style = style_.Get();
  if (*style) (*style)->AddRef();
  return S_OK;
}

HRESULT CXField::put_Style(IKiv2Style* style) {
  platform::CriticalSectionLock lock(ObjectLock());
  style_ = style;
  return S_OK;
}

// The event follows every stored value, changed or not: listeners count
// updates, not changes.
HRESULT CXField::UpdateValue(VARIANT value) {
  const HRESULT hr = put_Data(value);
  if (FAILED(hr)) return hr;
  FireValueEvent(0);
  return S_OK;
}

// ---- Connection ---------------------------------------------------------------------------

HRESULT CXField::Connect(LONG* error) {
  platform::CriticalSectionLock connecting(&connectLock_);
  Kiv2ObjectState state = Kiv2StateNone;
  get_State(&state);
  if (state == Kiv2StateConnected) Disconnect();
  // A source left from a failed withdrawal is tried once more, then let go.
  ReleaseSource(Withdraw());

  platform::ComPtr<IKiv2Object> source;
  HRESULT hr = ResolveLink(source.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!source) return E_FAIL;
  platform::ComPtr<IZLCACommand> query;
  get_Query(query.ReleaseAndGetAddressOf());
  LONG advise = 0;
  if (query) {
    hr = source->AdviseQuery(query.Get(), &advise);
    if (FAILED(hr)) return hr;
  }
  {
    platform::CriticalSectionLock lock(ObjectLock());
    source_ = source;
    adviseCookie_ = advise;
  }
  auto abandon = [this](HRESULT failure) {
    ReleaseSource(Withdraw());
    return failure;
  };

  platform::ComPtr<IZLEventNotifyEx> notify;
  if (FAILED(source->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf())) ||
      !notify)
    return abandon(E_NOINTERFACE);
  ULONG cookie = 0;
  hr = notify->SetNotifyCallbackEx(relay_.get(), reinterpret_cast<void*>(&CXFieldRelay::Deliver),
                                   0, &cookie);
  if (FAILED(hr)) return abandon(hr);
  {
    platform::CriticalSectionLock lock(ObjectLock());
    notifyCookie_ = cookie;
  }
  hr = ConnectChildren(error);
  if (FAILED(hr)) return abandon(hr);
  return S_OK;
}

HRESULT CXField::Disconnect() {
  platform::CriticalSectionLock connecting(&connectLock_);
  const HRESULT children = DisconnectChildren();
  const HRESULT withdrawn = Withdraw();
  // The source goes only when nothing of the registration is left on it.
  platform::ComPtr<IKiv2Object> released;
  {
    platform::CriticalSectionLock lock(ObjectLock());
    if (adviseCookie_ == 0 && notifyCookie_ == 0) released = std::move(source_);
  }
  if (FAILED(withdrawn)) return withdrawn;
  return children;
}

HRESULT CXField::Withdraw() {
  platform::ComPtr<IKiv2Object> source;
  LONG advise = 0;
  ULONG cookie = 0;
  {
    platform::CriticalSectionLock lock(ObjectLock());
    source = source_;
    advise = adviseCookie_;
    cookie = notifyCookie_;
  }
  HRESULT adviseResult = S_FALSE;
  if (advise != 0) {
    adviseResult = source ? source->UnadviseQuery(advise) : E_POINTER;
    if (SUCCEEDED(adviseResult)) {
      platform::CriticalSectionLock lock(ObjectLock());
      adviseCookie_ = 0;
    }
  }
  HRESULT notifyResult = S_FALSE;
  if (cookie != 0) {
    platform::ComPtr<IZLEventNotifyEx> notify;
    if (source)
      source->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf());
    notifyResult = notify ? notify->ClearNotifyEx(cookie) : E_POINTER;
    if (SUCCEEDED(notifyResult)) {
      platform::CriticalSectionLock lock(ObjectLock());
      notifyCookie_ = 0;
    }
  }
  if (FAILED(notifyResult)) return notifyResult;
  if (FAILED(adviseResult)) return adviseResult;
  return S_OK;
}

// A registration that could not be withdrawn may still call its relay: that
// relay is cleared and kept with its source, and the field takes a new one.
void CXField::ReleaseSource(HRESULT withdrawn) {
  platform::ComPtr<IKiv2Object> source;
  {
    platform::CriticalSectionLock lock(ObjectLock());
    source = std::move(source_);
    adviseCookie_ = 0;
    notifyCookie_ = 0;
  }
  if (SUCCEEDED(withdrawn) || !source) return;
  relay_->Clear();
  KeepOrphan({relay_, source});
  relay_ = std::make_shared<CXFieldRelay>(this);
}

void CXField::OnSourceEvent(UINT code, const VARIANT* param) {
  if (code != ZL_EVENT_VALUE || !param) return;
  if (param->vt != VT_I4 && param->vt != VT_UI4) return;
  HRESULT hr = E_FAIL;
  {
    platform::CriticalSectionLock lock(ObjectLock());
    if (static_cast<ULONG>(param->lVal) != static_cast<ULONG>(adviseCookie_)) return;
    hr = Refresh();
  }
  if (SUCCEEDED(hr)) FireValueEvent(0);
}

HRESULT CXField::Refresh() {
  platform::CriticalSectionLock lock(ObjectLock());
  if (!source_ || !query_) return E_POINTER;
  platform::Bstr mime;
  platform::Variant value;
  HRESULT hr = source_->ExecuteCommand(query_.Get(), mime.Out(), value.Out());
  if (FAILED(hr)) return hr;
  hr = put_DataType(mime.Get());
  if (FAILED(hr)) return hr;
  return put_Data(value);
}

HRESULT CXField::ExecuteCommand(IZLCACommand* command, BSTR* mimeType, VARIANT* result) {
  if (!command || !mimeType || !result) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  VariantInit(result);
  Refresh();
  *mimeType = nullptr;
  if (dataType_.Length() != 0) {
    *mimeType = SysAllocStringLen(dataType_.Get(), dataType_.Length());
    if (!*mimeType) return E_OUTOFMEMORY;
  }
  return VariantCopy(result, &data_);
}

// ---- Naming and the row -------------------------------------------------------------------

// Inside a row the row chooses the name and has it stored before another
// rename within the row (or its table) can choose; the field's own lock is
// taken only to store the answer.
HRESULT CXField::put_Name(BSTR name) {
  IKiv2FieldContainer* row = nullptr;
  {
    platform::CriticalSectionLock lock(ObjectLock());
    row = tableParent_;
  }
  if (!row) return Base::put_Name(name);
  return row->RenameField(
      static_cast<IKiv2Field*>(this), name,
      [](void* context, BSTR unique) -> HRESULT {
        auto* field = static_cast<CXField*>(context);
        platform::Bstr copy(std::u16string_view(unique ? unique : u"", SysStringLen(unique)));
        if (copy.IsNull()) return E_OUTOFMEMORY;
        platform::CriticalSectionLock lock(field->ObjectLock());
        field->name_ = std::move(copy);
        return S_OK;
      },
      this);
}

HRESULT CXField::get_TypeDescription(BSTR* value) {
  if (!value) return E_INVALIDARG;
  *value = nullptr;
  return E_NOTIMPL;
}

// A field out of any table has no parent: a kept table pointer could outlive
// the table.
HRESULT CXField::SetTableParent(void* tableParent) {
  auto* row = static_cast<IKiv2FieldContainer*>(tableParent);
  {
    platform::CriticalSectionLock lock(ObjectLock());
    tableParent_ = row;
  }
  platform::ComPtr<IZLBindContext> table;
  if (row) row->GetTable(table.ReleaseAndGetAddressOf());
  put_Parent(table.Get());
  return S_OK;
}
