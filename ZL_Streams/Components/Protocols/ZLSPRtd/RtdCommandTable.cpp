/*
 * Builds the flat table that describes the RTD commands and derives two further views from it.
 * MapBuilder lays command, parameter and named-value entries into one vector, BuildMap fills it
 * command by command with helpers for the parameter groups that several commands share, and Finish
 * closes it with the terminator at which walkers stop. RtdCommandMap keeps the result in a
 * function-local static, RtdCommandInfo copies the command entries into fixed-size records, and
 * RtdCommandParamNames reads parameter names straight from the map. Position carries the meaning:
 * a parameter belongs to the nearest command before it, so the entries must be added in order.
 */
#include "RtdCommandTable.h"

#include <algorithm>
#include <initializer_list>

#include "Zls.h"

namespace {

// Selects the editor string Param stores in the entry. In this table List goes together with a set
// of named values and Plain goes without; Param itself does not check the pairing.
enum class Editor { Plain, List };

// One named value of a parameter.
struct NamedValue {
  const char16_t* name;
  platform::Variant value;
  const char16_t* description;
};

// Appends the map's entries in order.
class MapBuilder {
 public:
  // Starts a new command; the Param calls that follow belong to it until the next Command call.
  // The id goes into `number`, a field whose meaning depends on the entry's kind: the id for a
  // command, the VARTYPE for a parameter, 0 for a named value.
  void Command(LONG id, const char16_t* name, const char16_t* description) {
    MethodMapEntry& entry = rows_.emplace_back();
    entry.kind = MethodMapEntry::kMethod;
    entry.name = name;
    entry.description = description;
    entry.number = id;
    entry.category = 0;
  }

  void Param(const char16_t* name, VARTYPE type, const char16_t* description,
             Editor editor = Editor::Plain, std::initializer_list<NamedValue> values = {}) {
    // This reference is good only until rows_ grows again, so the parameter entry has to be filled
    // completely before the loop below appends the named values, which may reallocate the vector.
    MethodMapEntry& entry = rows_.emplace_back();
    entry.kind = MethodMapEntry::kParameter;
    entry.name = name;
    entry.description = description;
    entry.value = platform::Variant(editor == Editor::List ? kRtdListEditor : kRtdPlainEditor);
    entry.number = type;
    // One entry per named value, placed directly behind its parameter. DsplyMode with its three
    // values therefore takes four consecutive rows.
    for (const NamedValue& named : values) {
      MethodMapEntry& value = rows_.emplace_back();
      value.kind = MethodMapEntry::kEditValue;
      value.name = named.name;
      value.description = named.description;
      value.value = named.value;
      value.number = 0;
    }
  }

  // Must be the last call on the builder, because it moves the rows out. The explicit move is
  // needed since rows_ is a member, not a local, and would otherwise be copied.
  std::vector<MethodMapEntry> Finish() {
    rows_.emplace_back();  // the terminator: a command entry with no name and id 0
    return std::move(rows_);
  }

