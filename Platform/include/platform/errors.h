// System message texts, the two exception types that carry an HRESULT, and
// the helper that turns an exception caught at an interface boundary into an
// HRESULT (nothing throws across an interface).
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "platform/types.h"

namespace platform {

// The system's message text for a Win32 code or an HRESULT, in English, ending
// with "\r\n". An HRESULT of the Win32 facility gives its Win32 code's text.
// An unknown code gives the empty string. The language is accepted and ignored.
std::u16string GetSystemMessageText(DWORD code, DWORD languageId = 0);
inline std::u16string GetSystemMessageText(HRESULT hr, DWORD languageId = 0) {
  return GetSystemMessageText(static_cast<DWORD>(hr), languageId);
}

// The component library's exception object carrying an HRESULT.
class ComException : public std::exception {
 public:
  explicit ComException(HRESULT hr) noexcept : hr_(hr) {}
  HRESULT Error() const noexcept { return hr_; }
  operator HRESULT() const noexcept { return hr_; }
  const char* what() const noexcept override;

 private:
  HRESULT hr_;
};

// The COM-support error object: an HRESULT and an optional description.
class ComError : public std::exception {
 public:
  explicit ComError(HRESULT hr, std::u16string description = {})
      : hr_(hr), description_(std::move(description)) {}
  HRESULT Error() const noexcept { return hr_; }
  // Empty unless the thrower gave one.
  const std::u16string& Description() const noexcept { return description_; }
  // The system message text, or "Unknown error #0x%08X" when there is none.
  std::u16string ErrorMessage() const;
  const char* what() const noexcept override;

 private:
  HRESULT hr_;
  std::u16string description_;
};

// Throws ComException(hr) when hr is a failure; for code that works with
// exceptions inside one implementation and converts at the boundary.
inline void ThrowIfFailed(HRESULT hr) {
  if (FAILED(hr)) throw ComException(hr);
}

// Call only inside a catch block: the HRESULT for the exception being handled.
// ComException and ComError give their code, std::bad_alloc E_OUTOFMEMORY,
// anything else E_FAIL.
HRESULT HResultFromCurrentException() noexcept;

// Runs `body` (which returns an HRESULT) and converts any exception.
template <class F>
HRESULT CallAtBoundary(F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    return HResultFromCurrentException();
  }
}

}  // namespace platform
