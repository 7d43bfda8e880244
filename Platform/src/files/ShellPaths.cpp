// The shell's path functions, the wildcard match, full paths and the safe
// form of path components. Everything but PathFileExistsW, PathIsDirectoryW,
// the current folder and IsPathInside works on the text alone.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "files/FileCommon.h"
#include "platform/paths.h"
#include "platform/wstring.h"

using namespace platform::files;

namespace {

// Builds, splits and checks paths in which both slashes separate components, adding "/" where one
// is missing. PathAppendW and PathAddExtensionW assemble their result aside and hand it to Store,
// while the cutting calls rely on FileNameStart and ExtensionStart. LexicallyAbsolute resolves a
// path by its text, Canonical asks the file system about links, and both walk Components with
// PushComponent and PopComponent. SafeJoin chains the checks on a file name: replace bad
// characters, convert, join, then confirm with IsPathInside that the result stays in the folder.
bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }

// The index where the last component starts; a trailing separator belongs to
// the component before it.
std::size_t FileNameStart(std::u16string_view path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const bool sep = IsSep(path[i]) || (i == 1 && path[i] == u':');
    // A separator counts only when a component follows it, so "a/b/" gives 2 and keeps "b/"
    // together. The colon at index 1 ends a drive, so "C:x" gives 2 as well.
    if (sep && i + 1 < path.size() && !IsSep(path[i + 1])) start = i + 1;
  }
  return start;
}

std::size_t ExtensionStart(std::u16string_view path) {
  std::size_t dot = path.size();
  for (std::size_t i = 0; i < path.size(); ++i) {
    // A separator forgets earlier dots: "a.b/c" has no extension and gives its full length, while
    // "x.tar.gz" gives 5, the last dot.
    if (IsSep(path[i]))
      dot = path.size();
    else if (path[i] == u'.')
      dot = i;
  }
  return dot;
}

bool Store(LPWSTR path, std::u16string_view text) {
  // The caller's buffer must hold MAX_PATH units, terminator included, so the longest text stored
  // is MAX_PATH - 1. A longer one leaves the buffer untouched.
  if (text.size() >= MAX_PATH) return false;
  if (!text.empty()) std::memmove(path, text.data(), text.size() * sizeof(char16_t));
  path[text.size()] = 0;
  return true;
}

char16_t Fold(char16_t c) { return platform::FoldCase(c); }

// Iterative match: on a mismatch the last "*" takes one more character, so
// the work is bounded by the product of the lengths.
bool MatchOne(std::u16string_view name, std::u16string_view pattern) {
  // "*.*" also matches names without a dot, which the loop below would refuse.
  if (pattern == u"*.*" || pattern == u"*") return true;
  std::size_t n = 0, p = 0, star = std::u16string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      mark = n;
    } else if (p < pattern.size() && (pattern[p] == u'?' || Fold(pattern[p]) == Fold(name[n]))) {
      ++n;
      ++p;
    } else if (star != std::u16string_view::npos) {
      // Returns to just after the last "*" and lets it swallow one more character. For "abcb"
      // against "a*b" the star first takes nothing, "b" matches, the pattern ends too early, and
      // two retries later the final "b" matches at the end.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // The name is used up here, so the match holds only if nothing but stars was left in the
  // pattern.
  return p == pattern.size();
}

}  // namespace