 private:
  std::vector<MethodMapEntry> rows_;
};

constexpr const char16_t* kResponse = u"Determines of a response should be sent (0-9, 0=no response)";

// Takes LONG so that integer literals, 0 included, all reach Variant as the same type, matching
// the VT_I4 the parameters declare.
platform::Variant I4(LONG value) { return platform::Variant(value); }

// The parameters the two sequence commands, and the data request, share.
void SequenceParams(MapBuilder& map) {
  map.Param(u"Response", VT_I4, kResponse);
  map.Param(u"Sign", VT_I4, u"Sign number");
  // The stored integers are the codes a command carries; the names and descriptions only label
  // them. BuildStartSequence writes this code as a single digit, so a value above 9 would be
  // refused there.
  map.Param(u"DsplyMode", VT_I4, u"Mode used to play the file", Editor::List,
            {{u"Continuous", I4(0), u"Play continuously"},
             {u"SingleStep", I4(1), u"Play single step"},
             {u"SelectedFrame", I4(2), u"Play selected frame"}});
  map.Param(u"NumTimes", VT_I4, u"Number of times to play for continuous mode, 0=Indefinite");
  map.Param(u"Drive", VT_BSTR, u"Drive letter of the file to play");
  map.Param(u"Library", VT_BSTR, u"Folder of the file to play");
  map.Param(u"Sequence", VT_BSTR, u"Name of the file to play");
}

// Shared by the short-name and long-name schedule commands, which differ in the map only by id,
// name and description. A change here alters both.
void ScheduleParams(MapBuilder& map) {
  map.Param(u"Response", VT_I4, kResponse);
  map.Param(u"Sign", VT_I4, u"Sign number");
  map.Param(u"Drive", VT_BSTR, u"Drive letter of the sequence file");
  map.Param(u"Library", VT_BSTR, u"Folder of the sequence file");
  map.Param(u"Schedule", VT_BSTR, u"Name of the schedule file");
}

// Shared by the short-name and long-name capture commands. The order, source fields, destination
// fields and then the delete flag, is the order in which BuildCaptureRtd takes and writes them
// after the sign.
void CaptureParams(MapBuilder& map) {
  map.Param(u"Response", VT_I4, kResponse);
  map.Param(u"Sign", VT_I4, u"Sign number");
  map.Param(u"SrcDrive", VT_BSTR, u"Drive letter of the RTD template file");
  map.Param(u"SrcLib", VT_BSTR, u"Folder of the RTD template file");
  map.Param(u"SrcSeq", VT_BSTR, u"Name of the RTD template file");
  map.Param(u"SrcFrame", VT_I4, u"Frame number of the RTD template frame");
  map.Param(u"DestDrive", VT_BSTR, u"Drive letter of the destination file");
  map.Param(u"DestLib", VT_BSTR, u"Folder of the destination file");
  map.Param(u"DestSeq", VT_BSTR, u"Name of the destination file");
  map.Param(u"DestFrame", VT_I4, u"Frame number of the destination frame");
  map.Param(u"DelExisting", VT_I4, u"Determines if an existing file will be deleted", Editor::List,
            {{u"False", I4(0), u"Don't delete existing file"},
             {u"True", I4(1), u"Delete existing file"}});
}

// The caller supplies the description of Response because SendBlankData words it differently from
// the commands that go through DataParams.
void BufferParams(MapBuilder& map, const char16_t* response) {
  map.Param(u"Response", VT_I4, response);
  map.Param(u"BufDest", VT_I4, u"RTD buffer the data is sent to", Editor::List,
            {{u"Display", I4(0), u"Display buffer"},
             {u"Capture", I4(1), u"Capture buffer"},
             {u"Both", I4(2), u"Both display and capture buffers"}});
  map.Param(u"UpdateMode", VT_I4, u"Determines if displays are updated when the data is received",
            Editor::List,
            {{u"False", I4(0), u"Don't Update displays"}, {u"True", I4(1), u"Update displays"}});
}

// The commands that send data into an RTD buffer at an offset.
void DataParams(MapBuilder& map) {
  BufferParams(map, kResponse);
  map.Param(u"Offset", VT_I4, u"Offset into the buffer");
  map.Param(u"Data", VT_VARIANT, u"Data to send");
}

// Lists the commands in the order both the map and the information records keep. A command added
// here also has to be counted in kRtdCommandCount, which is a separate constant and is not
// computed from this list. Since parameter names are returned in map order, reordering the Param
// calls changes what RtdCommandParamNames gives for that command.
std::vector<MethodMapEntry> BuildMap() {
  MapBuilder map;
  map.Command(ZLPC_ERTD_BLANKSIGN, u"SendBlankSign", u"Blanks the given sign");
  map.Param(u"Response", VT_I4, kResponse);
  map.Param(u"Sign", VT_I4, u"Sign number");

  map.Command(ZLPC_ERTD_SIGNDIM, u"SendSignDimming", u"Sets the sign dimming on the given sign");
  map.Param(u"Response", VT_I4, kResponse);
  map.Param(u"Sign", VT_I4, u"Sign number");
  map.Param(u"Dimming", VT_I4, u"Sign dimming control", Editor::List,
            {{u"Dim", I4(0), u"Set the sign to dim"},
             {u"Bright", I4(1), u"Set the sign to bright"},
             {u"Photocell", I4(2), u"Automatically sets the sign dimming level using photocell"},
             {u"PhotocellRemote", I4(3),
              u"Automatically sets the sign dimming level using remote photocell"},
             {u"Scheduled", I4(4), u"Sign dimming is set through scheduling"}});

  map.Command(ZLPC_ERTD_STARTSEQ, u"SendStartSeq", u"Starts a sequence on the given sign");
  SequenceParams(map);

  map.Command(ZLPC_ERTD_SELFRM, u"SendSelectFrame", u"Selects the frame that is displayed");
  map.Param(u"Response", VT_I4, kResponse);
  map.Param(u"Sign", VT_I4, u"Sign number");
  map.Param(u"Frame", VT_I4, u"Frame number");

  map.Command(ZLPC_ERTD_DATA, u"SendERtd", u"Used for sending data");
  DataParams(map);

  map.Command(ZLPC_ERTD_CAPRTD, u"SendCaptureRTD", u"Used for capturing RTD to a file");
  CaptureParams(map);

  map.Command(ZLPC_ERTD_STARTSCHD, u"SendStartSchedule", u"Starts the given schedule");
  ScheduleParams(map);

  map.Command(ZLPC_ERTD_ENDSCHD, u"SendEndSchedule", u"Ends the currently running schedule");
  map.Param(u"Response", VT_I4, kResponse);
  map.Param(u"Sign", VT_I4, u"Sign number");

  map.Command(ZLPC_ERTD_BLANKRTD, u"SendBlankData", u"Used to blank portions of the RTD buffer");
  // After Response, BufDest and UpdateMode come two parallel lists: the first offset goes with the
  // first length, and so on. BuildBlankData has room for ten such pairs.
  BufferParams(map, u"Determines of a response should be sent (0 = no response)");
  map.Param(u"Offsets", VT_BSTR, u"Comma separated list of buffer offsets");
  map.Param(u"Lengths", VT_BSTR, u"Comma separated list lengths");

  map.Command(ZLPC_ERTD_LSTARTSEQ, u"SendStartSeqL",
              u"Starts a sequence on the given sign (long filenames)");
  SequenceParams(map);

  map.Command(ZLPC_ERTD_LSTARTSCHD, u"SendStartScheduleL",
              u"Starts the given schedule (long filenames)");
  ScheduleParams(map);

  map.Command(ZLPC_ERTD_LCAPRTD, u"SendCaptureRTDL",
              u"Used for capturing RTD to a file (long filenames)");
  CaptureParams(map);

  map.Command(ZLPC_ERTD_TSD, u"SendTSD", u"Used to send RTD as tab separated data");
  DataParams(map);

  map.Command(ZLPC_SRTD_DATA, u"SendSRtd", u"Used to send standard RTD");
  // This command has no Response parameter, as the standard packet has no field for one;
  // BuildSRtdPacket starts with the change flag.
  map.Param(u"ChangeFlag", VT_I4, u"Standard RTD change flag (0-9)");
  map.Param(u"Frame", VT_I4, u"Frame number");
  // Standard RTD's own dimming codes, not the Enhanced RTD ones.
  map.Param(u"Dimming", VT_I4, u"Sign dimming control", Editor::List,
            {{u"Dim", I4(3), u"Set the sign to dim"}, {u"Bright", I4(2), u"Set the sign to bright"}});
  map.Param(u"Data", VT_VARIANT, u"Data to send");

  map.Command(ZLPC_REQ_DATA, u"SendRequestData", u"Used to request data from an RTD source");
  // The request repeats all seven sequence parameters and then adds its own, so an edit to
  // SequenceParams also changes this command, not just the two that start a sequence.
  SequenceParams(map);
  map.Param(u"Frame", VT_I4, u"Frame number");
  map.Param(u"RTDOffset", VT_I4, u"Offset into the buffer");
  map.Param(u"Interface", VT_BSTR, u"Name of the interface");
  map.Param(u"Format", VT_BSTR, u"Name of the requested format");
  map.Param(u"Append", VT_I4,
            u"Determines if the requested format should be appended to a previously appended "
            u"format",
            Editor::List, {{u"False", I4(0), u"Don't Append"}, {u"True", I4(1), u"Append"}});
  map.Param(u"Params", VT_BSTR, u"Comma or tab separated list of parameters");

  map.Command(ZLPC_REQ_INTCFG, u"SendRequestInterfaceCfg",
              u"Used to request interface configuration information from an RTD source");
  map.Param(u"Response", VT_I4, kResponse);
  map.Param(u"Interface", VT_BSTR, u"Name of the interface");

  map.Command(ZLPC_INTCFG_DATA, u"SendInterfaceCfg", u"Used to send the interface selection data");
  map.Param(u"Response", VT_I4, kResponse);
  map.Param(u"Interface", VT_BSTR, u"Name of the interface");
  map.Param(u"Data", VT_VARIANT, u"Interface configuration information");

  map.Command(ZLPC_INTSEL_DATA, u"SendInterfaceSel", u"Used to send the interface selection data");
  map.Param(u"Response", VT_I4, kResponse);
  map.Param(u"Interface", VT_BSTR, u"Name of the interface");
  map.Param(u"SelName", VT_BSTR, u"Name of the file the selection information is saved to");
  map.Param(u"Data", VT_VARIANT, u"Selection information");

  map.Command(ZLPC_ERTD_RESPONSE, u"SendResponse",
              u"Response sent back after an ERTD packet is received");
  map.Param(u"Response", VT_I4, kResponse);
  map.Param(u"Code", VT_I4, u"ERTD Response code (0-99, 0=OK)");

  map.Command(ZLPC_CMN_BUFFERCHANGE, u"BufferChange",
              u"Indicates that the data buffer has changed (receive only)");
  // The named values are strings here, in line with the parameter's VT_BSTR type, and each equals
  // its own name.
  map.Param(u"Buffer", VT_BSTR, u"Name of the buffer", Editor::List,
            {{u"DisplayBuffer", platform::Variant(u"DisplayBuffer"), u"Display buffer changed"},
             {u"CaptureBuffer", platform::Variant(u"CaptureBuffer"), u"Capture buffer changed"}});
  map.Param(u"Update", VT_I4, u"Update clients", Editor::List,
            {{u"False", I4(0), u"Don't Update"}, {u"True", I4(1), u"Update"}});
  map.Param(u"Offset", VT_I4, u"Offset into the buffer");
  map.Param(u"Length", VT_I4, u"Length of the data");
  map.Param(u"Data", VT_VARIANT, u"Data that was changed");

  map.Command(ZLPC_ERTD_UDATA, u"SendUnicodeERtd", u"Used for sending unicode data");
  DataParams(map);

  map.Command(ZLPC_ERTD_OPENWINDOW, u"SendOpenWindow",
              u"Opens and/or moves a window on the given sign");
  map.Param(u"Response", VT_I4, kResponse);
  map.Param(u"Sign", VT_I4, u"Sign number");
  map.Param(u"Window", VT_I4, u"Window number");
  // The value is the single letter that goes into the packet, while the name is the readable form:
  // choosing "Move" yields "M". Row and Column matter only for that letter, since BuildOpenWindow
  // leaves both fields out for any other.
  map.Param(u"WindowCommand", VT_BSTR, u"Window command", Editor::List,
            {{u"Open", platform::Variant(u"O"), u"Open the window"},
             {u"Close", platform::Variant(u"C"), u"Close the window"},
             {u"Move", platform::Variant(u"M"), u"Open and move the window"}});
  map.Param(u"Row", VT_I4, u"Row position to move the window to");
  map.Param(u"Column", VT_I4, u"Column position to move the window to");
  return map.Finish();
}

// Copies at most `capacity` - 1 units and terminates the text.
template <size_t N>
void CopyCut(OLECHAR (&target)[N], const std::u16string& source) {
  // Keeps one unit free for the terminator: with N = 31, a source of 40 units is cut to 30 and the
  // zero goes to index 30, while a source of 5 units puts it at index 5.
  const size_t count = std::min(source.size(), N - 1);
  std::copy_n(source.data(), count, target);
  target[count] = u'\0';
}

// Makes one record per command, in map order. The map must end with a terminator, because the loop
// has no other bound.
std::vector<ZLSCommandInfo> BuildInfo(const MethodMapEntry* map) {
  std::vector<ZLSCommandInfo> records;
  for (const MethodMapEntry* entry = map; !entry->IsTerminator(); ++entry) {
    // Parameters and named values are skipped; their `number` holds a type or 0 and would be
    // mistaken for a command id.
    if (entry->kind != MethodMapEntry::kMethod) continue;
    ZLSCommandInfo& record = records.emplace_back();
    record.lCmdID = entry->number;
    CopyCut(record.szName, entry->name);
    CopyCut(record.szDesc, entry->description);
    record.lCategory = entry->category;
  }
  return records;
}

}  // namespace

