// Byte streams and persistence: the stream interfaces, memory streams over
// movable memory blocks, the class-id and string record helpers, and the
// persistence interfaces that classes implement (each class's own behaviour
// is its own).
#pragma once

// <fcntl.h> defines LOCK_WRITE (and its obsolete mandatory-lock siblings) as
// macros, which would rewrite the region-lock constant below. Taking the
// header in first and dropping those macros lets stream code include the
// POSIX file headers in any order; nothing here uses mandatory locks.
#include <fcntl.h>
#undef LOCK_MAND
#undef LOCK_READ
#undef LOCK_WRITE
#undef LOCK_RW

#include "platform/com.h"
#include "platform/guid.h"
#include "platform/hglobal.h"
#include "platform/oleauto.h"

inline constexpr IID IID_ISequentialStream =
    platform::MakeGuid("0C733A30-2A1C-11CE-ADE5-00AA0044773D");
inline constexpr IID IID_IStream = platform::MakeGuid("0000000C-0000-0000-C000-000000000046");
inline constexpr IID IID_IPersist = platform::MakeGuid("0000010C-0000-0000-C000-000000000046");
inline constexpr IID IID_IPersistStream =
    platform::MakeGuid("00000109-0000-0000-C000-000000000046");
inline constexpr IID IID_IPersistStreamInit =
    platform::MakeGuid("7FD52380-4E07-101B-AE2D-08002B2EC713");
inline constexpr IID IID_IPersistFile = platform::MakeGuid("0000010B-0000-0000-C000-000000000046");

constexpr HRESULT STG_E_INVALIDPOINTER = MakeHResult(0x80030009u);
constexpr HRESULT STG_E_WRITEFAULT = MakeHResult(0x8003001Du);
// A memory stream asked to grow its block while the block is locked.
constexpr HRESULT STG_E_LOCKVIOLATION = MakeHResult(0x80030021u);
constexpr HRESULT STG_E_MEDIUMFULL = MakeHResult(0x80030070u);

constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;

constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;

constexpr DWORD STGTY_STORAGE = 1;
constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD STGTY_LOCKBYTES = 3;
constexpr DWORD STGTY_PROPERTY = 4;

constexpr DWORD STGC_DEFAULT = 0;

constexpr DWORD LOCK_WRITE = 1;
constexpr DWORD LOCK_EXCLUSIVE = 2;
constexpr DWORD LOCK_ONLYONCE = 4;

constexpr DWORD STGM_READ = 0x0;
constexpr DWORD STGM_WRITE = 0x1;
constexpr DWORD STGM_READWRITE = 0x2;
constexpr DWORD STGM_SHARE_DENY_NONE = 0x40;
constexpr DWORD STGM_SHARE_DENY_READ = 0x30;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x20;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x10;
constexpr DWORD STGM_CREATE = 0x1000;

struct STATSTG {
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

// ---- Interfaces (documented slot order) -------------------------------------------
struct ISequentialStream : IUnknown {
  virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

 protected:
  ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
  virtual HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER libNewSize) = 0;
  virtual HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                         ULARGE_INTEGER* pcbWritten) = 0;
  virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
  virtual HRESULT Clone(IStream** ppstm) = 0;

 protected:
  ~IStream() = default;
};
using LPSTREAM = IStream*;

struct IPersist : IUnknown {
  virtual HRESULT GetClassID(CLSID* pClassID) = 0;

 protected:
  ~IPersist() = default;
};

struct IPersistStream : IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* pStm) = 0;
  virtual HRESULT Save(IStream* pStm, BOOL fClearDirty) = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) = 0;

 protected:
  ~IPersistStream() = default;
};

struct IPersistStreamInit : IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* pStm) = 0;
  virtual HRESULT Save(IStream* pStm, BOOL fClearDirty) = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) = 0;
  virtual HRESULT InitNew() = 0;

 protected:
  ~IPersistStreamInit() = default;
};

struct IPersistFile : IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(LPCOLESTR pszFileName, DWORD dwMode) = 0;
  virtual HRESULT Save(LPCOLESTR pszFileName, BOOL fRemember) = 0;
  virtual HRESULT SaveCompleted(LPCOLESTR pszFileName) = 0;
  virtual HRESULT GetCurFile(LPOLESTR* ppszFileName) = 0;

 protected:
  ~IPersistFile() = default;
};

template <>
struct platform::InterfaceId<ISequentialStream> {
  static constexpr const IID& value = IID_ISequentialStream;
};
template <>
struct platform::InterfaceId<IStream> {
  static constexpr const IID& value = IID_IStream;
};
template <>
struct platform::InterfaceId<IPersist> {
  static constexpr const IID& value = IID_IPersist;
};
template <>
struct platform::InterfaceId<IPersistStream> {
  static constexpr const IID& value = IID_IPersistStream;
};
template <>
struct platform::InterfaceId<IPersistStreamInit> {
  static constexpr const IID& value = IID_IPersistStreamInit;
};
template <>
struct platform::InterfaceId<IPersistFile> {
  static constexpr const IID& value = IID_IPersistFile;
};

// ---- Memory streams ---------------------------------------------------------------
// A stream over `hGlobal` (null: a new, empty block). With fDeleteOnRelease
// the block is freed when the last stream over it (clones included) goes;
// otherwise it outlives them. The block's size is always the stream's
// logical size. E_INVALIDARG for a handle that is not a movable block.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) noexcept;
// The block behind a memory stream; E_INVALIDARG for any other stream.
HRESULT GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal) noexcept;

// ---- Records ----------------------------------------------------------------------
// The 16 bytes of the GUID in memory order. A short read gives
// STG_E_READFAULT, a short write STG_E_WRITEFAULT.
HRESULT WriteClassStm(LPSTREAM pStm, REFCLSID rclsid) noexcept;
HRESULT ReadClassStm(LPSTREAM pStm, CLSID* pclsid) noexcept;

namespace platform {

// A string record: a 32-bit little-endian byte count including the 2-byte
// terminator, then the UTF-16LE units and the terminator. A null string is
// the count 0 alone; "" is the count 2 and two zero bytes. A string of odd
// byte length has no such form: E_INVALIDARG, nothing written.
HRESULT BstrWriteToStream(IStream* stream, BSTR value) noexcept;
// Reads a string record; the count 0 gives a null string. A count that is
// odd, exceeds the bytes left, or whose last unit is not zero gives E_FAIL
// with *value null; nothing is allocated for a count the stream cannot hold.
HRESULT BstrReadFromStream(IStream* stream, BSTR* value) noexcept;

}  // namespace platform
