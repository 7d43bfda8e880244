/*
 * Builds the wording of a failed result from the system's message text and the hexadecimal code.
 */
#include "FailureCause.h"

#include "platform/errors.h"
#include "platform/format.h"

namespace rlmx {

std::u16string FailureCause(HRESULT hr) {
  std::u16string text = platform::GetSystemMessageText(hr);
  // Trailing line ends, blanks and full stops go, so the code follows on the same line; a text of
  // nothing else counts as none.
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' ||
                           text.back() == u' ' || text.back() == u'.'))
    text.pop_back();
  const std::u16string code = platform::FormatWide(u"0x%08X", static_cast<ULONG>(hr));
  return text.empty() ? u"error " + code : text + u" (" + code + u")";
}

}  // namespace rlmx
