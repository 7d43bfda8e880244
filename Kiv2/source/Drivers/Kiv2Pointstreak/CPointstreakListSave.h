// CPointstreakListSave: the save of the Pointstreak Leagues and Teams pages.
// Phase 1 walks the stored records: a record whose row the operator changed
// is written as a copy of itself holding only the page's fields ("Update"),
// one whose row the operator removed is deleted. Phase 2 inserts the rows the
// page added (identifier typed or left to the database), each with its
// NEWUPDATE change row, after the page's duplicate check. Every store is
// checked; the first refusal stops the save.
#pragma once

#include <QString>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "TrackedChange.h"
#include "platform/types.h"
#include "platform/xmldom.h"

class CDriverListPage;
class CGridListCtrl;
class RecordSetDocument;

struct PointstreakListForm {
  std::u16string table;  // "LEAGUES"
  // The fields an updated or deleted record carries, in no order (the copy
  // keeps the stored record's order). The page's column fields take the
  // row's values, `fixed` fields their given values, the others (and the
  // identifier) what is stored.
  std::vector<std::u16string> written;
  // Fields a stored record may lack (read as empty).
  std::vector<std::u16string> optional;
  // Compared without regard to case.
  std::vector<std::u16string> caseless;
  // Kept when empty in an updated or deleted record.
  std::vector<std::u16string> storedKeep;
  // A new record's text and its tracked form (its keep lists, change row
  // and identifier resolve).
  std::u16string newRecordTemplate;
  TrackedForm newForm;
};

using FieldValues = std::vector<std::pair<std::u16string, QString>>;

struct PointstreakListHooks {
  // Values the page fixes: of every written record, of new records.
  FieldValues fixed;
  FieldValues newFixed;
  // The change row's values of a new row (cells 1 to n in stored form).
  std::function<TrackedValues(const std::vector<QString>& cells)> change;
  // Whether a new row must not be added (the page shows why); `storedIds`
  // are the identifiers of the phase-1 selection.
  std::function<HRESULT(const std::vector<QString>& cells, const std::vector<QString>& storedIds,
                        bool& duplicate)>
      duplicate;
  // Sends the document and removes what was appended; a refusal is shown and
  // returned.
  std::function<HRESULT(RecordSetDocument&)> send;
};

class CPointstreakListSave {
 public:
  explicit CPointstreakListSave(const PointstreakListForm& form) : form_(form) {}

  // Saves `page`'s rows against `stored` (the page's stored selection);
  // `refused` receives the rows of new records the duplicate check refused.
  HRESULT Save(CDriverListPage& page, IXMLDOMDocument* stored, const PointstreakListHooks& hooks,
               std::vector<int>& refused);

  // The texts of cells 1 to n of `rows`, and the same appended again as
  // rows the page added (item data 0): a refused new row stays in the list
  // after the save reads the list again, and is refused again by the next.
  static std::vector<std::vector<QString>> RowTexts(CGridListCtrl& grid,
                                                    const std::vector<int>& rows);
  static void AppendRows(CGridListCtrl& grid, const std::vector<std::vector<QString>>& rows);
  // The "Database Error" box over `owner` of a new `what` ("League", "Team",
  // "Competition") named `name` that was not added because `id` is taken.
  static void ReportTakenId(HWND owner, const QString& what, const QString& name,
                            const QString& id);

 private:
  bool Caseless(const std::u16string& field) const;

  const PointstreakListForm& form_;
};
