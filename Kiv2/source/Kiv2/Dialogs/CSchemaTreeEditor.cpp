/*
 * Carries out the schema page's edits on a private copy of a schema, reached through COM
 * interfaces. LoadCopyOf makes that copy and has to succeed before Add can create elements; the
 * static readers work on whatever element they are given. Failures come back as false, null or -1,
 * so the page can leave its view as it was. Children takes a snapshot that holds references, and
 * Move depends on it to keep an element alive between taking it out and putting it in again.
 */
#include "CSchemaTreeEditor.h"

#include "StreamPersistence.h"
#include "platform/bstr.h"
#include "platform/stream.h"

namespace {

QString FromBstr(const platform::Bstr& text) {
  return QString::fromUtf16(text.View().data(), static_cast<qsizetype>(text.Length()));
}

platform::Bstr ToBstr(const QString& text) {
  return platform::Bstr(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                            static_cast<std::size_t>(text.size())));
}

// Gives null when the parent is null or hands out no child.
CSchemaTreeEditor::Element ChildAt(IZLCASchemaElement* parent, LONG index) {
  CSchemaTreeEditor::Element child;
  if (parent) parent->get_Child(index, child.ReleaseAndGetAddressOf());
  return child;
}

}  // namespace

bool CSchemaTreeEditor::LoadCopyOf(IUnknown* held) {
  // The old schema is dropped before anything is tried, so each failing return below leaves the
  // editor without one.
  schema_.Reset();
  if (!held) return false;
  platform::ComPtr<IZLCASchema> source;
  if (FAILED(held->QueryInterface(IID_IZLCASchema, source.ReleaseAndGetVoidAddressOf())) || !source)
    return false;
  platform::ComPtr<IPersistStreamInit> persist;
  CLSID clsid{};
  // The class id comes from the object's own persistence interface, so the copy is of the same
  // class as the original and can take its saved state.
  if (FAILED(held->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf())) ||
      !persist || FAILED(persist->GetClassID(&clsid)))
    return false;
  platform::ComPtr<IZLCASchema> copy;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZLCASchema,
                              copy.ReleaseAndGetVoidAddressOf())) ||
      !copy || FAILED(CopyObjectState(copy.Get(), held)))
    return false;
  // The member is set only after the state has been copied; a half-filled schema is never kept.
  schema_ = std::move(copy);
  return true;
}

// The schema is itself an element, which is what lets the tree treat it as the root. The pointer
// is borrowed.
IZLCASchemaElement* CSchemaTreeEditor::Root() const { return schema_.Get(); }

bool CSchemaTreeEditor::IsRoot(IZLCASchemaElement* element) const {
  // COM identity is compared, not pointer values, since one object can be reached through
  // different interface pointers.
  return element && schema_ && platform::IsSameObject(element, schema_.Get());
}

QString CSchemaTreeEditor::NameOf(IZLCASchemaElement* element) {
  platform::Bstr name;
  if (element) element->get_Name(name.Out());
  return FromBstr(name);
}

int CSchemaTreeEditor::ImageOf(IZLCASchemaElement* element) {
  ZLCASchemaElemType type = ZLCAElementNull;
  if (!element || FAILED(element->get_ElementType(&type))) return kNoImage;
  ZLCASchemaOccurs occurs = ZLCAOccursSingle;
  // An occurrence that cannot be read counts as single, here and in Info.
  const bool multiple =
      SUCCEEDED(element->get_Occurrence(&occurs)) && occurs == ZLCAOccursMultiple;
  switch (type) {
    case ZLCAElementSchema:
      return kSchemaImage;
    case ZLCAElementRecord:
      return multiple ? kRecordsImage : kRecordImage;
    case ZLCAElementSimple:
      return multiple ? kValuesImage : kValueImage;
    default:
      return kNoImage;
  }
}

std::vector<CSchemaTreeEditor::Element> CSchemaTreeEditor::Children(IZLCASchemaElement* element) {
  std::vector<Element> children;
  LONG count = 0;
  if (!element || FAILED(element->get_ChildCount(&count))) return children;
  // A child that cannot be read stays in the list as a null entry, so positions in the vector
  // match the schema's own indexes.
  for (LONG i = 0; i < count; ++i) children.push_back(ChildAt(element, i));
  return children;
}

QString CSchemaTreeEditor::DataTypeName(long dataType) {
  switch (dataType) {
    case 3:
      return QStringLiteral("number");
    case 5:
      return QStringLiteral("decimal");
    case 8:
      return QStringLiteral("string");
    case 11:
      return QStringLiteral("yes/no");
    case 36:
      return QStringLiteral("record");
    // Unlisted codes end here, among them the 0 that Info falls back to when the type cannot be
    // read.
    default:
      return QStringLiteral("none");
  }
}

