/*
 * Keeps one vector of task references under the object's re-entrant lock and moves it between
 * memory, an XML file and a binary stream. Both loads empty the list before they read and then
 * append task by task, so a load that fails midway does not bring the old list back. An index is a
 * position in the vector and shifts when an earlier task is removed. Tasks are run with the
 * manager itself as bind context, so their commands can call back into the list; the loops that
 * run or reset tasks therefore walk a copy.
 */
#include "CKiv2TaskManager.h"

#include <array>
#include <cwchar>

#include "CZLPositionRule.h"
#include "FileUtilities.h"
#include "XmlFiles.h"
#include "platform/bstr.h"
#include "platform/crt.h"
#include "platform/format.h"
#include "platform/variant.h"
#include "platform/wstring.h"

namespace {

// A stream record of the list may only be a task.
constexpr CLSID kTaskClassIds[] = {CLSID_CKiv2Task};
constexpr CZLAllowedClasses kTaskClasses{kTaskClassIds, {}, &IID_IKiv2Task, false};

// The sign is tested first, so the cast sees only non-negative values. With a count of 3, indexes
// 0 to 2 pass, while -1 and 3 are refused.
bool InRange(LONG index, size_t count) noexcept {
  return index >= 0 && static_cast<size_t>(index) < count;
}

// The element joins the tree at once and the caller fills it afterwards through the returned
// pointer. With the document itself as parent, the element becomes the root.
HRESULT AppendElement(IXMLDOMDocument2* document, IXMLDOMNode* parent, LPCOLESTR name,
                      platform::ComPtr<IXMLDOMElement>& element) {
  platform::Bstr tag(name);
  if (tag.IsNull()) return E_OUTOFMEMORY;
  HRESULT hr = document->createElement(tag.Get(), element.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!element) return E_FAIL;
  platform::ComPtr<IXMLDOMNode> added;
  return parent->appendChild(element.Get(), added.ReleaseAndGetAddressOf());
}

}  // namespace

// The map has no rows because the tasks are not properties: the stream form writes them itself,
// after the state block that comes from this map.
XmlPropMapEntry* CKiv2TaskManager::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(std::array<XmlPropMapEntry, 0>{});
  return XmlPropMapOf(map, count);
}

// The list is swapped out under the lock and released after this hold has ended, so a task's
// teardown does not run inside it.
void CKiv2TaskManager::FinalRelease() noexcept {
  std::vector<platform::ComPtr<IKiv2Task>> tasks;
  {
    platform::CriticalSectionLock lock(ObjectLock());
    tasks.swap(tasks_);
  }
  tasks.clear();
}

HRESULT CKiv2TaskManager::get_Task(LONG index, IKiv2Task** task) {
  if (!task) return E_POINTER;
  *task = nullptr;
  platform::CriticalSectionLock lock(ObjectLock());
  if (!InRange(index, tasks_.size())) return E_INVALIDARG;
  *task = tasks_[index].Get();
  if (*task) (*task)->AddRef();
  return S_OK;
}

HRESULT CKiv2TaskManager::get_TaskCount(LONG* count) {
  if (!count) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  *count = static_cast<LONG>(tasks_.size());
  return S_OK;
}

