// Win32 resource calls and pictures over the embedded resource tables.
#include <dlfcn.h>
#include <sys/auxv.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/resources.h"
#include "platform/winres.h"

namespace platform {

namespace {

// A null module means the program.
HMODULE ModuleOrProgram(HMODULE module) {
  if (module) return module;
  // AT_ENTRY is the address of the program's entry point, so it lies in the main executable even
  // when a shared library runs this code.
  return ModuleFromAddress(reinterpret_cast<const void*>(getauxval(AT_ENTRY)));
}

// The embedded type name for a resource type, or empty when there is none.
std::string TypeName(LPCWSTR type) {
  // Win32 passes small integers in the pointer itself, so the value must be tested before it is
  // read as text.
  if (IS_INTRESOURCE(type)) {
    switch (reinterpret_cast<ULONG_PTR>(type)) {
      case 2:
        return "BITMAP";
      case 3:
      case 14:
        // Both numbers lead to the same embedded icon.
        return "ICON";
      case 6:
        return "STRING";
      case 10:
        return "RCDATA";
      case 23:
        return "HTML";
      default:
        return {};
    }
  }
  std::string name;
  for (const char16_t* c = type; *c; ++c) {
    // A name outside ASCII gives the empty result, which FindResourceW reports as an unknown type.
    if (*c > 0x7F) return {};
    name += static_cast<char>(*c);
  }
  return name;
}

// The id of an integer or "#<id>" name; 0 when there is none.
unsigned ResourceId(LPCWSTR name) {
  if (IS_INTRESOURCE(name)) return static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name));
  if (name[0] != u'#') return 0;
  unsigned id = 0;
  for (const char16_t* c = name + 1; *c; ++c) {
    // Testing id before the multiplication keeps it from overflowing: it is at most 65535 here, so
    // the next value is at most 655359. "#70000" passes the loop and is refused by the last line.
    if (*c < u'0' || *c > u'9' || id > 65535) return 0;
    id = id * 10 + (*c - u'0');
  }
  return id <= 65535 ? id : 0;
}

}  // namespace

}  // namespace platform

// One record per embedded resource that was asked for, kept for the process:
// the handle FindResourceW gives out.
struct HRSRC__ {
  // Points at the embedded bytes without owning them.
  const BYTE* data;
  std::size_t size;
};

namespace platform {

namespace {

class ResourceHandles {
 public:
  static ResourceHandles& Instance() {
    // Never destroyed, so handles stay usable while other static objects are torn down at exit.
    static auto* handles = new ResourceHandles;
    return *handles;
  }

  HRSRC For(std::span<const BYTE> bytes) {
    std::lock_guard lock(mutex_);
    // Map nodes don't move, so the address stays valid as more records are added. Asking for the
    // same bytes again gives the same handle.
    auto [it, inserted] = records_.try_emplace(bytes.data(), HRSRC__{bytes.data(), bytes.size()});
    return &it->second;
  }

 private:
  std::mutex mutex_;
  std::map<const BYTE*, HRSRC__> records_;
};

// Pictures by handle, and the shared ones by module, kind and id.
class PictureTable {
 public:
  static PictureTable& Instance() {
    // Never destroyed, because a Picture that dies during exit still calls Forget.
    static auto* table = new PictureTable;
    return *table;
  }

  HANDLE NewHandle(const std::shared_ptr<Picture>& picture) {
    std::lock_guard lock(mutex_);
    // The counter only goes up, so the handle of a dead picture is not given to a new one.
    const auto value = kTag | ++counter_;
    byHandle_.emplace(value, picture);
    return reinterpret_cast<HANDLE>(value);
  }

  void Forget(HANDLE handle) {
    std::lock_guard lock(mutex_);
    byHandle_.erase(reinterpret_cast<std::uintptr_t>(handle));
  }

  std::shared_ptr<Picture> Find(HANDLE handle) {
    std::lock_guard lock(mutex_);
    const auto found = byHandle_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == byHandle_.end()) return nullptr;
    // Gives null when the last owner is gone but the destructor has not yet reached Forget.
    return found->second.lock();
  }

