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

  zl_add_library(${name} SOURCES "${source}" LIBRARIES ${ARG_IMPORTS})
  target_include_directories(${name} PUBLIC "${dir}")
  set_target_properties(${name} PROPERTIES ZL_IDL_FILE "${idl}")
endfunction()

function(zl_idl_platform_sources target)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/idl/platform")
  set(header "${dir}/PlatformInterfaces.h")
  set(source "${dir}/PlatformInterfaces_typeinfo.cpp")
  _zl_idl_generate("${ZL_PLATFORM_IDL}" "${dir}" "${header}" "${source}" "")
  target_sources(${target} PRIVATE "${header}" "${source}")
  target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_BINARY_DIR}/idl")
endfunction()
