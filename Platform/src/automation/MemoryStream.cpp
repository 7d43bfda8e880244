// Memory streams over movable memory blocks. A stream and its clones share
// one block; each has its own position. Every access takes the block's own
// lock, which also guards the positions, so a stream, its clones, other
// streams over the same handle and the Global* calls never race. The
// block's byte vector grows geometrically in capacity while its size stays
// the stream's logical size.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "automation/GlobalBlock.h"
#include "platform/object.h"
#include "platform/stream.h"

namespace {

using platform::automation::BlockFromHandle;
using platform::automation::GlobalBlock;

// Answered only by our memory streams, so that GetHGlobalFromStream can tell
// them from other streams.
struct IHGlobalStream : IUnknown {
  // The handle stays the stream's: nothing is copied, and no reference to the block is added.
  virtual HGLOBAL GetHGlobal() noexcept = 0;

 protected:
  // Protected and not virtual, so nobody can delete a stream through this interface; Release ends
  // its life.
  ~IHGlobalStream() = default;
};
constexpr IID IID_IHGlobalStream = platform::MakeGuid("5B1E33C0-7D0F-4C57-9E0B-2A6C1D4E8F31");

}  // namespace

template <>
struct platform::InterfaceId<IHGlobalStream> {
  static constexpr const IID& value = IID_IHGlobalStream;
};

namespace {

// The block shared by a stream and its clones.
class SharedBlock {
 public:
  SharedBlock(HGLOBAL handle, bool deleteOnRelease) noexcept
      : handle_(handle), deleteOnRelease_(deleteOnRelease) {}
  // Runs when the last stream sharing the block lets go, so releasing one clone never frees memory
  // another still reads.
  ~SharedBlock() {
    if (deleteOnRelease_) GlobalFree(handle_);
  }
  // A copy would free the same handle a second time; sharing goes through shared_ptr instead.
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;

  HGLOBAL handle() const noexcept { return handle_; }
  // Null when the caller freed a block it kept; every use checks.
  GlobalBlock* block() const noexcept { return BlockFromHandle(handle_); }

