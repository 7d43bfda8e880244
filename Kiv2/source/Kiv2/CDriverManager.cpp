#include "CDriverManager.h"

#include "FileUtilities.h"
#include "StreamPersistence.h"
#include "XmlFiles.h"
#include "XmlValueEncoding.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

using platform::Bstr;
using platform::ComPtr;

constexpr std::u16string_view kDriverExtension = u".xdrv";

bool EndsWithDriverExtension(std::u16string_view name) noexcept {
  if (name.size() < kDriverExtension.size()) return false;
  const std::u16string_view tail = name.substr(name.size() - kDriverExtension.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char16_t c = tail[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kDriverExtension[i]) return false;
  }
  return true;
}

// Creates one level of the folder; a level that is already there is fine.
HRESULT CreateLevel(LPCWSTR path) noexcept {
  if (CreateDirectoryW(path, nullptr)) return S_OK;
  const DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS ? S_OK : HRESULT_FROM_WIN32(error);
}

bool IsFolder(LPCWSTR path) noexcept {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CopyToPathBuffer(std::u16string_view text, WCHAR (&buffer)[MAX_PATH]) noexcept {
  if (text.size() >= MAX_PATH) return false;
  std::char_traits<char16_t>::copy(buffer, text.data(), text.size());
  buffer[text.size()] = 0;
  return true;
}

}  // namespace

XmlPropMapEntry* CDriverManager::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(ObjectXmlRows());
  return XmlPropMapOf(map, count);
}

HRESULT CDriverManager::FinalConstruct() noexcept {
  HRESULT hr = CKiv2ManagerObjectImpl::FinalConstruct();
  if (FAILED(hr)) return hr;
  Bstr name;
  if (SUCCEEDED(LoadStringResourceBstr(kTypenameId, name.Out())) && !name.IsNull())
    put_Name(name.Get());
  return S_OK;
}

void CDriverManager::FinalRelease() noexcept { RemoveAllChildren(); }

CDriverManager::DriverTypes::DriverTypes(CDriverManager& owner) noexcept {
  if (FAILED(owner.GetChildTypes(&types_))) types_ = {};
  set_.classes = std::span<const CLSID>(types_.pElems, types_.pElems ? types_.cElems : 0);
  set_.requiredInterface = &IID_IKiv2Driver;
}

// ---- IKiv2DriverManager ----------------------------------------------------------------

HRESULT CDriverManager::Load() {
  std::u16string folder;
  const HRESULT hr = GetConfigFolder(folder);
  if (FAILED(hr)) return hr;
  return Load(folder.c_str(), 0);
}

HRESULT CDriverManager::Save() {
  std::u16string folder;
  const HRESULT hr = GetConfigFolder(folder);
  if (FAILED(hr)) return hr;
  return Save(folder.c_str(), TRUE);
}

