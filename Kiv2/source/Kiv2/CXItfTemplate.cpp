#include "CXItfTemplate.h"

#include <string_view>

#include "CZLPositionRule.h"
#include "platform/profile.h"

namespace {

std::u16string TextOf(const platform::ProfileText& file, std::u16string_view section,
                      std::u16string_view key) {
  const std::u16string* value = file.Find(section, key);
  if (!value) return {};
  return value->substr(0, CXItfTemplate::kTextLimit);
}

// "FIELD%d" with k in decimal.
std::u16string SectionName(ULONG k) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + k % 10));
    k /= 10;
  } while (k);
  return u"FIELD" + digits;
}

}  // namespace

void CXItfTemplate::Clear() noexcept {
  description_.clear();
  records_.clear();
}

HRESULT CXItfTemplate::Read(LPCOLESTR path) {
  Clear();
  if (!path) return E_POINTER;
  try {
    platform::ProfileText file;
    HRESULT hr = file.Load(path);
    if (FAILED(hr)) return hr;
    description_ = TextOf(file, u"TEMPLATE", u"DESCRIPTION");
    const std::u16string* count = file.Find(u"TEMPLATE", u"NUMFIELDS");
    const ULONG n = count ? platform::ProfileText::Number(*count) : 0;
    // A count from a file is bounded as every position is: a forged count
    // must not make the import create billions of fields.
    if (n > static_cast<ULONG>(kPositionLimit)) {
      Clear();
      return E_INVALIDARG;
    }
    records_.reserve(n);
    ULONGLONG end = 0;
    for (ULONG k = 1; k <= n; ++k) {
      Record record;
      const std::u16string section = SectionName(k);
      record.name = TextOf(file, section, u"NAME");
      if (!record.name.empty()) {
        const std::u16string* length = file.Find(section, u"LENGTH");
        record.length = length ? platform::ProfileText::Number(*length) : 0;
        record.justify = TextOf(file, section, u"JUSTIFY");
        record.sampleText = TextOf(file, section, u"SAMPLE_TEXT");
      }
      // Past 32 bits the read fails below, so a cut offset is never used.
      record.offset = static_cast<ULONG>(end);
      end += record.length;
      records_.push_back(std::move(record));
    }
    // Every slice must lie inside a buffer addressed by 32-bit offsets.
    if (end > 0xFFFFFFFFull) {
      Clear();
      return E_INVALIDARG;
    }
  } catch (const std::bad_alloc&) {
    Clear();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}
