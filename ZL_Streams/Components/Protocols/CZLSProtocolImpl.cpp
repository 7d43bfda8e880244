/*
 * Holds the parts of a stream protocol that need no template parameter: the life of received
 * chunks, lookups over a command table, and the passing of a parsed response to a waiting sender.
 * The sender calls BeginWait before it sends; the processing thread's HandOver marshals the
 * command into a slot and wakes the sender, whose EndWait empties the slot and acknowledges.
 * EndHandOver then closes the acknowledgement event. The table lookups take no lock themselves.
 */
#include "CZLSProtocolImpl.h"

#include "StreamClassIds.h"
#include "platform/bstr.h"
#include "platform/xmldom.h"

namespace {

std::atomic<LONG> aliveChunks{0};

// Records hold at most this many units, terminated or not.
constexpr size_t kNameUnits = 30;
constexpr size_t kDescUnits = 128;

// A field filled to its limit has no terminator: a name of 30 units gives 30, and the unit after
// it is not read.
size_t BoundedLength(const OLECHAR* text, size_t limit) noexcept {
  size_t length = 0;
  while (length < limit && text[length] != 0) ++length;
  return length;
}

// Empty text gives a zero-length string, not null, so null here means that memory ran out.
HRESULT CopyField(const OLECHAR* text, size_t limit, BSTR* out) noexcept {
  *out = SysAllocStringLen(text, static_cast<UINT>(BoundedLength(text, limit)));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Folds A to Z only, so other letters must match exactly and the result does not depend on the
// locale.
char16_t FoldAscii(char16_t unit) noexcept {
  return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

bool SameName(const ZLSCommandInfo& info, BSTR name) noexcept {
  const size_t length = BoundedLength(info.szName, kNameUnits);
  // Equal lengths keep name[i] in bounds below. A null name counts as length 0.
  if (SysStringLen(name) != length) return false;
  for (size_t i = 0; i < length; ++i)
    if (FoldAscii(info.szName[i]) != FoldAscii(name[i])) return false;
  return true;
}

bool InRange(std::span<const ZLSCommandInfo> table, LONG index) noexcept {
  return index >= 0 && static_cast<size_t>(index) < table.size();
}

}  // namespace

ProtocolDataChunk::ProtocolDataChunk() noexcept { aliveChunks.fetch_add(1); }

ProtocolDataChunk::~ProtocolDataChunk() {
  // Set only after ProcessData has added the length to the count; a chunk refused before that has
  // none and takes nothing off.
  if (pending) pending->fetch_sub(static_cast<LONG>(length));
  CoTaskMemFree(bytes);
  SysFreeString(clientAddress);
  aliveChunks.fetch_sub(1);
}

// Deleting the chunk also gives its bytes back to the pending count, so a discarded message does
// not use up the budget.
void ProtocolDataChunk::FreePayload(UINT, WPARAM, LPARAM lParam) noexcept {
  delete reinterpret_cast<ProtocolDataChunk*>(lParam);
}

LONG ProtocolDataChunk::AliveCount() noexcept { return aliveChunks.load(); }

namespace zlsprotocol {

platform::ComPtr<IXMLDOMNode> CommonChild(IXMLDOMElement* element) noexcept {
  platform::ComPtr<IXMLDOMNodeList> children;
  if (!element || FAILED(element->get_childNodes(children.ReleaseAndGetAddressOf())) || !children)
    return {};
  LONG length = 0;
  // The result is not checked: on a failure that leaves length at 0, the loop is skipped and the
  // answer is null.
  children->get_length(&length);
  for (LONG i = 0; i < length; ++i) {
    platform::ComPtr<IXMLDOMNode> child;
    if (FAILED(children->get_item(i, child.ReleaseAndGetAddressOf())) || !child) continue;
    platform::Bstr name;
    if (FAILED(child->get_baseName(name.Out()))) continue;
    if (name.View() == u"Common") return child;
  }
  return {};
}

bool IsEmptyValue(const VARIANT& value) noexcept {
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) return true;
  if (value.vt == VT_BSTR) return value.bstrVal == nullptr;
  // Looks only at the outer pointer: a reference to a BSTR that is itself null is not empty.
  if (value.vt & VT_BYREF) return value.byref == nullptr;
  return false;
}

HRESULT CommandIdAt(std::span<const ZLSCommandInfo> table, LONG index, LONG* id) noexcept {
  if (!id) return E_POINTER;
  if (!InRange(table, index)) return E_INVALIDARG;
  *id = table[static_cast<size_t>(index)].lCmdID;
  return S_OK;
}

HRESULT CommandNameAt(std::span<const ZLSCommandInfo> table, LONG index, BSTR* name) noexcept {
  if (!name) return E_POINTER;
  if (!InRange(table, index)) return E_INVALIDARG;
  return CopyField(table[static_cast<size_t>(index)].szName, kNameUnits, name);
}

HRESULT CommandDescAt(std::span<const ZLSCommandInfo> table, LONG index, BSTR* desc) noexcept {
  if (!desc) return E_POINTER;
  if (!InRange(table, index)) return E_INVALIDARG;
  return CopyField(table[static_cast<size_t>(index)].szDesc, kDescUnits, desc);
}

HRESULT CommandCategoryAt(std::span<const ZLSCommandInfo> table, LONG index,
                          LONG* category) noexcept {
  if (!category) return E_POINTER;
  if (!InRange(table, index)) return E_INVALIDARG;
  *category = table[static_cast<size_t>(index)].lCategory;
  return S_OK;
}

HRESULT FindCommandByName(std::span<const ZLSCommandInfo> table, BSTR name, LONG* index, LONG* id,
                          BSTR* desc, LONG* category) noexcept {
  if (!name) return E_POINTER;
  for (size_t i = 0; i < table.size(); ++i) {
    const ZLSCommandInfo& info = table[i];
    if (!SameName(info, name)) continue;
    // The copy is the one step that can fail, so it comes before the other outputs are written.
    // Each output may be null, and the first matching row wins.
    if (desc) {
      const HRESULT hr = CopyField(info.szDesc, kDescUnits, desc);
      if (FAILED(hr)) return hr;
    }
    if (index) *index = static_cast<LONG>(i);
    if (id) *id = info.lCmdID;
    if (category) *category = info.lCategory;
    return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT FindCommandById(std::span<const ZLSCommandInfo> table, LONG id, LONG* index, BSTR* name,
                        BSTR* desc, LONG* category) noexcept {
  for (size_t i = 0; i < table.size(); ++i) {
    const ZLSCommandInfo& info = table[i];
    if (info.lCmdID != id) continue;
    // Kept local until the description is copied too: if that fails, the name is freed and index
    // and category stay untouched.
    BSTR foundName = nullptr;
    if (name && FAILED(CopyField(info.szName, kNameUnits, &foundName))) return E_OUTOFMEMORY;
    if (desc && FAILED(CopyField(info.szDesc, kDescUnits, desc))) {
      SysFreeString(foundName);
      if (name) *name = nullptr;
      return E_OUTOFMEMORY;
    }
    if (name) *name = foundName;
    if (index) *index = static_cast<LONG>(i);
    if (category) *category = info.lCategory;
    return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT ProtocolIdOf(REFCLSID clsid, BSTR* id) noexcept {
  if (!id) return E_POINTER;
  VARIANT value;
  const HRESULT hr = ClsidToProgIdVariant(clsid, &value);
  if (FAILED(hr)) return hr;
  *id = value.bstrVal;  // the variant's only resource, taken over
  return S_OK;
}

// The stop event is manual reset because several waits watch it: the processing loop, a delivery
// and a waiting sender must all see it.
ProcessingRun::ProcessingRun() noexcept
    : stop(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      started(CreateEvent(nullptr, FALSE, FALSE, nullptr)) {}

ProcessingRun::~ProcessingRun() {
  if (stop) CloseHandle(stop);
  if (started) CloseHandle(started);
}

bool ProcessingRun::Stopped() const noexcept {
  return stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0;
}

ResponseHandOver::~ResponseHandOver() {
  if (response_) CloseHandle(response_);
  if (acknowledged_) CloseHandle(acknowledged_);
}

HANDLE ResponseHandOver::BeginWait() noexcept {
  platform::CriticalSectionLock lock(lock_);
  if (response_) CloseHandle(response_);
  slot_.Reset();
  // Manual reset, so a response that arrives before the sender starts to wait is still seen. If
  // creation fails, response_ is null and HandOver finds no waiter.
  response_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  return response_;
}

platform::ComPtr<IZLSProtocolCommand> ResponseHandOver::EndWait(bool take) noexcept {
  platform::ComPtr<IStream> handed;
  {
    platform::CriticalSectionLock lock(lock_);
    // From here HandOver refuses, so a late command goes to the site alone.
    if (response_) CloseHandle(std::exchange(response_, nullptr));
    handed = std::move(slot_);
    // Signalled even when the response is not taken, or the processing thread would sit out its
    // whole wait.
    if (handed && acknowledged_) SetEvent(acknowledged_);
  }
  // Unmarshalling runs after the lock is released, so it does not hold up the processing thread's
  // calls here.
  platform::ComPtr<IZLSProtocolCommand> answer;
  if (handed && take) {
    // The stream is consumed whatever the outcome.
    CoGetInterfaceAndReleaseStream(handed.Detach(), IID_IZLSProtocolCommand,
                                   answer.ReleaseAndGetVoidAddressOf());
  }
  return answer;  // an unclaimed stream is released with `handed`
}

HANDLE ResponseHandOver::HandOver(IZLSProtocolCommand* command) noexcept {
  platform::CriticalSectionLock lock(lock_);
  // A full slot means that an earlier response is not yet collected; a second command must not
  // replace it.
  if (!response_ || slot_) return nullptr;
  platform::ComPtr<IStream> stream;
  if (FAILED(CoMarshalInterThreadInterfaceInStream(IID_IZLSProtocolCommand, command,
                                                   stream.ReleaseAndGetAddressOf())))
    return nullptr;
  // Made before any member changes, so a failure leaves the waiting sender as it was.
  HANDLE acknowledged = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (!acknowledged) return nullptr;
  if (acknowledged_) CloseHandle(acknowledged_);
  acknowledged_ = acknowledged;
  slot_ = std::move(stream);
  // Comes last: the woken sender needs both the slot and the acknowledgement event in place.
  SetEvent(response_);
  return acknowledged_;
}

// Call it after the wait, even one that timed out. A later EndWait then finds no event to set but
// can still collect the response.
void ResponseHandOver::EndHandOver() noexcept {
  platform::CriticalSectionLock lock(lock_);
  if (acknowledged_) CloseHandle(std::exchange(acknowledged_, nullptr));
}

// The slot is left as it is, so with nothing handed over EndWait answers null.
void ResponseHandOver::ReleaseWaiter() noexcept {
  platform::CriticalSectionLock lock(lock_);
  if (response_) SetEvent(response_);
}

// Only a hint, since the sender may stop waiting once the lock is released; HandOver checks again,
// and DeliverCommand copes with its refusal.
bool ResponseHandOver::SenderWaits() noexcept {
  platform::CriticalSectionLock lock(lock_);
  return response_ != nullptr;
}

}  // namespace zlsprotocol
