/*
 * Implements the shared protocol behaviour as member templates, instantiated at the end for the
 * two classes that differ in registration, class id and type name. Setting a site drops the old
 * buffers, then finds or creates two buffers through the stream's named properties and registers
 * this object with them. A later buffer change comes back through OnBufferChange, is packed into a
 * command and passed to the site. The site pointer and script are shared state, so methods take
 * the object lock to reach them, and calls to the site are made after the lock is released.
 */
#include "fake_protocol.h"

#include <algorithm>
#include <vector>

#include "CZLCategoryClasses.h"
#include "CZLCritSecLock.h"
#include "CZLSProtocolCommand.h"
#include "StreamClassIds.h"
#include "platform/registrar.h"

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

namespace {

constexpr CATID kProtocolCategory[] = {CATID_ZLSProtocol};

// The {0, nullptr} row ends the table, which is passed on without a length.
constexpr ZLCategoryMapEntry kProtocolListing[] = {
    {ZL_CATEGORY_IMPLEMENTED, &CATID_ZLSProtocol},
    {0, nullptr},
};

// Also lists the class under its category, where the protocol list is read.
HRESULT ListProtocol(REFCLSID clsid, bool registering) {
  return CZLCategoryClasses::UpdateRegistry(clsid, kProtocolListing, u"FakeProtocol", registering);
}

constexpr platform::ClassRegistration kRegistration{
    .progId = u"ZLSTestKit.FakeProtocol.1",
    .versionIndependentProgId = u"ZLSTestKit.FakeProtocol",
    .friendlyName = u"FakeProtocol Object",
    .threadingModel = u"both",
    .implementedCategories = kProtocolCategory,
    .hook = &ListProtocol,
};

constexpr platform::ClassRegistration kRegistration2{
    .progId = u"ZLSTestKit.FakeProtocol2.1",
    .versionIndependentProgId = u"ZLSTestKit.FakeProtocol2",
    .friendlyName = u"FakeProtocol2 Object",
    .threadingModel = u"both",
    .implementedCategories = kProtocolCategory,
    .hook = &ListProtocol,
};

const ZLSCommandInfo kCommands[] = {
    {1, u"Blank", u"Blank the sign", 1},
    {2, u"Frame", u"Send a frame", 1},
    {ZLPC_CMN_BUFFERCHANGE, u"BufferChange", u"A buffer changed", 2},
};

// Each position here is also the index in buffers_, so both arrays must keep the same length. The
// names serve as property keys on the stream and as the buffers' type names.
constexpr const OLECHAR* kBufferNames[] = {u"DisplayBuffer", u"CaptureBuffer"};

// Named when the probe asks for it; never registered.
constexpr CLSID kMissingPage = platform::MakeGuid("6A7B8C9D-0E1F-4A2B-9C3D-4E5F607182B1");

// Builds a command over kCommands for the given protocol and then selects the id. The caller's
// pointer takes hold of the object before the remaining steps, so after a failure it can still
// refer to a half-prepared command; use it only when the result is a success.
HRESULT NewCommand(const CLSID& protocol, LONG id, ComPtr<IZLSProtocolCommand>& command) {
  platform::ComObject<CZLSProtocolCommand>* created = nullptr;
  HRESULT hr = platform::ComObject<CZLSProtocolCommand>::CreateInstance(&created);
  if (FAILED(hr)) return hr;
  command = ComPtr<IZLSProtocolCommand>(static_cast<IZLSProtocolCommand*>(created));
  Variant protocolId;
  hr = ClsidToProgIdVariant(protocol, protocolId.Out());
  if (FAILED(hr)) return hr;
  // The table goes in before put_CommandID, which needs the entries to be there when the id is
  // chosen.
  hr = created->SetCommandTable(protocolId.bstrVal, kCommands, std::size(kCommands));
  if (FAILED(hr)) return hr;
  return command->put_CommandID(id);
}

}  // namespace

const platform::ClassRegistration& FakeProtocol::Registration() noexcept { return kRegistration; }

const platform::ClassRegistration& FakeProtocol2::Registration() noexcept { return kRegistration2; }

HRESULT FakeProtocol2::TypeName(BSTR* pVal) noexcept {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  return kit::Protocol2TypeName(pVal);
}

namespace kit {

// The static map exists once per T, so the two protocol classes do not share one. Script is the
// single row, stored as an attribute.
template <class T>
XmlPropMapEntry* FakeProtocolImpl<T>::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(std::array{
      XmlDispatchRow(u"@Script", DISPID_ZLSCMN_SCRIPT, &IID_IZLSProtocol, VT_BSTR),
  });
  return XmlPropMapOf(map, count);
}

