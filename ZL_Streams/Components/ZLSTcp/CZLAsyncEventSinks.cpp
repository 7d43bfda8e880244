#include "CZLAsyncEventSinks.h"

#include "platform/sync.h"

CZLAsyncEventSinks::CZLAsyncEventSinks() {
  queues_.reserve(17);
}

CZLAsyncEventSinks::~CZLAsyncEventSinks() {
  RemoveAll();
}

HRESULT CZLAsyncEventSinks::Add(IUnknown* sink, DWORD cookie) noexcept {
  std::shared_ptr<CZLAsyncEventQueue> queue;
  try {
    queue = std::make_shared<CZLAsyncEventQueue>();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  const HRESULT started = queue->Start(sink, Limit());
  if (FAILED(started)) {
    Stop(queue);
    return started == E_OUTOFMEMORY ? E_OUTOFMEMORY : E_FAIL;
  }
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    queue->SetLimit(limit_);  // a SetLimit since Start read it
    queues_[cookie] = queue;
    return S_OK;
  } catch (...) {
  }
  Stop(queue);
  return E_OUTOFMEMORY;
}

std::shared_ptr<CZLAsyncEventQueue> CZLAsyncEventSinks::Take(DWORD cookie) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = queues_.find(cookie);
  if (found == queues_.end()) return nullptr;
  std::shared_ptr<CZLAsyncEventQueue> queue = std::move(found->second);
  queues_.erase(found);
  return queue;
}

void CZLAsyncEventSinks::Stop(const std::shared_ptr<CZLAsyncEventQueue>& queue) noexcept {
  if (!queue) return;
  queue->RequestStop();
  queue->FinishStop(stopBound_);
}

HRESULT CZLAsyncEventSinks::Remove(DWORD cookie) noexcept {
  const std::shared_ptr<CZLAsyncEventQueue> queue = Take(cookie);
  if (!queue) return E_FAIL;
  Stop(queue);
  return S_OK;
}

void CZLAsyncEventSinks::RemoveAll() noexcept {
  std::unordered_map<DWORD, std::shared_ptr<CZLAsyncEventQueue>> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taken.swap(queues_);
  }
  for (const auto& entry : taken) entry.second->RequestStop();
  const ULONGLONG deadline = platform::MonotonicMilliseconds() + stopBound_;
  for (const auto& entry : taken) {
    const ULONGLONG now = platform::MonotonicMilliseconds();
    entry.second->FinishStop(now < deadline ? static_cast<DWORD>(deadline - now) : 0);
  }
}

HRESULT CZLAsyncEventSinks::Post(DISPID dispid, const VARIANT* args, UINT count,
                                 ZLEventPlacement placement) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : queues_) entry.second->Push(dispid, args, count, placement);
  return S_OK;
}

LONG CZLAsyncEventSinks::Limit() const noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  return limit_;
}

void CZLAsyncEventSinks::SetLimit(LONG limit) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  limit_ = limit;
  for (const auto& entry : queues_) entry.second->SetLimit(limit);
}

size_t CZLAsyncEventSinks::SinkCount() const noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  return queues_.size();
}
