// The driver and its commands: the driver display, the refresh of the
// outputs, the driver's events, Change Driver, Driver Configurations, and
// the commands list.
#include "ApplicationConstants.h"
#include "CZLEventNotifyImpl.h"
#include "RlmxConfigRules.h"
#include "RlmxController.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/registrar.h"
#include "platform/conversions.h"
#include "platform/olectl.h"
#include "platform/variant.h"
#include "platform/window.h"
#include "platform/winuser.h"
#include "platform/wstring.h"

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

namespace {

// The "Sports Drivers" category the wizard lists the data drivers of.
constexpr GUID CATID_SportsDrivers = platform::MakeGuid("251212C7-9D8C-482C-8579-36E3F226359C");

ComPtr<IUnknown> Identity(IUnknown* object) {
  ComPtr<IUnknown> identity;
  if (object) object->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf());
  return identity;
}

// Ends the wait cursor with the operation that began it.
class ScopedWait {
 public:
  explicit ScopedWait(RlmxUserInterface& ui) : ui_(ui) { ui_.BeginWait(); }
  ~ScopedWait() { ui_.EndWait(); }
  ScopedWait(const ScopedWait&) = delete;
  ScopedWait& operator=(const ScopedWait&) = delete;

 private:
  RlmxUserInterface& ui_;
};

}  // namespace

// ---- Driver display ------------------------------------------------------------------------

HRESULT RlmxController::ShowDriverInfo(IKiv2Object* driver) {
  if (!driver) return E_POINTER;
  Bstr name, description;
  static_cast<void>(driver->get_Typename(name.Out()));
  static_cast<void>(driver->get_TypeDescription(description.Out()));
  driverName_ = name.View();
  description_ = description.View();
  Notify(&RlmxControllerObserver::DriverDisplayChanged);

  ComPtr<IPictureDisp> image;
  ComPtr<IPicture> picture;
  SHORT type = PICTYPE_NONE;
  OLE_HANDLE handle = 0;
  if (FAILED(driver->get_TypeImage(image.ReleaseAndGetAddressOf())) || !image ||
      FAILED(image->QueryInterface(IID_IPicture, picture.ReleaseAndGetVoidAddressOf())) ||
      FAILED(picture->get_Type(&type)) || type != PICTYPE_ICON ||
      FAILED(picture->get_Handle(&handle)) || handle == 0)
    return E_FAIL;

  icon_ = picture;
  driverConfigEnabled_ = true;
  Notify(&RlmxControllerObserver::DriverDisplayChanged);
  FillCommandRows();
  return S_OK;
}

void RlmxController::FillCommandRows() {
  rows_.clear();
  for (const auto& [cookie, entry] : commands_) {
    Bstr name;
    if (entry.Command) static_cast<void>(entry.Command->get_Name(name.Out()));
    rows_.push_back({std::u16string(name.View()), cookie});
  }
  selectedRow_ = -1;
  Notify(&RlmxControllerObserver::CommandsChanged);
}

// ---- Refresh and events --------------------------------------------------------------------

HRESULT RlmxController::ExecuteEntry(IKiv2Object* driver, LONG cookie) {
  CommandMapEntry* entry = commands_.Find(cookie);
  if (!entry) return S_FALSE;
  const ComPtr<IZLCACommand> command = entry->Command;
  Bstr mime;
  Variant answer;
  HRESULT hr = driver->ExecuteCommand(command.Get(), mime.Out(), answer.Out());
  if (FAILED(hr)) return hr;
  entry = commands_.Find(cookie);
  if (!entry) return S_FALSE;
  // An answer that is no text loads as an empty text; a parse error leaves
  // an empty document, which the outputs report themselves.
  const Bstr text(answer.vt == VT_BSTR
                      ? std::u16string_view(answer.bstrVal, SysStringLen(answer.bstrVal))
                      : std::u16string_view());
  hr = entry->LoadResult(text.Get());
  return FAILED(hr) ? hr : S_OK;
}

void RlmxController::RefreshOutputs(LONG cookie, LONG index) {
  for (size_t i = 0; i < outputs_.size(); ++i) {
    if (index != -1 && static_cast<LONG>(i) != index) continue;
    if (outputs_[i]->IsPortOpen()) outputs_[i]->RefreshData(cookie);
  }
}

