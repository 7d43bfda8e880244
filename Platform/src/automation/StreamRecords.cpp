// Class-id and string records on streams.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/stream.h"

static_assert(std::endian::native == std::endian::little,
              "records are little-endian and copied as they lie in memory");

namespace {

constexpr ULONG kTerminatorBytes = sizeof(OLECHAR);
// Upper limit of one growth step in ReadInPieces, and so of what a false length can make it
// allocate beyond the bytes received.
constexpr ULONG kReadChunk = 64 * 1024;

// Reads exactly `cb` bytes; a short read gives `shortResult`.
HRESULT ReadExactly(IStream* stream, void* pv, ULONG cb, HRESULT shortResult) noexcept {
  ULONG read = 0;
  HRESULT hr = stream->Read(pv, cb, &read);
  if (FAILED(hr)) return hr;
  // The byte count decides, so a stream that reports success at its end is still caught.
  return read == cb ? S_OK : shortResult;
}

HRESULT WriteExactly(IStream* stream, const void* pv, ULONG cb) noexcept {
  ULONG written = 0;
  HRESULT hr = stream->Write(pv, cb, &written);
  if (FAILED(hr)) return hr;
  return written == cb ? S_OK : STG_E_WRITEFAULT;
}

// The bytes between the stream's position and its end, when the stream can
// tell; false when it cannot.
bool BytesLeft(IStream* stream, ULONGLONG* left) noexcept {
  // STATFLAG_NONAME spares a name string that would have to be freed. Seeking by zero from the
  // current position reports it without moving. A position past the end counts as 0 bytes left.
  STATSTG stat{};
  ULARGE_INTEGER position{};
  LARGE_INTEGER zero{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return false;
  if (FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &position))) return false;
  *left = stat.cbSize.QuadPart > position.QuadPart ? stat.cbSize.QuadPart - position.QuadPart : 0;
  return true;
}

// Reads `count` bytes in pieces, so that memory grows only with bytes the
// stream really has.
HRESULT ReadInPieces(IStream* stream, ULONG count, std::vector<std::byte>* bytes) noexcept {
  // A count of 150000 is read as 65536, 65536 and 18928 bytes. Exceptions from resize must be
  // caught here, as leaving a noexcept function would end the program.
  try {
    while (bytes->size() < count) {
      const ULONG piece = std::min<ULONG>(kReadChunk, count - static_cast<ULONG>(bytes->size()));
      const std::size_t at = bytes->size();
      bytes->resize(at + piece);
      HRESULT hr = ReadExactly(stream, bytes->data() + at, piece, E_FAIL);
      if (FAILED(hr)) return hr;
    }
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace

HRESULT WriteClassStm(LPSTREAM pStm, REFCLSID rclsid) noexcept {
  if (!pStm) return E_INVALIDARG;
  return WriteExactly(pStm, &rclsid, sizeof(CLSID));
}

HRESULT ReadClassStm(LPSTREAM pStm, CLSID* pclsid) noexcept {
  if (!pStm || !pclsid) return E_INVALIDARG;
  // Read into a local first, so a failed or short read leaves *pclsid unchanged.
  CLSID read{};
  HRESULT hr = ReadExactly(pStm, &read, sizeof read, STG_E_READFAULT);
  if (FAILED(hr)) return hr;
  *pclsid = read;
  return S_OK;
}

namespace platform {

// A record is a 32-bit byte count, terminator included, then the characters. Two characters give a
// count of 6 and a record of 10 bytes. A null string is a bare 0 and an empty one has count 2, so
// the reader can tell them apart.
HRESULT BstrWriteToStream(IStream* stream, BSTR value) noexcept {
  if (!stream) return E_INVALIDARG;
  const UINT bytes = SysStringByteLen(value);
  // The reader rejects odd counts, so such a string is refused before anything is written.
  if (bytes % sizeof(OLECHAR) != 0) return E_INVALIDARG;
  const std::uint32_t count = value ? bytes + kTerminatorBytes : 0;
  HRESULT hr = WriteExactly(stream, &count, sizeof count);
  if (FAILED(hr) || !value) return hr;
  // The terminator is part of the string's memory.
  return WriteExactly(stream, value, count);
}

HRESULT BstrReadFromStream(IStream* stream, BSTR* value) noexcept {
  if (!value) return E_POINTER;
  *value = nullptr;
  if (!stream) return E_INVALIDARG;
  std::uint32_t count = 0;
  HRESULT hr = ReadExactly(stream, &count, sizeof count, E_FAIL);
  if (FAILED(hr)) return hr;
  if (count == 0) return S_OK;
  if (count % sizeof(OLECHAR) != 0) return E_FAIL;
  ULONGLONG left = 0;
  // Rejects an impossible length early; if the stream cannot tell its size, ReadInPieces still
  // fails at its end.
  if (BytesLeft(stream, &left) && count > left) return E_FAIL;

  std::vector<std::byte> bytes;
  hr = ReadInPieces(stream, count, &bytes);
  if (FAILED(hr)) return hr;
  // count is even and not 0 here, so it is at least 2 and both indices are in range.
  if (bytes[count - 2] != std::byte{0} || bytes[count - 1] != std::byte{0}) return E_FAIL;
  // The terminator is left out of the length because SysAllocStringByteLen adds its own.
  BSTR str = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(bytes.data()), count - kTerminatorBytes);
  if (!str) return E_OUTOFMEMORY;
  *value = str;
  return S_OK;
}

}  // namespace platform
