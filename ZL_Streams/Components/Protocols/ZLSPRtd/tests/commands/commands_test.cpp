// The RTD command table: every command with its parameters, editors and
// named values, the walks the protocol and the method descriptions make over
// it, the command-information records built from it, and a protocol command
// described by those records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CZLSProtocolCommand.h"
#include "RtdCommandTable.h"
#include "Zls.h"
#include "platform/unicode.h"

namespace {

// Converts the table's UTF-16 text to UTF-8 so it can be joined into std::string values and
// streamed into gtest failure messages.
std::string Utf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// Covers the three parameter types that the expected signatures use. Another type yields "?",
// which appears in none of the expected strings, so the signature comparison fails and shows which
// parameter is affected.
const char* TypeName(std::int32_t type) {
  switch (type) {
    case VT_I4: return "I4";
    case VT_BSTR: return "BSTR";
    case VT_VARIANT: return "VARIANT";
    default: return "?";
  }
}

// "Name:TYPE" for a plain parameter, "Name:TYPE*" for a choice list, in
// order, joined by spaces.
std::string Signature(const MethodMapEntry* command) {
  // Follows the same first/next walk that other callers use, so named values lying between two
  // parameters must be stepped over by GetNextMethodParam. For SendSignDimming the result is
  // "Response:I4 Sign:I4 Dimming:I4*", although five named values follow Dimming in the table.
  std::string out;
  for (const MethodMapEntry* p = GetFirstMethodParam(command); p; p = GetNextMethodParam(p)) {
    // The separator goes before a parameter, and only once something has been written, so the
    // result has no leading or trailing space to upset the exact comparison.
    if (!out.empty()) out += ' ';
    out += Utf8(p->name) + ":" + TypeName(p->number);
    // In a parameter entry, number holds the variant type and value holds the editor's name as a
    // BSTR. The checks here are non-fatal, so a mismatch is reported and the rest of the signature
    // is still built.
    EXPECT_EQ(p->value.vt, VT_BSTR) << Utf8(p->name);
    // A null BSTR is replaced by an empty literal because constructing a std::u16string from a
    // null pointer is undefined.
    const std::u16string editor(p->value.bstrVal ? p->value.bstrVal : u"");
    if (editor == kRtdListEditor)
      out += '*';
    else
      EXPECT_EQ(editor, kRtdPlainEditor) << Utf8(p->name);
  }
  // An entry without parameters gives an empty string, since the loop body does not run.
  return out;
}

// Looks for a parameter within one command, by exact name. The command has to be given because
// names such as Response, Data and Drive recur across commands with different descriptions or
// named values.
const MethodMapEntry* Param(const MethodMapEntry* command, std::u16string_view name) {
  for (const MethodMapEntry* p = GetFirstMethodParam(command); p; p = GetNextMethodParam(p))
    if (p->name == name) return p;
  // Callers test for null: the table-driven loops treat it as a failure, while the check of the
  // Response texts uses it to pass over commands that have no such parameter.
  return nullptr;
}

// "Name=value (description)" of each named value after a parameter entry.
std::vector<std::string> NamedValues(const MethodMapEntry* param) {
  // A null parameter gives an empty list, so a failed lookup can be passed straight in.
  std::vector<std::string> out;
  if (!param) return out;
  // Named values sit directly behind their parameter in the map, with no count stored. The loop
  // therefore starts one entry further on and stops at the first entry of another kind, be it the
  // next parameter, the next command or the terminator.
  for (const MethodMapEntry* v = param + 1; v->kind == MethodMapEntry::kEditValue; ++v) {
    std::string value;
    // Integers are written bare and strings in quotes, so the type of a value is compared along
    // with its content: Dim=0 is an integer, Open="O" is a string. Other types come out as "vt"
    // and their number, which matches no expected text.
    if (v->value.vt == VT_I4)
      value = std::to_string(v->value.lVal);
    else if (v->value.vt == VT_BSTR)
      value = "\"" + Utf8(v->value.bstrVal) + "\"";
    else
      value = "vt" + std::to_string(v->value.vt);
    // Named values leave number at zero, unlike commands, which keep their id there, and
    // parameters, which keep their type there.
    EXPECT_EQ(v->number, 0);
    out.push_back(Utf8(v->name) + "=" + value + " (" + Utf8(v->description) + ")");
  }
  return out;
}

// Pins the order, ids, texts and parameter lists of the whole table. A command that is added,
// moved or changed needs the matching change in these rows, at the same position.
TEST(RtdCommandTable, CommandsInTableOrder) {
  // The params column uses the notation Signature produces, where a star marks a parameter edited
  // through a choice list.
  struct Row {
    LONG id;
    const char16_t* name;
    const char16_t* description;
    const char* params;
  } rows[] = {
      {0, u"SendBlankSign", u"Blanks the given sign", "Response:I4 Sign:I4"},
      {1, u"SendSignDimming", u"Sets the sign dimming on the given sign",
       "Response:I4 Sign:I4 Dimming:I4*"},
      {2, u"SendStartSeq", u"Starts a sequence on the given sign",
       "Response:I4 Sign:I4 DsplyMode:I4* NumTimes:I4 Drive:BSTR Library:BSTR Sequence:BSTR"},
      {3, u"SendSelectFrame", u"Selects the frame that is displayed", "Response:I4 Sign:I4 Frame:I4"},
      {4, u"SendERtd", u"Used for sending data",
       "Response:I4 BufDest:I4* UpdateMode:I4* Offset:I4 Data:VARIANT"},
      {5, u"SendCaptureRTD", u"Used for capturing RTD to a file",
       "Response:I4 Sign:I4 SrcDrive:BSTR SrcLib:BSTR SrcSeq:BSTR SrcFrame:I4 DestDrive:BSTR "
       "DestLib:BSTR DestSeq:BSTR DestFrame:I4 DelExisting:I4*"},
      {6, u"SendStartSchedule", u"Starts the given schedule",
       "Response:I4 Sign:I4 Drive:BSTR Library:BSTR Schedule:BSTR"},
      {7, u"SendEndSchedule", u"Ends the currently running schedule", "Response:I4 Sign:I4"},
      {8, u"SendBlankData", u"Used to blank portions of the RTD buffer",
       "Response:I4 BufDest:I4* UpdateMode:I4* Offsets:BSTR Lengths:BSTR"},
      {9, u"SendStartSeqL", u"Starts a sequence on the given sign (long filenames)",
       "Response:I4 Sign:I4 DsplyMode:I4* NumTimes:I4 Drive:BSTR Library:BSTR Sequence:BSTR"},
      {10, u"SendStartScheduleL", u"Starts the given schedule (long filenames)",
       "Response:I4 Sign:I4 Drive:BSTR Library:BSTR Schedule:BSTR"},
      {11, u"SendCaptureRTDL", u"Used for capturing RTD to a file (long filenames)",
       "Response:I4 Sign:I4 SrcDrive:BSTR SrcLib:BSTR SrcSeq:BSTR SrcFrame:I4 DestDrive:BSTR "
       "DestLib:BSTR DestSeq:BSTR DestFrame:I4 DelExisting:I4*"},
      {101, u"SendTSD", u"Used to send RTD as tab separated data",
       "Response:I4 BufDest:I4* UpdateMode:I4* Offset:I4 Data:VARIANT"},
      {100, u"SendSRtd", u"Used to send standard RTD",
       "ChangeFlag:I4 Frame:I4 Dimming:I4* Data:VARIANT"},
      {801, u"SendRequestData", u"Used to request data from an RTD source",
       "Response:I4 Sign:I4 DsplyMode:I4* NumTimes:I4 Drive:BSTR Library:BSTR Sequence:BSTR "
       "Frame:I4 RTDOffset:I4 Interface:BSTR Format:BSTR Append:I4* Params:BSTR"},
      {802, u"SendRequestInterfaceCfg",
       u"Used to request interface configuration information from an RTD source",
       "Response:I4 Interface:BSTR"},
      {803, u"SendInterfaceCfg", u"Used to send the interface selection data",
       "Response:I4 Interface:BSTR Data:VARIANT"},
      {804, u"SendInterfaceSel", u"Used to send the interface selection data",
       "Response:I4 Interface:BSTR SelName:BSTR Data:VARIANT"},
      {900, u"SendResponse", u"Response sent back after an ERTD packet is received",
       "Response:I4 Code:I4"},
      {10000, u"BufferChange", u"Indicates that the data buffer has changed (receive only)",
       "Buffer:BSTR* Update:I4* Offset:I4 Length:I4 Data:VARIANT"},
      {12, u"SendUnicodeERtd", u"Used for sending unicode data",
       "Response:I4 BufDest:I4* UpdateMode:I4* Offset:I4 Data:VARIANT"},
      {13, u"SendOpenWindow", u"Opens and/or moves a window on the given sign",
       "Response:I4 Sign:I4 Window:I4 WindowCommand:BSTR* Row:I4 Column:I4"},
  };
  // Holds pointers into the map and not copies, so the lookups further down can be compared by
  // address.
  std::vector<const MethodMapEntry*> commands;
  // Declared outside the loop because the entry it stops on, the terminator, is examined
  // afterwards.
  const MethodMapEntry* entry = RtdCommandMap();
  for (; !entry->IsTerminator(); ++entry)
    if (entry->kind == MethodMapEntry::kMethod) commands.push_back(entry);
  EXPECT_TRUE(entry->name.empty());
  // The terminator's number is zero, which is also the id of SendBlankSign. The number alone
  // therefore cannot mark the end of the map, and loops have to ask IsTerminator.
  EXPECT_EQ(entry->number, 0);
  // Fatal, because the loop below indexes rows by the number of commands found and would read past
  // the array if the map held more.
  ASSERT_EQ(commands.size(), std::size(rows));
  // Ties the constant to the real table, so it has to change together with the rows when a command
  // is added.
  ASSERT_EQ(commands.size(), kRtdCommandCount);
  for (size_t i = 0; i < commands.size(); ++i) {
    const MethodMapEntry* command = commands[i];
    // Adds the table index to failures raised inside the loop, including those that come from
    // within Signature, which does not know which command it was given.
    SCOPED_TRACE("index " + std::to_string(i));
    EXPECT_EQ(command->number, rows[i].id);
    EXPECT_EQ(command->name, rows[i].name);
    EXPECT_EQ(command->description, rows[i].description);
    EXPECT_EQ(command->category, 0);
    // A command entry carries no value; the value field is put to use by parameters, for the
    // editor name, and by named values.
    EXPECT_EQ(command->value.vt, VT_EMPTY);
    EXPECT_EQ(Signature(command), rows[i].params);
    // Lookups by id and by name find this very entry.
    EXPECT_EQ(FindMethodByDispId(RtdCommandMap(), rows[i].id), command);
    // Compares addresses and not contents. A lookup gives back one entry for one key, so two
    // commands sharing an id or a name could not both pass here.
    EXPECT_EQ(FindMethodByName(RtdCommandMap(), rows[i].name), command);
  }
}

// Checks the parameter names in walking order and what happens for ids that are not in the table.
// The expected lists leave out named values: SendERtd yields five names although three values
// follow BufDest and two follow UpdateMode.
TEST(RtdCommandTable, ParameterWalksAndTheirFallback) {
  struct Case {
    LONG id;
    std::vector<std::u16string> params;
  } cases[] = {
      {ZLPC_ERTD_DATA, {u"Response", u"BufDest", u"UpdateMode", u"Offset", u"Data"}},
      {ZLPC_CMN_BUFFERCHANGE, {u"Buffer", u"Update", u"Offset", u"Length", u"Data"}},
      {ZLPC_ERTD_BLANKSIGN, {u"Response", u"Sign"}},
      // Ids the table lacks take the fallback parameters.
      {555, {u"Response", u"Params", u"Data"}},
      {ZLPC_INVALID, {u"Response", u"Params", u"Data"}},
  };
  for (const Case& c : cases) EXPECT_EQ(RtdCommandParamNames(c.id), c.params) << c.id;

  const MethodMapEntry* map = RtdCommandMap();
  // The lookup itself reports an unknown id as null. The three fallback names for 555 come from
  // RtdCommandParamNames, so a caller that needs to know whether a command exists must use the
  // lookup.
  EXPECT_EQ(FindMethodByDispId(map, 555), nullptr);
  EXPECT_EQ(FindMethodByName(map, u"sendertd"), nullptr) << "names compare exactly";
  // The terminator's name is empty, so a search that compared names before testing for the end
  // would return it here.
  EXPECT_EQ(FindMethodByName(map, u""), nullptr) << "the terminator is never found";
  // Id 0 is SendBlankSign, never the terminator.
  const MethodMapEntry* zero = FindMethodByDispId(map, 0);
  // Fatal, since the entry is dereferenced two lines further down.
  ASSERT_NE(zero, nullptr);
  // SendBlankSign is the first entry, so the pointer found equals the start of the map.
  EXPECT_EQ(zero, map);
  EXPECT_EQ(zero->name, u"SendBlankSign");
  // The walk from the last command stops at the terminator.
  const MethodMapEntry* last = FindMethodByDispId(map, ZLPC_ERTD_OPENWINDOW);
  // SendOpenWindow closes the table, so no following command is there to end the walk. It has to
  // step over the three values of WindowCommand, go on to Row and Column, and then stop.
  EXPECT_EQ(RtdCommandParamNames(ZLPC_ERTD_OPENWINDOW),
            (std::vector<std::u16string>{u"Response", u"Sign", u"Window", u"WindowCommand", u"Row",
                                         u"Column"}));
  EXPECT_EQ(GetFirstMethodParam(last)->name, u"Response");
}

// Parameters that share a name need not share a text. Data, for instance, reads "Data to send" for
// SendERtd but "Selection information" for SendInterfaceSel, so each case names the command as
// well as the parameter.
TEST(RtdCommandTable, ParameterDescriptionsWithTheirPerCommandVariants) {
  struct Case {
    LONG id;
    const char16_t* param;
    const char16_t* description;
  } cases[] = {
      {ZLPC_ERTD_DATA, u"Response", u"Determines of a response should be sent (0-9, 0=no response)"},
      {ZLPC_ERTD_BLANKRTD, u"Response", u"Determines of a response should be sent (0 = no response)"},
      {ZLPC_ERTD_BLANKSIGN, u"Sign", u"Sign number"},
      {ZLPC_ERTD_SIGNDIM, u"Dimming", u"Sign dimming control"},
      {ZLPC_SRTD_DATA, u"Dimming", u"Sign dimming control"},
      {ZLPC_ERTD_STARTSEQ, u"DsplyMode", u"Mode used to play the file"},
      {ZLPC_ERTD_LSTARTSEQ, u"NumTimes", u"Number of times to play for continuous mode, 0=Indefinite"},
      {ZLPC_ERTD_STARTSEQ, u"Drive", u"Drive letter of the file to play"},
      {ZLPC_ERTD_LSTARTSEQ, u"Drive", u"Drive letter of the file to play"},
      {ZLPC_REQ_DATA, u"Drive", u"Drive letter of the file to play"},
      {ZLPC_ERTD_STARTSCHD, u"Drive", u"Drive letter of the sequence file"},
      {ZLPC_ERTD_LSTARTSCHD, u"Drive", u"Drive letter of the sequence file"},
      {ZLPC_REQ_DATA, u"Library", u"Folder of the file to play"},
      {ZLPC_ERTD_LSTARTSCHD, u"Library", u"Folder of the sequence file"},
      {ZLPC_ERTD_STARTSEQ, u"Sequence", u"Name of the file to play"},
      {ZLPC_ERTD_STARTSCHD, u"Schedule", u"Name of the schedule file"},
      {ZLPC_ERTD_SELFRM, u"Frame", u"Frame number"},
      {ZLPC_ERTD_TSD, u"BufDest", u"RTD buffer the data is sent to"},
      {ZLPC_ERTD_UDATA, u"UpdateMode", u"Determines if displays are updated when the data is received"},
      {ZLPC_ERTD_UDATA, u"Offset", u"Offset into the buffer"},
      {ZLPC_ERTD_DATA, u"Data", u"Data to send"},
      {ZLPC_SRTD_DATA, u"Data", u"Data to send"},
      {ZLPC_INTCFG_DATA, u"Data", u"Interface configuration information"},
      {ZLPC_INTSEL_DATA, u"Data", u"Selection information"},
      {ZLPC_CMN_BUFFERCHANGE, u"Data", u"Data that was changed"},
      {ZLPC_ERTD_CAPRTD, u"SrcDrive", u"Drive letter of the RTD template file"},
      {ZLPC_ERTD_LCAPRTD, u"SrcLib", u"Folder of the RTD template file"},
      {ZLPC_ERTD_CAPRTD, u"SrcSeq", u"Name of the RTD template file"},
      {ZLPC_ERTD_CAPRTD, u"SrcFrame", u"Frame number of the RTD template frame"},
      {ZLPC_ERTD_CAPRTD, u"DestDrive", u"Drive letter of the destination file"},
      {ZLPC_ERTD_LCAPRTD, u"DestLib", u"Folder of the destination file"},
      {ZLPC_ERTD_CAPRTD, u"DestSeq", u"Name of the destination file"},
      {ZLPC_ERTD_CAPRTD, u"DestFrame", u"Frame number of the destination frame"},
      {ZLPC_ERTD_CAPRTD, u"DelExisting", u"Determines if an existing file will be deleted"},
      {ZLPC_ERTD_BLANKRTD, u"Offsets", u"Comma separated list of buffer offsets"},
      {ZLPC_ERTD_BLANKRTD, u"Lengths", u"Comma separated list lengths"},
      {ZLPC_SRTD_DATA, u"ChangeFlag", u"Standard RTD change flag (0-9)"},
      {ZLPC_REQ_DATA, u"RTDOffset", u"Offset into the buffer"},
      {ZLPC_REQ_INTCFG, u"Interface", u"Name of the interface"},
      {ZLPC_REQ_DATA, u"Format", u"Name of the requested format"},
      {ZLPC_REQ_DATA, u"Append",
       u"Determines if the requested format should be appended to a previously appended format"},
      {ZLPC_REQ_DATA, u"Params", u"Comma or tab separated list of parameters"},
      {ZLPC_INTSEL_DATA, u"SelName", u"Name of the file the selection information is saved to"},
      {ZLPC_ERTD_RESPONSE, u"Code", u"ERTD Response code (0-99, 0=OK)"},
      {ZLPC_CMN_BUFFERCHANGE, u"Buffer", u"Name of the buffer"},
      {ZLPC_CMN_BUFFERCHANGE, u"Update", u"Update clients"},
      {ZLPC_CMN_BUFFERCHANGE, u"Length", u"Length of the data"},
      {ZLPC_ERTD_OPENWINDOW, u"Window", u"Window number"},
      {ZLPC_ERTD_OPENWINDOW, u"WindowCommand", u"Window command"},
      {ZLPC_ERTD_OPENWINDOW, u"Row", u"Row position to move the window to"},
      {ZLPC_ERTD_OPENWINDOW, u"Column", u"Column position to move the window to"},
  };
  for (const Case& c : cases) {
    // Goes from id to command and then from name to parameter, so a wrong id and a misspelt name
    // both end in a failure below.
    const MethodMapEntry* param = Param(FindMethodByDispId(RtdCommandMap(), c.id), c.param);
    // Fatal because the description is read through this pointer. The first missing parameter ends
    // the test, and the remaining cases are not reached.
    ASSERT_NE(param, nullptr) << c.id << " " << Utf8(c.param);
    EXPECT_EQ(param->description, c.description) << c.id << " " << Utf8(c.param);
  }
  // Every Response but SendBlankData's reads the same.
  for (const MethodMapEntry* e = RtdCommandMap(); !e->IsTerminator(); ++e) {
    // SendBlankData is left out because its text reads "(0 = no response)", without the 0-9 range;
    // the cases above check it separately.
    if (e->kind != MethodMapEntry::kMethod || e->number == ZLPC_ERTD_BLANKRTD) continue;
    // SendSRtd and BufferChange have no Response parameter, so Param returns null for them and
    // they are passed over.
    if (const MethodMapEntry* response = Param(e, u"Response")) {
      EXPECT_EQ(response->description,
                u"Determines of a response should be sent (0-9, 0=no response)")
          << Utf8(e->name);
    }
  }
}

// Checks the choices of the list parameters in order, then counts over the whole map to prove that
// none was left out of the cases.
TEST(RtdCommandTable, NamedValuesFollowTheirParameters) {
  const std::vector<std::string> bufDest = {"Display=0 (Display buffer)", "Capture=1 (Capture buffer)",
                                            "Both=2 (Both display and capture buffers)"};
  const std::vector<std::string> updateMode = {"False=0 (Don't Update displays)",
                                               "True=1 (Update displays)"};
  const std::vector<std::string> displayMode = {"Continuous=0 (Play continuously)",
                                                "SingleStep=1 (Play single step)",
                                                "SelectedFrame=2 (Play selected frame)"};
  const std::vector<std::string> delExisting = {"False=0 (Don't delete existing file)",
                                                "True=1 (Delete existing file)"};
  // One case stands for one parameter of one command, with the strings NamedValues is expected to
  // build. Lists shared by several commands are declared above and repeated here for each command.
  struct Case {
    LONG id;
    const char16_t* param;
    std::vector<std::string> values;
  } cases[] = {
      {ZLPC_ERTD_SIGNDIM, u"Dimming",
       {"Dim=0 (Set the sign to dim)", "Bright=1 (Set the sign to bright)",
        "Photocell=2 (Automatically sets the sign dimming level using photocell)",
        "PhotocellRemote=3 (Automatically sets the sign dimming level using remote photocell)",
        "Scheduled=4 (Sign dimming is set through scheduling)"}},
      // Standard RTD's codes, not the Enhanced RTD ones.
      {ZLPC_SRTD_DATA, u"Dimming", {"Dim=3 (Set the sign to dim)", "Bright=2 (Set the sign to bright)"}},
      {ZLPC_ERTD_STARTSEQ, u"DsplyMode", displayMode},
      {ZLPC_ERTD_LSTARTSEQ, u"DsplyMode", displayMode},
      {ZLPC_REQ_DATA, u"DsplyMode", displayMode},
      {ZLPC_ERTD_DATA, u"BufDest", bufDest},
      {ZLPC_ERTD_BLANKRTD, u"BufDest", bufDest},
      {ZLPC_ERTD_TSD, u"BufDest", bufDest},
      {ZLPC_ERTD_UDATA, u"BufDest", bufDest},
      {ZLPC_ERTD_DATA, u"UpdateMode", updateMode},
      {ZLPC_ERTD_BLANKRTD, u"UpdateMode", updateMode},
      {ZLPC_ERTD_TSD, u"UpdateMode", updateMode},
      {ZLPC_ERTD_UDATA, u"UpdateMode", updateMode},
      {ZLPC_ERTD_CAPRTD, u"DelExisting", delExisting},
      {ZLPC_ERTD_LCAPRTD, u"DelExisting", delExisting},
      {ZLPC_REQ_DATA, u"Append", {"False=0 (Don't Append)", "True=1 (Append)"}},
      {ZLPC_CMN_BUFFERCHANGE, u"Buffer",
       {"DisplayBuffer=\"DisplayBuffer\" (Display buffer changed)",
        "CaptureBuffer=\"CaptureBuffer\" (Capture buffer changed)"}},
      {ZLPC_CMN_BUFFERCHANGE, u"Update", {"False=0 (Don't Update)", "True=1 (Update)"}},
      {ZLPC_ERTD_OPENWINDOW, u"WindowCommand",
       {"Open=\"O\" (Open the window)", "Close=\"C\" (Close the window)",
        "Move=\"M\" (Open and move the window)"}},
  };
  // Sums the expected values, 49 with the cases above. A parameter listed twice would be counted
  // twice and break the comparison at the end.
  size_t listed = 0;
  for (const Case& c : cases) {
    const MethodMapEntry* param = Param(FindMethodByDispId(RtdCommandMap(), c.id), c.param);
    ASSERT_NE(param, nullptr) << c.id << " " << Utf8(c.param);
    EXPECT_EQ(NamedValues(param), c.values) << c.id << " " << Utf8(c.param);
    listed += c.values.size();
  }
  // No other parameter has named values, and only list parameters have any.
  size_t total = 0;
  // This second pass ignores the cases and visits the map entry by entry, so it also sees values
  // behind parameters that no case mentions.
  for (const MethodMapEntry* e = RtdCommandMap(); !e->IsTerminator(); ++e) {
    if (e->kind == MethodMapEntry::kEditValue) ++total;
    if (e->kind == MethodMapEntry::kParameter) {
      const bool list = std::u16string(e->value.bstrVal) == kRtdListEditor;
      // Comparing two booleans checks both directions: a list editor without values fails, and so
      // do values behind a plain editor. Reading the next entry stays within the map because the
      // current one is not the terminator.
      EXPECT_EQ(list, (e + 1)->kind == MethodMapEntry::kEditValue) << Utf8(e->name);
    }
  }
  // The cases already matched value for value, so equal totals mean no further named values exist.
  // One extra value under an unlisted parameter would make this 50 against 49.
  EXPECT_EQ(total, listed);
}

// Checks the flat array of records against fixed expectations first and then against the map it
// mirrors.
TEST(RtdCommandTable, CommandInformationRecords) {
  ULONG count = 0;
  const ZLSCommandInfo* records = RtdCommandInfo(&count);
  ASSERT_NE(records, nullptr);
  // Fatal, because fixed indices up to 21 are read below and the final loop runs for this count.
  ASSERT_EQ(count, 22u);
  // The count pointer may be null when the caller wants just the records. Getting the same address
  // again shows that the array is shared between calls and not allocated anew.
  EXPECT_EQ(RtdCommandInfo(nullptr), records) << "built once";

  // Index and id part from index 12 on.
  EXPECT_EQ(records[12].lCmdID, ZLPC_ERTD_TSD);
  // Wrapping the field in a std::u16string makes the comparison one of text and not of addresses;
  // it reads up to the terminating null.
  EXPECT_EQ(std::u16string(records[12].szName), u"SendTSD");
  EXPECT_EQ(records[20].lCmdID, ZLPC_ERTD_UDATA);
  EXPECT_EQ(std::u16string(records[0].szName), u"SendBlankSign");
  EXPECT_EQ(records[0].lCmdID, 0);
  EXPECT_EQ(records[4].lCmdID, 4);
  EXPECT_EQ(std::u16string(records[4].szName), u"SendERtd");
  EXPECT_EQ(std::u16string(records[4].szDesc), u"Used for sending data");
  EXPECT_EQ(records[4].lCategory, 0);
  EXPECT_EQ(std::u16string(records[21].szName), u"SendOpenWindow");

  // The records follow the map, terminated within their arrays.
  const MethodMapEntry* entry = RtdCommandMap();
  // The outer step leaves the command just compared, and the inner loop skips its parameters and
  // named values. After record 0 the walk passes Response and Sign and lands on SendSignDimming
  // for record 1. The inner loop does not test for the terminator, so it relies on the map holding
  // at least count commands.
  for (ULONG i = 0; i < count; ++i, ++entry) {
    while (entry->kind != MethodMapEntry::kMethod) ++entry;
    EXPECT_EQ(records[i].lCmdID, entry->number);
    EXPECT_EQ(std::u16string(records[i].szName), entry->name);
    EXPECT_EQ(std::u16string(records[i].szDesc), entry->description);
  }
}

// Eight threads ask for the records and the map at the same time and must all receive the same two
// addresses.
TEST(RtdCommandTable, BuiltOnceFromSeveralThreads) {
  // Sized before the threads start, so the vectors do not reallocate while in use. Each thread
  // writes only its own slot, which is why no lock is needed.
  std::vector<const MethodMapEntry*> maps(8);
  std::vector<const ZLSCommandInfo*> infos(8);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop variable moves on while the threads run. The
  // vectors are captured by reference and outlive the threads, which are joined below.
  for (size_t i = 0; i < maps.size(); ++i)
    threads.emplace_back([&, i] {
      // Local to the thread, since RtdCommandInfo writes through the pointer and a shared variable
      // would be a data race.
      ULONG count = 0;
      infos[i] = RtdCommandInfo(&count);
      maps[i] = RtdCommandMap();
    });
  // Joining comes before the comparisons: it makes the slots written by the threads visible here,
  // and a std::thread destroyed while still joinable would terminate the program.
  for (std::thread& t : threads) t.join();
  for (size_t i = 1; i < maps.size(); ++i) {
    EXPECT_EQ(maps[i], maps[0]);
    EXPECT_EQ(infos[i], infos[0]);
  }
}

// Carries the records through to a protocol command: the table is handed over, a command id is
// chosen, and the properties must then return the texts of that record.
TEST(RtdCommandTable, DescribesACommandMadeOverIt) {
  using Command = platform::ComObject<CZLSProtocolCommand>;
  Command* created = nullptr;
  ASSERT_EQ(Command::CreateInstance(&created), S_OK);
  // Both pointers refer to one object. The class pointer is kept for SetCommandTable, and the
  // interface pointer is used for the property calls that follow.
  platform::ComPtr<IZLSProtocolCommand> command(static_cast<IZLSProtocolCommand*>(created));
  ULONG count = 0;
  const ZLSCommandInfo* records = RtdCommandInfo(&count);
  // The table is set before the id, so the command has records to take its texts from by the time
  // the properties are read.
  ASSERT_EQ(created->SetCommandTable(platform::Bstr(u"ZLSPRtd.ZLSProtocolRtd.1").Get(), records,
                                     count),
            S_OK);
  ASSERT_EQ(command->put_CommandID(ZLPC_ERTD_SIGNDIM), S_OK);
  platform::Bstr description;
  platform::Bstr typeName;
  ASSERT_EQ(command->get_Description(description.Out()), S_OK);
  ASSERT_EQ(command->get_TypeName(typeName.Out()), S_OK);
  EXPECT_EQ(std::u16string(description.Get()), u"Sets the sign dimming on the given sign");
  EXPECT_EQ(std::u16string(typeName.Get()), u"SendSignDimming");
  // Starts at -1 so that the expected 0 has to come from the call and cannot be a leftover initial
  // value.
  LONG category = -1;
  ASSERT_EQ(command->get_Category(&category), S_OK);
  EXPECT_EQ(category, 0);
}

}  // namespace
