// Keeps the status texts a stream raises while the recorder lives, so that
// a failed open can say why in the stream's own words (the address, the
// port, the system's reason) rather than only that it failed.
//
// Registered as a callback sink on the stream's transport at construction
// and cleared at destruction; statuses raised on other threads meanwhile are
// kept as well. A status callback still running when the clear gives up
// keeps the texts it writes to alive for the rest of the process.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Zls.h"
#include "platform/comptr.h"

class StreamStatusRecorder {
 public:
  explicit StreamStatusRecorder(IZLStream* stream);
  ~StreamStatusRecorder();
  StreamStatusRecorder(const StreamStatusRecorder&) = delete;
  StreamStatusRecorder& operator=(const StreamStatusRecorder&) = delete;

  // The distinct texts in the order raised, joined by "; "; empty when none
  // came (or the stream takes no callback).
  std::u16string Text() const;

  // Whether a recorder runs on this thread: what the stream warns of
  // meanwhile its owner reports itself, with the statuses.
  static bool RecordingOnThisThread() noexcept;

 private:
  static void OnEvent(void* self, LONG_PTR instance, UINT code, VARIANT* param, void* info);

  struct Texts {
    std::mutex lock;
    std::vector<std::u16string> texts;
    std::shared_ptr<Texts> keptForCallback;  // set only when the clear fails
  };

  platform::ComPtr<IZLEventNotifyEx> notify_;
  ULONG cookie_ = 0;
  std::shared_ptr<Texts> texts_ = std::make_shared<Texts>();
};
