/*
 * Turns output names into socket addresses and keeps them for the stream's writes. Resolve fills
 * the list in one go; Defer stores it with names still waiting, which LookUp settles one at a
 * time, and RetryFailed tries the failed ones again. Look-ups work on local copies, with lock_
 * held only to read the list before and to store results after. The list may therefore change
 * during a look-up, so LookUp and RetryFailed match their results to it by name before storing
 * them.
 */
#include "CZLResolvedOutputs.h"

std::vector<CZLResolvedOutputs::Output> CZLResolvedOutputs::Resolve(const std::vector<std::u16string>& names,
                                                                    int port, ULONGLONG now, HANDLE stop) {
  std::vector<Output> resolved;
  std::vector<Output> failed;
  resolved.reserve(names.size());
  for (const std::u16string& name : names) {
    Output output;
    output.name = name;
    output.result = output.address.Set(name.c_str(), port, stop);
    output.lookedUp = true;
    if (FAILED(output.result)) {
      // Puts the default address back, so that nothing a failed Set may have stored stays in the
      // entry.
      output.address = CZLSocketAddress();
      // Copied here because the move below gives the entry away.
      failed.push_back(output);
    }
    resolved.push_back(std::move(output));
  }
  std::lock_guard guard(lock_);
  outputs_ = std::move(resolved);
  port_ = port;
  lastTry_ = now;
  failed_ = !failed.empty();
  return failed;
}

void CZLResolvedOutputs::Defer(const std::vector<std::u16string>& names, int port) {
  std::vector<Output> deferred;
  deferred.reserve(names.size());
  bool waiting = false;
  for (const std::u16string& name : names) {
    Output output;
    output.name = name;
    if (!name.empty() && name.find_first_not_of(u"0123456789.") == std::u16string::npos) {
      output.result = output.address.Set(name.c_str(), port);
      output.lookedUp = true;
    } else {
      output.result = E_PENDING;
      waiting = true;
    }
    deferred.push_back(std::move(output));
  }
  std::lock_guard guard(lock_);
  outputs_ = std::move(deferred);
  port_ = port;
  lastTry_ = 0;
  failed_ = waiting;
}

void CZLResolvedOutputs::LookUp(size_t index, ULONGLONG now, HANDLE stop) {
  std::u16string name;
  int port = 0;
  {
    std::lock_guard guard(lock_);
    if (index >= outputs_.size() || outputs_[index].lookedUp) return;
    name = outputs_[index].name;
    port = port_;
  }
  CZLSocketAddress address;
  const HRESULT result = address.Set(name.c_str(), port, stop);
  // Nothing is stored on an abort: lookedUp stays false, so a later LookUp can still take this
  // entry.
  if (result == E_ABORT) return;
  std::lock_guard guard(lock_);
  // The lock was free during the look-up. A result is dropped if the list became shorter, another
  // caller settled the entry, or the index now holds another name.
  if (index >= outputs_.size() || outputs_[index].lookedUp || outputs_[index].name != name) return;
  Output& output = outputs_[index];
  output.lookedUp = true;
  output.result = result;
  if (SUCCEEDED(result)) output.address = address;
  else lastTry_ = now;
  // Worked out again over the whole list; E_PENDING is a failure code too, so names still waiting
  // keep failed_ set.
  failed_ = false;
  for (const Output& each : outputs_) failed_ = failed_ || FAILED(each.result);
}

bool CZLResolvedOutputs::RetryFailed(ULONGLONG now, HANDLE stop) {
  std::vector<std::u16string> names;
  int port = 0;
  {
    std::lock_guard guard(lock_);
    // With lastTry_ at 100000, a call at 159999 returns here and one at 160000 goes on.
    if (!failed_ || now - lastTry_ < kRetryInterval) return false;
    // Taken now, so that no other caller tries the same names meanwhile.
    lastTry_ = now;
    port = port_;
    // A name still waiting for its first look-up is its connecting thread's.
    for (const Output& output : outputs_)
      if (FAILED(output.result) && output.lookedUp) names.push_back(output.name);
  }
  std::vector<std::pair<std::u16string, CZLSocketAddress>> found;
  for (const std::u16string& name : names) {
    CZLSocketAddress address;
    if (SUCCEEDED(address.Set(name.c_str(), port, stop))) found.emplace_back(name, address);
  }
  std::lock_guard guard(lock_);
  bool still = false;
  for (Output& output : outputs_) {
    // Entries resolved in the meantime keep their address, and waiting ones are left to LookUp.
    if (SUCCEEDED(output.result) || !output.lookedUp) continue;
    for (const auto& [name, address] : found) {
      if (name != output.name) continue;
      output.address = address;
      output.result = S_OK;
      break;
    }
    still = still || FAILED(output.result);
  }
  failed_ = still;
  return true;
}

std::vector<CZLResolvedOutputs::Output> CZLResolvedOutputs::Snapshot() const {
  std::lock_guard guard(lock_);
  // The copy lets a caller send to the addresses without holding the lock, unaffected by a later
  // Resolve or Clear.
  return outputs_;
}

bool CZLResolvedOutputs::HasFailed() const {
  std::lock_guard guard(lock_);
  return failed_;
}

size_t CZLResolvedOutputs::Size() const {
  std::lock_guard guard(lock_);
  return outputs_.size();
}

std::u16string CZLResolvedOutputs::MonitorText() const {
  std::lock_guard guard(lock_);
  std::u16string joined;
  for (const Output& output : outputs_) {
    if (!joined.empty()) joined += u", ";
    joined += output.address.GetIpText();
  }
  return joined;
}

void CZLResolvedOutputs::Clear() {
  std::lock_guard guard(lock_);
  outputs_.clear();
  failed_ = false;
}
