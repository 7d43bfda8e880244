#include "CConnection.h"

#include <algorithm>
#include <cstring>

#include "CZLSocketAddress.h"
#include "platform/sync.h"

namespace {

constexpr int kAttempts = 5;

}  // namespace

void CConnectionBuffer::Append(const BYTE* bytes, size_t count) {
  // Taken bytes are dropped once they are most of the string.
  if (read_ > 0 && read_ >= bytes_.size() / 2) {
    bytes_.erase(0, read_);
    read_ = 0;
  }
  bytes_.append(reinterpret_cast<const char*>(bytes), count);
}

bool CConnectionBuffer::TakeLine(std::string* line) {
  const size_t end = bytes_.find('\n', read_);
  if (end == std::string::npos) return false;
  line->assign(bytes_, read_, end + 1 - read_);
  read_ = end + 1;
  return true;
}

bool CConnectionBuffer::Take(size_t count, std::vector<BYTE>* out) {
  if (Unread() < count) return false;
  out->assign(bytes_.begin() + static_cast<std::ptrdiff_t>(read_),
              bytes_.begin() + static_cast<std::ptrdiff_t>(read_ + count));
  read_ += count;
  return true;
}

std::u16string CConnection::PeerText() const {
  CZLSocketAddress address;
  address.Assign(peer);
  return address.GetIpText();
}

HRESULT CConnection::ReceiveOnce(long milliseconds) {
  const size_t room = std::min(buffer_->Room(), CConnectionBuffer::kReceiveSize);
  if (room == 0) return kLineTooLong;
  if (chunk_.empty()) chunk_.resize(CConnectionBuffer::kReceiveSize);
  int received = 0;
  const HRESULT hr =
      socket.ReceiveWithTimeout(chunk_.data(), static_cast<int>(room), milliseconds, &received);
  if (FAILED(hr)) return hr;
  if (received <= 0) return S_FALSE;
  buffer_->Append(chunk_.data(), static_cast<size_t>(received));
  return S_OK;
}

namespace {

// One receive's wait: its share of the per-read wait, cut at the deadline;
// 0 once the deadline has passed.
long SliceBefore(long milliseconds, ULONGLONG deadline) {
  const ULONGLONG now = GetTickCount64();
  if (now >= deadline) return 0;
  return static_cast<long>(std::min<ULONGLONG>(static_cast<ULONGLONG>(std::max(milliseconds / kAttempts, 1L)),
                                                deadline - now));
}

}  // namespace

HRESULT CConnection::ReadLine(long milliseconds, ULONGLONG deadline, std::string* line) {
  try {
    if (!buffer_) buffer_ = std::make_unique<CConnectionBuffer>();
    int failed = 0;
    while (!buffer_->TakeLine(line)) {
      if (failed >= kAttempts) return E_FAIL;
      const long slice = SliceBefore(milliseconds, deadline);
      if (slice == 0) return kDeadline;
      const HRESULT hr = ReceiveOnce(slice);
      if (hr == kLineTooLong || hr == E_HANDLE) return hr;
      if (hr != S_OK) {
        // The peer's close or a dead socket fails every further attempt.
        if (hr == S_FALSE || (FAILED(hr) && hr != E_ABORT)) return E_FAIL;
        ++failed;
      }
    }
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CConnection::ReadBody(size_t count, long milliseconds, ULONGLONG deadline, std::vector<BYTE>* body) {
  if (count > CConnectionBuffer::kRingSize) return E_INVALIDARG;
  try {
    if (!buffer_) buffer_ = std::make_unique<CConnectionBuffer>();
    int failed = 0;
    while (!buffer_->Take(count, body)) {
      if (failed >= kAttempts) return E_FAIL;
      const long slice = SliceBefore(milliseconds, deadline);
      if (slice == 0) return kDeadline;
      const HRESULT hr = ReceiveOnce(slice);
      if (hr == E_HANDLE) return hr;
      if (hr != S_OK) {
        if (hr == S_FALSE || (FAILED(hr) && hr != E_ABORT)) return E_FAIL;
        ++failed;
      }
    }
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}
