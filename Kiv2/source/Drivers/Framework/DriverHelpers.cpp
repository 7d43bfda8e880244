/*
 * Small services the drivers share: creating command objects, finding folders and settings,
 * writing files, and checking or converting text. The functions keep no state between calls and
 * can be used in any order. Folder lookups start from the DriverFolder setting in the registry and
 * fall back to a folder of their own. Strings handed out as BSTR belong to the caller, who must
 * free them.
 */
#include "DriverHelpers.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "CZLCategoryClasses.h"
#include "FileUtilities.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/comptr.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/unicode.h"

using platform::Bstr;
using platform::ComPtr;

// A missing class and a failed creation are both answered with E_POINTER; only a failure to set
// the text keeps its own code. The out parameter is overwritten without a release, so it must not
// hold a reference.
HRESULT CreateTextCommand(LPCOLESTR sql, IZLCACommand** command) {
  if (!sql || !command) return E_POINTER;
  CLSID clsid{};
  if (FAILED(CLSIDFromProgID(u"ZKiv2.Command", &clsid))) return E_POINTER;
  ComPtr<IZLCACommand> created;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLCACommand,
                              created.ReleaseAndGetVoidAddressOf())) ||
      !created)
    return E_POINTER;
  const HRESULT hr = created->put_CommandText(Bstr(sql).Get());
  if (FAILED(hr)) return hr;
  *command = created.Detach();
  return S_OK;
}

// Unlike CreateTextCommand, this passes on the real failure of the class lookup or the creation.
HRESULT CreateBlankCommand(IZLCACommand** command) {
  if (!command) return E_POINTER;
  *command = nullptr;
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(u"ZKiv2.Command", &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLCACommand,
                          reinterpret_cast<void**>(command));
}

// The array comes from the COM task allocator because the caller frees it with CoTaskMemFree. The
// count becomes 1 only after the array is filled, so a failure leaves it at 0.
HRESULT SingleCommandPage(REFCLSID page, IZLCACommand* command, CAUUID* pages) {
  if (!command || !pages) return E_POINTER;
  pages->cElems = 0;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pages->pElems) return E_OUTOFMEMORY;
  pages->pElems[0] = page;
  pages->cElems = 1;
  return S_OK;
}

HRESULT DriverInfoFromResource(UINT id, BSTR* info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  ComPtr<IXMLDOMDocument> document;
  HRESULT hr = LoadXmlResource(id, "XML", document.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !document) return E_POINTER;
  return document->get_xml(info);
}

HRESULT GetModuleFolder(BSTR* folder) {
  if (!folder) return E_POINTER;
  OLECHAR path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(ThisModule(), path, MAX_PATH);
  // A path that does not fit is cut and reported with the full buffer size, so a length of
  // MAX_PATH means a truncated path and is refused.
  if (length == 0 || length >= MAX_PATH) return E_FAIL;
  std::u16string text(path, length);
  const size_t separator = text.find_last_of(u"/\\");
  // The separator stays, so a file name can be appended directly: "C:\App\d.dll" gives "C:\App\".
  text = separator == std::u16string::npos ? std::u16string() : text.substr(0, separator + 1);
  *folder = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *folder ? S_OK : E_OUTOFMEMORY;
}

