/*
 * Lets the user pick a time zone for time query commands and stores its standard name in their
 * "@TimeZone" parameter. The combo box is filled once from the global zone list, with each item
 * holding a pointer to its entry. Loading selects the entry that matches the first command's zone;
 * applying clears the parameters of each held command and writes the chosen name.
 */
#include "CPPTimeQuery.h"

#include <QComboBox>
#include <QLabel>

#include "CTimeZoneList.h"
#include "Kiv2.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/conversions.h"
#include "platform/dialogrecord.h"
#include "platform/qt_dialogs.h"
#include "platform/timezone.h"
#include "platform/variant.h"
#include "platform/wstring.h"

namespace {

// Works from converted edges, not a converted width and height, so rounding keeps neighbours
// aligned.
QRect Units(int x, int y, int width, int height) {
  const int left = platform::DialogUnitsToPixelsX(x);
  const int top = platform::DialogUnitsToPixelsY(y);
  return QRect(left, top, platform::DialogUnitsToPixelsX(x + width) - left,
               platform::DialogUnitsToPixelsY(y + height) - top);
}

QString FromView(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Gives null for index -1, which is how a combo box says that nothing is selected. The entry
// belongs to the zone list and must not be deleted here.
const CTimeZoneEntry* EntryAt(QComboBox* list, int index) {
  if (index < 0) return nullptr;
  return static_cast<const CTimeZoneEntry*>(list->itemData(index).value<const void*>());
}

// The zone "@TimeZone" of set 0 names, else the machine's.
std::u16string ZoneOf(IZLCACommand* command) {
  platform::Variant value;
  command->get_ParamValue(0, platform::Bstr(u"@TimeZone").Get(), value.Out());
  platform::Variant text;
  // An unset, null or empty parameter, or one with no string form, falls through to the machine's
  // zone.
  if (value.vt != VT_EMPTY && value.vt != VT_NULL &&
      SUCCEEDED(VariantChangeType(text.Out(), &value, 0, VT_BSTR)) && text.bstrVal &&
      text.bstrVal[0])
    return std::u16string(text.bstrVal, SysStringLen(text.bstrVal));
  TIME_ZONE_INFORMATION machine{};
  GetTimeZoneInformation(&machine);
  return std::u16string(machine.StandardName);
}

}  // namespace

CPPTimeQuery::CPPTimeQuery() : PropertyPageBase(ThisModule(), {kDialogId, kTitleId}) {}

QWidget* CPPTimeQuery::CreatePageWidget(QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* label = new QLabel(QStringLiteral("Time Zone:"), page);
  label->setGeometry(Units(7, 9, 50, 8));
  auto* list = new QComboBox(page);
  platform::SetControlId(list, kZoneListId);
  list->setGeometry(Units(60, 7, 173, 100));
  CTimeZoneList& zones = CTimeZoneList::Global();
  const std::size_t count = zones.Count();
  for (std::size_t i = 0; i < count; ++i) {
    const CTimeZoneEntry* entry = zones.Entry(i);
    if (!entry) continue;
    // A zone without a display text shows its standard name.
    const QString text =
        entry->Display() ? FromView(*entry->Display()) : FromView(entry->StandardName());
    list->addItem(text, QVariant::fromValue(static_cast<const void*>(entry)));
  }
  // Qt selects the first item added to an empty combo box; this undoes that, so no zone looks
  // chosen before loading.
  list->setCurrentIndex(-1);
  return page;
}

void CPPTimeQuery::LoadPage(QWidget& page) {
  auto* list = platform::FindControl<QComboBox>(&page, kZoneListId);
  if (!list) return;
  list->setCurrentIndex(-1);
  if (Objects().empty() || !Objects().front()) return;
  platform::ComPtr<IZLCACommand> command;
  if (FAILED(Objects().front()->QueryInterface(IID_IZLCACommand,
                                               command.ReleaseAndGetVoidAddressOf())) ||
      !command)
    return;
  const std::u16string zone = ZoneOf(command.Get());
  for (int i = 0; i < list->count(); ++i) {
    const CTimeZoneEntry* entry = EntryAt(list, i);
    // Compares the standard name, not the display text in the list, and ignores case. Without a
    // match nothing is selected.
    if (entry && platform::EqualsNoCase(entry->StandardName(), zone)) {
      list->setCurrentIndex(i);
      return;
    }
  }
}

HRESULT CPPTimeQuery::ApplyPage(QWidget& page) {
  auto* list = platform::FindControl<QComboBox>(&page, kZoneListId);
  if (!list) return S_OK;
  platform::Variant value;
  value.vt = VT_BSTR;
  // With no zone selected the parameter is written as a null string, which ZoneOf reads as no zone
  // and answers with the machine's.
  value.bstrVal = nullptr;
  if (const CTimeZoneEntry* entry = EntryAt(list, list->currentIndex())) {
    const std::u16string_view name = entry->StandardName();
    value.bstrVal = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    // Checked before the loop, so running out of memory here costs no command its parameters.
    if (!value.bstrVal) return E_OUTOFMEMORY;
  }
  for (const auto& object : Objects()) {
    platform::ComPtr<IZLCACommand> command;
    if (!object ||
        FAILED(object->QueryInterface(IID_IZLCACommand, command.ReleaseAndGetVoidAddressOf())) ||
        !command)
      continue;
    // Must come before the write, or the new zone would be removed along with the old parameters.
    command->RemoveParams(-1);
    // A command that refuses the zone is reported: it has just lost its
    // parameters, and the frame must not close as if all went well.
    const HRESULT hr = command->put_ParamValue(0, platform::Bstr(u"@TimeZone").Get(), value);
    // Stops at the first failure: commands before this one already have the new zone, and those
    // after it are unchanged.
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
