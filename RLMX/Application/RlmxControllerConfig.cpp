// The configuration files: save, load, apply, the version check, Backup and
// Restore.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "ApplicationConstants.h"
#include "RlmxConfigRules.h"
#include "RlmxController.h"
#include "RlmxRestoreJournal.h"
#include "XmlFiles.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/systemtime.h"
#include "platform/conversions.h"
#include "platform/oleauto.h"
#include "platform/paths.h"
#include "platform/unicode.h"
#include "platform/registrar.h"
#include "platform/variant.h"
#include "platform/window.h"
#include "platform/winuser.h"
#include "platform/wstring.h"

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

namespace {

// When the file was last written, in local time; nothing when it cannot be
// read (a missing file).
std::optional<SYSTEMTIME> LastWritten(const std::u16string& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE find = FindFirstFileW(path.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return std::nullopt;
  FindClose(find);
  FILETIME local{};
  SYSTEMTIME when{};
  if (!FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) ||
      !FileTimeToSystemTime(&local, &when))
    return std::nullopt;
  return when;
}

bool Exists(const std::u16string& path) {
  return !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

HRESULT CreateResultDocument(ComPtr<IXMLDOMDocument2>& document);

// Why a configuration file did not load: where the document is not
// well-formed, the parser's reason and line; otherwise the result's text.
std::u16string LoadCause(const std::u16string& path, HRESULT hr) {
  ComPtr<IXMLDOMDocument2> document;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  ComPtr<IXMLDOMParseError> error;
  if (SUCCEEDED(CreateResultDocument(document)) && SUCCEEDED(document->put_async(VARIANT_FALSE)) &&
      SUCCEEDED(document->load(Variant(std::u16string_view(path)), &loaded)) &&
      loaded != VARIANT_TRUE &&
      SUCCEEDED(document->get_parseError(error.ReleaseAndGetAddressOf())) && error) {
    Bstr reason;
    error->get_reason(reason.Out());
    LONG line = 0;
    error->get_line(&line);
    std::u16string text(reason.View());
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ' ||
                             text.back() == u'.'))
      text.pop_back();
    text = u"it is not a well-formed XML document" + (text.empty() ? u"" : u" (" + text + u")");
    if (line > 0) text += platform::FormatWide(u" at line %d", static_cast<int>(line));
    return text;
  }
  return rlmx::FailureCause(hr);
}