// Buffers taken from the stream's properties can outlive this object, so it must unregister from
// them before it goes.
template <class T>
void FakeProtocolImpl<T>::FinalRelease() noexcept { DetachBuffers(); }

template <class T>
HRESULT FakeProtocolImpl<T>::get_ProtocolID(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  Variant id;
  HRESULT hr = ClsidToProgIdVariant(T::XmlClsid(), id.Out());
  if (FAILED(hr)) return hr;
  *pVal = id.bstrVal;
  // The string now belongs to the caller. Marking the Variant empty keeps its destructor from
  // freeing it a second time.
  id.vt = VT_EMPTY;
  return S_OK;
}

template <class T>
HRESULT FakeProtocolImpl<T>::get_Script(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  CZLCritSecLock lock(ObjectLock());
  return script_.CopyTo(pVal);
}

// A null argument is stored as empty text.
template <class T>
HRESULT FakeProtocolImpl<T>::put_Script(BSTR newVal) {
  CZLCritSecLock lock(ObjectLock());
  script_ = Bstr(newVal ? newVal : u"");
  return S_OK;
}

// Detaching comes first, so a change of site never leaves this object registered with the previous
// stream's buffers. A null site only detaches and succeeds. A site that does not offer IZLStream
// makes the call fail.
template <class T>
HRESULT FakeProtocolImpl<T>::SetProtocolSite(IZLSProtocolSite* pIProtocolSite) {
  CZLCritSecLock lock(ObjectLock());
  DetachBuffers();
  // The stream holds the protocol: the site is not counted, and the stream
  // clears it before it goes.
  site_ = pIProtocolSite;
  return pIProtocolSite ? AttachBuffers(pIProtocolSite) : S_OK;
}

template <class T>
HRESULT FakeProtocolImpl<T>::AttachBuffers(IZLSProtocolSite* site) noexcept {
  ComPtr<IZLStream> stream;
  HRESULT hr = site->QueryInterface(IID_IZLStream, stream.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  for (size_t i = 0; i < std::size(kBufferNames); ++i) {
    Variant key(kBufferNames[i]);
    Variant held;
    ComPtr<IZLSBuffer> buffer;
    // A missing property, a value that is not an object and an object without IZLSBuffer all leave
    // buffer null and lead to the creation branch.
    if (SUCCEEDED(stream->GetNamedProperty(&key, held.Out())) &&
        (held.vt == VT_DISPATCH || held.vt == VT_UNKNOWN) && held.punkVal)
      held.punkVal->QueryInterface(IID_IZLSBuffer, buffer.ReleaseAndGetVoidAddressOf());
    if (!buffer) {
      CLSID clsid{};
      hr = CLSIDFromProgID(u"ZLStreams.ZLSBuffer", &clsid);
      if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLSBuffer,
                              buffer.ReleaseAndGetVoidAddressOf());
      if (FAILED(hr)) return hr;
      // Storing the new buffer under its name lets a later attach to the same stream find it
      // instead of creating another.
      Variant nameKey(kBufferNames[i]);
      stream->PutNamedProperty(&nameKey, Variant(ComPtr<IDispatch>(buffer.Get())));
    }
    buffer->put_TypeName(Bstr(kBufferNames[i]).Get());
    buffer->SetBufferSite(static_cast<IZLSBufferSite*>(this));
    buffers_[i] = buffer;
  }
  return S_OK;
}

template <class T>
void FakeProtocolImpl<T>::DetachBuffers() noexcept {
  for (ComPtr<IZLSBuffer>& buffer : buffers_) {
    if (buffer) buffer->RemoveBufferSite(static_cast<IZLSBufferSite*>(this));
    buffer.Reset();
  }
}

// Turns a buffer notification into command 10000 with five named parameters. A change of 3 items
// at offset 10, for example, arrives with Offset 10 and Length 3. Without a site the change is
// dropped and S_OK returned.
template <class T>
HRESULT FakeProtocolImpl<T>::OnBufferChange(IDispatch* pDispBuf, VARIANT_BOOL vbUpdate, LONG lOffset,
                                     LONG lLength, VARIANT varData) {
  IZLSProtocolSite* site = nullptr;
  {
    // The lock covers just the copy of the pointer. Holding it during OnReceiveCommand would block
    // other threads for as long as the site's event handlers run.
    CZLCritSecLock lock(ObjectLock());
    site = site_;
  }
  if (!site) return S_OK;
  ComPtr<IZLSProtocolCommand> command;
  HRESULT hr = NewCommand(T::XmlClsid(), ZLPC_CMN_BUFFERCHANGE, command);
  if (FAILED(hr)) return hr;
  command->put_Params(Variant(u"Buffer"), Variant(ComPtr<IDispatch>(pDispBuf)));
  command->put_Params(Variant(u"Update"), Variant(static_cast<SHORT>(vbUpdate)));
  command->put_Params(Variant(u"Offset"), Variant(lOffset));
  command->put_Params(Variant(u"Length"), Variant(lLength));
  command->put_Params(Variant(u"Data"), varData);
  return site->OnReceiveCommand(ZLPC_CMN_BUFFERCHANGE, command.Get());
}