 private:
  HGLOBAL handle_;
  bool deleteOnRelease_;
};

// Bounds the buffer of CopyTo, and keeps each request within the ULONG that Read takes.
constexpr ULONG kCopyChunk = 64 * 1024;

using platform::automation::ResizeBlock;

class MemoryStream : public platform::ComObjectRoot<MemoryStream>,
                     public IStream,
                     public IHGlobalStream {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IStream>(),
        Interface<ISequentialStream, IStream>(),
        Interface<IHGlobalStream>(),
    };
    return map;
  }

  // Clone passes its own share and position, CreateStreamOnHGlobal a fresh share and 0. On failure
  // the share taken by value is dropped here.
  static HRESULT Create(std::shared_ptr<SharedBlock> shared, ULONGLONG position,
                        IStream** out) noexcept {
    platform::ComObject<MemoryStream>* stream = nullptr;
    HRESULT hr = platform::ComObject<MemoryStream>::CreateInstance(&stream);
    if (FAILED(hr)) return hr;
    stream->shared_ = std::move(shared);
    stream->position_ = position;
    return stream->InternalQueryInterface(IID_IStream, reinterpret_cast<void**>(out));
  }

  // ISequentialStream
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    GlobalBlock* block = shared_->block();
    if (!block) return E_HANDLE;
    std::lock_guard guard(block->guard);
    const ULONGLONG size = block->bytes.size();
    // With 10 bytes and position 8, a request for 5 gives 2. The first test matters because Seek
    // and SetSize can leave the position past the end, where size - position_ would wrap to a huge
    // count. Reading at the end is S_OK with a count of 0, which CopyTo takes as its stop signal.
    const ULONG count =
        position_ >= size ? 0 : static_cast<ULONG>(std::min<ULONGLONG>(cb, size - position_));
    if (count) std::memcpy(pv, block->bytes.data() + position_, count);
    position_ += count;
    if (pcbRead) *pcbRead = count;
    return S_OK;
  }

  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    GlobalBlock* block = shared_->block();
    if (!block) return E_HANDLE;
    std::lock_guard guard(block->guard);
    // An unsigned sum that wraps comes out smaller than position_, which the next line detects.
    const ULONGLONG end = position_ + cb;
    if (end < position_) return STG_E_MEDIUMFULL;
    // Growing value-initialises, so a gap left by seeking past the end is zero.
    if (end > block->bytes.size()) {
      // With 4 bytes and position 6, writing 3 resizes to 9: bytes 4 and 5 become zero and the
      // data fills 6 to 8. On failure neither the bytes nor the position have changed.
      const HRESULT hr = ResizeBlock(*block, end);
      if (FAILED(hr)) return hr;
    }
    // data() must be fetched after the resize, which may have moved the bytes.
    if (cb) std::memcpy(block->bytes.data() + position_, pv, cb);
    position_ = end;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }

  // IStream
  HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
    GlobalBlock* block = shared_->block();
    if (!block) return E_HANDLE;
    std::lock_guard guard(block->guard);
    LONGLONG base = 0;
    switch (dwOrigin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(position_); break;
      case STREAM_SEEK_END: base = static_cast<LONGLONG>(block->bytes.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    LONGLONG target = 0;
    // Signed arithmetic allows moves backwards: with 10 bytes, -3 from the end gives 7. A target
    // beyond the end is accepted and does not grow the block; a negative or overflowing one leaves
    // the position as it was.
    if (__builtin_add_overflow(base, dlibMove.QuadPart, &target) || target < 0)
      return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(target);
    if (plibNewPosition) plibNewPosition->QuadPart = position_;
    return S_OK;
  }

  // Leaves every position alone, so after shrinking, a stream may stand past the end. Growth
  // beyond the present capacity is refused while the block is locked by GlobalLock.
  HRESULT SetSize(ULARGE_INTEGER libNewSize) override {
    GlobalBlock* block = shared_->block();
    if (!block) return E_HANDLE;
    std::lock_guard guard(block->guard);
    return ResizeBlock(*block, libNewSize.QuadPart);
  }

  HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                 ULARGE_INTEGER* pcbWritten) override {
    if (pcbRead) pcbRead->QuadPart = 0;
    if (pcbWritten) pcbWritten->QuadPart = 0;
    if (!pstm) return STG_E_INVALIDPOINTER;
    std::vector<std::byte> buffer;
    try {
      // Allocated before the first read, so running out of memory here leaves the position
      // unmoved.
      buffer.resize(kCopyChunk);
    } catch (const std::exception&) {
      return E_OUTOFMEMORY;
    }
    ULONGLONG left = cb.QuadPart;
    ULONGLONG totalRead = 0;
    ULONGLONG totalWritten = 0;
    HRESULT hr = S_OK;
    // Written outside our lock: the target may be a clone of this stream.
    while (left > 0) {
      ULONG read = 0;
      // Asked for 150,000 bytes with 100,000 remaining, the loop reads 65,536, then 34,464, then
      // 0, and ends with S_OK. Read takes and drops the lock per chunk, so other streams can
      // change the block between chunks.
      hr = Read(buffer.data(), static_cast<ULONG>(std::min<ULONGLONG>(left, kCopyChunk)), &read);
      if (FAILED(hr) || read == 0) break;
      totalRead += read;
      left -= read;
      ULONG written = 0;
      hr = pstm->Write(buffer.data(), read, &written);
      // Counted before the result is checked, so a partial write by a failing target still shows
      // in pcbWritten.
      totalWritten += written;
      if (FAILED(hr)) break;
      // A target may accept fewer bytes yet report success; this turns that into an error. Our own
      // position has already passed the whole chunk.
      if (written < read) {
        hr = STG_E_MEDIUMFULL;
        break;
      }
    }
    if (pcbRead) pcbRead->QuadPart = totalRead;
    if (pcbWritten) pcbWritten->QuadPart = totalWritten;
    return hr;
  }

  // Writes go straight into the block, so there is nothing to flush here and nothing for Revert to
  // restore.
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }

  HRESULT Stat(STATSTG* pstatstg, DWORD) override {
    if (!pstatstg) return STG_E_INVALIDPOINTER;
    GlobalBlock* block = shared_->block();
    if (!block) return E_HANDLE;
    std::lock_guard guard(block->guard);
    *pstatstg = STATSTG{};
    pstatstg->type = STGTY_STREAM;
    // The logical size in bytes, not the vector's capacity.
    pstatstg->cbSize.QuadPart = block->bytes.size();
    pstatstg->grfMode = STGM_READWRITE;
    return S_OK;
  }

  HRESULT Clone(IStream** ppstm) override {
    if (!ppstm) return STG_E_INVALIDPOINTER;
    *ppstm = nullptr;
    GlobalBlock* block = shared_->block();
    if (!block) return E_HANDLE;
    ULONGLONG position = 0;
    {
      // The lock covers only the copying of the position; from then on the two positions move
      // independently over the same bytes.
      std::lock_guard guard(block->guard);
      position = position_;
    }
    return Create(shared_, position, ppstm);
  }

  // IHGlobalStream
  HGLOBAL GetHGlobal() noexcept override { return shared_->handle(); }

 private:
  std::shared_ptr<SharedBlock> shared_;
  ULONGLONG position_ = 0;  // guarded by the block's lock
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) noexcept {
  if (!ppstm) return E_INVALIDARG;
  *ppstm = nullptr;
  // Remembered now because hGlobal is overwritten below, and the failure paths may free only a
  // block made here.
  const bool ownBlock = hGlobal == nullptr;
  if (ownBlock) {
    hGlobal = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (!hGlobal) return E_OUTOFMEMORY;
  } else if (!BlockFromHandle(hGlobal)) {
    return E_INVALIDARG;
  }
  std::shared_ptr<SharedBlock> shared;
  try {
    shared = std::make_shared<SharedBlock>(hGlobal, fDeleteOnRelease != FALSE);
  } catch (const std::exception&) {
    // No SharedBlock exists yet to free the new block, while a handle the caller passed in stays
    // theirs.
    if (ownBlock) GlobalFree(hGlobal);
    return E_OUTOFMEMORY;
  }
  // From here the shared block frees a block asked to be deleted.
  HRESULT hr = MemoryStream::Create(std::move(shared), 0, ppstm);
  // With fDeleteOnRelease set, the SharedBlock destructor has already freed the block, and a
  // second free must not follow. Without it, a block made here would leak, since the caller never
  // received its handle.
  if (FAILED(hr) && ownBlock && !fDeleteOnRelease) GlobalFree(hGlobal);
  return hr;
}

HRESULT GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal) noexcept {
  if (!phglobal) return E_INVALIDARG;
  *phglobal = nullptr;
  if (!pstm) return E_INVALIDARG;
  // Holds the extra reference from QueryInterface only until return; a stream of another
  // implementation does not answer this private interface and gives E_INVALIDARG.
  platform::ComPtr<IHGlobalStream> memory;
  if (FAILED(pstm->QueryInterface(IID_IHGlobalStream, memory.ReleaseAndGetVoidAddressOf())))
    return E_INVALIDARG;
  *phglobal = memory->GetHGlobal();
  return S_OK;
}
