// The stream that hands an interface pointer to another thread.
#include <mutex>

#include "platform/comptr.h"
#include "platform/marshal.h"
#include "platform/object.h"

namespace platform {
namespace {

// Carries one reference; it is no byte stream, so the stream calls refuse.
class MarshalStream : public ComObjectRoot<MarshalStream>, public IStream {
 public:
  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {
        Interface<IStream>(),
        Interface<ISequentialStream, IStream>(),
    };
    return map;
  }

  // Takes no lock, so it must run before the stream is handed out, as the marshaling call below
  // does.
  void Carry(ComPtr<IUnknown> carried) noexcept { carried_ = std::move(carried); }

  // The carried pointer, once.
  HRESULT Take(ComPtr<IUnknown>& out) noexcept {
    // Two threads may race for the pointer; the lock lets one win, and the other gets
    // E_UNEXPECTED.
    std::lock_guard lock(mutex_);
    if (consumed_) return E_UNEXPECTED;
    consumed_ = true;
    out = std::move(carried_);
    return S_OK;
  }

  HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT Clone(IStream** stream) override {
    // The out pointer is cleared even though the call refuses, so the caller holds no stale value.
    if (stream) *stream = nullptr;
    return E_NOTIMPL;
  }

 private:
  std::mutex mutex_;
  ComPtr<IUnknown> carried_;
  bool consumed_ = false;
};

}  // namespace
}  // namespace platform

using platform::ComObject;
using platform::ComPtr;
using platform::MarshalStream;

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID iid, IUnknown* unknown,
                                              IStream** stream) noexcept {
  if (!stream) return E_INVALIDARG;
  *stream = nullptr;
  if (!unknown) return E_INVALIDARG;
  ComPtr<IUnknown> carried;
  // Asking for the interface here makes an unsupported one fail in the marshaling call, before a
  // stream exists.
  HRESULT hr = unknown->QueryInterface(iid, carried.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  ComObject<MarshalStream>* created = nullptr;
  hr = ComObject<MarshalStream>::CreateInstance(&created);
  if (FAILED(hr)) return hr;
  // The reference moves into the stream; on the earlier failure returns, the local pointer
  // releases it instead.
  created->Carry(std::move(carried));
  return created->InternalQueryInterface(IID_IStream, reinterpret_cast<void**>(stream));
}

// Once both pointers are non-null the stream is released whatever the outcome, so the caller must
// not use or release it again.
HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID iid, void** object) noexcept {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  if (!stream) return E_INVALIDARG;
  // A stream of another class yields null and is refused with E_INVALIDARG.
  auto* carrier = dynamic_cast<MarshalStream*>(stream);
  ComPtr<IUnknown> carried;
  HRESULT hr = carrier ? carrier->Take(carried) : E_INVALIDARG;
  // Must follow Take, since this may destroy the carrier; the local pointer now keeps the object
  // alive.
  stream->Release();
  if (FAILED(hr)) return hr;
  if (!carried) return E_UNEXPECTED;
  // The interface asked for may differ from the marshaled one, so it is queried afresh; the
  // carried reference ends with this scope.
  return carried->QueryInterface(iid, object);
}