std::u16string ReadSettingText(LPCOLESTR settingsKey, LPCOLESTR name) {
  HKEY key = nullptr;
  if (!settingsKey ||
      RegOpenKeyEx(HKEY_LOCAL_MACHINE, settingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return {};
  OLECHAR buffer[MAX_PATH] = {};
  // A registry string may be stored without its terminator. Holding back one unit of the zeroed
  // buffer guarantees one: 260 units are 520 bytes, of which 518 are offered. A longer value fails
  // the query and reads as empty.
  DWORD size = sizeof buffer - sizeof(OLECHAR);
  DWORD type = 0;
  const LONG status =
      RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
  RegCloseKey(key);
  // Only REG_SZ counts; a value of another type, REG_EXPAND_SZ included, reads as if it were not
  // set.
  if (status != ERROR_SUCCESS || type != REG_SZ) return {};
  return std::u16string(buffer);
}

// Uses the setting, with a separator added when it lacks one, or else the module's own folder. An
// empty text means that neither could be had.
std::u16string ResolveDriverFolder(LPCOLESTR settingsKey) {
  std::u16string folder = ReadSettingText(settingsKey, u"DriverFolder");
  if (!folder.empty()) {
    if (folder.back() != u'/' && folder.back() != u'\\') folder += u'/';
    return folder;
  }
  Bstr module;
  if (FAILED(GetModuleFolder(module.Out()))) return {};
  return std::u16string(module.View());
}

// Differs from ResolveDriverFolder in its fallback, a folder under the common application data,
// which is created on the way; a configured folder is used as it is. Without either the path is
// empty.
std::u16string DriverLogPath(LPCOLESTR settingsKey, LPCOLESTR fileName) {
  std::u16string folder = ReadSettingText(settingsKey, u"DriverFolder");
  if (!folder.empty()) {
    if (folder.back() != u'/' && folder.back() != u'\\') folder += u'/';
  } else {
    const std::optional<std::string> common = platform::CommonAppDataFolder(true);
    if (!common) return {};
    folder = platform::Utf8ToUtf16(*common) + u"/Zanovar/Relaymark 4000/";
    CreatePathDirectories(folder.c_str());
  }
  return folder + (fileName ? fileName : u"");
}

bool IsServiceHost(const std::u16string& host) {
  const size_t colon = host.find(u':');
  // Without a colon the position is npos, and substr then takes the whole text as the name.
  const std::u16string name = host.substr(0, colon);
  if (name.empty()) return false;
  for (char16_t c : name)
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
          c == u'.' || c == u'-'))
      return false;
  if (colon == std::u16string::npos) return true;
  const std::u16string port = host.substr(colon + 1);
  // Five digits at most keep the value at 99999 or below, so it cannot overflow before the range
  // check. "host:80" passes; "host:", "host:0" and "host:70000" do not, nor does a second colon,
  // which is no digit.
  if (port.empty() || port.size() > 5) return false;
  long value = 0;
  for (char16_t c : port) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  return value >= 1 && value <= 65535;
}

