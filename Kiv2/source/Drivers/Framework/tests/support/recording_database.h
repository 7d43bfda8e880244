// The driver framework's forwarding database for tests: passes every call to
// the real component, keeps the SQL texts and every Apply document, and can
// refuse the n-th Apply with a chosen result (nothing of it is stored).
#pragma once

#include <atomic>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "ZanSportsDatabase.h"
#include "platform/comptr.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"

namespace driverframework_test {

class RecordingDatabase : public platform::ComObjectRoot<RecordingDatabase>,
                          public platform::DispatchImpl<IZanSportsDB> {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZanSportsDB>(), Interface<IDispatch, IZanSportsDB>(),
        Call<&RecordingDatabase::RealNotifier>(IID_IZLEventNotifyEx)};
    return map;
  }
  // Hands out the real database's change events, so that a driver on this
  // database can start its worker (off by default).
  void ForwardEvents(bool forward) { forwardEvents_ = forward; }
  void SetReal(IZanSportsDB* real) { real_ = platform::ComPtr<IZanSportsDB>(real); }
  std::vector<std::u16string> Statements() {
    std::lock_guard<std::mutex> guard(lock_);
    return statements_;
  }
  // Forgets the statements and the documents (the Apply count goes on).
  void Forget() {
    std::lock_guard<std::mutex> guard(lock_);
    statements_.clear();
    documents_.clear();
  }
  size_t Applied() {
    std::lock_guard<std::mutex> guard(lock_);
    return applied_;
  }
  // Every Apply document since the last Forget, refused ones included.
  std::vector<std::u16string> Documents() {
    std::lock_guard<std::mutex> guard(lock_);
    return documents_;
  }
  // The `nth` Apply from now on (1 = the next one) answers `result`.
  void RefuseApply(size_t nth, HRESULT result) {
    std::lock_guard<std::mutex> guard(lock_);
    refuseAt_ = applied_ + nth;
    refusal_ = result;
  }

  HRESULT Open(BSTR name) override { return real_->Open(name); }
  // Every Build from now on answers `result` (S_OK: passed on again).
  void RefuseBuild(HRESULT result) {
    std::lock_guard<std::mutex> guard(lock_);
    buildRefusal_ = result;
  }
  HRESULT Build(IUnknown* schema, BSTR name) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (FAILED(buildRefusal_)) return buildRefusal_;
    }
    return real_->Build(schema, name);
  }
  // Every Query whose text holds `needle` answers `result` from now on
  // (an empty needle: none).
  void RefuseQueries(std::u16string needle, HRESULT result) {
    std::lock_guard<std::mutex> guard(lock_);
    queryNeedle_ = std::move(needle);
    queryRefusal_ = result;
  }
  HRESULT Query(BSTR sql, BSTR* xml) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      statements_.emplace_back(sql ? sql : u"", SysStringLen(sql));
      if (!queryNeedle_.empty() && statements_.back().find(queryNeedle_) != std::u16string::npos)
        return queryRefusal_;
    }
    return real_->Query(sql, xml);
  }
  HRESULT Apply(BSTR xml) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++applied_;
      documents_.emplace_back(xml ? xml : u"", SysStringLen(xml));
      if (applied_ == refuseAt_) return refusal_;
    }
    return real_->Apply(xml);
  }
  HRESULT Close() override { return real_->Close(); }
  HRESULT Watch(IZLCACommand* query, LONG* cookie) override { return real_->Watch(query, cookie); }
  HRESULT Unwatch(LONG cookie) override { return real_->Unwatch(cookie); }

 private:
  HRESULT RealNotifier(REFIID iid, void** out) {
    *out = nullptr;
    if (!forwardEvents_ || !real_) return E_NOINTERFACE;
    return real_->QueryInterface(iid, out);
  }

  std::atomic<bool> forwardEvents_{false};
  std::u16string queryNeedle_;
  HRESULT queryRefusal_ = S_OK;
  platform::ComPtr<IZanSportsDB> real_;
  HRESULT buildRefusal_ = S_OK;
  std::mutex lock_;
  std::vector<std::u16string> statements_;
  std::vector<std::u16string> documents_;
  size_t applied_ = 0;
  size_t refuseAt_ = 0;
  HRESULT refusal_ = S_OK;
};

}  // namespace driverframework_test