HRESULT RlmxController::RefreshCommandData(LONG index) {
  if (index < -1 || index >= RLMX_OUTPUT_COUNT) return E_INVALIDARG;
  if (!manager_) return E_POINTER;
  ComPtr<IZLBindContext> child;
  HRESULT hr = manager_->get_FirstChild(child.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!child) return hr == S_OK ? S_FALSE : hr;
  ComPtr<IKiv2Object> driver;
  hr = child->QueryInterface(IID_IKiv2Object, driver.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;

  // Cookies first: an execution may not change the map, but a copy costs
  // nothing and keeps the walk safe.
  std::vector<LONG> cookies;
  for (const auto& [cookie, entry] : commands_) cookies.push_back(cookie);
  // Every command runs before an output is emptied: a command that fails
  // leaves the outputs with all they showed, and the outputs are empty only
  // for as long as refilling them takes, never across the database's work.
  for (LONG cookie : cookies) {
    hr = ExecuteEntry(driver.Get(), cookie);
    if (FAILED(hr)) return hr;
  }
  for (size_t i = 0; i < outputs_.size(); ++i) {
    if (index != -1 && static_cast<LONG>(i) != index) continue;
    if (outputs_[i]->IsPortOpen()) outputs_[i]->ClearRecords();
  }
  for (LONG cookie : cookies) RefreshOutputs(cookie, index);
  return S_OK;
}

bool RlmxController::FindEventEntry(const VARIANT& parameter, LONG& cookie) {
  if (parameter.vt == VT_DISPATCH || parameter.vt == VT_UNKNOWN) {
    // The command object itself names the entry: its address does not fit
    // the 32-bit value the event once carried.
    const ComPtr<IUnknown> wanted = Identity(parameter.vt == VT_DISPATCH
                                                 ? static_cast<IUnknown*>(parameter.pdispVal)
                                                 : parameter.punkVal);
    if (!wanted) return false;
    for (const auto& [key, entry] : commands_) {
      if (Identity(entry.Command.Get()) == wanted) {
        cookie = key;
        return true;
      }
    }
    return false;
  }
  Variant number;
  if (FAILED(VariantChangeType(number.Out(), &parameter, 0, VT_I4))) return false;
  if (!commands_.Find(number.lVal)) return false;
  cookie = number.lVal;
  return true;
}

void RlmxController::OnDriverEvent() {
  ComPtr<IKiv2Object> driver = Driver();
  if (!driver) return;
  ComPtr<IZLEventNotify> notify;
  if (FAILED(driver->QueryInterface(IID_IZLEventNotify, notify.ReleaseAndGetVoidAddressOf())) ||
      !notify)
    return;
  for (;;) {
    UINT code = 0;
    Variant parameter;
    void* info = nullptr;
    if (notify->GetEvent(&code, parameter.Out(), &info) != S_OK) break;
    bool stop = parameter.vt == VT_EMPTY;
    if (!stop && code == ZL_EVENT_VALUE) {
      LONG cookie = 0;
      if (FindEventEntry(parameter, cookie)) {
        // A command the driver cannot run (its connection's set-up failed
        // after the advise was taken) is named with the cause, as a refused
        // advise is; the outputs keep what they hold.
        if (const HRESULT hr = ExecuteEntry(driver.Get(), cookie); FAILED(hr)) {
          Bstr name;
          if (const CommandMapEntry* entry = commands_.Find(cookie); entry && entry->Command)
            static_cast<void>(entry->Command->get_Name(name.Out()));
          Log(u"The data driver refused the command \"" + std::u16string(name.View()) +
              u"\": " + rlmx::FailureCause(hr) + u".");
          stop = true;
        } else {
          RefreshOutputs(cookie, -1);
        }
      }
    } else if (!stop && code == ZL_EVENT_TEXT && parameter.vt == VT_BSTR && parameter.bstrVal &&
               _wcsicmp(parameter.bstrVal, u"DeleteSchedule") == 0) {
      static_cast<void>(RefreshCommandData(-1));
    }
    parameter.Clear();
    static_cast<void>(notify->FreeEventInfo(code, info));
    // What is still queued waits for the next notification.
    if (stop) break;
  }
}

// ---- Change Driver -------------------------------------------------------------------------

void RlmxController::ChangeDriver() {
  // Without a manager there is nothing to put a driver into.
  if (!manager_) return;
  std::u16string path, backup;
  GetDriverConfigPaths(path, backup);
  static_cast<void>(SaveConfiguration(paths_.MainFile(), path));

  Bstr current;
  if (ComPtr<IKiv2Object> driver = Driver()) static_cast<void>(driver->get_Typename(current.Out()));

  ComPtr<IKiv2Wizard> wizard;
  HRESULT created = ui_.CreateDriverWizard(wizard.ReleaseAndGetAddressOf());
  if (SUCCEEDED(created) && !wizard) created = E_NOINTERFACE;
  if (FAILED(created)) {
    Log(u"The driver wizard (ZKiv2.DriverWizard) could not be created: " +
        rlmx::FailureCause(created) + u".");
    return;
  }
  GUID category = CATID_SportsDrivers;
  if (FAILED(wizard->RemoveAllCategories()) ||
      FAILED(wizard->AddCategory(u"Sports Drivers", &category)))
    return;
  ComPtr<IKiv2Object> chosen;
  if (wizard->Open(mainWindow_, manager_.Get(), chosen.ReleaseAndGetAddressOf()) != S_OK ||
      !chosen)
    return;
  Bstr chosenName;
  static_cast<void>(chosen->get_Typename(chosenName.Out()));
  if (VarBstrCmp(current.Get(), chosenName.Get(), LOCALE_USER_DEFAULT, 0) == VARCMP_EQ) return;

  {
    ScopedWait wait(ui_);
    if (FAILED(manager_->RemoveAllChildren())) return;
    commands_.Clear();
    if (FAILED(manager_->AddChild(chosen.Get()))) return;
    static_cast<void>(ShowDriverInfo(chosen.Get()));
  }
  ui_.Ask(u"Changing drivers requires a restart of Relaymark 4000.  This application will now "
          u"close.",
          kRlmxCaption, MB_OK | MB_ICONEXCLAMATION);
  // Only the main file is written at close: it names the new driver, whose
  // own file (from earlier use) is read at the next start.
  ConfirmClose = false;
  SaveDriverConfig = false;
  SendMessageW(mainWindow_, WM_CLOSE, 0, 0);
}

// ---- Driver Configurations ------------------------------------------------------------------

HRESULT RlmxController::OpenDriverConfigurations() {
  ScopedWait wait(ui_);
  ComPtr<IKiv2Object> driver = Driver();
  if (!driver) return E_POINTER;
  ComPtr<ISpecifyPropertyPages> specify;
  HRESULT hr =
      driver->QueryInterface(IID_ISpecifyPropertyPages, specify.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) {
    Log(u"The data driver offers no configuration pages: " + rlmx::FailureCause(hr) + u".");
    return hr;
  }
  Bstr caption;
  static_cast<void>(driver->get_Name(caption.Out()));
  CAUUID pages{};
  hr = specify->GetPages(&pages);
  if (FAILED(hr)) {
    Log(u"The data driver's configuration pages could not be listed: " +
        rlmx::FailureCause(hr) + u".");
    return hr;
  }
  IUnknown* objects[] = {driver.Get()};
  hr = ui_.ShowPropertyFrame(mainWindow_, 50, 50, std::u16string(caption.View()), 1, objects,
                             pages.cElems, pages.pElems, 0);
  CoTaskMemFree(pages.pElems);
  // OK and Cancel both answer success; either way the pages may have saved.
  if (SUCCEEDED(hr)) static_cast<void>(RefreshCommandData(-1));
  return hr;
}

// ---- Commands list -------------------------------------------------------------------------

void RlmxController::AddCommand() {
  if (!manager_) return;
  ComPtr<IKiv2Object> driver = Driver();
  if (!driver) return;
  ComPtr<IKiv2CommandPages> commandPages;
  HRESULT hr = driver->QueryInterface(IID_IKiv2CommandPages,
                                      commandPages.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) {
    Log(u"The data driver offers no command pages: " + rlmx::FailureCause(hr) + u".");
    return;
  }
  ComPtr<IZLCACommand> command;
  CLSID clsid{};
  hr = CLSIDFromProgID(u"ZKiv2.Command", &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZLCACommand,
                          command.ReleaseAndGetVoidAddressOf());
  if (SUCCEEDED(hr) && !command) hr = E_NOINTERFACE;
  if (FAILED(hr)) {
    Log(u"A command (ZKiv2.Command) could not be created: " + rlmx::FailureCause(hr) + u".");
    return;
  }
  CAUUID pages{};
  hr = commandPages->GetCommandPages(command.Get(), &pages);
  if (FAILED(hr)) {
    Log(u"The data driver's command pages could not be listed: " + rlmx::FailureCause(hr) +
        u".");
    return;
  }
  IUnknown* objects[] = {command.Get()};
  const HRESULT shown = ui_.ShowPropertyFrame(mainWindow_, 50, 50, u"Query", 1, objects,
                                              pages.cElems, pages.pElems, 0);
  CoTaskMemFree(pages.pElems);
  if (FAILED(shown)) return;

  Bstr name;
  if (FAILED(command->get_Name(name.Out())) || name.Length() == 0) return;
  std::vector<std::u16string> rowNames;
  for (const CommandRow& row : rows_) rowNames.push_back(row.Name);
  const std::u16string stored = rlmx::UniqueCommandName(rowNames, name.View());
  if (FAILED(command->put_Name(Bstr(stored).Get()))) return;

  LONG cookie = 0;
  hr = driver->AdviseQuery(command.Get(), &cookie);
  if (FAILED(hr)) {
    // Its text is what the database refused, as a rule: the operator is to
    // know which command went and why.
    Log(u"The data driver refused the command \"" + stored + u"\": " + rlmx::FailureCause(hr) +
        u".");
    return;
  }
  CommandMapEntry entry;
  entry.Command = command;
  if (!commands_.Insert(cookie, std::move(entry))) return;
  rows_.push_back({stored, cookie});
  Notify(&RlmxControllerObserver::CommandsChanged);
  static_cast<void>(RefreshCommandData(-1));
  CheckDuplicateCommand(cookie);
}

bool RlmxController::CheckDuplicateCommand(LONG cookie) {
  const CommandMapEntry* added = commands_.Find(cookie);
  if (!added || !added->Command) return false;
  Bstr text;
  static_cast<void>(added->Command->get_CommandText(text.Out()));
  for (const auto& [key, entry] : commands_) {
    if (key == cookie || !entry.Command) continue;
    Bstr other;
    static_cast<void>(entry.Command->get_CommandText(other.Out()));
    if (other.View() != text.View()) continue;
    Bstr name;
    static_cast<void>(entry.Command->get_Name(name.Out()));
    ui_.Ask(rlmx::DuplicateCommandText(name.View()), kRlmxCaption, MB_OK);
    // The rejected command stays registered with the driver; its events
    // find no entry.
    commands_.Erase(cookie);
    std::erase_if(rows_, [cookie](const CommandRow& row) { return row.Cookie == cookie; });
    Notify(&RlmxControllerObserver::CommandsChanged);
    return true;
  }
  return false;
}

void RlmxController::SelectCommand(int row) {
  selectedRow_ = row;
  deleteEnabled_ = row >= 0 && static_cast<size_t>(row) < rows_.size();
  Notify(&RlmxControllerObserver::CommandsChanged);
}

void RlmxController::DeleteCommand() {
  if (selectedRow_ < 0 || static_cast<size_t>(selectedRow_) >= rows_.size()) {
    deleteEnabled_ = false;
    Notify(&RlmxControllerObserver::CommandsChanged);
    return;
  }
  ComPtr<IKiv2Object> driver = Driver();
  if (!driver) return;
  const LONG cookie = rows_[static_cast<size_t>(selectedRow_)].Cookie;
  static_cast<void>(driver->UnadviseQuery(cookie));
  commands_.Erase(cookie);
  rows_.erase(rows_.begin() + selectedRow_);
  selectedRow_ = -1;
  deleteEnabled_ = false;
  Notify(&RlmxControllerObserver::CommandsChanged);
}
