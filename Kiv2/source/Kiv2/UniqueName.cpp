/*
 * Finds a free name by raising or adding a decimal counter. MakeUniqueName keeps a wanted name
 * that is not taken; otherwise it splits off the trailing digits, reads them with DigitValue, and
 * tries stem plus counter until IsTaken finds no match.
 */
#include "UniqueName.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

bool IsTaken(const std::vector<platform::Bstr>& taken, std::u16string_view candidate) {
  return std::any_of(taken.begin(), taken.end(),
                     [&](const platform::Bstr& name) { return name.View() == candidate; });
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

std::u16string Decimal(uint32_t value) {
  std::u16string text;
  do {
    text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value);
  return text;
}

// The digits as a 32-bit signed number, held at the largest on overflow.
int32_t DigitValue(std::u16string_view digits) {
  // 64 bits hold INT32_MAX * 10 + 9, so the check after each digit acts before anything can
  // overflow.
  int64_t value = 0;
  for (char16_t c : digits) {
    value = value * 10 + (c - u'0');
    if (value > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(value);
}

}  // namespace

HRESULT MakeUniqueName(std::u16string_view wanted, std::u16string_view typeName,
                       const std::vector<platform::Bstr>& taken, BSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  std::u16string candidate(wanted.empty() ? std::u16string(typeName) + u"_0"
                                          : std::u16string(wanted));
  if (IsTaken(taken, candidate)) {
    std::u16string stem;
    uint32_t counter = 0;
    size_t k = candidate.size();
    while (k > 0 && IsDigit(candidate[k - 1])) --k;
    if (k == candidate.size()) {
      stem = candidate + u"_";
    } else if (k >= 2) {
      stem = candidate.substr(0, k);
      // Leading zeros are not kept: "Col07" gives the stem "Col" and 7, so "Col8" is tried next.
      counter = static_cast<uint32_t>(DigitValue(std::u16string_view(candidate).substr(k)));
    } else {
      // All digits, or one character and digits: the counter goes after the
      // whole name ("A1" -> "A11").
      stem = candidate;
    }
    // Counts up before the first try, so a stem without a number starts at 1.
    do {
      ++counter;
      candidate = stem + Decimal(counter);
    } while (IsTaken(taken, candidate));
  }
  *name = SysAllocStringLen(candidate.data(), static_cast<UINT>(candidate.size()));
  return *name ? S_OK : E_OUTOFMEMORY;
}
