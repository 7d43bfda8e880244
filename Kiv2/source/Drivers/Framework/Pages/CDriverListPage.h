// CDriverListPage: a driver page that shows one table of the sports database
// in the page grid and writes the operator's changes back on Apply, one
// record-set document per changed, new or deleted record. A page describes
// itself with a ListPageLayout; pages whose cells show derived texts convert
// between stored and shown values with ShownText and StoredText.
//
// Rules every list page keeps: a cell the operator did not edit is written
// back exactly as stored; an update or delete record is a copy of the stored
// record it changes (its hidden fields keep their own values); a new record
// comes from the template with the hidden fields removed; every store is
// checked and the first refusal stops the save with a message; after a
// successful save the list is read again, so new rows carry their keys; only
// the rows the operator removed are deleted (a record another writer added
// after the fill has no row and is left alone).
#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CPageGridCtrl.h"
#include "DriverPageBase.h"
#include "platform/comptr.h"
#include "platform/xmldom.h"

class QTableView;
class RecordSetDocument;

struct ListPageColumn {
  QString caption;
  std::u16string field;
  int format = 0;  // LVCFMT_LEFT or LVCFMT_CENTER
  int width = 0;   // pixels
};

struct ListPageLayout {
  std::u16string table;     // "CONFERENCES"
  std::u16string keyField;  // "CONFID"; shown in column 1
  // The table's other key fields ("LGID" where ids repeat across leagues);
  // the schema's key fields count as well.
  std::vector<std::u16string> moreKeyFields;
  int pageKind = stats_page_kind::kNone;
  bool checkBoxes = false;
  // Columns 1 to n (column 0 is the empty row header, aligned as given).
  std::vector<ListPageColumn> columns;
  int headerFormat = 0;  // LVCFMT_LEFT
  // Fields kept (empty) on a new record besides the key.
  std::vector<std::u16string> keepFields;
  // Fields compared without regard to case.
  std::vector<std::u16string> caseInsensitiveFields;
  // Fields a stored record may lack (read as empty); a record without any
  // other of the page's fields stops the save.
  std::vector<std::u16string> optionalFields;
  // What Add writes into a new row.
  QString addText;
  int addColumn = 0;
  // The stored set's statement; empty: "SELECT * FROM " + table.
  std::u16string select;
  // Control ids; 0 for a button the page does not have.
  int listId = 0;
  int addButtonId = 0;
  int deleteButtonId = 0;
  // The buttons are created hidden (operators do not create or remove the
  // provider's entries); without handlers their clicks do nothing.
  bool buttonsHidden = false;
  bool buttonHandlers = true;
  // Fields an updated or deleted record keeps when empty.
  std::vector<std::u16string> storedKeepFields;
  // Fields without a column that a new record keeps from the template
  // (emptied); the page fills them in FillNewRecord.
  std::vector<std::u16string> newRecordFields;
  // The caption of the page's boxes.
  QString caption;
  // The fields a deleted record carries; empty: the stored record's copy
  // with the page's other fields emptied.
  std::vector<std::u16string> deleteFields;
  // A new record's text (<Record Table=""><...fields/></Record>), in place
  // of the template's fields; empty: the template's.
  std::u16string newRecordTemplate;
};

// The columns of the baseball and hockey Leagues pages: ID, Code, Name,
// Description and Display Name.
std::vector<ListPageColumn> LeagueListColumns();

class CDriverListPage : public DriverPageBase {
 public:
  CPageGridCtrl& Grid() { return *grid_; }
  const ListPageLayout& Layout() const { return layout_; }
  IXMLDOMNode* TemplateRecord() const { return m_pTemplateRecord.Get(); }

  virtual BOOL OnInitDialog(QWidget& page);
  virtual HRESULT SetupColumns();
  virtual HRESULT FillList();
  virtual LRESULT OnAdd();
  // Removes the selected rows and remembers those filled from a stored
  // record: a save deletes only these.
  LRESULT DeleteSelectedRows();
  // Whether a row removed since the last fill held `value` in `column`, as
  // filled (each further pair of `more` must match too).
  bool WasRemoved(int column, const QString& value,
                  const std::vector<std::pair<int, QString>>& more = {}) const;
  // The cells 1 to n of `row` in stored form: an unedited cell's stored
  // value, else StoredText of what it shows.
  HRESULT GetRowFields(int row, std::vector<QString>& fields);
  // The texts of cells 1 to 6 of a Leagues row in stored form (LGID, CODE,
  // NAME, DESCRIPTION, DISP_NAME, SPORT); a column the list does not have
  // reads empty.
  HRESULT GetLeagueRowFields(int row, QString& id, QString& code, QString& name,
                             QString& description, QString& displayName, QString& sport);

 protected:
  CDriverListPage(HMODULE module, platform::PropertyPageResources resources, ListPageLayout layout);
  ~CDriverListPage() override;

  // The list, an "Add" and a "Delete" button under it (those with an id).
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  // The save path; S_OK at once on a clean page.
  HRESULT ApplyPage(QWidget& page) override;

  // What a cell shows for a stored value (default: the value itself).
  virtual QString ShownText(int column, const QString& stored) const;
  // What the fill puts into `column` of a record whose page fields read
  // `stored` (`present`: which the record has); none leaves the cell empty.
  // Default: ShownText of a present field, nothing for a missing one.
  virtual std::optional<QString> FillText(int column, const std::vector<QString>& stored,
                                          const std::vector<bool>& present) const;
  // The stored form of a shown text of a cell the operator edited or of a
  // new row (default: the text itself). A failure stops Apply with it.
  virtual HRESULT StoredText(int row, int column, const QString& shown, QString& stored);
  // The stored set of the page's table.
  virtual HRESULT QueryStoredSet(IXMLDOMDocument** document);
  // A new record after the row's fields are written: the page's own values
  // of its newRecordFields (default: nothing).
  virtual HRESULT FillNewRecord(IXMLDOMNode* record);
  // Appends a new row's record (filled, its empty fields removed) to
  // `document` in the page's form; the page sends it. Default: the record
  // under the table element, action "Update".
  virtual HRESULT AppendNewRecord(RecordSetDocument& document, IXMLDOMNode* record,
                                  const std::vector<QString>& fields);
  // Forgets the removed rows (the list is filled anew or saved).
  void ForgetRemovedRows() { removed_.clear(); }
  // Sends the document and removes what was appended to it; a refusal is
  // shown in the "Database Error" box and returned.
  HRESULT SendDocument(RecordSetDocument& document);
  // A text that names more than one entry: the page's error box, then
  // E_INVALIDARG (for StoredText of pages that map names back to ids).
  HRESULT ReportAmbiguousText(const QString& text);

 private:
  int KeyIndex() const;
  bool ComparesWithoutCase(const std::u16string& field) const;
  HRESULT WriteRecord(IXMLDOMNode* record, const std::vector<QString>& fields);
  HRESULT EnsureTemplate();
  HRESULT SendChange(RecordSetDocument& document, IXMLDOMNode* record, const char16_t* action);

  std::unique_ptr<CPageGridCtrl> grid_;
  ListPageLayout layout_;
  platform::ComPtr<IXMLDOMNode> m_pTemplateRecord;
  // Per removed row, its cells 0 to n as filled.
  std::vector<std::vector<QString>> removed_;
};
