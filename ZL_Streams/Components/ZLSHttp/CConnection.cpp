#include "CConnection.h"

#include <algorithm>
#include <cstring>

#include "CZLSocketAddress.h"
#include "platform/sync.h"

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
  HRESULT hr = E_ABORT;
  // A new peer's first look takes what waits at once: when nothing does,
  // the peer is silent from then on.
  if (phase_.load() == Phase::kNew && phaseSince_.load() == 0) {
    hr = socket.ReceiveWithTimeout(chunk_.data(), static_cast<int>(room), 0, &received);
    if (hr == E_ABORT) {
      phaseSince_.store(GetTickCount64());
      if (silentLookHookForTest) silentLookHookForTest();
    }
  }
  if (hr == E_ABORT)
    hr = socket.ReceiveWithTimeout(chunk_.data(), static_cast<int>(room), milliseconds, &received);
  if (FAILED(hr)) return hr;
  if (received <= 0) return S_FALSE;
  const ULONGLONG before = received_.load();
  buffer_->Append(chunk_.data(), static_cast<size_t>(received));
  received_.store(before + static_cast<ULONGLONG>(received));
  const Phase phase = phase_.load();
  if ((phase == Phase::kNew || phase == Phase::kIdle) && !BeginHead(GetTickCount64(), before))
    return E_HANDLE;
  if (headReceiveHookForTest && phase_.load() == Phase::kHead) headReceiveHookForTest();
  return S_OK;
}

bool CConnection::BeginHead(ULONGLONG now, ULONGLONG mark) noexcept {
  // Marked before the phase changes: whoever sees kHead sees its start.
  headMark_.store(mark);
  phaseSince_.store(now);
  Phase phase = phase_.load();
  while (phase != Phase::kLetGo) {
    if (phase_.compare_exchange_weak(phase, Phase::kHead)) return true;
  }
  return false;
}

bool CConnection::AwaitHead(ULONGLONG now) noexcept {
  const size_t unread = Unread();
  if (unread > 0) return BeginHead(now, received_.load() - unread);
  Phase phase = phase_.load();
  while (phase != Phase::kLetGo) {
    // A new peer is silent only once a look found nothing (ReceiveOnce).
    if (phase == Phase::kNew) return true;
    phaseSince_.store(now);
    if (phase_.compare_exchange_weak(phase, Phase::kIdle)) return true;
  }
  return false;
}

bool CConnection::EndHead() noexcept {
  Phase phase = Phase::kHead;
  return phase_.compare_exchange_strong(phase, Phase::kAnswer);
}

bool CConnection::LetGoIn(Phase phase) noexcept { return phase_.compare_exchange_strong(phase, Phase::kLetGo); }

bool CConnection::InputWaiting() const noexcept {
  const SOCKET s = socket.Handle();
  if (s == INVALID_SOCKET) return false;
  timeval now{};
  return platform::ws::WaitSocket(s, true, false, &now) == 1;
}

ULONGLONG CConnection::DeadlineOf(const Limits& limits, ULONGLONG mark) const noexcept {
  if (limits.minRate == 0) return limits.latest;
  const ULONGLONG progress = received_.load() - mark;
  const ULONGLONG earned = limits.start + limits.grace + progress * 1000 / limits.minRate;
  return std::min(earned, limits.latest);
}

template <class Have>
HRESULT CConnection::ReadUntil(const Limits& limits, Have have) {
  try {
    if (!buffer_) buffer_ = std::make_unique<CConnectionBuffer>();
    // What waited unread when the read began counts as received in it.
    const ULONGLONG mark = limits.mark != kMarkAtRead ? limits.mark : received_.load() - buffer_->Unread();
    int empty = 0;
    while (!have()) {
      // The deadline first: a wait it cut short is no empty wait.
      const ULONGLONG now = GetTickCount64();
      const ULONGLONG deadline = DeadlineOf(limits, mark);
      if (now >= deadline) return kDeadline;
      if (empty >= limits.emptyWaits) return E_FAIL;
      const long slice = static_cast<long>(
          std::min<ULONGLONG>(static_cast<ULONGLONG>(std::max(limits.wait, 1L)), deadline - now));
      const HRESULT hr = ReceiveOnce(slice);
      if (hr == kLineTooLong || hr == E_HANDLE) return hr;
      if (hr == S_OK) continue;
      // The peer's close or a dead socket fails every further attempt.
      if (hr == S_FALSE || (FAILED(hr) && hr != E_ABORT)) return E_FAIL;
      ++empty;
    }
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CConnection::ReadLine(const Limits& limits, std::string* line) {
  return ReadUntil(limits, [&] { return buffer_->TakeLine(line); });
}

HRESULT CConnection::ReadBody(size_t count, const Limits& limits, std::vector<BYTE>* body) {
  if (count > CConnectionBuffer::kRingSize) return E_INVALIDARG;
  const HRESULT hr = ReadUntil(limits, [&] { return buffer_->Take(count, body); });
  // The ring holds a whole body: a full ring is no over-long line here.
  return hr == kLineTooLong ? E_FAIL : hr;
}