CSchemaTreeEditor::InfoLines CSchemaTreeEditor::Info(IZLCASchemaElement* element) {
  InfoLines lines;
  // No element gives four empty strings, without the "Occurs" and "Data Type" captions.
  if (!element) return lines;
  lines.name = NameOf(element);
  platform::Bstr display;
  element->get_DisplayName(display.Out());
  lines.displayName = FromBstr(display);
  ZLCASchemaOccurs occurs = ZLCAOccursSingle;
  const bool multiple =
      SUCCEEDED(element->get_Occurrence(&occurs)) && occurs == ZLCAOccursMultiple;
  lines.occurs = multiple ? QStringLiteral("Occurs: multiple") : QStringLiteral("Occurs: single");
  LONG dataType = 0;
  if (FAILED(element->get_DataType(&dataType))) dataType = 0;
  lines.dataType = QStringLiteral("Data Type: ") + DataTypeName(dataType);
  return lines;
}

bool CSchemaTreeEditor::CanAdd(IZLCASchemaElement* element) {
  ZLCASchemaElemType type = ZLCAElementNull;
  if (!element || FAILED(element->get_ElementType(&type))) return false;
  // Whatever is neither null nor simple may take children, which covers records and the schema
  // itself.
  return type != ZLCAElementNull && type != ZLCAElementSimple;
}

bool CSchemaTreeEditor::CanShowProperties(IZLCASchemaElement* element) const {
  return element && !IsRoot(element);
}

bool CSchemaTreeEditor::CanDelete(IZLCASchemaElement* element) const {
  return element && !IsRoot(element);
}

CSchemaTreeEditor::Element CSchemaTreeEditor::Add(IZLCASchemaElement* parent,
                                                  ZLCASchemaElemType type) {
  if (!schema_ || !parent) return {};
  Element element;
  // The schema creates the element, but it belongs to no parent until Append below.
  if (FAILED(schema_->CreateElement(type, element.ReleaseAndGetAddressOf())) || !element) return {};
  const platform::Bstr name(type == ZLCAElementRecord ? u"NewRecord" : u"NewSimpleType");
  element->put_Name(name.Get());
  // If the parent refuses, the local pointer releases the new element and the caller gets null.
  if (FAILED(parent->Append(element.Get()))) return {};
  return element;
}

bool CSchemaTreeEditor::Rename(IZLCASchemaElement* element, const QString& name) {
  if (!element) return false;
  return SUCCEEDED(element->put_Name(ToBstr(name).Get()));
}

bool CSchemaTreeEditor::Delete(IZLCASchemaElement* parent, IZLCASchemaElement* element) {
  // The schema is refused before its parent is asked to remove anything.
  if (!parent || !element || IsRoot(element)) return false;
  return SUCCEEDED(parent->Remove(element));
}

int CSchemaTreeEditor::MoveUp(IZLCASchemaElement* parent, int index) {
  // For the first child the target is -1, which Move's range check refuses; MoveDown on the last
  // child fails the same check at the upper end.
  return Move(parent, index, index - 1);
}

int CSchemaTreeEditor::MoveDown(IZLCASchemaElement* parent, int index) {
  return Move(parent, index, index + 1);
}

int CSchemaTreeEditor::Move(IZLCASchemaElement* parent, int index, int target) {
  // The snapshot is taken before any change, so the indexes used below refer to the old order
  // throughout.
  const std::vector<Element> children = Children(parent);
  const int count = static_cast<int>(children.size());
  if (index < 0 || index >= count || target < 0 || target >= count) return -1;
  const Element element = children[static_cast<std::size_t>(index)];
  // Up: before the previous sibling; down: before the one after the next
  // (none: at the end).
  const int beforeIndex = target < index ? target : index + 2;
  // With A, B, C, D, moving index 1 down gives target 2 and beforeIndex 3, so B goes before D: A,
  // C, B, D. Moving index 2 down gives 4, past the end, so before is null. Moving index 2 up gives
  // 1, so C goes before B.
  IZLCASchemaElement* before =
      beforeIndex < count ? children[static_cast<std::size_t>(beforeIndex)].Get() : nullptr;
  // A null entry from the snapshot is refused here, before the schema is touched.
  if (!element || FAILED(parent->Remove(element.Get()))) return -1;
  if (SUCCEEDED(parent->InsertBefore(before, element.Get()))) return target;
  // The element goes back where it was, so neither the tree nor the schema
  // loses it.
  IZLCASchemaElement* next =
      index + 1 < count ? children[static_cast<std::size_t>(index + 1)].Get() : nullptr;
  // The next sibling of the old order marks the former place; a last child has none and is
  // appended.
  if (next)
    parent->InsertBefore(next, element.Get());
  else
    parent->Append(element.Get());
  return -1;
}