const MethodMapEntry* RtdCommandMap() noexcept {
  // The language guarantees that a function-local static is initialised once even when threads
  // race here. The vector is const afterwards, so the returned pointer never moves. An exception
  // during the first build would end the process, because the function is noexcept.
  static const std::vector<MethodMapEntry> map = BuildMap();
  return map.data();
}

const ZLSCommandInfo* RtdCommandInfo(ULONG* count) noexcept {
  // Calling RtdCommandMap here makes sure the map is built first, whichever of the two functions a
  // caller reaches first.
  static const std::vector<ZLSCommandInfo> records = BuildInfo(RtdCommandMap());
  // `count` may be null when the caller wants only the records.
  if (count) *count = static_cast<ULONG>(records.size());
  return records.empty() ? nullptr : records.data();
}

std::vector<std::u16string> RtdCommandParamNames(LONG commandId) {
  const MethodMapEntry* command = FindMethodByDispId(RtdCommandMap(), commandId);
  // The fallback applies only to an id that is not found. Id 0 is found: it is SendBlankSign and
  // gives "Response" and "Sign".
  if (!command) return {u"Response", u"Params", u"Data"};
  std::vector<std::u16string> names;
  for (const MethodMapEntry* param = GetFirstMethodParam(command); param;
       param = GetNextMethodParam(param))
    names.push_back(param->name);
  return names;
}