BOOL PathAppendW(LPWSTR path, LPCWSTR more) noexcept {
  if (!path || !more) return FALSE;
  try {
    // Working on a copy keeps path intact when the result is too long, and lets more point into
    // path.
    std::u16string result(path);
    std::u16string_view tail(more);
    while (!tail.empty() && IsSep(tail.front())) tail.remove_prefix(1);
    // An empty path gets no separator, so appending "/x" to "" gives the relative "x".
    if (!result.empty() && !tail.empty() && !IsSep(result.back())) result += u'/';
    result.append(tail);
    return Store(path, result) ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

LPWSTR PathFindExtensionW(LPCWSTR path) noexcept {
  if (!path) return nullptr;
  const std::u16string_view text(path);
  return const_cast<LPWSTR>(path + ExtensionStart(text));
}

BOOL PathAddExtensionW(LPWSTR path, LPCWSTR extension) noexcept {
  if (!path) return FALSE;
  try {
    std::u16string text(path);
    // A dot in the last component counts as an extension, even a trailing one, and then nothing is
    // added.
    if (ExtensionStart(text) != text.size()) return FALSE;
    text.append(extension && *extension ? extension : u".txt");
    return Store(path, text) ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

LPWSTR PathAddBackslashW(LPWSTR path) noexcept {
  if (!path) return nullptr;
  const std::size_t length = Length(path);
  // Success returns the address of the terminator, so callers can append there. An empty path
  // stays empty rather than turning into the root.
  if (length == 0 || IsSep(path[length - 1])) return path + length;
  if (length + 1 >= MAX_PATH) return nullptr;
  path[length] = u'/';
  path[length + 1] = 0;
  return path + length + 1;
}

LPWSTR PathFindFileNameW(LPCWSTR path) noexcept {
  if (!path) return nullptr;
  return const_cast<LPWSTR>(path + FileNameStart(path));
}

BOOL PathRemoveFileSpecW(LPWSTR path) noexcept {
  if (!path || !*path) return FALSE;
  const std::u16string_view text(path);
  const std::size_t start = FileNameStart(text);
  // A bare root such as "/", "C:" or "C:/" has no component to remove.
  const bool onlyRoot = IsSep(text[0])
                            ? start == 0
                            : text.size() >= 2 && text[1] == u':' &&
                                  (text.size() == 2 || (text.size() == 3 && IsSep(text[2])));
  if (onlyRoot) return FALSE;
  std::size_t cut = start;
  if (start > 0 && IsSep(text[start - 1])) {
    // The separator goes with the name unless it is the root's own: "C:/a/b" becomes "C:/a", but
    // "C:/a" becomes "C:/" and "/a" becomes "/".
    const bool root = start == 1 || (start == 3 && text[1] == u':');
    cut = root ? start : start - 1;
  }
  if (cut == text.size()) return FALSE;
  path[cut] = 0;
  return TRUE;
}

BOOL PathFileExistsW(LPCWSTR path) noexcept {
  auto native = platform::NativePath(path);
  if (!native) return FALSE;
  struct stat st {};
  if (stat(native->c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno, &*native);
    return FALSE;
  }
  return TRUE;
}

BOOL PathIsDirectoryW(LPCWSTR path) noexcept {
  auto native = platform::NativePath(path);
  if (!native) return FALSE;
  struct stat st {};
  if (stat(native->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return FALSE;
  // The success value is nonzero but not TRUE, so callers must not compare it with TRUE.
  return 0x10;
}

BOOL PathMatchSpecW(LPCWSTR file, LPCWSTR pattern) noexcept {
  if (!file || !pattern) return FALSE;
  std::u16string_view name(file);
  std::u16string_view rest(pattern);
  while (true) {
    const std::size_t semicolon = rest.find(u';');
    std::u16string_view pattern = rest.substr(0, semicolon);
    // Blanks are skipped only in front of a pattern, so "*.txt; *.md" works, while a blank before
    // the semicolon is part of the pattern.
    while (!pattern.empty() && (pattern.front() == u' ' || pattern.front() == u'\t'))
      pattern.remove_prefix(1);
    if (!pattern.empty() && MatchOne(name, pattern)) return TRUE;
    if (semicolon == std::u16string_view::npos) return FALSE;
    rest.remove_prefix(semicolon + 1);
  }
}

void _wsplitpath(LPCWSTR path, LPWSTR drive, LPWSTR dir, LPWSTR fname, LPWSTR ext) noexcept {
  auto put = [](LPWSTR out, std::size_t capacity, std::u16string_view part) {
    if (!out) return;
    // Parts that are too long are cut to leave room for the terminator; a null output is skipped
    // above.
    const std::size_t n = std::min(part.size(), capacity - 1);
    std::copy_n(part.begin(), n, out);
    out[n] = 0;
  };
  std::u16string_view text(path ? path : u"");
  std::u16string_view driveText;
  if (text.size() >= 2 && text[1] == u':') {
    driveText = text.substr(0, 2);
    text.remove_prefix(2);
  }
  std::size_t nameStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (IsSep(text[i])) nameStart = i + 1;
  // The dot is sought in the name alone. "C:/a.b/c.tar.gz" splits into "C:", "/a.b/", "c.tar" and
  // ".gz".
  const std::u16string_view name = text.substr(nameStart);
  const std::size_t dot = name.rfind(u'.');
  put(drive, _MAX_DRIVE, driveText);
  put(dir, _MAX_DIR, text.substr(0, nameStart));
  put(fname, _MAX_FNAME, name.substr(0, dot));
  put(ext, _MAX_EXT, dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot));
}

DWORD GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* filePart) noexcept {
  if (filePart) *filePart = nullptr;
  auto native = platform::NativePath(path);
  if (!native) return 0;
  try {
    // LexicallyAbsolute drops a trailing slash, so it is remembered here and put back. Such a path
    // names a folder and leaves filePart null.
    const bool trailing = native->back() == '/';
    std::string full = platform::LexicallyAbsolute(*native);
    if (trailing && full != "/") full += '/';
    const std::u16string wide = Utf8ToUtf16Lossy(full);
    const DWORD result = CopyOut(wide, buffer, size);
    // filePart may point into the buffer only when the text was really copied there, which a
    // result equal to the text's length shows.
    if (result == wide.size() && filePart && !trailing) *filePart = buffer + wide.rfind(u'/') + 1;
    return result;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

namespace platform {

bool files::MatchPattern(std::u16string_view name, std::u16string_view pattern) noexcept {
  return MatchOne(name, pattern);
}

namespace {

std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t slash = path.find('/', i);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    // Empty pieces are dropped, so "a//b/" gives "a" and "b". The views borrow from path, which
    // must outlive them.
    if (end > i) parts.push_back(path.substr(i, end - i));
    i = end + 1;
  }
  return parts;
}

std::string CurrentFolder() {
  std::string cwd(4096, '\0');
  while (!getcwd(cwd.data(), cwd.size())) {
    // ERANGE means the buffer was too small and is doubled; other errors fall back to the root.
    if (errno != ERANGE) return "/";
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  return cwd;
}

void PopComponent(std::string& path) {
  const auto slash = path.find_last_of('/');
  // Keeps the leading slash: "/a" becomes "/", and ".." at the root stays there.
  path.erase(slash == 0 ? 1 : slash);
}

void PushComponent(std::string& path, std::string_view part) {
  if (path.back() != '/') path += '/';
  path.append(part);
}

// The canonical form: symbolic links and ".." resolved through the part of
// the path that exists, the rest made normal by its text.
std::string Canonical(std::string_view path) {
  std::string absolute(path);
  if (absolute.empty() || absolute[0] != '/') absolute = CurrentFolder() + "/" + absolute;
  std::string result = "/";
  bool existing = true;
  for (std::string_view part : Components(absolute)) {
    if (part == ".") continue;
    if (!existing) {
      if (part == "..")
        PopComponent(result);
      else
        PushComponent(result, part);
      continue;
    }
    // Resolving step by step makes ".." act on a link's target: with /a/link pointing to /b/c,
    // "/a/link/.." gives "/b", where LexicallyAbsolute gives "/a".
    std::string candidate = result;
    PushComponent(candidate, part);
    char resolved[PATH_MAX];
    if (realpath(candidate.c_str(), resolved)) {
      result = resolved;
      continue;
    }
    // Once a component fails to resolve, the remaining ones are applied as text.
    existing = false;
    if (part == "..")
      PopComponent(result);
    else
      result = std::move(candidate);
  }
  return result;
}

}  // namespace

std::string LexicallyAbsolute(std::string_view nativePath) {
  std::string absolute(nativePath);
  if (absolute.empty() || absolute[0] != '/') absolute = CurrentFolder() + "/" + absolute;
  std::string result = "/";
  for (std::string_view part : Components(absolute)) {
    if (part == ".") continue;
    if (part == "..")
      PopComponent(result);
    else
      PushComponent(result, part);
  }
  return result;
}

std::optional<std::u16string> SafePathComponent(std::u16string_view name) {
  if (name.empty()) return std::nullopt;
  std::u16string safe(name);
  for (char16_t& c : safe) {
    if (c == u'/' || c == u'\\' || c == u':' || c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
      c = u'_';
  }
  // Replacement is one for one, so "../x" becomes the harmless ".._x", but these two names hold no
  // replaced character and must be refused.
  if (safe == u"." || safe == u"..") return std::nullopt;
  return safe;
}

bool IsPathInside(std::string_view folder, std::string_view path) {
  const std::string base = Canonical(folder);
  const std::string candidate = Canonical(path);
  if (candidate == base) return true;
  // The root already ends in a slash, so the boundary test below would fail for "/a".
  if (base == "/") return true;
  // The slash after the prefix is needed: "/srv/database" begins with "/srv/data" but is not
  // inside it.
  return candidate.size() > base.size() && candidate.compare(0, base.size(), base) == 0 &&
         candidate[base.size()] == '/';
}

std::optional<std::string> SafeJoin(std::string_view folder, std::u16string_view component) {
  const auto safe = SafePathComponent(component);
  if (!safe) return std::nullopt;
  // Strict conversion refuses malformed UTF-16 instead of altering the name.
  const auto utf8 = Utf16ToUtf8Strict(*safe);
  if (!utf8) return std::nullopt;
  std::string joined(folder);
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += *utf8;
  // The component has no separators by now, but it may name an existing link that leads out of the
  // folder.
  if (!IsPathInside(folder, joined)) return std::nullopt;
  return joined;
}

}  // namespace platform
