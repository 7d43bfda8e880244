// CFeedOpenStatus: the failure the feed stream reports while it opens. The
// stream's Open answers only whether it connected; why it did not (a refused
// connect, a look-up that found no address, a connect that timed out) comes
// as a status event of its connection, which this keeps for the caller.
//
// Registered as a callback sink on the stream at construction and cleared at
// destruction; a callback still running when the clear gives up keeps the
// record alive for the rest of the process.
#pragma once

#include <atomic>
#include <memory>

#include "Zls.h"
#include "platform/comptr.h"

class CFeedOpenStatus {
 public:
  explicit CFeedOpenStatus(IUnknown* stream);
  ~CFeedOpenStatus();
  CFeedOpenStatus(const CFeedOpenStatus&) = delete;
  CFeedOpenStatus& operator=(const CFeedOpenStatus&) = delete;

  // The last failure code raised while the record lived; S_OK when none.
  HRESULT Code() const noexcept { return record_->code.load(); }

 private:
  static void OnEvent(void* self, LONG_PTR instance, UINT code, VARIANT* param, void* info);

  struct Record {
    std::atomic<HRESULT> code{S_OK};
    std::shared_ptr<Record> keptForCallback;  // set only when the clear fails
  };

  platform::ComPtr<IZLEventNotifyEx> notify_;
  ULONG cookie_ = 0;
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
};