template <class T>
HRESULT FakeProtocolImpl<T>::CreateCommand(LONG lCmdID, IZLSProtocolCommand** pIProtocolCmd) {
  if (!pIProtocolCmd) return E_POINTER;
  *pIProtocolCmd = nullptr;
  ComPtr<IZLSProtocolCommand> command;
  const HRESULT hr = NewCommand(T::XmlClsid(), lCmdID, command);
  if (FAILED(hr)) return hr;
  *pIProtocolCmd = command.Detach();
  return S_OK;
}

// Ignores the command and returns a null response if one is asked for. With Script "abc" the entry
// is "protocol:send:abc"; without a script it is the bare prefix.
template <class T>
HRESULT FakeProtocolImpl<T>::SendCommand(IZLSProtocolCommand*, IZLSProtocolCommand** ppResponse) {
  if (ppResponse) *ppResponse = nullptr;
  std::u16string entry = u"protocol:send:";
  {
    CZLCritSecLock lock(ObjectLock());
    if (script_.Get()) entry.append(script_.Get(), SysStringLen(script_.Get()));
  }
  kit::Log(entry);
  return S_OK;
}

template <class T>
HRESULT FakeProtocolImpl<T>::ProcessData(VARIANT varData, LPWSTR) {
  kit::Log(u"protocol:data");
  Variant key(u"Echo");
  Variant echo;
  IZLSProtocolSite* site = nullptr;
  {
    CZLCritSecLock lock(ObjectLock());
    site = site_;
  }
  // Echo must be a true VT_BOOL; an integer 1 stored under the name does not count. The site's
  // result becomes the result of this call.
  if (site && SUCCEEDED(GetNamedProperty(&key, echo.Out())) && echo.vt == VT_BOOL && echo.boolVal)
    return site->OnSendCommand(varData);
  return S_OK;
}

// Level 0 gives one page and level 1 gives two, each plus one when the probe names the missing
// page. The array comes from CoTaskMemAlloc because the caller frees it with CoTaskMemFree.
template <class T>
HRESULT FakeProtocolImpl<T>::GetPagesAdvanced(CAUUID* pPages, LONG lAdvLevel) {
  if (!pPages) return E_POINTER;
  *pPages = CAUUID{0, nullptr};
  std::vector<CLSID> pages{CLSID_FakePageA};
  if (lAdvLevel > 0) pages.push_back(CLSID_FakePageB);
  if (kit::MissingPageNamed()) pages.push_back(kMissingPage);
  auto* list = static_cast<CLSID*>(CoTaskMemAlloc(pages.size() * sizeof(CLSID)));
  if (!list) return E_OUTOFMEMORY;
  std::copy(pages.begin(), pages.end(), list);
  *pPages = CAUUID{static_cast<ULONG>(pages.size()), list};
  return S_OK;
}

template <class T>
HRESULT FakeProtocolImpl<T>::Open() {
  kit::Log(u"protocol:open");
  return S_OK;
}

template <class T>
HRESULT FakeProtocolImpl<T>::Close() {
  kit::Log(u"protocol:close");
  return S_OK;
}

// The probe is asked before the base writes, so a forced failure leaves the node untouched. The
// stream form below does the same.
template <class T>
HRESULT FakeProtocolImpl<T>::Save(ULONG flags, IUnknown* node) {
  if (kit::SaveFails(kit::kProtocol)) return E_FAIL;
  return Persist::Save(flags, node);
}

template <class T>
HRESULT FakeProtocolImpl<T>::Save(IStream* stream, BOOL clearDirty) {
  if (kit::SaveFails(kit::kProtocol)) return E_FAIL;
  return Persist::Save(stream, clearDirty);
}

// The member bodies are visible only in this source file, so other sources link against these two
// instantiations. A further protocol class needs its own line here.
template class FakeProtocolImpl<FakeProtocol>;
template class FakeProtocolImpl<FakeProtocol2>;

}  // namespace kit