// A copy of a file that failed to load, beside it, before anything can be
// written over it: "<name>.damaged-<local date>-<time>". A copy with the
// same bytes kept at an earlier start stands for it, so that a file left
// damaged is not copied again at every start. The copy's path as the
// system writes it, or empty with `cause` set.
std::u16string KeepDamagedCopy(const std::u16string& path, std::u16string& cause) {
  namespace fs = std::filesystem;
  const auto native = platform::NativePath(path.c_str());
  if (!native) {
    cause = rlmx::FailureCause(HRESULT_FROM_WIN32(GetLastError()));
    return {};
  }
  const fs::path file(*native);
  // A folder or a file that cannot be read in that place is a cause to
  // tell, never an exception out of the start-up.
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  if (error) {
    cause = platform::Utf8ToUtf16(error.message());
    return {};
  }
  if (fs::is_directory(status)) {
    cause = u"it is a folder, not a file";
    return {};
  }
  if (!fs::is_regular_file(status)) {
    cause = u"it is not a plain file";
    return {};
  }
  const auto read = [](const fs::path& from) -> std::optional<std::string> {
    try {
      std::ifstream in(from, std::ios::binary);
      if (!in) return std::nullopt;
      std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (in.bad()) return std::nullopt;
      return bytes;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  const std::optional<std::string> bytes = read(file);
  if (!bytes) {
    cause = u"it could not be read";
    return {};
  }
  try {
    const std::string prefix = file.filename().string() + ".damaged-";
    for (fs::directory_iterator it(file.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
      if (it->path().filename().string().rfind(prefix, 0) != 0) continue;
      std::error_code sizeError;
      if (fs::file_size(it->path(), sizeError) == bytes->size() && !sizeError &&
          read(it->path()) == bytes)
        return platform::Utf8ToUtf16(it->path().string());
    }
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const std::string stamp = platform::Utf16ToUtf8(
        platform::FormatWide(u"%04d%02d%02d-%02d%02d%02d", int{now.wYear}, int{now.wMonth},
                             int{now.wDay}, int{now.wHour}, int{now.wMinute}, int{now.wSecond}));
    fs::path copy = file.parent_path() / (prefix + stamp);
    error.clear();
    for (int n = 2; fs::exists(copy, error); ++n)
      copy = file.parent_path() / (prefix + stamp + "-" + std::to_string(n));
    fs::copy_file(file, copy, fs::copy_options::none, error);
    if (error) {
      cause = platform::Utf8ToUtf16(error.message());
      return {};
    }
    return platform::Utf8ToUtf16(copy.string());
  } catch (const std::exception& failure) {
    cause = platform::Utf8ToUtf16(failure.what());
    return {};
  }
}

HRESULT PutNamed(IZLStreams* streams, const char16_t* key, const VARIANT& value) {
  Variant name(key);
  return streams->PutNamedProperty(&name, value);
}

HRESULT GetNamed(IZLStreams* streams, const std::u16string& key, Variant& value) {
  Variant name(std::u16string_view{key});
  return streams->GetNamedProperty(&name, value.Out());
}

bool IsEmptyType(const VARIANT& type) {
  if (type.vt == VT_EMPTY || type.vt == VT_NULL) return true;
  return type.vt == VT_BSTR && SysStringLen(type.bstrVal) == 0;
}

// The integer a stored "PortIndex" holds, when it holds one.
bool ReadInteger(const VARIANT& value, LONG& out) {
  switch (value.vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT:
    case VT_UINT: case VT_I8: case VT_UI8: {
      Variant converted;
      if (FAILED(VariantChangeType(converted.Out(), &value, 0, VT_I4))) return false;
      out = converted.lVal;
      return true;
    }
    default:
      return false;
  }
}

HRESULT CreateResultDocument(ComPtr<IXMLDOMDocument2>& document) {
  return CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument2,
                          document.ReleaseAndGetVoidAddressOf());
}

ComPtr<IKiv2Object> DriverFromValue(const VARIANT& value) {
  ComPtr<IKiv2Object> driver;
  IUnknown* object = nullptr;
  if (value.vt == VT_DISPATCH) object = value.pdispVal;
  if (value.vt == VT_UNKNOWN) object = value.punkVal;
  if (object) object->QueryInterface(IID_IKiv2Object, driver.ReleaseAndGetVoidAddressOf());
  return driver;
}

// Empties the collection and loads it from the file.
HRESULT ReloadCollection(IZLStreams* streams, const std::u16string& path) {
  const HRESULT hr = streams->RemoveAll();
  return FAILED(hr) ? hr : LoadObjectFromXmlFile(streams, path.c_str(), u"Streams");
}

// Whether a loaded main file names a driver at all. The collection drops an
// item whose object cannot be made (a driver whose module is gone), so the
// file itself is asked too: a driver named but not made is a failure, and
// its file must survive the run, not a choice still to be made. In doubt it
// names one.
bool NamesDriver(IZLStreams* main, const std::u16string& path) {
  Variant value;
  if (GetNamed(main, u"Kiv2Object", value) == S_OK && value.vt != VT_EMPTY && value.vt != VT_NULL)
    return true;
  ComPtr<IXMLDOMDocument2> document;
  if (FAILED(CreateResultDocument(document))) return true;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  if (FAILED(document->load(Variant(std::u16string_view(path)), &loaded)) ||
      loaded != VARIANT_TRUE)
    return true;
  ComPtr<IXMLDOMNode> item;
  return document->selectSingleNode(Bstr(u"//*[@name='Kiv2Object']").Get(),
                                    item.ReleaseAndGetAddressOf()) == S_OK;
}

// Makes the driver the main collection names the manager's only child.
HRESULT InstallNamedDriver(IZLStreams* main, IKiv2DriverManager* manager,
                           ComPtr<IKiv2Object>& driver) {
  Variant value;
  HRESULT hr = GetNamed(main, u"Kiv2Object", value);
  if (FAILED(hr)) return hr;
  // The collection creates objects only of the classes it allows: a file
  // naming any other class leaves no object here.
  driver = DriverFromValue(value);
  if (!driver) return E_NOINTERFACE;
  hr = manager->RemoveAllChildren();
  return FAILED(hr) ? hr : manager->AddChild(driver.Get());
}

// The collection as its file would hold it, as text; empty when it cannot
// be had.
std::u16string CollectionXml(IZLStreams* streams) {
  ComPtr<IXMLDOMDocument2> document;
  ComPtr<IXMLDOMElement> root;
  ComPtr<IXMLDOMNode> appended;
  ComPtr<IZLXmlPersist> persist;
  Bstr xml;
  if (FAILED(CreateResultDocument(document)) ||
      FAILED(document->createElement(Bstr(u"Streams").Get(), root.ReleaseAndGetAddressOf())) ||
      !root || FAILED(document->appendChild(root.Get(), appended.ReleaseAndGetAddressOf())) ||
      FAILED(streams->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf())) ||
      FAILED(persist->Save(0, root.Get())) || FAILED(root->get_xml(xml.Out())))
    return {};
  return std::u16string(xml.View());
}

std::u16string AttributeText(IXMLDOMNode* node, const char16_t* name) {
  ComPtr<IXMLDOMElement> element;
  Variant value;
  if (!node ||
      FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())) ||
      !element || element->getAttribute(Bstr(name).Get(), value.Out()) != S_OK ||
      value.vt != VT_BSTR)
    return {};
  return std::u16string(value.bstrVal, SysStringLen(value.bstrVal));
}