HRESULT CDriverManager::GetConfigFolder(std::u16string& folder) noexcept {
  WCHAR path[MAX_PATH] = {};
  HRESULT hr = SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr,
                                SHGFP_TYPE_DEFAULT, path);
  if (FAILED(hr))
    hr = SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr,
                          SHGFP_TYPE_CURRENT, path);
  if (FAILED(hr)) return hr;
  for (LPCWSTR level : {u"Zanovar", u"common"}) {
    if (!PathAppendW(path, level)) return E_INVALIDARG;
    hr = CreateLevel(path);
    if (FAILED(hr)) return hr;
  }
  if (std::char_traits<char16_t>::length(path) + 6 > MAX_PATH) return E_INVALIDARG;
  if (!PathAppendW(path, u"kiv2")) return E_INVALIDARG;
  PathAddBackslashW(path);
  hr = CreatePathDirectories(path);
  // Whatever stands in the way, only a folder will do: saving into the level
  // above would mix the drivers with other programs' files.
  if (!IsFolder(path)) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  if (FAILED(hr)) return hr;
  try {
    folder.assign(path);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

std::optional<std::u16string> CDriverManager::DriverFileName(std::u16string_view name) {
  std::optional<std::u16string> file = platform::SafePathComponent(name);
  if (!file) return std::nullopt;
  // Always the extension, even after a dot of the name's own: the folder
  // load finds drivers by it.
  if (!EndsWithDriverExtension(*file)) file->append(kDriverExtension);
  return file;
}

HRESULT CDriverManager::LoadDriverFile(LPCOLESTR path, IKiv2Driver** driver) noexcept {
  if (!driver) return E_POINTER;
  *driver = nullptr;
  DriverTypes allowed(*this);
  ComPtr<IUnknown> object;
  HRESULT hr = CreateObjectFromXmlFile(path, object.ReleaseAndGetAddressOf(), FALSE,
                                       allowed.Classes());
  if (FAILED(hr)) return hr;
  if (!object) return E_NOINTERFACE;
  hr = object->QueryInterface(IID_IKiv2Driver, reinterpret_cast<void**>(driver));
  return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

// ---- IPersistFile ------------------------------------------------------------------------

// A path that does not exist is a file to be: taking it for a folder would
// write nothing on a save and drop every driver on a load.
HRESULT CDriverManager::Load(LPCOLESTR fileName, DWORD mode) {
  if (!fileName) return E_INVALIDARG;
  if (IsFolder(fileName)) {
    try {
      return LoadFolder(std::u16string(fileName));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  return CKiv2ManagerObjectImpl::Load(fileName, mode);
}

HRESULT CDriverManager::Save(LPCOLESTR fileName, BOOL remember) {
  if (!fileName) return E_INVALIDARG;
  if (IsFolder(fileName)) {
    try {
      return SaveFolder(std::u16string(fileName), remember);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  return CKiv2ManagerObjectImpl::Save(fileName, remember);
}

// Every driver is tried; the first failure is the answer. A name that would
// leave the folder writes nothing.
HRESULT CDriverManager::SaveFolder(const std::u16string& folder, BOOL remember) {
  platform::CriticalSectionLock lock(ObjectLock());
  const std::optional<std::string> nativeFolder = platform::NativePath(folder.c_str());
  if (!nativeFolder) return HRESULT_FROM_WIN32(GetLastError());
  HRESULT result = S_OK;
  const auto note = [&result](HRESULT hr) {
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  };
  children_.ForEach([&](const std::u16string&, const ComPtr<IZLBindContext>& child) {
    if (!child) return;
    ComPtr<IKiv2Driver> driver;
    if (FAILED(child->QueryInterface(IID_IKiv2Driver, driver.ReleaseAndGetVoidAddressOf())))
      return;
    Bstr name;
    if (FAILED(child->get_Name(name.Out())) || name.IsNull()) return;
    const std::optional<std::u16string> file = DriverFileName(name.View());
    WCHAR path[MAX_PATH];
    if (!file || !CopyToPathBuffer(folder, path) || !PathAppendW(path, file->c_str())) {
      note(E_INVALIDARG);
      return;
    }
    const std::optional<std::string> native = platform::NativePath(path);
    if (!native || !platform::IsPathInside(*nativeFolder, *native)) {
      note(E_INVALIDARG);
      return;
    }
    ComPtr<IPersistFile> persist;
    if (FAILED(child->QueryInterface(IID_IPersistFile, persist.ReleaseAndGetVoidAddressOf()))) {
      note(E_NOINTERFACE);
      return;
    }
    note(persist->Save(path, TRUE));
  });
  if (remember) currentFile_ = Bstr(folder);
  return result;
}

HRESULT CDriverManager::LoadFolder(const std::u16string& folder) {
  // A manager that lives under another manager only leaves it.
  const HRESULT removed = RemoveFromParent();
  if (removed != E_FAIL) return removed;

  platform::CriticalSectionLock lock(ObjectLock());
  currentFile_.Reset();
  RemoveAllChildren();
  WCHAR pattern[MAX_PATH];
  if (!CopyToPathBuffer(folder, pattern) || !PathAppendW(pattern, u"*.xdrv")) return E_INVALIDARG;
  WIN32_FIND_DATAW data{};
  const HANDLE find = FindFirstFileW(pattern, &data);
  if (find == INVALID_HANDLE_VALUE) return S_FALSE;
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    WCHAR path[MAX_PATH];
    if (!CopyToPathBuffer(folder, path) || !PathAppendW(path, data.cFileName)) continue;
    ComPtr<IKiv2Driver> driver;
    if (FAILED(LoadDriverFile(path, driver.ReleaseAndGetAddressOf()))) continue;
    ComPtr<IPersistFile> persist;
    if (FAILED(driver->QueryInterface(IID_IPersistFile, persist.ReleaseAndGetVoidAddressOf())))
      continue;
    IZLBindContext* child = driver.Get();
    AddChild(child);
    Bstr key;
    child->get_Name(key.Out());
    persist->Load(path, 0);
    // The driver is filed under the name it stored, made unique among its
    // siblings, so that its key and its Name agree and a later rename finds
    // it. The entry AddChild made is found by its key, not by the new Name.
    ComPtr<IZLBindContext>* entry = children_.Find(key.View());
    if (!entry || !platform::IsSameObject(entry->Get(), child)) continue;
    const ComPtr<IZLBindContext> kept = *entry;
    children_.Remove(key.View());
    Bstr loaded;
    child->get_Name(loaded.Out());
    Bstr unique;
    MakeUniqueChildName(children_, child, loaded.Get(), unique.Out());
    if (unique.Length() == 0) unique = std::move(key);
    child->put_Parent(nullptr);
    if (unique.View() != loaded.View()) child->put_Name(unique.Get());
    try {
      children_.Set(unique.View(), kept);
    } catch (const std::bad_alloc&) {
      continue;
    }
    child->put_Parent(BindContext());
  } while (FindNextFileW(find, &data));
  FindClose(find);
  currentFile_ = Bstr(folder);
  return S_OK;
}

// ---- XML and stream forms ------------------------------------------------------------------

// Children come back under their stored "Name" as it stands; an element
// without one is left out rather than failing the whole load.
HRESULT CDriverManager::Load(ULONG flags, IUnknown* node) {
  platform::CriticalSectionLock lock(ObjectLock());
  HRESULT hr = IZLXmlPersistImpl<CDriverManager>::Load(flags, node);
  if (FAILED(hr)) return hr;
  DetachChildren();
  children_.RemoveAll();
  ComPtr<IXMLDOMNode> parent;
  if (FAILED(node->QueryInterface(IID_IXMLDOMNode, parent.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  ComPtr<IXMLDOMNode> list;
  hr = parent->selectSingleNode(Bstr(ChildrenElementName()).Get(), list.ReleaseAndGetAddressOf());
  if (!list) return FAILED(hr) ? hr : S_FALSE;
  ComPtr<IXMLDOMNodeList> items;
  if (FAILED(list->get_childNodes(items.ReleaseAndGetAddressOf())) || !items) return E_FAIL;
  LONG count = 0;
  if (FAILED(items->get_length(&count))) return E_FAIL;
  DriverTypes allowed(*this);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> item;
    if (FAILED(items->get_item(i, item.ReleaseAndGetAddressOf())) || !item) continue;
    ComPtr<IXMLDOMElement> element;
    if (FAILED(item->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())))
      continue;
    ComPtr<IUnknown> object;
    if (FAILED(CreateObjectFromXml(item.Get(), object.ReleaseAndGetAddressOf(), nullptr,
                                   allowed.Classes())) ||
        !object)
      continue;
    LoadObjectFromXml(0, item.Get(), object.Get());
    platform::Variant name;
    if (FAILED(element->getAttribute(Bstr(u"Name").Get(), &name)) || name.vt != VT_BSTR) continue;
    ComPtr<IZLBindContext> child;
    if (FAILED(object->QueryInterface(IID_IZLBindContext, child.ReleaseAndGetVoidAddressOf())))
      continue;
    try {
      children_.Set(CZLAttributeMap::KeyOf(name.bstrVal), std::move(child));
    } catch (const std::bad_alloc&) {
      AdoptChildren();
      return E_OUTOFMEMORY;
    }
  }
  AdoptChildren();
  return S_OK;
}

HRESULT CDriverManager::Load(IStream* stream) {
  platform::CriticalSectionLock lock(ObjectLock());
  HRESULT hr = IZLXmlPersistImpl<CDriverManager>::Load(stream);
  if (FAILED(hr)) return hr;
  DetachChildren();
  DriverTypes allowed(*this);
  hr = LoadChildObjectsFromStream(stream, children_, allowed.Classes());
  AdoptChildren();
  return FAILED(hr) ? hr : S_OK;
}
