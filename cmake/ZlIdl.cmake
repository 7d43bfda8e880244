# Interface declarations compiled by the project's own generator (zl_idl.py).
#
#   zl_add_idl(<Target> FILE <x.idl> [IMPORTS <targets of imported files>])
#       Generates <x>.h (the abstract interfaces, GUID constants, enumerations
#       and records) and <x>_typeinfo.cpp (the static type-information tables
#       and the Invoke thunks) and builds them into the static library
#       <Target>, whose users include "<x>.h". IMPORTS names the zl_add_idl
#       targets of the files that <x>.idl imports: their headers become
#       visible and their tables are linked. Every file sees the platform's
#       own declarations (Platform/PlatformInterfaces.idl) without importing
#       them.
#
#   zl_idl_platform_sources(<Target>)
#       Compiles the platform's own declaration file into <Target> (the
#       platform library itself); its header is "platform/PlatformInterfaces.h".
#
# A uuid belongs to one declaration across the whole build: before any of
# these targets is built, the generator reads every declaration file listed
# by the two functions and refuses two that give one uuid to different things.

set(ZL_IDL_GENERATOR "${CMAKE_CURRENT_LIST_DIR}/zl_idl.py")
# The generator's package: a change to any part of it regenerates.
file(GLOB ZL_IDL_GENERATOR_PACKAGE CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/zlidl/*.py")
set(ZL_PLATFORM_IDL "${CMAKE_CURRENT_LIST_DIR}/../Platform/PlatformInterfaces.idl")
get_filename_component(ZL_PLATFORM_IDL "${ZL_PLATFORM_IDL}" ABSOLUTE)

# Runs the generator for one file; `dir` receives header and source.
function(_zl_idl_generate idl dir header source includes)
  set(include_args)
  foreach(d IN LISTS includes)
    list(APPEND include_args -I "${d}")
  endforeach()
  get_filename_component(name "${idl}" NAME)
  add_custom_command(
    OUTPUT "${header}" "${source}"
    COMMAND Python3::Interpreter "${ZL_IDL_GENERATOR}"
            --header "${header}" --source "${source}" --depfile "${source}.d"
            --platform-idl "${ZL_PLATFORM_IDL}" ${include_args} "${idl}"
    DEPENDS "${ZL_IDL_GENERATOR}" ${ZL_IDL_GENERATOR_PACKAGE} "${idl}" "${ZL_PLATFORM_IDL}"
    DEPFILE "${source}.d"
    COMMENT "Generating interfaces from ${name}"
    VERBATIM)
endfunction()

function(zl_add_idl name)
  cmake_parse_arguments(ARG "" "FILE" "IMPORTS" ${ARGN})
  if(NOT ARG_FILE)
    message(FATAL_ERROR "zl_add_idl(${name}): FILE is required")
  endif()
  get_filename_component(idl "${ARG_FILE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(stem "${idl}" NAME_WE)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${name}_idl")
  set(header "${dir}/${stem}.h")
  set(source "${dir}/${stem}_typeinfo.cpp")

  set(includes)
  foreach(imp IN LISTS ARG_IMPORTS)
    if(NOT TARGET ${imp})
      message(FATAL_ERROR "zl_add_idl(${name}): IMPORTS names '${imp}', which is no target")
    endif()
    get_target_property(imp_file ${imp} ZL_IDL_FILE)
    get_filename_component(imp_dir "${imp_file}" DIRECTORY)
    list(APPEND includes "${imp_dir}")
  endforeach()
  list(REMOVE_DUPLICATES includes)
  _zl_idl_generate("${idl}" "${dir}" "${header}" "${source}" "${includes}")
  _zl_idl_list_for_uuid_check(${name} "${idl}" "${includes}")

  zl_add_library(${name} SOURCES "${source}" LIBRARIES ${ARG_IMPORTS})
  zl_light_code(${name})
  target_include_directories(${name} PUBLIC "${dir}")
  set_target_properties(${name} PROPERTIES ZL_IDL_FILE "${idl}")
endfunction()

function(zl_idl_platform_sources target)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/idl/platform")
  set(header "${dir}/PlatformInterfaces.h")
  set(source "${dir}/PlatformInterfaces_typeinfo.cpp")
  _zl_idl_generate("${ZL_PLATFORM_IDL}" "${dir}" "${header}" "${source}" "")
  _zl_idl_list_for_uuid_check(${target} "${ZL_PLATFORM_IDL}" "")
  target_sources(${target} PRIVATE "${header}" "${source}")
  target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_BINARY_DIR}/idl")
endfunction()

# The build-wide uuid check: one list line per file (path, then its import
# directories, tab-separated), one run over all of them once every directory
# has declared its files, and every generating target waits for it.
function(_zl_idl_list_for_uuid_check target idl includes)
  string(REPLACE ";" "\t" dirs "${includes}")
  set_property(GLOBAL APPEND PROPERTY ZL_IDL_UUID_LIST "${idl}\t${dirs}")
  set_property(GLOBAL APPEND PROPERTY ZL_IDL_UUID_FILES "${idl}")
  set_property(GLOBAL APPEND PROPERTY ZL_IDL_UUID_TARGETS "${target}")
endfunction()

function(_zl_idl_check_uuids)
  get_property(lines GLOBAL PROPERTY ZL_IDL_UUID_LIST)
  get_property(files GLOBAL PROPERTY ZL_IDL_UUID_FILES)
  get_property(targets GLOBAL PROPERTY ZL_IDL_UUID_TARGETS)
  if(NOT lines)
    return()
  endif()
  string(REPLACE ";" "\n" text "${lines}")
  set(list "${CMAKE_BINARY_DIR}/idl_uuids/files.txt")
  set(stamp "${CMAKE_BINARY_DIR}/idl_uuids/checked.stamp")
  file(GENERATE OUTPUT "${list}" CONTENT "${text}\n")
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND Python3::Interpreter "${ZL_IDL_GENERATOR}" --check-uuids "${list}"
            --stamp "${stamp}" --depfile "${stamp}.d" --platform-idl "${ZL_PLATFORM_IDL}"
    DEPENDS "${ZL_IDL_GENERATOR}" ${ZL_IDL_GENERATOR_PACKAGE} "${list}" ${files}
    DEPFILE "${stamp}.d"
    COMMENT "Checking interface uuids across the build"
    VERBATIM)
  add_custom_target(zl_idl_uuids DEPENDS "${stamp}")
  foreach(target IN LISTS targets)
    add_dependencies(${target} zl_idl_uuids)
  endforeach()
endfunction()
cmake_language(DEFER CALL _zl_idl_check_uuids)