// Duplicates are not looked for: a task added twice holds two positions and runs twice under
// ExecuteTask(-1).
HRESULT CKiv2TaskManager::AddTask(IKiv2Task* task) {
  if (!task) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  try {
    tasks_.emplace_back(task);
  } catch (...) {
    // An exception must not cross the COM boundary. A failed append at the end of a vector leaves
    // the list as it was.
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CKiv2TaskManager::RemoveTask(LONG index) {
  // Declared before the lock and so destroyed after it: the list's reference to the task is given
  // up once this hold has ended.
  platform::ComPtr<IKiv2Task> removed;
  platform::CriticalSectionLock lock(ObjectLock());
  if (!InRange(index, tasks_.size())) return E_INVALIDARG;
  removed = std::move(tasks_[index]);
  // Later tasks move down by one. Removing index 1 of four turns the former 2 and 3 into 1 and 2,
  // so indexes a caller has kept no longer fit.
  tasks_.erase(tasks_.begin() + index);
  return S_OK;
}

HRESULT CKiv2TaskManager::EnableTask(LONG index, LONG enable) {
  platform::CriticalSectionLock lock(ObjectLock());
  if (!InRange(index, tasks_.size())) return E_INVALIDARG;
  const HRESULT hr = tasks_[index]->put_Enable(enable);
  // Other success codes are folded into S_OK.
  return FAILED(hr) ? hr : S_OK;
}

// Index -1 runs the whole list in order and answers S_OK whatever the tasks return; any other
// valid index runs one task and passes its result on. The lock stays held while commands run, so
// other threads wait, but a command on this thread may re-enter.
HRESULT CKiv2TaskManager::ExecuteTask(LONG index) {
  platform::CriticalSectionLock lock(ObjectLock());
  IZLBindContext* self = static_cast<IKiv2TaskManager*>(this);
  if (index == -1) {
    // A copy of the list: a command may add or remove tasks on this thread.
    const auto tasks = tasks_;
    for (const auto& task : tasks) task->Execute(self);
    return S_OK;
  }
  if (!InRange(index, tasks_.size())) return E_INVALIDARG;
  // A reference of its own keeps the task alive if one of its commands removes it from the list.
  const platform::ComPtr<IKiv2Task> task = tasks_[index];
  return task->Execute(self);
}

// Resets each task whose name matches exactly, letter case included. A null name is compared as
// empty text on both sides, so null selects the unnamed tasks. No match is still S_OK, and a task
// whose name cannot be read is passed over.
HRESULT CKiv2TaskManager::ResetTask(BSTR name) {
  platform::CriticalSectionLock lock(ObjectLock());
  const auto tasks = tasks_;
  const OLECHAR* wanted = name ? name : u"";
  for (const auto& task : tasks) {
    platform::Bstr taskName;
    if (FAILED(task->get_Name(taskName.Out()))) continue;
    const OLECHAR* held = taskName.Get() ? taskName.Get() : u"";
    if (::wcscmp(held, wanted) == 0) task->Reset();
  }
  return S_OK;
}

// The document is built whole and written by the DOM's atomic save, so a
// failure at any step leaves the previous task file as it was.
HRESULT CKiv2TaskManager::Save(BSTR path) {
  platform::CriticalSectionLock lock(ObjectLock());
  return SaveTasks(path);
}

// The element names written here are the ones LoadTasks searches for, so both must change
// together. The caller holds the lock.
HRESULT CKiv2TaskManager::SaveTasks(LPCOLESTR path) {
  platform::ComPtr<IXMLDOMDocument2> document;
  HRESULT hr = CreateXmlDocument(document.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  platform::ComPtr<IXMLDOMElement> root;
  hr = AppendElement(document.Get(), document.Get(), u"TaskManager", root);
  if (FAILED(hr)) return hr;
  if (FAILED(CreatePathDirectories(path))) return E_FAIL;

  platform::ComPtr<IXMLDOMElement> countElement;
  hr = AppendElement(document.Get(), root.Get(), u"DESTFILE_COUNT", countElement);
  if (FAILED(hr)) return hr;
  const LONG count = static_cast<LONG>(tasks_.size());
  OLECHAR digits[16] = {};
  ::swprintf(digits, std::size(digits), u"%d", static_cast<int>(count));
  platform::Bstr countText(digits);
  hr = countElement->put_text(countText.Get());
  if (FAILED(hr)) return hr;

  // An empty list is kept as the absence of a file, which Load reads back as an empty list; the
  // document built so far is dropped.
  if (count < 1) {
    if (PathExists(path)) DeleteFileWithRetry(path);
    return S_OK;
  }

  platform::ComPtr<IXMLDOMElement> list;
  hr = AppendElement(document.Get(), root.Get(), u"TASKS", list);
  if (FAILED(hr)) return hr;
  for (const auto& task : tasks_) {
    platform::ComPtr<IZLXmlPersist> persist;
    hr = task->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf());
    // One task that cannot persist itself ends the save here, before the document is written to
    // its target.
    if (FAILED(hr) || !persist) return E_NOINTERFACE;
    platform::ComPtr<IXMLDOMElement> element;
    hr = AppendElement(document.Get(), list.Get(), u"TASK", element);
    if (FAILED(hr)) return hr;
    hr = persist->Save(0, element.Get());
    if (FAILED(hr)) return hr;
  }

  VARIANT destination;
  VariantInit(&destination);
  platform::Bstr target(path);
  if (target.IsNull()) return E_OUTOFMEMORY;
  destination.vt = VT_BSTR;
  // The variant borrows the string that target owns. It is therefore not cleared, and target must
  // live until the save returns.
  destination.bstrVal = target.Get();
  return document->save(destination);
}

// The list is emptied before the path is looked at. A null path or a missing file is then a valid
// empty list, matching how SaveTasks stores one.
HRESULT CKiv2TaskManager::Load(BSTR path) {
  platform::CriticalSectionLock lock(ObjectLock());
  tasks_.clear();
  if (!path || !PathExists(path)) return S_OK;
  platform::ComPtr<IXMLDOMDocument2> document;
  HRESULT hr = CreateXmlDocument(document.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = path;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  hr = document->load(source, &loaded);
  if (FAILED(hr)) return hr;
  // The DOM reports a document it could not parse through this flag, with a result that is not a
  // failure code, so testing hr alone would miss it.
  if (loaded != VARIANT_TRUE) return E_FAIL;
  platform::ComPtr<IXMLDOMElement> root;
  if (FAILED(document->get_documentElement(root.ReleaseAndGetAddressOf())) || !root) return E_FAIL;
  platform::Bstr rootName;
  // The base name leaves out a namespace prefix, so a prefixed root is accepted too.
  if (FAILED(root->get_baseName(rootName.Out())) || rootName.View() != u"TaskManager")
    return E_FAIL;
  return LoadTasks(root.Get());
}

HRESULT CKiv2TaskManager::LoadTasks(IXMLDOMElement* root) {
  platform::ComPtr<IXMLDOMNode> countNode;
  platform::Bstr countQuery(u"DESTFILE_COUNT");
  // A search without a match answers S_FALSE, which FAILED would let through; hence the comparison
  // with S_OK. A file without a count loads as an empty list.
  if (root->selectSingleNode(countQuery.Get(), countNode.ReleaseAndGetAddressOf()) != S_OK ||
      !countNode)
    return S_OK;
  platform::Bstr countText;
  HRESULT hr = countNode->get_text(countText.Out());
  if (FAILED(hr)) return hr;
  // The count only decides between none and some. With a count of 2 and three TASK elements, three
  // tasks are read; text that is not a number converts to 0 and means none.
  if (::_wtoi(countText.Get() ? countText.Get() : u"") <= 0) return S_OK;

  platform::ComPtr<IXMLDOMNodeList> elements;
  // The search covers every depth below the root, so a TASK is found whether or not it sits inside
  // TASKS.
  platform::Bstr taskQuery(u".//TASK");
  if (FAILED(root->selectNodes(taskQuery.Get(), elements.ReleaseAndGetAddressOf())) || !elements)
    return S_OK;
  LONG length = 0;
  hr = elements->get_length(&length);
  if (FAILED(hr)) return hr;
  CLSID clsid{};
  if (FAILED(CLSIDFromProgID(u"ZKiv2.Task", &clsid))) return S_OK;
  // An element that yields no task is passed over, so later ones move up: if the second of three
  // fails, the third ends at index 1.
  for (LONG i = 0; i < length; ++i) {
    platform::ComPtr<IXMLDOMNode> element;
    if (FAILED(elements->get_item(i, element.ReleaseAndGetAddressOf())) || !element) continue;
    platform::ComPtr<IKiv2Task> task;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IKiv2Task,
                                task.ReleaseAndGetVoidAddressOf())) ||
        !task)
      continue;
    platform::ComPtr<IZLXmlPersist> persist;
    if (FAILED(task->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf())))
      continue;
    if (FAILED(persist->Load(0, element.Get()))) continue;
    try {
      tasks_.push_back(std::move(task));
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  return S_OK;
}

// The state block of the empty map, the count, then one object record per
// task. A record that fails ends the save: the count would no longer match.
HRESULT CKiv2TaskManager::Save(IStream* stream, BOOL clearDirty) {
  if (!stream) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  HRESULT hr = IZLXmlPersistImpl<CKiv2TaskManager>::Save(stream, clearDirty);
  if (FAILED(hr)) return hr;
  // The count is written as the raw bytes of a ULONG and is there for an empty list too, unlike in
  // the file form. Load reads it with the same type and in the same place.
  const ULONG count = static_cast<ULONG>(tasks_.size());
  hr = stream->Write(&count, sizeof(count), nullptr);
  if (FAILED(hr)) return hr;
  for (const auto& task : tasks_) {
    hr = WriteObjectToStream(task.Get(), stream);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CKiv2TaskManager::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  tasks_.clear();
  HRESULT hr = IZLXmlPersistImpl<CKiv2TaskManager>::Load(stream);
  if (FAILED(hr)) return hr;
  ULONG count = 0;
  ULONG read = 0;
  hr = stream->Read(&count, sizeof(count), &read);
  if (FAILED(hr)) return hr;
  // A read at the end of a stream can succeed with fewer bytes than asked for, so the number of
  // bytes is checked apart from hr.
  if (read != sizeof(count)) return E_FAIL;
  // A refused count ends the load before the first record is read, with the list empty.
  if (!CZLPositionRule::AcceptsStreamCount(stream, count)) return E_FAIL;
  for (ULONG i = 0; i < count; ++i) {
    platform::ComPtr<IUnknown> object;
    // A record that gives no task is passed over, so the list may end up shorter than the count.
    if (FAILED(ReadObjectFromStream(object.ReleaseAndGetAddressOf(), stream, &kTaskClasses)) ||
        !object)
      continue;
    platform::ComPtr<IKiv2Task> task;
    if (FAILED(object->QueryInterface(IID_IKiv2Task, task.ReleaseAndGetVoidAddressOf()))) continue;
    try {
      tasks_.push_back(std::move(task));
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  return S_OK;
}
