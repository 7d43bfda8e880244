// The schema page's edits on a working copy of a command's schema: what each
// element shows, what the menu offers for it, adding, renaming, deleting and
// moving elements, and the information lines. The page's tree only shows
// what this answers.
#pragma once

#include <QString>

#include <vector>

#include "Kiv2.h"
#include "platform/comptr.h"

class CSchemaTreeEditor {
 public:
  using Element = platform::ComPtr<IZLCASchemaElement>;

  // Image indexes of the tree: the schema, a record (single, multiple), a
  // simple value (single, multiple).
  enum Image { kSchemaImage = 0, kRecordImage = 1, kRecordsImage = 2, kValueImage = 3,
               kValuesImage = 4, kNoImage = -1 };

  struct InfoLines {
    QString name;         // 607
    QString displayName;  // 608
    QString occurs;       // 609
    QString dataType;     // 610
  };

  // The working schema becomes a new instance of `held`'s class holding a
  // copy of its state; false (and no schema) when `held` is no schema or
  // cannot be copied.
  bool LoadCopyOf(IUnknown* held);
  IZLCASchema* Schema() const { return schema_.Get(); }
  IZLCASchemaElement* Root() const;
  bool IsRoot(IZLCASchemaElement* element) const;

  static QString NameOf(IZLCASchemaElement* element);
  static int ImageOf(IZLCASchemaElement* element);
  static std::vector<Element> Children(IZLCASchemaElement* element);
  static QString DataTypeName(long dataType);
  static InfoLines Info(IZLCASchemaElement* element);

  // The menu's rules: "Add" for records and the schema, "Properties" for
  // every element but the schema, "Delete" for every element but the schema.
  static bool CanAdd(IZLCASchemaElement* element);
  bool CanShowProperties(IZLCASchemaElement* element) const;
  bool CanDelete(IZLCASchemaElement* element) const;

  // A new "NewSimpleType" (simple) or "NewRecord" (record) appended to
  // `parent`; null when it cannot be made or appended.
  Element Add(IZLCASchemaElement* parent, ZLCASchemaElemType type);
  bool Rename(IZLCASchemaElement* element, const QString& name);
  // False when the parent keeps the element (the view keeps its item).
  bool Delete(IZLCASchemaElement* parent, IZLCASchemaElement* element);
  // Moves the parent's child `index` one place; answers its new index, or -1
  // when nothing moved (first up, last down, or a refusal; an element whose
  // re-insertion fails is put back where it was).
  int MoveUp(IZLCASchemaElement* parent, int index);
  int MoveDown(IZLCASchemaElement* parent, int index);

 private:
  int Move(IZLCASchemaElement* parent, int index, int target);

  platform::ComPtr<IZLCASchema> schema_;
};
