/*
 * Holds one message of commands with its scheduling fields and delivers those commands when asked.
 * The accessors share four locked helpers, and the XML and stream forms reach the same fields
 * through the offsets in the property map. The message is mapped by a dispatch number instead, so
 * a load hands it over through the property put. Execute takes its own reference to the message
 * under the lock, lets the lock go and then sends the commands one after another.
 */
#include "CKiv2Task.h"

#include <array>

#include "platform/bstr.h"
#include "platform/variant.h"

namespace {

// A stored message may only be the message class, and must be a message.
constexpr CLSID kMessageClassIds[] = {CLSID_CXMessage};
constexpr CZLAllowedClasses kMessageClasses{kMessageClassIds, {}, &IID_IZLCAMessage, false};

}  // namespace

CKiv2Task::CKiv2Task() noexcept = default;

// The strings and the start time are raw members with no owner class, so they are freed by hand.
// SysFreeString accepts null, and a zeroed VARIANT is VT_EMPTY, so a task that was never filled
// passes through here as well.
CKiv2Task::~CKiv2Task() {
  message_.Reset();
  SysFreeString(description_);
  SysFreeString(name_);
  SysFreeString(misc_);
  SysFreeString(machineInfo_);
  VariantClear(&startTime_);
}

// A member row gives a tag, an offset and a size, so a field's declaration and its row must change
// together: a row of the wrong size would reach into the neighbouring member. The map is built
// once, on the first call.
XmlPropMapEntry* CKiv2Task::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(std::array{
      XmlMemberRow(u"TASKTYPE", ZL_XML_MEMBER_OFFSET(CKiv2Task, taskType_), sizeof(LONG), VT_I4),
      XmlMemberRow(u"STARTTIME", ZL_XML_MEMBER_OFFSET(CKiv2Task, startTime_), sizeof(VARIANT),
                   VT_VARIANT),
      XmlMemberRow(u"ENABLE", ZL_XML_MEMBER_OFFSET(CKiv2Task, enable_), sizeof(LONG), VT_I4),
      XmlMemberRow(u"TASKMODE", ZL_XML_MEMBER_OFFSET(CKiv2Task, taskMode_), sizeof(LONG), VT_I4),
      XmlMemberRow(u"MODEVALUE", ZL_XML_MEMBER_OFFSET(CKiv2Task, modeValue_), sizeof(LONG), VT_I4),
      XmlMemberRow(u"DAYOFWEEK", ZL_XML_MEMBER_OFFSET(CKiv2Task, dayOfWeek_), sizeof(LONG), VT_I4),
      XmlMemberRow(u"DESCRIPTION", ZL_XML_MEMBER_OFFSET(CKiv2Task, description_), sizeof(BSTR),
                   VT_BSTR),
      XmlMemberRow(u"NAME", ZL_XML_MEMBER_OFFSET(CKiv2Task, name_), sizeof(BSTR), VT_BSTR),
      XmlMemberRow(u"MISC", ZL_XML_MEMBER_OFFSET(CKiv2Task, misc_), sizeof(BSTR), VT_BSTR),
      XmlMemberRow(u"MACHINEINFO", ZL_XML_MEMBER_OFFSET(CKiv2Task, machineInfo_), sizeof(BSTR),
                   VT_BSTR),
      XmlObjectRow(u"SOURCEPATH", 0x5301, &IID_IKiv2Task, VT_DISPATCH, nullptr, true, false,
                   &kMessageClasses),
  });
  return XmlPropMapOf(map, count);
}

HRESULT CKiv2Task::FinalConstruct() noexcept {
  return CoCreateFreeThreadedMarshaler(GetControllingUnknown(), marshaler_.ReleaseAndGetAddressOf());
}

// A task without a message answers S_OK with a null pointer, so a caller must test the pointer as
// well as the result.
HRESULT CKiv2Task::get_Message(IZLCAMessage** value) {
  if (!value) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  *value = message_.Get();
  if (*value) (*value)->AddRef();
  return S_OK;
}

HRESULT CKiv2Task::put_Message(IZLCAMessage* value) {
  platform::ComPtr<IZLCAMessage> previous;
  {
    platform::CriticalSectionLock lock(ObjectLock());
    // Null is refused except during a stream load. The flag is read under the same lock that Load
    // holds while it is set, so a put from another thread waits and never sees it.
    if (!value && !loadingStream_) return E_POINTER;
    previous = std::move(message_);
    message_ = value;
  }
  // The old message goes with no lock held: its release may run its own code.
  return S_OK;
}

