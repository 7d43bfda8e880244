/*
 * Formats the status and time stamp texts of stream events from the system's message text and the
 * wall clock.
 */
#include "StreamEventTexts.h"

#include <string>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/unicode.h"

namespace {

constexpr size_t kMaxMessageChars = 1000;
// Month, day and time of day follow the weekday ("Www ") in the time text.
constexpr size_t kStampStart = 4;
constexpr size_t kStampLength = 15;

}  // namespace

std::u16string StreamStatusText(HRESULT hr, std::u16string_view context) {
  // The %s format needs a terminated string, which a string_view does not promise, so the context
  // is copied.
  const std::u16string prefix(context);
  std::u16string text =
      platform::FormatWide(u"%s : 0x%8x : ", prefix.c_str(), static_cast<ULONG>(hr));
  std::u16string message = platform::GetSystemMessageText(hr, 0x400);
  if (message.size() > kMaxMessageChars) message.resize(kMaxMessageChars);
  // The last two characters are taken to be the line end; a message shorter than two adds nothing.
  if (message.size() >= 2) text += message.substr(0, message.size() - 2);
  return text;
}

std::u16string StreamMonitorTimeStamp() {
  _timeb now{};
  _ftime(&now);
  const std::string time = platform::CTime(now.time);
  // In "Thu Dec 12 18:40:05 ..." the 15 characters from position 4 are "Dec 12 18:40:05". The size
  // test keeps substr from throwing on a short text.
  const std::string part =
      time.size() > kStampStart ? time.substr(kStampStart, kStampLength) : std::string();
  return platform::FormatWide(u"%hs.%03hu", part.c_str(), now.millitm);
}
