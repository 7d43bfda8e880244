// Small helpers every driver uses: text commands, the module's own folder,
// and UTF-16 text files.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "Kiv2.h"
#include "platform/types.h"

// A new "ZKiv2.Command" holding `sql` as its text. E_POINTER for missing
// arguments or when no command can be made; a failing setter is answered
// and the command released.
HRESULT CreateTextCommand(LPCOLESTR sql, IZLCACommand** command);
// A new, empty "ZKiv2.Command": a driver's stored-query template. The
// failure of the lookup or of the creation is answered as it came.
HRESULT CreateBlankCommand(IZLCACommand** command);
// The one command page a driver offers, for its GetCommandPages: E_POINTER
// for a missing argument, E_OUTOFMEMORY; the caller frees the list.
HRESULT SingleCommandPage(REFCLSID page, IZLCACommand* command, CAUUID* pages);
// The driver-information document, the XML resource `id` of the module,
// as its text; E_POINTER when it does not load.
HRESULT DriverInfoFromResource(UINT id, BSTR* info);
// The folder of the module that holds the calling code, with a trailing
// separator (drivers are modules, loaded by the desktop program and tests).
HRESULT GetModuleFolder(BSTR* folder);
// The driver's folder (its translation rules and archive copies): the
// REG_SZ "DriverFolder" under HKEY_LOCAL_MACHINE\<settingsKey> when set,
// else the module's folder; with a trailing separator, empty when neither
// is known.
std::u16string ResolveDriverFolder(LPCOLESTR settingsKey);
// The path of the driver's log `fileName`: in the "DriverFolder" of the
// registry when one is set (see ResolveDriverFolder), else in the common
// application data's "Zanovar/Relaymark 4000/" folder, beside the desktop
// program's own log, made when missing. Never the module's folder: an
// installed one is read-only. Empty when no folder is known.
std::u16string DriverLogPath(LPCOLESTR settingsKey, LPCOLESTR fileName);
// The REG_SZ value `name` under HKEY_LOCAL_MACHINE\<settingsKey>; empty when
// the key or the value is missing or of another type.
std::u16string ReadSettingText(LPCOLESTR settingsKey, LPCOLESTR name);
// Whether `host` names a service as "host" or "host:port": letters, digits,
// "." and "-", a port 1-65535.
bool IsServiceHost(const std::u16string& host);
// The HRESULT as "0x" and eight upper-case hex digits, for log lines.
std::u16string HexCode(HRESULT hr);

// The registration hook of every driver class: the core's object, driver
// and sports categories with the value "Driver", taken away again when
// unregistering.
HRESULT DriverCategories(REFCLSID clsid, bool registering);
// Writes `text` as UTF-16 code units without byte-order mark to a new file,
// creating its folders: E_FAIL when the folder still does not exist,
// E_OUTOFMEMORY when the file cannot be made.
HRESULT WriteTextFile(LPCOLESTR path, LPCOLESTR text);

// The reversible scramble of saved passwords (kept because saved
// configurations must load): the text reversed, then its even positions
// followed by its odd ones, each code unit raised by 7 (modulo 0x10000). A
// null text counts as the empty text. E_POINTER for a null out,
// E_OUTOFMEMORY.
constexpr char16_t kScrambleOffset = 7;
HRESULT ScrambleText(LPCOLESTR text, BSTR* scrambled);
HRESULT UnscrambleText(LPCOLESTR scrambled, BSTR* text);

// Whether every code unit of `text` can stand in an XML attribute as it is
// (no surrogate, no control character other than tab, line feed and
// carriage return, no U+FFFE or U+FFFF).
bool IsXmlSafeText(std::u16string_view text);

// A feed document's bytes as text: a byte-order mark decides (UTF-8,
// UTF-16LE, UTF-16BE); else a text whose XML declaration names UTF-8 (any
// case) is read as UTF-8, an invalid sequence becoming U+FFFD; every other
// text is read through Windows-1252. It takes a whole document: pieces are
// joined first, so a character split between two of them reads as one.
std::u16string DecodeFeedText(std::string_view bytes);

// The small conversions of the drivers' settings and their persistence,
// named as the drivers use them: a driver takes the ones it needs into its
// own file with a using-declaration.
namespace driver_helpers {

// A BSTR as a view; a null string is the empty text.
std::u16string_view View(BSTR text);
std::u16string Decimal(LONG value);
// The decimal value at the start of `text` (blanks and tabs, an optional
// sign, then digits, held at 0x7FFFFFFF); 0 for a text that is no number.
LONG LeadingNumber(std::u16string_view text);
// Every occurrence of `from` in `text` replaced by `to`, case-sensitive.
std::u16string ReplaceAll(std::u16string text, std::u16string_view from, std::u16string_view to);
// The saved form of a switch.
const OLECHAR* YesNo(LONG value);
// Today's date in UTC at the given hour and minute.
SYSTEMTIME TodayUtcAt(WORD hour, WORD minute);

// A setting read or written under the driver's lock.
template <class V>
HRESULT GetUnder(std::mutex& lock, const V& field, V* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock);
  *value = field;
  return S_OK;
}
template <class V>
HRESULT PutUnder(std::mutex& lock, V& field, V value) {
  std::lock_guard<std::mutex> guard(lock);
  field = value;
  return S_OK;
}

}  // namespace driver_helpers