// The output a stream element of a driver file is for: its "PortIndex"
// named item; -1 without one.
LONG OutputOfStream(IXMLDOMNode* element) {
  ComPtr<IXMLDOMNode> item;
  Bstr text;
  if (element->selectSingleNode(Bstr(u"NamedItems/NamedItem[@name='PortIndex']").Get(),
                                item.ReleaseAndGetAddressOf()) != S_OK ||
      !item || FAILED(item->get_text(text.Out())))
    return -1;
  Variant value(text.View());
  Variant converted;
  if (FAILED(VariantChangeType(converted.Out(), &value, 0, VT_I4))) return -1;
  return converted.lVal;
}

// Where a part of a configuration file is, as the operator knows it:
// "output 3's stream", "the item "Kiv2Object"".
std::u16string PlaceOf(IXMLDOMNode* element, size_t outputs) {
  Bstr tag;
  if (FAILED(element->get_nodeName(tag.Out()))) return u"a part";
  if (tag.View() == std::u16string_view(u"ZLStream")) {
    const LONG output = OutputOfStream(element);
    if (output >= 0 && static_cast<size_t>(output) < outputs)
      return platform::FormatWide(u"output %d's stream", static_cast<int>(output + 1));
    const std::u16string index = AttributeText(element, u"zlstream_index");
    return index.empty() ? u"a stream" : u"stream " + index;
  }
  if (tag.View() == std::u16string_view(u"NamedItem")) {
    const std::u16string name = AttributeText(element, u"name");
    if (!name.empty()) return u"the item \"" + name + u"\"";
    const std::u16string index = AttributeText(element, u"itemindex");
    return index.empty() ? u"an item" : u"item " + index;
  }
  return u"the element \"" + std::u16string(tag.View()) + u"\"";
}

// Keeps as unread each named item of the main file at `path` that the
// collection loaded under a name the program does not know: a mistyped
// "Kiv2Object" would otherwise be dropped at the next save.
void KeepUnknownNames(IZLStreams* main, IZLUnreadXml* unread, const std::u16string& path) {
  ComPtr<IXMLDOMDocument2> document;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  ComPtr<IXMLDOMNodeList> items;
  if (FAILED(CreateResultDocument(document)) || FAILED(document->put_async(VARIANT_FALSE)) ||
      FAILED(document->load(Variant(std::u16string_view(path)), &loaded)) ||
      loaded != VARIANT_TRUE ||
      FAILED(document->selectNodes(Bstr(u"/*/NamedItems/NamedItem").Get(),
                                   items.ReleaseAndGetAddressOf())) ||
      !items)
    return;
  LONG length = 0;
  if (FAILED(items->get_length(&length))) return;
  for (LONG i = 0; i < length; ++i) {
    ComPtr<IXMLDOMNode> item;
    if (FAILED(items->get_item(i, item.ReleaseAndGetAddressOf())) || !item) continue;
    const std::u16string name = AttributeText(item.Get(), u"name");
    if (_wcsicmp(name.c_str(), u"Kiv2Object") == 0) continue;
    // An item the collection could not read is kept by it already.
    Variant value;
    if (GetNamed(main, name, value) != S_OK) continue;
    static_cast<void>(unread->KeepUnread(
        item.Get(), Bstr(u"Relaymark 4000 knows no item of that name").Get()));
  }
}

std::u16string TypenameOf(IZLBindContext* driver) {
  Bstr name;
  if (driver) static_cast<void>(driver->get_Typename(name.Out()));
  return std::u16string(name.View());
}

}  // namespace

HRESULT RlmxController::CreateStreamCollection(ComPtr<IZLStreams>& streams) {
  streams.Reset();
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(u"ZLStreams.ZLStreams", &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZLStreams,
                          streams.ReleaseAndGetVoidAddressOf());
  return SUCCEEDED(hr) && !streams ? E_NOINTERFACE : hr;
}

HRESULT RlmxController::GetDriverConfigPaths(std::u16string& path, std::u16string& backup) const {
  paths_.DriverFiles(driverName_, path, backup);
  return S_OK;
}

