// The Kiv2 core module: its class table and how each class registers.
#include "CAboutDlg.h"
#include "CCmdBuilder.h"
#include "CDriverManager.h"
#include "CDriverWizard.h"
#include "CKiv2Task.h"
#include "CKiv2TaskManager.h"
#include "CPPColumn.h"
#include "CPPSchema.h"
#include "CPPParamGeneral.h"
#include "CPPSchemaElem.h"
#include "CPPTimeDriver.h"
#include "CPPTable.h"
#include "CPPTimeQuery.h"
#include "CStyleBuilder.h"
#include "CSysClockDriver.h"
#include "CXCommand.h"
#include "CXCommands.h"
#include "CXMessage.h"
#include "CXElements.h"
#include "CXMessages.h"
#include "CXParameter.h"
#include "CXParams.h"
#include "CXResponse.h"
#include "CXSchema.h"
#include "CXSchemaElement.h"
#include "CXColumn.h"
#include "CXDataset.h"
#include "CXField.h"
#include "CXFieldSet.h"
#include "CXPage.h"
#include "CXStoredProc.h"
#include "CXRow.h"
#include "CXStyle.h"
#include "CXTable.h"
#include "DataTableMaps.h"
#include "CXValue.h"
#include "CXValues.h"
#include "CZLCategoryClasses.h"
#include "WriteProductVersionKeys.h"
#include "platform/categories.h"
#include "platform/guid.h"
#include "platform/object.h"
#include "platform/registrar.h"