// Always eight digits, so E_FAIL reads "0x80004005"; the ten characters and the terminator fit the
// buffer.
std::u16string HexCode(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

namespace {
constexpr ZLCategoryMapEntry kDriverCategories[] = {
    {ZL_CATEGORY_IMPLEMENTED, &CATID_Kiv2Object},
    {ZL_CATEGORY_IMPLEMENTED, &CATID_Kiv2Driver},
    {ZL_CATEGORY_IMPLEMENTED, &CATID_Kiv2Sports},
    {0, nullptr},
};
}  // namespace

HRESULT DriverCategories(REFCLSID clsid, bool registering) {
  return CZLCategoryClasses::UpdateRegistry(clsid, kDriverCategories, u"Driver", registering);
}

// Replaces the whole file with the text as raw UTF-16 units, without a byte order mark. The
// folders are created first and then checked, because CreatePathDirectories' outcome is not looked
// at.
HRESULT WriteTextFile(LPCOLESTR path, LPCOLESTR text) {
  if (!path || !text) return E_POINTER;
  CreatePathDirectories(path);
  std::u16string folder(path);
  const size_t separator = folder.find_last_of(u"/\\");
  if (separator != std::u16string::npos) {
    folder.resize(separator);
    // A bare file name has no folder to check, and a path such as "/x" leaves an empty one, which
    // is skipped.
    if (!folder.empty() && !PathIsDirectoryW(folder.c_str())) return E_FAIL;
  }
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return E_OUTOFMEMORY;
  const std::u16string_view content(text);
  DWORD written = 0;
  const DWORD bytes = static_cast<DWORD>(content.size() * sizeof(char16_t));
  // An empty text skips the write and still succeeds, leaving an empty file: written and bytes are
  // both 0.
  const BOOL ok = bytes == 0 || WriteFile(file, content.data(), bytes, &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes ? S_OK : E_FAIL;
}

namespace {

HRESULT HandOutText(const std::u16string& text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// Reverses the text, takes the units at even positions, then those at odd ones, and adds the
// offset to each. Before the offset, "abcde" becomes "edcba" and then "ecadb". UnscrambleText
// undoes exactly these steps, so the two must change together.
HRESULT ScrambleText(LPCOLESTR text, BSTR* scrambled) {
  if (!scrambled) return E_POINTER;
  std::u16string reversed(text ? std::u16string_view(text) : std::u16string_view());
  std::reverse(reversed.begin(), reversed.end());
  std::u16string result;
  result.reserve(reversed.size());
  for (size_t start : {size_t{0}, size_t{1}})
    for (size_t i = start; i < reversed.size(); i += 2)
      result.push_back(static_cast<char16_t>(reversed[i] + kScrambleOffset));
  return HandOutText(result, scrambled);
}

HRESULT UnscrambleText(LPCOLESTR scrambled, BSTR* text) {
  if (!text) return E_POINTER;
  const std::u16string_view source(scrambled ? std::u16string_view(scrambled) : std::u16string_view());
  // The even positions come first and include the extra unit of an odd length: for 5 units evens
  // is 3, so indexes 0, 1, 2 go back to 0, 2, 4 and indexes 3, 4 to 1, 3.
  const size_t evens = (source.size() + 1) / 2;
  std::u16string reversed(source.size(), u'\0');
  for (size_t i = 0; i < source.size(); ++i) {
    const size_t position = i < evens ? 2 * i : 2 * (i - evens) + 1;
    reversed[position] = static_cast<char16_t>(source[i] - kScrambleOffset);
  }
  std::reverse(reversed.begin(), reversed.end());
  return HandOutText(reversed, text);
}

bool IsXmlSafeText(std::u16string_view text) {
  for (const char16_t unit : text) {
    // Surrogates are refused even as a valid pair, so text with characters above 0xFFFF does not
    // pass.
    if (unit >= 0xD800 && unit <= 0xDFFF) return false;
    if (unit < 0x20 && unit != u'\t' && unit != u'\n' && unit != u'\r') return false;
    if (unit == 0xFFFE || unit == 0xFFFF) return false;
  }
  return true;
}

// Picks the encoding from the strongest sign down: a byte order mark, then an XML declaration
// naming UTF-8, and otherwise the ANSI code page. The marks themselves are not part of the result.
std::u16string DecodeFeedText(std::string_view bytes) {
  auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  if (starts("\xEF\xBB\xBF")) return platform::Utf8ToUtf16(bytes.substr(3));
  if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
    const bool little = bytes[0] == '\xFF';
    std::u16string text;
    text.reserve(bytes.size() / 2);
    // Starts after the two mark bytes and stops before an odd last byte, which is dropped. In
    // little-endian order 41 00 gives 0x0041, "A"; in big-endian order 00 41 does.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
      text.push_back(static_cast<char16_t>(little ? (a | (b << 8)) : ((a << 8) | b)));
    }
    return text;
  }
  if (starts("<?xml")) {
    std::string declaration(bytes.substr(0, bytes.find("?>")));
    // Lowercased so that "UTF-8" in any case matches; only the copy changes, the decoded text
    // keeps its case.
    std::transform(declaration.begin(), declaration.end(), declaration.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    if (declaration.find("encoding=\"utf-8\"") != std::string::npos ||
        declaration.find("encoding='utf-8'") != std::string::npos)
      return platform::Utf8ToUtf16(bytes);
  }
  return platform::AnsiToWide(bytes);
}

namespace driver_helpers {

std::u16string_view View(BSTR text) {
  // The length comes from the BSTR itself, so embedded zeros are kept; for null it is 0 and the
  // view is empty.
  return std::u16string_view(text ? text : u"", SysStringLen(text));
}

std::u16string Decimal(LONG value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

// Reads as far as the digits go: " -12abc" gives -12, and a text with no leading number gives 0.
LONG LeadingNumber(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Clamping at every digit keeps the sum far from overflow however long the text is; the
    // results run from -2147483647 to 2147483647.
    if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
  }
  return static_cast<LONG>(negative ? -value : value);
}

// Each search resumes behind the inserted text, so replacing "a" by "aa" ends. The text to replace
// must not be empty, since an empty one matches at every position.
std::u16string ReplaceAll(std::u16string text, std::u16string_view from, std::u16string_view to) {
  for (size_t at = text.find(from); at != std::u16string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

const OLECHAR* YesNo(LONG value) { return value ? u"yes" : u"no"; }

// Today's UTC date with the given time; seconds and milliseconds stay 0, and the result may
// already lie in the past.
SYSTEMTIME TodayUtcAt(WORD hour, WORD minute) {
  std::tm now{};
  platform::UtcTime(platform::WallClockNow().tv_sec, now);
  SYSTEMTIME time{};
  // The tm year counts from 1900 and its month from 0, while SYSTEMTIME holds the full year and
  // months from 1; both count weekdays from Sunday as 0.
  time.wYear = static_cast<WORD>(now.tm_year + 1900);
  time.wMonth = static_cast<WORD>(now.tm_mon + 1);
  time.wDay = static_cast<WORD>(now.tm_mday);
  time.wDayOfWeek = static_cast<WORD>(now.tm_wday);
  time.wHour = hour;
  time.wMinute = minute;
  return time;
}

}  // namespace driver_helpers