// ---- Save ----------------------------------------------------------------------------------

HRESULT RlmxController::FillConfiguration(IZLStreams* main, IZLStreams* driverFile) {
  HRESULT hr = main->RemoveAll();
  if (SUCCEEDED(hr)) hr = main->put_NamedPropCount(0);
  if (SUCCEEDED(hr)) hr = driverFile->RemoveAll();
  if (SUCCEEDED(hr)) hr = driverFile->put_NamedPropCount(0);
  if (FAILED(hr)) return hr;

  hr = PutNamed(driverFile, u"Version", Variant(Version()));
  if (FAILED(hr)) return hr;

  ComPtr<IZLBindContext> driver;
  // A manager without children answers E_FAIL: that is no driver, not a
  // failure.
  hr = manager_->get_FirstChild(driver.ReleaseAndGetAddressOf());
  if (FAILED(hr) && driver) return hr;
  if (!driver) return S_FALSE;
  hr = PutNamed(main, u"Kiv2Object", Variant(static_cast<IDispatch*>(driver.Get())));
  if (FAILED(hr)) return hr;

  hr = PutNamed(driverFile, u"CommandCount", Variant(static_cast<LONG>(commands_.size())));
  if (FAILED(hr)) return hr;
  LONG n = 0;
  for (const auto& [cookie, entry] : commands_) {
    const std::u16string key = platform::FormatWide(u"%s%d", u"Command_", n++);
    hr = PutNamed(driverFile, key.c_str(), Variant(static_cast<IDispatch*>(entry.Command.Get())));
    if (FAILED(hr)) return hr;
  }
  // Written so that the game-note mode survives a restart.
  hr = PutNamed(driverFile, u"AutoDisplayNotes", Variant(LONG{AutoDisplayNotes ? 1 : 0}));
  if (FAILED(hr)) return hr;

  for (size_t i = 0; i < outputs_.size(); ++i) {
    ComPtr<IZLStream> stream = outputs_[i]->GetStream();
    if (!stream) return E_FAIL;
    Variant type;
    if (FAILED(stream->get_Type(type.Out())) || IsEmptyType(type)) continue;
    Variant key(u"PortIndex");
    hr = stream->PutNamedProperty(&key, Variant(static_cast<LONG>(i)));
    if (SUCCEEDED(hr)) hr = driverFile->Add(stream.Get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

void RlmxController::CurrentConfiguration(std::u16string& main, std::u16string& driver) {
  main.clear();
  driver.clear();
  // Collections of their own: those of the run keep what they could not
  // read, which is the same at every save.
  ComPtr<IZLStreams> mainNow, driverNow;
  if (FAILED(CreateStreamCollection(mainNow)) || FAILED(CreateStreamCollection(driverNow)) ||
      FAILED(FillConfiguration(mainNow.Get(), driverNow.Get())))
    return;
  main = CollectionXml(mainNow.Get());
  driver = CollectionXml(driverNow.Get());
}

HRESULT RlmxController::SaveConfiguration(const std::u16string& mainPath,
                                          const std::u16string& driverPath) {
  saveFailedFile_.clear();
  if (!mainStreams_ || !driverStreams_ || !manager_) return E_POINTER;
  Notify(&RlmxControllerObserver::CommitControls);

  // A file held since the start-up is written once the operator changed
  // what it holds, not before.
  std::u16string mainNow, driverNow;
  if (heldMainContent_ || heldDriverContent_) CurrentConfiguration(mainNow, driverNow);
  const bool mainHeld = heldMainContent_ && !mainNow.empty() && mainNow == *heldMainContent_;
  const bool driverHeld =
      heldDriverContent_ && !driverNow.empty() && driverNow == *heldDriverContent_;

  HRESULT hr = FillConfiguration(mainStreams_.Get(), driverStreams_.Get());
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) {
    // No driver chosen yet: the main file is all there is, and there is no
    // driver file to write. A main file this run could not read stays.
    if (!SaveMainConfig || mainFileUnread_ || mainHeld) return S_OK;
    hr = SaveFile(mainStreams_.Get(), mainPath);
    if (SUCCEEDED(hr)) heldMainContent_.reset();
    return hr;
  }
  if (SaveMainConfig && !mainHeld) {
    hr = SaveFile(mainStreams_.Get(), mainPath);
    if (FAILED(hr)) return hr;
    heldMainContent_.reset();
  }
  if (SaveDriverConfig && !driverHeld) {
    hr = SaveFile(driverStreams_.Get(), driverPath);
    if (SUCCEEDED(hr)) heldDriverContent_.reset();
    return hr;
  }
  return S_OK;
}

HRESULT RlmxController::SaveFile(IZLStreams* streams, const std::u16string& path) {
  const HRESULT hr = SaveObjectToXmlFile(streams, path.c_str(), u"Streams", TRUE, FALSE);
  if (FAILED(hr)) saveFailedFile_ = path;
  return hr;
}

// ---- Load ----------------------------------------------------------------------------------

HRESULT RlmxController::LoadConfiguration(const std::u16string& mainPath) {
  if (!mainStreams_ || !driverStreams_ || !manager_) return E_POINTER;
  HRESULT hr = ReloadCollection(mainStreams_.Get(), mainPath);
  if (FAILED(hr)) return hr;
  // Saved before any driver was chosen: nothing to install, nothing failed.
  if (!NamesDriver(mainStreams_.Get(), mainPath)) {
    NoteUnreadParts(mainStreams_.Get(), mainPath, true);
    return S_FALSE;
  }
  ComPtr<IKiv2Object> driver;
  hr = InstallNamedDriver(mainStreams_.Get(), manager_.Get(), driver);
  if (FAILED(hr)) return hr;
  NoteUnreadParts(mainStreams_.Get(), mainPath, true);
  LONG error = 0;
  static_cast<void>(manager_->Connect(&error));
  Notify(&RlmxControllerObserver::ShowLoadedState);

  std::u16string path, backup;
  const std::u16string type = TypenameOf(driver.Get());
  paths_.DriverFiles(type, path, backup);
  const HRESULT applied = ApplyDriverConfiguration(path, driver.Get());
  if (SUCCEEDED(applied)) {
    NoteUnreadParts(driverStreams_.Get(), path, false);
    return S_OK;
  }
  // A file that is not there yet is no failure to tell of: its backup, or
  // nothing, is what the program has.
  const std::u16string failed = Exists(path) ? LoadFailure(path, applied) : std::u16string();
  const HRESULT fromBackup = ApplyDriverConfiguration(backup, driver.Get());
  const std::u16string shownBackup = u"\"" + rlmx::ShownPath(backup) + u"\"";
  if (SUCCEEDED(fromBackup)) {
    if (!failed.empty())
      Report(failed + u" Relaymark 4000 starts from its backup " + shownBackup + u".");
    NoteUnreadParts(driverStreams_.Get(), backup, false);
    return S_OK;
  }
  static_cast<void>(ShowDriverInfo(driver.Get()));
  if (failed.empty()) return S_OK;
  // Nothing of its commands and outputs read: writing the run's empty set
  // over the file at close would lose them for good.
  holdDriverFile_ = true;
  const std::u16string unconfigured =
      u"Relaymark 4000 starts with the " + type +
      u" driver but without its commands and outputs, and \"" + rlmx::ShownPath(path) +
      u"\" is kept as it is until they are changed.";
  if (!Exists(backup))
    Report(failed + u" There is no backup " + shownBackup + u"; " + unconfigured);
  else
    Report(failed + u" The backup " + shownBackup + u" could not be loaded either: " +
           LoadCause(backup, fromBackup) + u"; " + unconfigured);
  return S_OK;
}

void RlmxController::NoteUnreadParts(IZLStreams* streams, const std::u16string& path, bool main) {
  ComPtr<IZLUnreadXml> unread;
  if (FAILED(streams->QueryInterface(IID_IZLUnreadXml, unread.ReleaseAndGetVoidAddressOf())) ||
      !unread)
    return;
  if (main) KeepUnknownNames(streams, unread.Get(), path);
  LONG count = 0;
  if (FAILED(unread->GetUnreadCount(&count)) || count <= 0) return;
  (main ? holdMainFile_ : holdDriverFile_) = true;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IUnknown> object;
    Bstr cause;
    ComPtr<IXMLDOMNode> element;
    if (FAILED(unread->GetUnread(i, object.ReleaseAndGetAddressOf(), cause.Out())) || !object ||
        FAILED(object->QueryInterface(IID_IXMLDOMNode, element.ReleaseAndGetVoidAddressOf())) ||
        !element)
      continue;
    if (!main) {
      const LONG output = OutputOfStream(element.Get());
      Bstr tag;
      if (output >= 0 && static_cast<size_t>(output) < unreadOutputs_.size() &&
          SUCCEEDED(element->get_nodeName(tag.Out())) &&
          tag.View() == std::u16string_view(u"ZLStream"))
        unreadOutputs_[static_cast<size_t>(output)] = std::u16string(cause.View());
    }
    Log(u"In the configuration file \"" + rlmx::ShownPath(path) + u"\", " +
        PlaceOf(element.Get(), outputs_.size()) + u" cannot be used and is kept as it is: " +
        std::u16string(cause.View()) + u".");
  }
}

void RlmxController::LoadMainOrBackup() {
  const HRESULT loaded = LoadConfiguration(paths_.MainFile());
  if (SUCCEEDED(loaded)) return;
  const std::u16string failed = LoadFailure(paths_.MainFile(), loaded);
  const std::u16string backup = u"\"" + rlmx::ShownPath(paths_.MainBackup()) + u"\"";
  // Nothing of it read: writing what this run holds over it at close would
  // lose it for good.
  const std::u16string unconfigured = u"Relaymark 4000 starts unconfigured, and \"" +
                                      rlmx::ShownPath(paths_.MainFile()) +
                                      u"\" is kept as it is until a data driver is chosen.";
  if (!Exists(paths_.MainBackup())) {
    mainFileUnread_ = true;
    Report(failed + u" There is no backup " + backup + u"; " + unconfigured);
    return;
  }
  const HRESULT restored = LoadConfiguration(paths_.MainBackup());
  if (SUCCEEDED(restored)) {
    Report(failed + u" Relaymark 4000 starts from its backup " + backup + u".");
    return;
  }
  mainFileUnread_ = true;
  Report(failed + u" The backup " + backup + u" could not be loaded either: " +
         LoadCause(paths_.MainBackup(), restored) + u"; " + unconfigured);
}

std::u16string RlmxController::LoadFailure(const std::u16string& path, HRESULT hr) const {
  std::u16string text = u"The configuration file \"" + rlmx::ShownPath(path) +
                        u"\" could not be loaded: " + LoadCause(path, hr);
  std::u16string cause;
  const std::u16string copy = KeepDamagedCopy(path, cause);
  if (copy.empty()) return text + u"; no copy of it could be kept: " + cause + u".";
  return text + u"; a copy of it is kept as \"" + copy + u"\".";
}

void RlmxController::Report(const std::u16string& text) {
  Log(text);
  ui_.Tell(text, kRlmxCaption, MB_OK | MB_ICONEXCLAMATION);
}

HRESULT RlmxController::ApplyDriverConfiguration(const std::u16string& path, IKiv2Object* driver) {
  if (!driverStreams_ || !driver) return E_POINTER;
  HRESULT hr = ReloadCollection(driverStreams_.Get(), path);
  if (FAILED(hr)) return hr;
  Notify(&RlmxControllerObserver::ShowLoadedState);

  Variant notes;
  if (FAILED(GetNamed(driverStreams_.Get(), u"AutoDisplayNotes", notes))) {
    AutoDisplayNotes = true;
  } else {
    Variant converted;
    AutoDisplayNotes = SUCCEEDED(VariantChangeType(converted.Out(), &notes, 0, VT_I4)) &&
                       converted.lVal == 1;
  }

  Variant count;
  hr = GetNamed(driverStreams_.Get(), u"CommandCount", count);
  if (FAILED(hr)) return hr;
  Variant countValue;
  hr = VariantChangeType(countValue.Out(), &count, 0, VT_I4);
  if (FAILED(hr)) return hr;

  // A failed apply takes back what it registered: the backup file applied
  // next registers its own commands.
  std::vector<LONG> added;
  auto undo = [&](HRESULT failure) {
    for (LONG cookie : added) {
      static_cast<void>(driver->UnadviseQuery(cookie));
      commands_.Erase(cookie);
    }
    return failure;
  };
  for (LONG n = 0; n < countValue.lVal; ++n) {
    Variant stored;
    hr = GetNamed(driverStreams_.Get(), platform::FormatWide(u"%s%d", u"Command_", n), stored);
    if (FAILED(hr)) return undo(hr);
    ComPtr<IZLCACommand> command;
    IUnknown* object = stored.vt == VT_DISPATCH ? stored.pdispVal
                       : stored.vt == VT_UNKNOWN ? stored.punkVal
                                                 : nullptr;
    if (!object) return undo(E_NOINTERFACE);
    hr = object->QueryInterface(IID_IZLCACommand, command.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) return undo(hr);
    LONG cookie = 0;
    hr = driver->AdviseQuery(command.Get(), &cookie);
    if (FAILED(hr)) return undo(hr);
    added.push_back(cookie);
    CommandMapEntry entry;
    hr = CreateResultDocument(entry.ResultDocument);
    if (FAILED(hr)) return undo(hr);
    entry.Command = command;
    if (!commands_.Insert(cookie, std::move(entry))) {
      // A cookie the map holds already belongs to an earlier command.
      added.pop_back();
      static_cast<void>(driver->UnadviseQuery(cookie));
      return undo(E_UNEXPECTED);
    }
  }

  CheckConfigVersion();
  static_cast<void>(ShowDriverInfo(driver));
  ApplyOutputStreams();
  return S_OK;
}

void RlmxController::ApplyOutputStreams() {
  LONG count = 0;
  if (FAILED(driverStreams_->get_Count(&count))) return;
  std::vector<bool> bound(outputs_.size(), false);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IZLStream> stream;
    if (FAILED(driverStreams_->get_Item(i, stream.ReleaseAndGetAddressOf())) || !stream) continue;
    Variant key(u"PortIndex");
    Variant value;
    LONG index = -1;
    // The index comes from a file: anything but a free output's index is
    // skipped, so a damaged file can never reach outside the outputs.
    const bool valid = SUCCEEDED(stream->GetNamedProperty(&key, value.Out())) &&
                       ReadInteger(value, index) && index >= 0 &&
                       static_cast<size_t>(index) < outputs_.size() && !bound[index];
    if (!valid) {
      log_.Log(1, u"Stream %d of the driver configuration names no free output; skipped.", i);
      continue;
    }
    bound[index] = true;
    outputs_[index]->SetStream(stream.Get());
    static_cast<void>(outputs_[index]->OpenPort());
  }
  Notify(&RlmxControllerObserver::OutputsChanged);
}