namespace {

// The module's own AppID, under which every class of the core registers.
constexpr GUID kKiv2AppId = platform::MakeGuid("0A1E7AA6-A2B3-417B-AF90-ECBD2EC9A97B");

// The message model's classes with categories register them (the layout
// and "Implemented Categories"); with no type name nothing goes under the
// class key's default value.
constexpr ZLCategoryMapEntry kElementCategories[] = {
    {ZL_CATEGORY_IMPLEMENTED, &CATID_ZLCAElement},
    {ZL_CATEGORY_IMPLEMENTED, &CATID_SafeForScripting},
    {ZL_CATEGORY_IMPLEMENTED, &CATID_SafeForInitializing},
    {0, nullptr},
};

// The hook for classes registered with elementCategories set. It is handed the CLSID and the
// direction, so one function serves CXValue, CXResponse and CXParameter, and the same call covers
// registering and unregistering. The result of UpdateRegistry goes back to the caller, so a
// failure to write the categories is reported as the hook's failure.
HRESULT RegisterElementCategories(REFCLSID clsid, bool registering) {
  // The call passes no count: the {0, nullptr} row closes the list, so a new category must go
  // above it.
  return CZLCategoryClasses::UpdateRegistry(clsid, kElementCategories, nullptr, registering);
}

// Fills in what the module's classes share (type library, AppID) around the four strings that
// differ. It stores the pointers it is given, so the strings must have static storage, as literals
// and namespace-scope constants do. The CLSID is not part of the result; kClasses joins the two.
// Leaving out the last argument gives a null hook, which callers may then set on the returned
// copy.
constexpr platform::ClassRegistration MessageModelClass(const char16_t* progId,
                                                        const char16_t* independentProgId,
                                                        const char16_t* friendlyName,
                                                        const char16_t* threading,
                                                        bool elementCategories = false) {
  // Designated initializers must follow the order in which ClassRegistration declares its members,
  // so a new one goes in at its declared place and not simply at the end.
  return {
      .progId = progId,
      .versionIndependentProgId = independentProgId,
      .friendlyName = friendlyName,
      .threadingModel = threading,
      .typeLibId = &LIBID_Kiv2,
      .typeLibName = u"Kiv2 1.0 Type Library",
      .appId = &kKiv2AppId,
      .appName = u"Kiv2",
      .hook = elementCategories ? &RegisterElementCategories : nullptr,
  };
}

// The versioned ProgID is a literal here, while the version-independent one and the threading
// model are constants from outside this table. Nothing compares the two ProgIDs, so when one is
// renamed the other has to be changed by hand. Being constexpr, the registration is complete
// before any code of the module runs.
constexpr platform::ClassRegistration kElements = MessageModelClass(
    u"ZKiv2.Elements.1", PROGID_CXElements, u"CXElements Object", THREADING_CXElements);
constexpr platform::ClassRegistration kCommands = MessageModelClass(
    u"ZKiv2.Commands.1", PROGID_CXCommands, u"CXCommands Object", THREADING_CXCommands);
constexpr platform::ClassRegistration kMessages = MessageModelClass(
    u"ZKiv2.Messages.1", PROGID_CXMessages, u"CXMessages Object", THREADING_CXMessages);
// The closing true selects RegisterElementCategories, which files the value under all three
// entries of kElementCategories: the message model's category and the two for safe scripting and
// safe initializing. Declare a class this way only if it keeps the promises those two categories
// make to a script host.
constexpr platform::ClassRegistration kValue = MessageModelClass(
    u"ZKiv2.Value.1", PROGID_CXValue, u"CXValue Object", THREADING_CXValue, true);
constexpr platform::ClassRegistration kValues = MessageModelClass(
    u"ZKiv2.Values.1", PROGID_CXValues, u"CXValues Object", THREADING_CXValues);
// The ProgID says "Parameters" where the class and its constants say Params. It is easily mixed up
// with kParameter below, a different class under "ZKiv2.Parameter.1" that also registers
// categories; this one has no hook.
constexpr platform::ClassRegistration kParams = MessageModelClass(
    u"ZKiv2.Parameters.1", PROGID_CXParams, u"CXParams Object", THREADING_CXParams);
constexpr platform::ClassRegistration kResponse = MessageModelClass(
    u"ZKiv2.Response.1", PROGID_CXResponse, u"CXResponse Object", THREADING_CXResponse, true);
constexpr platform::ClassRegistration kParameter = MessageModelClass(
    u"ZKiv2.Parameter.1", PROGID_CXParameter, u"CXParameter Object", THREADING_CXParameter, true);
constexpr platform::ClassRegistration kSchemaElement =
    MessageModelClass(u"ZKiv2.SchemaElement.1", PROGID_CXSchemaElement,
                      u"CXSchemaElement Object", THREADING_CXSchemaElement);
constexpr platform::ClassRegistration kSchema = MessageModelClass(
    u"ZKiv2.Schema.1", PROGID_CXSchema, u"CXSchema Object", THREADING_CXSchema);

// A command registers in the message model's category only.
constexpr ZLCategoryMapEntry kCommandCategories[] = {
    {ZL_CATEGORY_IMPLEMENTED, &CATID_ZLCAElement},
    {0, nullptr},
};

// Separate from RegisterElementCategories because the category list is fixed inside each hook, and
// a command must not gain the scripting and initializing categories. Its result is passed on in
// the same way.
HRESULT RegisterCommandCategories(REFCLSID clsid, bool registering) {
  return CZLCategoryClasses::UpdateRegistry(clsid, kCommandCategories, nullptr, registering);
}

// The lambda is called on the spot, so a registration can be adjusted after MessageModelClass has
// built it and still end up as a compile-time constant. Passing true as the last argument would
// not do here: it would choose the hook with all three element categories.
constexpr platform::ClassRegistration kCommand = [] {
  platform::ClassRegistration registration = MessageModelClass(
      u"ZKiv2.Command.1", PROGID_CXCommand, u"CXCommand Object", THREADING_CXCommand);
  // There is one hook for each registration, and assigning it replaces whatever was there. A class
  // that needs two steps needs one function that does both.
  registration.hook = &RegisterCommandCategories;
  return registration;
}();
// Without the last argument the hook stays null, so a message gets no category from its
// registration, unlike the command above.
constexpr platform::ClassRegistration kMessage = MessageModelClass(
    u"ZKiv2.Message.1", PROGID_CXMessage, u"CXMessage Object", THREADING_CXMessage);

// The core's version values go with the driver manager's keys, both ways;
// a failure to write them does not stop the registration.
HRESULT RegisterCoreVersion(REFCLSID, bool) {
  // The version is given twice, as four numbers and as text, and nothing derives one from the
  // other. A new build number, now 1851, has to be changed in both places.
  WriteProductVersionKeys(u"Kiv2", 2, 0, 1851, 24579, u"2.0.1851.24579 Beta");
  return S_OK;
}

// The version values belong to the whole module but hang on this one class's hook, so they are
// written along with it and not once for each class in the table. If the driver manager ever left
// kClasses, the hook would have to move to another class.
constexpr platform::ClassRegistration kDriverManager = [] {
  platform::ClassRegistration registration =
      MessageModelClass(u"ZKiv2.DriverManager.1", PROGID_CDriverManager,
                        u"CDriverManager Object", THREADING_CDriverManager);
  // This takes the only hook the class has; categories for the driver manager would have to be
  // registered from inside RegisterCoreVersion.
  registration.hook = &RegisterCoreVersion;
  return registration;
}();

// The dialogs run on the GUI thread and belong to no category.
constexpr platform::ClassRegistration kDriverWizard =
    MessageModelClass(u"ZKiv2.DriverWizard.1", PROGID_CDriverWizard, u"CDriverWizard Object",
                      THREADING_CDriverWizard);
// The ProgID says "AboutBox" where the class is CAboutDlg; the two meet only in the
// CLSID_CAboutDlg row of kClasses.
constexpr platform::ClassRegistration kAboutBox = MessageModelClass(
    u"ZKiv2.AboutBox.1", PROGID_CAboutDlg, u"CAboutDlg Object", THREADING_CAboutDlg);
constexpr platform::ClassRegistration kCmdBuilder = MessageModelClass(
    u"ZKiv2.CmdBuilder.1", PROGID_CCmdBuilder, u"CCmdBuilder Object", THREADING_CCmdBuilder);
constexpr platform::ClassRegistration kStyleBuilder =
    MessageModelClass(u"ZKiv2.StyleBuilder.1", PROGID_CStyleBuilder, u"CStyleBuilder Object",
                      THREADING_CStyleBuilder);

// The schema pages: apartment-threaded, in no category. The element page's
// ProgID has no "Z"; nothing looks a page up by ProgID.
constexpr platform::ClassRegistration kSchemaPage = MessageModelClass(
    u"ZKiv2.PPSchema.1", u"ZKiv2.PPSchema", u"CPPSchema Object", u"apartment");
constexpr platform::ClassRegistration kSchemaElementPage = MessageModelClass(
    u"Kiv2.PPSchemaElem.1", u"Kiv2.PPSchemaElem", u"CPPSchemaElem Object", u"apartment");

// The data tables' style: a plain value, in no category.
constexpr platform::ClassRegistration kStyle =
    MessageModelClass(u"ZKiv2.Style.1", u"ZKiv2.Style", u"CXStyle Object", u"both");

// The field files itself under the data objects' categories as "Field".
constexpr platform::ClassRegistration kField = [] {
  platform::ClassRegistration registration =
      MessageModelClass(u"ZKiv2.Field.1", u"ZKiv2.Field", u"CXField Object", u"both");
  // RegisterFieldCategories comes from an included header and not from the hooks defined here, so
  // the field's category list and type name are not changed in this table.
  registration.hook = &RegisterFieldCategories;
  return registration;
}();

// The data tables' grid: the table, its columns and rows.
constexpr platform::ClassRegistration DataTableClass(const DataTableIdentity& identity) {
  // Takes the names and the hook from one identity constant, so that they are kept in one place
  // outside this table. The threading model is not part of the identity: a class registered this
  // way is always "both". The identities must themselves be usable at compile time, or the
  // constexpr registrations below will not build.
  platform::ClassRegistration registration = MessageModelClass(
      identity.progId, identity.versionIndependentProgId, identity.friendlyName, u"both");
  // Copied as it stands; an identity with a null function here would simply leave the class
  // without a hook.
  registration.hook = identity.registerCategories;
  return registration;
}
constexpr platform::ClassRegistration kColumn = DataTableClass(kColumnIdentity);
constexpr platform::ClassRegistration kRow = DataTableClass(kRowIdentity);
// The table files itself under the data objects' categories as "Table".
constexpr platform::ClassRegistration kTable = DataTableClass(kTableIdentity);
// The dataset files itself under the object, driver and data objects' categories.
constexpr platform::ClassRegistration kDataset = DataTableClass(kDatasetIdentity);

// The system clock: a driver of the core, listed under the object and
// driver categories with the type name "SysClock".
constexpr ZLCategoryMapEntry kClockCategories[] = {
    {ZL_CATEGORY_IMPLEMENTED, &CATID_Kiv2Object},
    {ZL_CATEGORY_IMPLEMENTED, &CATID_Kiv2Driver},
    {0, nullptr},
};

// Unlike the message model's hooks, this one passes a type name, "SysClock", where they pass a
// null pointer. A failure is returned and not swallowed.
HRESULT RegisterClockCategories(REFCLSID clsid, bool registering) {
  return CZLCategoryClasses::UpdateRegistry(clsid, kClockCategories, u"SysClock", registering);
}

constexpr platform::ClassRegistration kSysClock = [] {
  platform::ClassRegistration registration =
      MessageModelClass(u"ZKiv2.SysClock.1", PROGID_CSysClockDriver, u"CSysClockDriver Object",
                        THREADING_CSysClockDriver);
  registration.hook = &RegisterClockCategories;
  return registration;
}();
// The clock's pages keep the ProgIDs they were given; nothing looks a page
// up by ProgID.
constexpr platform::ClassRegistration kTimeQueryPage = MessageModelClass(
    u"Kiv2.PPTimeQuery.1", u"Kiv2.PPTimeQuery", u"CPPTimeQuery Object", u"apartment");
constexpr platform::ClassRegistration kTimeDriverPage = MessageModelClass(
    u"Kiv2.CPPTimeDriver.1", u"Kiv2.CPPTimeDriver", u"CPPTimeDriver Object", u"apartment");
// The parameter page that every parameter names.
constexpr platform::ClassRegistration kParamGeneralPage =
    MessageModelClass(u"ZKiv2.PPParamGeneral.1", u"ZKiv2.PPParamGeneral",
                      u"CPPParamGeneral Object", u"apartment");
// The table's and the column's pages, named by those classes' maps.
constexpr platform::ClassRegistration kTablePage = MessageModelClass(
    u"ZKiv2.PPTable.1", u"ZKiv2.PPTable", u"CPPTable Object", u"apartment");
constexpr platform::ClassRegistration kColumnPage = MessageModelClass(
    u"ZKiv2.PPColumn.1", u"ZKiv2.PPColumn", u"CPPColumn Object", u"apartment");
// Tasks and their manager: free-threaded, in no category.
constexpr platform::ClassRegistration kTaskManager = MessageModelClass(
    u"ZKiv2.TaskManager.1", u"ZKiv2.TaskManager", u"CKiv2TaskManager Object", u"both");
// "both" lets an instance live in whichever kind of apartment creates it, single-threaded or
// multithreaded, so the creator gets a direct pointer and no proxy. Calls may then arrive on
// several threads at once, and the class must do its own locking.
constexpr platform::ClassRegistration kTask =
    MessageModelClass(u"ZKiv2.Task.1", u"ZKiv2.Task", u"CKiv2Task Object", u"both");

// Field sets, pages and stored procedures file themselves under the data
// objects' categories with their type names.
constexpr ZLCategoryMapEntry kDataObjectCategories[] = {
    {ZL_CATEGORY_IMPLEMENTED, &CATID_Kiv2Object},
    {ZL_CATEGORY_IMPLEMENTED, &CATID_Kiv2ChildObject},
    {0, nullptr},
};
// A hook receives only the CLSID and the direction, so the type name has to be fixed in the
// function; that is why three classes sharing kDataObjectCategories need three hooks. The result
// of UpdateRegistry is not passed on: the hook reports S_OK even if the categories could not be
// written, and the class's registration goes on.
HRESULT RegisterFieldSetCategories(REFCLSID clsid, bool registering) {
  CZLCategoryClasses::UpdateRegistry(clsid, kDataObjectCategories, u"FieldSet", registering);
  return S_OK;
}
HRESULT RegisterPageCategories(REFCLSID clsid, bool registering) {
  CZLCategoryClasses::UpdateRegistry(clsid, kDataObjectCategories, u"Page", registering);
  return S_OK;
}
HRESULT RegisterStoredProcCategories(REFCLSID clsid, bool registering) {
  CZLCategoryClasses::UpdateRegistry(clsid, kDataObjectCategories, u"StoredProc", registering);
  return S_OK;
}
// The counterpart of DataTableClass for classes without an identity constant: the caller gives the
// names and the hook directly. The function pointer must have exactly the hook's signature, and
// the threading model is again fixed at "both".
constexpr platform::ClassRegistration DataObjectClass(const char16_t* progId,
                                                      const char16_t* independentProgId,
                                                      const char16_t* friendlyName,
                                                      HRESULT (*categories)(REFCLSID, bool)) {
  platform::ClassRegistration registration =
      MessageModelClass(progId, independentProgId, friendlyName, u"both");
  registration.hook = categories;
  return registration;
}
constexpr platform::ClassRegistration kFieldSet = DataObjectClass(
    u"ZKiv2.FieldSet.1", PROGID_CXFieldSet, u"CXFieldSet Object", &RegisterFieldSetCategories);
constexpr platform::ClassRegistration kPage =
    DataObjectClass(u"ZKiv2.Page.1", PROGID_CXPage, u"CXPage Object", &RegisterPageCategories);
constexpr platform::ClassRegistration kStoredProc =
    DataObjectClass(u"ZKiv2.StoredProc.1", PROGID_CXStoredProc, u"CXStoredProc Object",
                    &RegisterStoredProcCategories);

// Ties each C++ class to its CLSID and its registration. The registrations all have one type, so
// the compiler cannot notice a wrong pairing: CXParams with &kParameter would build and register
// under the wrong names. The rows hold the registrations' addresses, which is why those are
// namespace-scope constants and not temporaries. A new class needs its header, a registration
// above and a row here.
const platform::ClassEntry kClasses[] = {
    platform::ClassEntryFor<CXElements>(CLSID_CXElements, &kElements),
    platform::ClassEntryFor<CXCommands>(CLSID_CXCommands, &kCommands),
    platform::ClassEntryFor<CXMessages>(CLSID_CXMessages, &kMessages),
    platform::ClassEntryFor<CXValue>(CLSID_CXValue, &kValue),
    platform::ClassEntryFor<CXValues>(CLSID_CXValues, &kValues),
    platform::ClassEntryFor<CXParams>(CLSID_CXParams, &kParams),
    platform::ClassEntryFor<CXResponse>(CLSID_CXResponse, &kResponse),
    platform::ClassEntryFor<CXParameter>(CLSID_CXParameter, &kParameter),
    platform::ClassEntryFor<CXSchemaElement>(CLSID_CXSchemaElement, &kSchemaElement),
    platform::ClassEntryFor<CXSchema>(CLSID_CXSchema, &kSchema),
    platform::ClassEntryFor<CXCommand>(CLSID_CXCommand, &kCommand),
    platform::ClassEntryFor<CXMessage>(CLSID_CXMessage, &kMessage),
    platform::ClassEntryFor<CDriverManager>(CLSID_CDriverManager, &kDriverManager),
    platform::ClassEntryFor<CDriverWizard>(CLSID_CDriverWizard, &kDriverWizard),
    platform::ClassEntryFor<CAboutDlg>(CLSID_CAboutDlg, &kAboutBox),
    platform::ClassEntryFor<CCmdBuilder>(CLSID_CCmdBuilder, &kCmdBuilder),
    platform::ClassEntryFor<CPPSchema>(CLSID_CPPSchema, &kSchemaPage),
    platform::ClassEntryFor<CPPSchemaElem>(CLSID_CPPSchemaElem, &kSchemaElementPage),
    platform::ClassEntryFor<CXStyle>(CLSID_CXStyle, &kStyle),
    platform::ClassEntryFor<CXField>(CLSID_CXField, &kField),
    platform::ClassEntryFor<CSysClockDriver>(CLSID_CSysClockDriver, &kSysClock),
    platform::ClassEntryFor<CPPTimeQuery>(CLSID_CPPTimeQuery, &kTimeQueryPage),
    platform::ClassEntryFor<CPPTimeDriver>(CLSID_CPPTimeDriver, &kTimeDriverPage),
    platform::ClassEntryFor<CPPParamGeneral>(CLSID_CPPParamGeneral, &kParamGeneralPage),
    platform::ClassEntryFor<CKiv2TaskManager>(CLSID_CKiv2TaskManager, &kTaskManager),
    platform::ClassEntryFor<CKiv2Task>(CLSID_CKiv2Task, &kTask),
    platform::ClassEntryFor<CXColumn>(CLSID_CXColumn, &kColumn),
    platform::ClassEntryFor<CXRow>(CLSID_CXRow, &kRow),
    platform::ClassEntryFor<CXTable>(CLSID_CXTable, &kTable),
    platform::ClassEntryFor<CXDataset>(CLSID_CXDataset, &kDataset),
    platform::ClassEntryFor<CStyleBuilder>(CLSID_CStyleBuilder, &kStyleBuilder),
    platform::ClassEntryFor<CPPTable>(CLSID_CPPTable, &kTablePage),
    platform::ClassEntryFor<CPPColumn>(CLSID_CPPColumn, &kColumnPage),
    platform::ClassEntryFor<CXFieldSet>(CLSID_CXFieldSet, &kFieldSet),
    platform::ClassEntryFor<CXPage>(CLSID_CXPage, &kPage),
    platform::ClassEntryFor<CXStoredProc>(CLSID_CXStoredProc, &kStoredProc),
};

}  // namespace

// Stands outside the unnamed namespace because names declared in there have internal linkage and
// could not serve as a module's entry points. kClasses is still visible here, as it is in the same
// translation unit.
ZL_MODULE_ENTRY_POINTS(kClasses);