  std::shared_ptr<Picture> Shared(HMODULE module, SHORT kind, unsigned id) {
    {
      std::lock_guard lock(mutex_);
      const auto found = shared_.find({module, kind, id});
      // The lock ends with this block because FromBytes calls NewHandle, which takes the same
      // non-recursive mutex.
      if (found != shared_.end()) return found->second;
    }
    const auto bytes = FindResourceData(module, kind == PICTYPE_ICON ? "ICON" : "BITMAP", id);
    if (!bytes) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    auto picture = Picture::FromBytes(*bytes, kind);
    if (!picture) {
      SetLastError(ERROR_INVALID_DATA);
      return nullptr;
    }
    // Declared after picture so that it is released first: if another thread stored the same
    // picture meanwhile, the spare one dies on return and its destructor needs the mutex in
    // Forget.
    std::lock_guard lock(mutex_);
    // The first picture stored wins, so callers with the same key share one handle.
    return shared_.try_emplace({module, kind, id}, std::move(picture)).first->second;
  }

  bool IsKnown(HANDLE handle) {
    std::lock_guard lock(mutex_);
    return byHandle_.count(reinterpret_cast<std::uintptr_t>(handle)) == 1;
  }

 private:
  // Fills the top 16 bits above the counter, so a handle is never null.
  static constexpr std::uintptr_t kTag = std::uintptr_t{0x7F1C} << 48;
  std::mutex mutex_;
  std::uintptr_t counter_ = 0;
  // Weak references, so that a handle alone does not keep a picture alive.
  std::map<std::uintptr_t, std::weak_ptr<Picture>> byHandle_;
  // Strong references with no removal, which keep the handles from LoadIconW and LoadBitmapW valid
  // for the process.
  std::map<std::tuple<HMODULE, SHORT, unsigned>, std::shared_ptr<Picture>> shared_;
};

std::uint32_t BigEndian32(const BYTE* p) {
  // Each byte is widened before the shift, since a high byte moved by 24 would not fit a signed
  // int.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
std::uint32_t LittleEndian32(const BYTE* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) |
         p[0];
}
std::uint16_t LittleEndian16(const BYTE* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

bool ReadImageSize(std::span<const BYTE> bytes, LONG& width, LONG& height) noexcept {
  static constexpr BYTE kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const BYTE* p = bytes.data();
  // The 24 bytes cover the signature, the chunk's length and type, and the two sizes. The outputs
  // are written only on success.
  if (bytes.size() >= 24 && std::memcmp(p, kPng, 8) == 0 && std::memcmp(p + 12, "IHDR", 4) == 0) {
    const std::uint32_t w = BigEndian32(p + 16), h = BigEndian32(p + 20);
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return false;
    width = static_cast<LONG>(w);
    height = static_cast<LONG>(h);
    return true;
  }
  if (bytes.size() >= 26 && p[0] == 'B' && p[1] == 'M') {
    const std::uint32_t header = LittleEndian32(p + 14);
    if (header < 12) return false;
    LONG w, h;
    if (header == 12) {  // the old core header: 16-bit sizes
      w = LittleEndian16(p + 18);
      h = LittleEndian16(p + 20);
    } else {
      w = static_cast<LONG>(LittleEndian32(p + 18));
      h = static_cast<LONG>(LittleEndian32(p + 22));
      // The smallest value has no positive counterpart, so it is left negative and refused by the
      // check below.
      if (h < 0 && h != INT32_MIN) h = -h;  // top-down rows
    }
    if (w <= 0 || h <= 0) return false;
    width = w;
    height = h;
    return true;
  }
  if (bytes.size() >= 6 && LittleEndian16(p) == 0 && LittleEndian16(p + 2) == 1) {
    const std::size_t count = LittleEndian16(p + 4);
    // The directory takes 6 bytes plus 16 per entry, so three images need at least 54.
    if (count == 0 || bytes.size() < 6 + 16 * count) return false;
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < count; ++i)
      if (p[6 + 16 * i] == 32 && p[7 + 16 * i] == 32) chosen = i;
    const BYTE* entry = p + 6 + 16 * chosen;
    // The size is one byte, in which 0 stands for 256.
    width = entry[0] ? entry[0] : 256;
    height = entry[1] ? entry[1] : 256;
    return true;
  }
  return false;
}

Picture::Picture(Key, std::span<const BYTE> bytes, SHORT kind, LONG width, LONG height)
    : bytes_(bytes.begin(), bytes.end()),
      kind_(kind),
      width_(width),
      height_(height),
      handle_(nullptr) {}

Picture::~Picture() {
  // The handle is null when construction succeeded but NewHandle threw.
  if (handle_) PictureTable::Instance().Forget(handle_);
}

std::shared_ptr<Picture> Picture::FromBytes(std::span<const BYTE> bytes, SHORT kind) {
  LONG width = 0, height = 0;
  if ((kind != PICTYPE_ICON && kind != PICTYPE_BITMAP) || !ReadImageSize(bytes, width, height))
    return nullptr;
  auto picture = std::make_shared<Picture>(Key{}, bytes, kind, width, height);
  // The table needs a weak reference to the finished object, so the handle can be set only after
  // make_shared.
  picture->handle_ = PictureTable::Instance().NewHandle(picture);
  return picture;
}

std::shared_ptr<Picture> PictureFromHandle(HANDLE handle) noexcept {
  try {
    return PictureTable::Instance().Find(handle);
  } catch (...) {
    return nullptr;
  }
}

std::shared_ptr<Picture> LoadPicture(HMODULE module, SHORT kind, unsigned id) noexcept {
  try {
    return PictureTable::Instance().Shared(ModuleOrProgram(module), kind, id);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

}  // namespace platform

using namespace platform;

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size) noexcept {
  if (!buffer || size < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto text = FindStringResource(ModuleOrProgram(instance), id);
  if (!text) {
    if (size > 0) buffer[0] = 0;
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  if (size == 0) {
    const WCHAR* data = text->data();
    // Size 0 asks for the text's address instead of a copy, so the buffer must have room for a
    // pointer. The bytes are copied because a WCHAR buffer may not be aligned for one. The
    // returned length matters, as no terminator is promised.
    std::memcpy(buffer, &data, sizeof data);
    return static_cast<int>(text->size());
  }
  // One unit is kept for the terminator, so a buffer of 5 takes at most 4 characters.
  const std::size_t count = std::min<std::size_t>(text->size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(buffer, text->data(), count * sizeof(WCHAR));
  buffer[count] = 0;
  return static_cast<int>(count);
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) noexcept {
  if (!name || !type) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    const std::string typeName = TypeName(type);
    const unsigned id = ResourceId(name);
    if (typeName.empty()) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return nullptr;
    }
    // An id of 0 means a name that is neither an integer nor "#" with digits, and it is reported
    // as not found without a search.
    const auto bytes = id ? FindResourceData(ModuleOrProgram(module), typeName, id) : std::nullopt;
    if (!bytes) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    return ResourceHandles::Instance().For(*bytes);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) noexcept {
  if (!resource) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The data is already in memory, so the address serves as the handle and LockResource can return
  // it unchanged.
  return const_cast<BYTE*>(resource->data);
}

LPVOID LockResource(HGLOBAL data) noexcept { return data; }

DWORD SizeofResource(HMODULE, HRSRC resource) noexcept {
  return resource ? static_cast<DWORD>(resource->size) : 0;
}

// There is nothing to release, and for this call FALSE means success.
BOOL FreeResource(HGLOBAL) noexcept { return FALSE; }

namespace {

HANDLE LoadPictureHandle(HINSTANCE instance, LPCWSTR name, SHORT kind) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const unsigned id = ResourceId(name);
  if (!id) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const auto picture = LoadPicture(instance, kind, id);
  // The handle outlives the local reference because the table of shared pictures holds another
  // one.
  return picture ? picture->Handle() : nullptr;
}

}  // namespace

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) noexcept {
  return static_cast<HICON>(LoadPictureHandle(instance, name, PICTYPE_ICON));
}

HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name) noexcept {
  return static_cast<HBITMAP>(LoadPictureHandle(instance, name, PICTYPE_BITMAP));
}

// The wanted size and the flags are ignored, so the picture keeps its own size.
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int, int, UINT) noexcept {
  if (type != IMAGE_ICON && type != IMAGE_BITMAP) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadPictureHandle(instance, name, type == IMAGE_ICON ? PICTYPE_ICON : PICTYPE_BITMAP);
}

BOOL DestroyIcon(HICON icon) noexcept {
  // The picture may be shared with other callers, so it is only looked up, not released. The
  // handle still works afterwards.
  if (!PictureTable::Instance().IsKnown(icon)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteObject(void* object) noexcept {
  // As in DestroyIcon nothing is released, but an unknown handle leaves the last error unchanged.
  return PictureTable::Instance().IsKnown(static_cast<HANDLE>(object)) ? TRUE : FALSE;
}