// ---- Version check --------------------------------------------------------------------------

void RlmxController::CheckConfigVersion() {
  if (!driverStreams_) return;
  Variant value;
  std::optional<std::u16string> version;
  if (SUCCEEDED(GetNamed(driverStreams_.Get(), u"Version", value))) {
    Variant text;
    if (SUCCEEDED(VariantChangeType(text.Out(), &value, 0, VT_BSTR)))
      version = std::u16string(text.bstrVal, SysStringLen(text.bstrVal));
  }
  if (rlmx::IsCurrentConfigVersion(version ? std::optional<std::u16string_view>(*version)
                                           : std::nullopt))
    return;
  if (ui_.Ask(rlmx::kOutdatedCommandsText, kRlmxCaption, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) {
    AbortStartup = true;
    return;
  }
  std::vector<std::u16string> names;
  for (const auto& [cookie, entry] : commands_) {
    Bstr name;
    if (entry.Command) static_cast<void>(entry.Command->get_Name(name.Out()));
    names.emplace_back(name.View());
  }
  if (ui_.Ask(rlmx::ListedCommandsText(names), kRlmxCaption, MB_OKCANCEL | MB_ICONQUESTION) !=
      IDOK) {
    AbortStartup = true;
    return;
  }
  // The commands stay registered with the driver; their events find no
  // entry and are ignored.
  commands_.Clear();
}

// ---- Backup and Restore --------------------------------------------------------------------

void RlmxController::Backup() {
  std::u16string path, backup;
  GetDriverConfigPaths(path, backup);
  const bool done = SaveConfiguration(paths_.MainFile(), path) == S_OK &&
                    CopyFileW(paths_.MainFile().c_str(), paths_.MainBackup().c_str(), FALSE) &&
                    CopyFileW(path.c_str(), backup.c_str(), FALSE);
  if (done)
    ui_.Ask(u"Configuration file backup successful.", kRlmxCaption, MB_OK | MB_ICONINFORMATION);
  else
    ui_.Ask(u"Relaymark 4000 encountered an error trying to backup the configuration.",
            kRlmxCaption, MB_OK | MB_ICONEXCLAMATION);
}

HRESULT RlmxController::RestoreConfiguration(std::u16string& path, std::u16string& backup) {
  restoreFailure_.clear();
  restoreChangedFiles_ = false;
  restoreFinishesAtNextStart_ = false;
  if (!mainStreams_ || !driverStreams_ || !manager_) return E_POINTER;
  const auto failed = [this](HRESULT hr, const std::u16string& step) {
    restoreFailure_ = step + u": " + rlmx::FailureCause(hr) + u".";
    return FAILED(hr) ? hr : E_FAIL;
  };
  const auto quoted = [](const std::u16string& file) {
    return u"\"" + rlmx::ShownPath(file) + u"\"";
  };

  // Read into collections of their own: a backup that cannot be read
  // changes nothing of what this run holds.
  ComPtr<IZLStreams> mainBackup;
  HRESULT hr = CreateStreamCollection(mainBackup);
  if (SUCCEEDED(hr))
    hr = LoadObjectFromXmlFile(mainBackup.Get(), paths_.MainBackup().c_str(), u"Streams");
  if (FAILED(hr))
    return failed(hr, u"The backup " + quoted(paths_.MainBackup()) + u" could not be read");
  Variant stored;
  hr = GetNamed(mainBackup.Get(), u"Kiv2Object", stored);
  ComPtr<IKiv2Object> backupDriver = SUCCEEDED(hr) ? DriverFromValue(stored) : nullptr;
  if (!backupDriver)
    return failed(FAILED(hr) ? hr : E_NOINTERFACE, u"The backup " + quoted(paths_.MainBackup()) +
                                                       u" names no data driver that can be made");

  // The driver files are the backup's driver's: another driver's would not
  // match the main file restored beside them.
  const std::u16string backupType = TypenameOf(backupDriver.Get());
  paths_.DriverFiles(backupType, path, backup);
  if (path.empty())
    return failed(E_INVALIDARG,
                  u"The backup's driver \"" + backupType + u"\" has no configuration file");
  ComPtr<IZLStreams> driverBackup;
  hr = CreateStreamCollection(driverBackup);
  if (SUCCEEDED(hr)) hr = LoadObjectFromXmlFile(driverBackup.Get(), backup.c_str(), u"Streams");
  if (FAILED(hr)) return failed(hr, u"The backup " + quoted(backup) + u" could not be read");

  // Both files or neither, even across a kill: the journal's start-up
  // resolution finishes or undoes what a stop cut short.
  RlmxRestoreJournal journal(paths_.DataFolder());
  std::u16string failure;
  hr = journal.Replace({{backup, path}, {paths_.MainBackup(), paths_.MainFile()}}, failure);
  if (FAILED(hr)) {
    restoreFailure_ = failure;
    restoreChangedFiles_ = journal.LeftChanges();
    restoreFinishesAtNextStart_ = journal.FinishesAtNextStart();
    return hr;
  }

  // With no driver shown, the backup's becomes the one the window shows
  // until the program ends.
  if (!Driver()) {
    if (SUCCEEDED(manager_->RemoveAllChildren()))
      static_cast<void>(manager_->AddChild(backupDriver.Get()));
  }
  return S_OK;
}

// The backup's data driver by its type name; empty when the backup cannot
// be read.
std::u16string RlmxController::BackupDriverType() const {
  ComPtr<IZLStreams> mainBackup;
  if (FAILED(CreateStreamCollection(mainBackup)) ||
      FAILED(LoadObjectFromXmlFile(mainBackup.Get(), paths_.MainBackup().c_str(), u"Streams")))
    return {};
  Variant stored;
  if (FAILED(GetNamed(mainBackup.Get(), u"Kiv2Object", stored))) return {};
  return TypenameOf(DriverFromValue(stored).Get());
}

void RlmxController::Restore() {
  // Restore replaces the configuration and ends the program: the operator
  // confirms it, as the close box asks, seeing how old the backup is. With
  // no backup to read there is nothing to confirm: the restore fails and
  // says so.
  if (const auto written = LastWritten(paths_.MainBackup());
      written && ui_.Ask(rlmx::RestoreQuestionText(*written, BackupDriverType(),
                                                   Driver() ? driverName_ : std::u16string()),
                         kRlmxCaption, MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  std::u16string path, backup;
  GetDriverConfigPaths(path, backup);
  if (const HRESULT hr = RestoreConfiguration(path, backup); hr != S_OK) {
    const std::u16string cause =
        restoreFailure_.empty() ? rlmx::FailureCause(hr) + u"." : restoreFailure_;
    // Partly replaced files under a committed journal: anything this run
    // wrote over them would be mixed with the backups the next start puts
    // in place, so it ends now, as after a restore, without writing.
    const std::u16string outcome =
        restoreFinishesAtNextStart_
            ? u"Relaymark 4000 closes now without saving its configuration; the restore is "
              u"finished when it starts again."
            : restoreChangedFiles_ ? u"" : u"Nothing was changed.";
    Log(u"The configuration could not be restored: " + cause +
        (outcome.empty() ? u"" : u" " + outcome));
    ui_.Ask(u"Relaymark 4000 encountered an error trying to restore the configuration.\n\n" +
                cause + (outcome.empty() ? u"" : u"\n\n" + outcome),
            kRlmxCaption, MB_OK | MB_ICONEXCLAMATION);
    if (!restoreFinishesAtNextStart_) return;
  } else {
    ui_.Ask(u"Restoration of the Relaymark 4000 configuration was successful. Please restart "
            u"Relaymark 4000.",
            kRlmxCaption, MB_OK | MB_ICONINFORMATION);
  }
  // The restored files are the ones the next start reads: close without a
  // question and without writing.
  ConfirmClose = false;
  SaveDriverConfig = false;
  SaveMainConfig = false;
  SendMessageW(mainWindow_, WM_CLOSE, 0, 0);
}