HRESULT CKiv2Task::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  loadingStream_ = true;
  const HRESULT hr = Persist::Load(stream);
  // Cleared before the result is looked at, so a failed load does not leave null puts allowed.
  loadingStream_ = false;
  return hr;
}

HRESULT CKiv2Task::get_StartTime(VARIANT* value) {
  if (!value) return E_POINTER;
  // VariantCopy clears its destination first, so an uninitialised output must be made empty before
  // it is passed on.
  VariantInit(value);
  platform::CriticalSectionLock lock(ObjectLock());
  return VariantCopy(value, &startTime_);
}

// The new value is copied before the old one is cleared. If the copy fails the old time is gone
// all the same: the field then holds a VT_ERROR variant with the failure code, which is also
// returned.
HRESULT CKiv2Task::put_StartTime(VARIANT value) {
  platform::CriticalSectionLock lock(ObjectLock());
  VARIANT copy;
  VariantInit(&copy);
  const HRESULT hr = VariantCopy(&copy, &value);
  VariantClear(&startTime_);
  if (FAILED(hr)) {
    VariantClear(&copy);
    startTime_.vt = VT_ERROR;
    startTime_.scode = hr;
    return hr;
  }
  // This assignment hands over ownership: startTime_ now owns what copy points to, so copy must
  // not be cleared after it.
  startTime_ = copy;
  return S_OK;
}

// The field comes in by reference so that it is read here under the lock, not by the inline getter
// before the lock is taken.
HRESULT CKiv2Task::GetLong(const LONG& field, LONG* value) noexcept {
  if (!value) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  *value = field;
  return S_OK;
}

HRESULT CKiv2Task::PutLong(LONG& field, LONG value) noexcept {
  platform::CriticalSectionLock lock(ObjectLock());
  field = value;
  return S_OK;
}

// Returns a copy that the caller frees. Copying by byte length keeps embedded nulls, which a copy
// up to the first null would cut off. A null field gives null with S_OK.
HRESULT CKiv2Task::GetText(const BSTR& field, BSTR* value) noexcept {
  if (!value) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  *value = nullptr;
  if (!field) return S_OK;
  *value = SysAllocStringByteLen(reinterpret_cast<const char*>(field), SysStringByteLen(field));
  return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT CKiv2Task::PutText(BSTR& field, BSTR value) noexcept {
  platform::CriticalSectionLock lock(ObjectLock());
  // Putting back the field's own pointer must do nothing: the string would otherwise be freed and
  // then copied from.
  if (value == field) return S_OK;
  SysFreeString(field);
  // Nulled before the allocation, so a failure leaves the field without text and not with a
  // pointer to freed memory.
  field = nullptr;
  if (!value) return S_OK;
  field = SysAllocStringByteLen(reinterpret_cast<const char*>(value), SysStringByteLen(value));
  return field ? S_OK : E_OUTOFMEMORY;
}

HRESULT CKiv2Task::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  pages->cElems = 0;
  pages->pElems = nullptr;
  return S_OK;
}

// Each command goes to the object its moniker names; a command that cannot
// be delivered or fails is passed over so that one bad command never stops
// the rest of the message.
HRESULT CKiv2Task::Execute(IZLBindContext* bindContext) {
  if (!bindContext) return E_POINTER;
  platform::ComPtr<IZLCAMessage> message;
  {
    platform::CriticalSectionLock lock(ObjectLock());
    // A task with no message or with Enable at 0 counts as done: S_OK, and nothing is sent.
    if (!message_ || enable_ == 0) return S_OK;
    // This reference keeps the message alive if a command, or another thread, puts a different one
    // while the loop runs.
    message = message_;
  }
  LONG count = 0;
  HRESULT hr = message->get_CommandCount(&count);
  if (FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    platform::ComPtr<IZLCACommand> command;
    if (FAILED(message->get_CommandByIndex(i, command.ReleaseAndGetAddressOf())) || !command)
      continue;
    platform::Bstr moniker;
    if (FAILED(command->get_Object(moniker.Out()))) continue;
    platform::ComPtr<IZLBindContext> target;
    if (FAILED(bindContext->BindToObject(moniker.Get(), target.ReleaseAndGetAddressOf())) ||
        !target)
      continue;
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = VT_DISPATCH;
    // The argument borrows the command without a reference of its own, so it must not be cleared:
    // VariantClear would release a reference that was never taken.
    argument.pdispVal = command.Get();
    platform::Variant result;
    if (FAILED(target->ExecuteCommand(nullptr, argument, result.Out()))) {
      LONG cid = 0;
      command->get_CID(&cid);
    }
  }
  // Success means that the command count could be read, not that a command got through.
  return S_OK;
}
