// The C runtime's streams: text mode translates line ends and stops reading
// at Ctrl-Z; wide text is UTF-8 on disk.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstring>

#include "files/FileCommon.h"
#include "files/FileOpen.h"
#include "platform/files.h"

using namespace platform::files;

namespace platform {

namespace {

// Implements buffered C streams over a file descriptor, with reading in GetChar and writing in
// Write. One descriptor position serves both directions, so GetChar flushes waiting output before
// it reads, and PrepareWrite gives back unread input before output is queued. Tell and Seek
// correct for the bytes read ahead in the same way. The free functions at the end check their
// arguments and turn the results into C return values. Close ends the descriptor and then the
// share registration.
constexpr std::size_t kBufferSize = 4096;
constexpr char kCtrlZ = 0x1A;

struct ModeFlags {
  DWORD access = 0;
  DWORD disposition = OPEN_EXISTING;
  bool append = false;
  bool text = true;
  bool valid = false;
};

ModeFlags ParseMode(std::u16string_view mode) {
  ModeFlags flags;
  if (mode.empty()) return flags;
  // The plus and the "b" may stand anywhere, so "r+b" and "rb+" are equal, but the first character
  // must be the lower-case r, w or a.
  const bool plus = mode.find(u'+') != std::u16string_view::npos;
  switch (mode[0]) {
    case u'r':
      flags.access = GENERIC_READ | (plus ? GENERIC_WRITE : 0);
      flags.disposition = OPEN_EXISTING;
      break;
    case u'w':
      flags.access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
      flags.disposition = CREATE_ALWAYS;
      break;
    case u'a':
      flags.access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
      flags.disposition = OPEN_ALWAYS;
      flags.append = true;
      break;
    default:
      // valid is still false here, which Open turns into ERROR_INVALID_PARAMETER and EINVAL.
      return flags;
  }
  flags.text = mode.find(u'b') == std::u16string_view::npos;
  flags.valid = true;
  return flags;
}

}  // namespace

TextFile::TextFile(int fd, bool text, bool append, bool canRead, bool canWrite) noexcept
    : fd_(fd), text_(text), append_(append), canRead_(canRead), canWrite_(canWrite) {}

TextFile::~TextFile() { Close(); }

std::unique_ptr<TextFile> TextFile::Open(LPCWSTR path, LPCWSTR mode) noexcept {
  const ModeFlags flags = ParseMode(mode ? mode : u"");
  if (!path || !flags.valid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    errno = EINVAL;
    return nullptr;
  }
  auto native = NativePath(path);
  if (!native) {
    errno = ENOENT;
    return nullptr;
  }
  OpenedFile file;
  // Deletion is not shared, so an open stream stands in the way of deleting or renaming its file
  // within this process.
  if (DWORD error = OpenWithDisposition(*native, flags.access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        flags.disposition, file)) {
    SetLastError(error);
    errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
    return nullptr;
  }
  if (flags.append) {
    const int current = fcntl(file.fd, F_GETFL);
    // With O_APPEND the kernel moves to the end for each write, so earlier seeks and reads don't
    // matter.
    if (current >= 0) fcntl(file.fd, F_SETFL, current | O_APPEND);
  }
  try {
    std::unique_ptr<TextFile> stream(new TextFile(file.fd, flags.text, flags.append,
                                                  (flags.access & GENERIC_READ) != 0,
                                                  (flags.access & GENERIC_WRITE) != 0));
    // The stream now owns both the descriptor and the registration; until it exists, the handler
    // below must close the descriptor itself.
    stream->shareEntry_ = std::move(file.share);
    return stream;
  } catch (...) {
    close(file.fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

bool TextFile::Fill() noexcept {
  if (fd_ < 0 || !canRead_) return false;
  try {
    // Overwrites the buffer, so callers come here only after using up the bytes in it.
    in_.resize(kBufferSize);
  } catch (...) {
    failed_ = true;
    return false;
  }
  inPos_ = 0;
  while (true) {
    const ssize_t got = read(fd_, in_.data(), in_.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failed_ = true;
      in_.clear();
      return false;
    }
    in_.resize(static_cast<std::size_t>(got));
    // End of file leaves an empty buffer and returns false without setting failed_, which tells it
    // from a read error.
    return got > 0;
  }
}

int TextFile::GetChar() noexcept {
  if (!out_.empty() && !Flush()) return EOF;
  // Ctrl-Z holds until a successful Seek, even with bytes left in the buffer. atEnd_ is set by a
  // read that finds nothing, not by taking the last byte.
  if (sawCtrlZ_ || (inPos_ >= in_.size() && !Fill())) {
    atEnd_ = true;
    return EOF;
  }
  const char c = in_[inPos_++];
  if (!text_) return static_cast<unsigned char>(c);
  if (c == kCtrlZ) {
    sawCtrlZ_ = true;
    atEnd_ = true;
    return EOF;
  }
  if (c == '\r') {
    // The pair may be split between two reads, so the buffer is refilled to look at the next byte.
    // A "\r" without "\n" after it is returned as it is.
    if (inPos_ >= in_.size() && !Fill()) return '\r';
    if (in_[inPos_] == '\n') {
      ++inPos_;
      return '\n';
    }
  }
  return static_cast<unsigned char>(c);
}

int TextFile::GetWideUnit() noexcept {
  // A low surrogate is never 0, so 0 can mean that nothing is pending.
  if (pendingUnit_) {
    const char16_t unit = pendingUnit_;
    pendingUnit_ = 0;
    return unit;
  }
  const int lead = GetChar();
  if (lead == EOF) return EOF;
  const int extra = lead < 0x80             ? 0
                    : (lead & 0xE0) == 0xC0 ? 1
                    : (lead & 0xF0) == 0xE0 ? 2
                    : (lead & 0xF8) == 0xF0 ? 3
                                            : -1;
  if (extra < 0) return 0xFFFD;
  // The mask keeps the lead byte's payload bits. E2 82 AC starts with 2, becomes 0x82 after the
  // next byte and 0x20AC after the last.
  char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    const int next = GetChar();
    if (next == EOF || (next & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (next & 0x3F);
  }
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  if (c < 0x10000) return static_cast<int>(c);
  c -= 0x10000;
  // Characters above 0xFFFF take two calls. U+1F600 leaves 0xF600 here, so 0xDE00 is kept for the
  // next call and 0xD83D is returned now.
  pendingUnit_ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  return static_cast<int>(0xD800 + (c >> 10));
}

std::size_t TextFile::Read(void* data, std::size_t size) noexcept {
  char* out = static_cast<char*>(data);
  std::size_t count = 0;
  while (count < size) {
    const int c = GetChar();
    if (c == EOF) break;
    out[count++] = static_cast<char>(c);
  }
  return count;
}

void TextFile::DropReadAhead() noexcept {
  const std::size_t unread = in_.size() - inPos_;
  // The descriptor is ahead of the reader: after 4096 bytes read and 10 taken, it must go back
  // 4086 so the write lands where the caller stands. Append mode writes at the end regardless.
  if (unread > 0 && !append_) lseek(fd_, -static_cast<off_t>(unread), SEEK_CUR);
  in_.clear();
  inPos_ = 0;
}

bool TextFile::PrepareWrite() noexcept {
  if (fd_ < 0 || !canWrite_) {
    failed_ = true;
    return false;
  }
  DropReadAhead();
  return true;
}

bool TextFile::WriteRaw(const char* data, std::size_t size) noexcept {
  if (!WriteAll(fd_, data, size)) {
    failed_ = true;
    return false;
  }
  return true;
}

std::size_t TextFile::Write(const void* data, std::size_t size) noexcept {
  if (!PrepareWrite()) return 0;
  const char* bytes = static_cast<const char*>(data);
  try {
    for (std::size_t i = 0; i < size; ++i) {
      // Each "\n" gets a "\r" in front without a look at the previous byte, so "\r\n" from the
      // caller becomes "\r\r\n". The return value counts the caller's bytes, not the added ones.
      if (text_ && bytes[i] == '\n') out_.push_back('\r');
      out_.push_back(bytes[i]);
      if (out_.size() >= kBufferSize && !Flush()) return i;
    }
  } catch (...) {
    failed_ = true;
    return 0;
  }
  return size;
}

bool TextFile::Flush() noexcept {
  if (fd_ < 0) return false;
  if (out_.empty()) return true;
  const bool ok = WriteRaw(out_.data(), out_.size());
  // Cleared after a failure too, so that a partly written buffer is not sent a second time.
  out_.clear();
  return ok;
}

bool TextFile::Close() noexcept {
  if (fd_ < 0) return false;
  // Flush needs the open descriptor, so it comes first; its failure doesn't keep the descriptor
  // from being closed.
  const bool flushed = Flush();
  const bool closed = close(fd_) == 0;
  // Makes a second Close, such as the destructor's after fclose, return without touching a
  // descriptor number that may be in use again.
  fd_ = -1;
  shareEntry_.reset();
  return flushed && closed;
}

long TextFile::Tell() noexcept {
  if (fd_ < 0 || !Flush()) return -1;
  const off_t position = lseek(fd_, 0, SEEK_CUR);
  if (position < 0) return -1;
  // Subtracts the bytes read ahead but not yet taken. The result is an offset in the file, with
  // both bytes of a line end counted.
  return static_cast<long>(position - static_cast<off_t>(in_.size() - inPos_));
}

bool TextFile::Seek(long offset, int origin) noexcept {
  if (fd_ < 0 || !Flush()) return false;
  // The caller counts from its own position, not the descriptor's. With 4096 bytes read and 100
  // taken, a move of 10 becomes -3986, which ends at 110.
  if (origin == SEEK_CUR) offset -= static_cast<long>(in_.size() - inPos_);
  in_.clear();
  inPos_ = 0;
  pendingUnit_ = 0;
  if (lseek(fd_, offset, origin) < 0) return false;
  // Only a successful seek clears the end marks; failed_ stays set.
  atEnd_ = false;
  sawCtrlZ_ = false;
  return true;
}

}  // namespace platform

using platform::TextFile;

TextFile* _wfopen(LPCWSTR path, LPCWSTR mode) noexcept {
  return TextFile::Open(path, mode).release();
}

// The share argument is ignored; the modes set in Open apply.
TextFile* _wfsopen(LPCWSTR path, LPCWSTR mode, int) noexcept { return _wfopen(path, mode); }

int fclose(TextFile* file) noexcept {
  if (!file) return EOF;
  std::unique_ptr<TextFile> owned(file);
  // Close is called explicitly because the destructor would lose its result; the object is deleted
  // either way.
  return owned->Close() ? 0 : EOF;
}

int fflush(TextFile* file) noexcept { return file && file->Flush() ? 0 : EOF; }

int fputs(const char* text, TextFile* file) noexcept {
  if (!text || !file) return EOF;
  const std::size_t size = std::strlen(text);
  return file->Write(text, size) == size ? 1 : EOF;
}

int fputws(const WCHAR* text, TextFile* file) noexcept {
  if (!text || !file) return EOF;
  try {
    const std::string utf8 = Utf16ToUtf8Lossy(text);
    return file->Write(utf8.data(), utf8.size()) == utf8.size() ? 1 : EOF;
  } catch (...) {
    return EOF;
  }
}

int fputc(int c, TextFile* file) noexcept {
  if (!file) return EOF;
  const char byte = static_cast<char>(c);
  return file->Write(&byte, 1) == 1 ? static_cast<unsigned char>(byte) : EOF;
}

std::size_t fwrite(const void* data, std::size_t size, std::size_t count, TextFile* file) noexcept {
  if (!file || size == 0) return 0;
  // Counts whole items, so 10 bytes written with size 4 give 2. The zero check above also prevents
  // a division by zero.
  return file->Write(data, size * count) / size;
}

std::size_t fread(void* data, std::size_t size, std::size_t count, TextFile* file) noexcept {
  if (!file || size == 0) return 0;
  return file->Read(data, size * count) / size;
}

int fgetc(TextFile* file) noexcept { return file ? file->GetChar() : EOF; }

char* fgets(char* buffer, int size, TextFile* file) noexcept {
  if (!buffer || !file || size <= 0) return nullptr;
  int count = 0;
  while (count < size - 1) {
    const int c = file->GetChar();
    if (c == EOF) break;
    buffer[count++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[count] = 0;
  // Null means nothing was read. With size 1 there is room for the terminator alone, so that gives
  // null too.
  return count > 0 ? buffer : nullptr;
}

WCHAR* fgetws(WCHAR* buffer, int size, TextFile* file) noexcept {
  if (!buffer || !file || size <= 0) return nullptr;
  int count = 0;
  while (count < size - 1) {
    const int unit = file->GetWideUnit();
    if (unit == EOF) break;
    // A surrogate pair may be split at the end of the buffer; the stream keeps the second half for
    // the next call.
    buffer[count++] = static_cast<WCHAR>(unit);
    if (unit == u'\n') break;
  }
  buffer[count] = 0;
  return count > 0 ? buffer : nullptr;
}

int feof(TextFile* file) noexcept { return file && file->AtEnd() ? 1 : 0; }
int ferror(TextFile* file) noexcept { return file && file->Failed() ? 1 : 0; }
long ftell(TextFile* file) noexcept { return file ? file->Tell() : -1; }
int fseek(TextFile* file, long offset, int origin) noexcept {
  return file && file->Seek(offset, origin) ? 0 : -1;
}
