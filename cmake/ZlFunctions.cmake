# Build functions shared by every deliverable.
#
#   zl_add_module(<Name> SOURCES ... [LIBRARIES ...] [RESOURCES <manifest>] [FIXTURE])
#       A component module: <Name>.so in lib/, hidden visibility, exporting only
#       DllGetClassObject, DllCanUnloadNow, DllRegisterServer and
#       DllUnregisterServer. The sources are compiled once into the static
#       library <Name>_code, which the deliverable's tests link directly (the
#       test executable then carries the module's resources). Non-fixture
#       modules are recorded in the build's module list and registered into the
#       build's data root. Modules are loaded with RTLD_NOW | RTLD_LOCAL and
#       reach each other only through interfaces: no C++ exception, no
#       dynamic_cast and no standard-library object crosses a module boundary,
#       and memory is freed by the allocator that produced it.
#
#   zl_add_library(<Name> SOURCES ... [LIBRARIES ...] [RESOURCES <manifest>])
#       Shared code compiled into several deliverables: a static,
#       position-independent library with hidden visibility. Its resources
#       become resources of every module, program or test that links it.
#
#   zl_add_shared_library(<Name> LIBRARIES ... EXPORTS <names>...)
#       A plain shared library lib<Name>.so in lib/ for programs that link it
#       (not a component module): the given static libraries linked whole,
#       libplatform.so, hidden visibility, no undefined symbols, and a version
#       script generated from EXPORTS, so exactly those names are global and
#       everything else is local. The sources must give the exported
#       functions default visibility (a version script cannot export a hidden
#       symbol). Carries a version record; programs find it through their run
#       path.
#
#   zl_add_program(<Name> SOURCES ... [LIBRARIES ...] [RESOURCES <manifest>])
#       An executable in bin/ that links libplatform.so and finds the build's
#       shared libraries through its run path.
#
#   zl_add_test(<Name> LABEL <deliverable> KIND <unit|integration|ui|net|e2e>
#               SOURCES ... [LIBRARIES ...] [RESOURCES <manifest>] [PROPERTIES ...])
#       A GoogleTest executable linked with the shared test main, discovered
#       when ctest runs (no test executable runs during the build): one ctest
#       test per test suite, "<Name>:<Suite>", its cases in one process
#       (ZlTestGroups.cmake); every test is labelled with the deliverable and
#       the kind. KIND ui also links the
#       UI test support (a QApplication and the GUI thread's loop, offscreen).
#
#   zl_add_fuzz_test(<Name> LABEL <deliverable> SOURCES ... [LIBRARIES ...] [PROPERTIES ...])
#       A test of KIND fuzz whose cases run fuzz targets (readers of outside
#       bytes) over their corpus and a fixed count of mutations with the
#       shared driver (Platform/tests/support/fuzz_driver.h). FUZZ_CORPUS
#       names the folder of the corpora: corpus/ beside the first source (one
#       folder per target). Listed in the build's fuzz_tests.txt, which
#       scripts/fuzz reads to run the targets longer; the target
#       zl_fuzz_tests builds them all.
#
#   zl_add_benchmark(<Name> SOURCES ... [LIBRARIES ...])
#       A Google Benchmark executable; built in the dev preset only and never
#       registered with ctest.

set(ZL_LIB_DIR "${CMAKE_BINARY_DIR}/lib")
set(ZL_BIN_DIR "${CMAKE_BINARY_DIR}/bin")
set(ZL_DATA_DIR "${CMAKE_BINARY_DIR}/data")
set(ZL_RESOURCE_GENERATOR "${CMAKE_CURRENT_LIST_DIR}/zl_resources.py")
set(ZL_TEST_GROUPS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/ZlTestGroups.cmake")
set(ZL_MODULE_VERSION_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/module.map")
option(ZL_SANITIZE "Build with the address and undefined-behaviour sanitizers" OFF)
# Extra compile options for the tests' own sources and test-only targets (not
# the code under test): the sanitizer preset compiles them without
# optimisation, which costs a quarter of the time and finds the same faults.
set(ZL_TEST_SOURCE_OPTIONS "" CACHE STRING "Compile options added to the tests' own sources")
# The undefined-behaviour checks of the tests' own code, and of the standard
# library's, GoogleTest's and Qt's code a test instantiates, doubled a test
# unit's compile. The sanitizer preset leaves them out through an ignore list
# (clang's -fsanitize-ignorelist; cmake/tests_ubsan_ignorelist.txt: the
# functions defined in a tests/ folder or under /usr) given to the tests' own
# sources, not by turning the checks off there: a test's unit keeps them in
# the product's templates and inline functions it instantiates (a driver's
# Connect of CSportsDriverImpl<CTSNDriver>). The linker keeps one copy of such
# a function for the whole program, and may keep the test's. The list is
# named relative to the build folder, so that the units of every clone hash
# alike in the compiler cache (which hashes the list's content).
set(ZL_TEST_UBSAN_IGNORELIST "" CACHE FILEPATH
    "Undefined-behaviour checks left out of the tests' own sources (clang ignore list)")
set(ZL_TEST_OWN_OPTIONS ${ZL_TEST_SOURCE_OPTIONS})
if(ZL_TEST_UBSAN_IGNORELIST)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZL_TEST_UBSAN_IGNORELIST needs clang; this build uses ${CMAKE_CXX_COMPILER_ID}")
  endif()
  get_filename_component(zl_ignorelist "${ZL_TEST_UBSAN_IGNORELIST}" ABSOLUTE)
  if(NOT EXISTS "${zl_ignorelist}")
    message(FATAL_ERROR "ZL_TEST_UBSAN_IGNORELIST: ${zl_ignorelist} does not exist")
  endif()
  if(PROJECT_SOURCE_DIR MATCHES "/tests/|^/usr/")
    # Every header of the checkout would match the list's tests/ or system
    # folders.
    message(WARNING "The checkout lies in a folder named tests or under /usr: the tests' units check "
                    "no product code they instantiate (ZL_TEST_UBSAN_IGNORELIST)")
  endif()
  if(CMAKE_GENERATOR MATCHES "Ninja")
    # Ninja compiles every unit in the build folder.
    file(RELATIVE_PATH zl_ignorelist "${CMAKE_BINARY_DIR}" "${zl_ignorelist}")
  endif()
  list(APPEND ZL_TEST_OWN_OPTIONS "-fsanitize-ignorelist=${zl_ignorelist}")
  file(MD5 "${ZL_TEST_UBSAN_IGNORELIST}" ZL_TEST_UBSAN_IGNORELIST_MD5)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ZL_TEST_UBSAN_IGNORELIST}")
endif()
set(ZL_LIGHT_OPTIONS "" CACHE STRING
    "Compile options of code whose speed no test depends on: test-only targets, the generated type information, the modules' class tables and the user interface")
option(ZL_TEST_PCH "Test programs load GoogleTest (and UI tests Qt's widgets) from a precompiled header (clang)" OFF)
if(ZL_TEST_PCH AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZL_TEST_PCH needs clang (its -include-pch); this build uses ${CMAKE_CXX_COMPILER_ID}")
endif()

set(CMAKE_LIBRARY_OUTPUT_DIRECTORY "${ZL_LIB_DIR}")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${ZL_BIN_DIR}")
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/archive")
file(MAKE_DIRECTORY "${ZL_DATA_DIR}")

# Warnings stop the build only where CI's own compiler checks them (the
# sanitizer preset, clang): another compiler or version warns of other
# things, and a user's build must not fail on a warning no check has seen.
option(ZL_WARNINGS_AS_ERRORS "Treat compiler warnings as errors (the preset CI builds)" OFF)
set(ZL_WARNINGS -Wall -Wextra)
if(ZL_WARNINGS_AS_ERRORS)
  list(APPEND ZL_WARNINGS -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND ZL_SANITIZE)
  # g++ 12 reports false positives from these families only when the
  # sanitizers change inlining; the dev preset keeps them.
  list(APPEND ZL_WARNINGS -Wno-maybe-uninitialized -Wno-stringop-overflow
       -Wno-stringop-overread -Wno-stringop-truncation)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # A later version of an interface adds overloads of its earlier methods by
  # design; g++ does not warn of it under -Wall either.
  list(APPEND ZL_WARNINGS -Wno-overloaded-virtual)
endif()

if(ZL_SANITIZE)
  # What a test adapts to the sanitizers' runtime (its bounds, its own
  # descriptors) asks this, the same under either compiler.
  add_compile_definitions(ZL_SANITIZED=1)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND ZL_SANITIZE)
  # The sanitizer build links clang's shared runtime (-shared-libasan), as g++
  # does by default, so modules still link with --no-undefined; the programs
  # find the runtime where the compiler keeps it.
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=libclang_rt.asan-x86_64.so
                  OUTPUT_VARIABLE zl_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(zl_asan_runtime_dir "${zl_asan_runtime}" DIRECTORY)
  add_link_options("-Wl,-rpath,${zl_asan_runtime_dir}")
endif()

# Settings every project target gets.
function(_zl_common target)
  target_compile_options(${target} PRIVATE ${ZL_WARNINGS})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
endfunction()

# Manifests of the given libraries, their own and those they link.
function(_zl_collect_manifests out)
  set(result)
  foreach(lib IN LISTS ARGN)
    if(TARGET ${lib})
      get_target_property(m ${lib} ZL_RESOURCE_MANIFESTS)
      if(m)
        list(APPEND result ${m})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(_zl_absolute_manifest out manifest)
  if(manifest)
    get_filename_component(abs "${manifest}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set(${out} "${abs}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Generates the resource table of a final binary from its merged manifests.
# A module always gets one, even an empty one: it is also the source that
# makes the module target non-empty.
function(_zl_add_resources target)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND Python3::Interpreter "${ZL_RESOURCE_GENERATOR}"
            --output "${out}" --depfile "${out}.d" ${ARGN}
    DEPENDS "${ZL_RESOURCE_GENERATOR}" ${ARGN}
    DEPFILE "${out}.d"
    COMMENT "Embedding resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  _zl_light_generated_unit("${out}")
endfunction()

# Generated tables hold data, not code worth optimising or debugging.
function(_zl_light_generated_unit file)
  set_source_files_properties("${file}" PROPERTIES COMPILE_OPTIONS "-O0;-g0")
endfunction()

# Every module and program carries a version record (an ELF note, see
# Platform/include/platform/version_note.h). Its texts come from the target's
# properties, read when the build is generated, so a deliverable may set them
# after creating the target:
#   ZL_FILE_VERSION, ZL_PRODUCT_VERSION   "a.b.c.d" (default ${ZL_VERSION})
#   ZL_PRODUCT_NAME, ZL_COMPANY_NAME, ZL_FILE_DESCRIPTION (default: the name)
# The texts must not hold double quotes or backslashes.
set(ZL_VERSION "4.0.0.0" CACHE STRING "Version stamped into every module and program")
set(ZL_PRODUCT_NAME "Zanovar Relaymark 4000" CACHE STRING "Product name of the version records")
set(ZL_COMPANY_NAME "Zanovar" CACHE STRING "Company name of the version records")

function(zl_stamp_version target file_type)
  set_target_properties(${target} PROPERTIES
    ZL_FILE_VERSION "${ZL_VERSION}" ZL_PRODUCT_VERSION "${ZL_VERSION}"
    ZL_PRODUCT_NAME "${ZL_PRODUCT_NAME}" ZL_COMPANY_NAME "${ZL_COMPANY_NAME}"
    ZL_FILE_DESCRIPTION "${target}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.cpp")
  set(p "$<TARGET_PROPERTY:${target},")
  file(GENERATE OUTPUT "${out}" CONTENT
    "// Generated: the version record of ${target}.\n#include \"platform/version_note.h\"\n\nZL_VERSION_NOTE(\"${p}ZL_FILE_VERSION>\", \"${p}ZL_PRODUCT_VERSION>\",\n                \"${p}ZL_PRODUCT_NAME>\", \"${p}ZL_COMPANY_NAME>\",\n                \"${p}ZL_FILE_DESCRIPTION>\", ${file_type})\n")
  target_sources(${target} PRIVATE "${out}")
  _zl_light_generated_unit("${out}")
endfunction()

# Code whose speed neither an operator nor a test notices (dialogs, property
# pages, controls, a module's class table, generated type information,
# test-only targets) takes ZL_LIGHT_OPTIONS: the
# sanitizer build compiles it unoptimised, which saves about a third of its
# compile time and checks the same. With SOURCES only those sources of the
# target, else all of its own.
function(zl_light_code target)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  if(NOT ZL_LIGHT_OPTIONS)
    return()
  endif()
  if(ARG_SOURCES)
    set_property(SOURCE ${ARG_SOURCES} TARGET_DIRECTORY ${target}
                 APPEND PROPERTY COMPILE_OPTIONS ${ZL_LIGHT_OPTIONS})
  else()
    target_compile_options(${target} PRIVATE ${ZL_LIGHT_OPTIONS})
  endif()
endfunction()

function(zl_add_library name)
  cmake_parse_arguments(ARG "" "RESOURCES" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  _zl_common(${name})
  target_link_libraries(${name} PUBLIC platform ${ARG_LIBRARIES})
  _zl_absolute_manifest(own "${ARG_RESOURCES}")
  _zl_collect_manifests(inherited ${ARG_LIBRARIES})
  set_property(TARGET ${name} PROPERTY ZL_RESOURCE_MANIFESTS ${own} ${inherited})
endfunction()

function(zl_add_module name)
  cmake_parse_arguments(ARG "FIXTURE" "RESOURCES" "SOURCES;LIBRARIES" ${ARGN})
  zl_add_library(${name}_code SOURCES ${ARG_SOURCES} LIBRARIES ${ARG_LIBRARIES}
                 RESOURCES "${ARG_RESOURCES}")
  # <Name>Module.cpp holds the module's class table: every class's factory
  # and registration, run once per load. The module's property pages
  # (C<Prefix>PP<Page>.cpp), sheets and dialogs (...Dlg.cpp) only serve the
  # operator's window.
  set(light ${ARG_SOURCES})
  list(FILTER light INCLUDE REGEX
       "Module\\.cpp$|(^|/)C[A-Za-z0-9]*PP[A-Z][A-Za-z0-9]*\\.cpp$|(^|/)C[A-Za-z0-9]*(PropertySheet|PSMonitor|Dlg)\\.cpp$")
  if(light)
    zl_light_code(${name}_code SOURCES ${light})
  endif()
  get_target_property(manifests ${name}_code ZL_RESOURCE_MANIFESTS)

  add_library(${name} MODULE)
  _zl_common(${name})
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_code>")
  target_link_options(${name} PRIVATE
    "-Wl,--version-script=${ZL_MODULE_VERSION_SCRIPT}" "-Wl,--no-undefined")
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so"
    LINK_DEPENDS "${ZL_MODULE_VERSION_SCRIPT}")
  if(NOT manifests)
    set(manifests)
  endif()
  _zl_add_resources(${name} ${manifests})
  zl_stamp_version(${name} 2)
  if(NOT ARG_FIXTURE)
    set_property(GLOBAL APPEND PROPERTY ZL_MODULES ${name})
  endif()
endfunction()

function(zl_add_shared_library name)
  cmake_parse_arguments(ARG "" "" "LIBRARIES;EXPORTS" ${ARGN})
  if(NOT ARG_EXPORTS)
    message(FATAL_ERROR "zl_add_shared_library(${name}): EXPORTS is required")
  endif()
  set(names "")
  foreach(export IN LISTS ARG_EXPORTS)
    string(APPEND names "    ${export};\n")
  endforeach()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}.map")
  file(WRITE "${script}.in" "{\n  global:\n${names}  local:\n    *;\n};\n")
  configure_file("${script}.in" "${script}" COPYONLY)

  add_library(${name} SHARED)
  _zl_common(${name})
  foreach(library IN LISTS ARG_LIBRARIES)
    target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>")
  endforeach()
  target_link_libraries(${name} PRIVATE platform)
  target_link_options(${name} PRIVATE "-Wl,--version-script=${script}" "-Wl,--no-undefined")
  set_target_properties(${name} PROPERTIES LINK_DEPENDS "${script}")
  _zl_collect_manifests(manifests ${ARG_LIBRARIES})
  if(manifests)
    _zl_add_resources(${name} ${manifests})
  endif()
  zl_stamp_version(${name} 2)
endfunction()

function(zl_add_program name)
  cmake_parse_arguments(ARG "" "RESOURCES" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  _zl_common(${name})
  target_link_libraries(${name} PRIVATE platform ${ARG_LIBRARIES})
  set_target_properties(${name} PROPERTIES BUILD_RPATH "${ZL_LIB_DIR}")
  _zl_absolute_manifest(own "${ARG_RESOURCES}")
  _zl_collect_manifests(inherited ${ARG_LIBRARIES})
  if(own OR inherited)
    _zl_add_resources(${name} ${own} ${inherited})
  endif()
  zl_stamp_version(${name} 1)
endfunction()

function(zl_add_test name)
  cmake_parse_arguments(ARG "" "LABEL;KIND;RESOURCES;TIMEOUT" "SOURCES;LIBRARIES;PROPERTIES" ${ARGN})
  if(NOT ARG_LABEL OR NOT ARG_KIND)
    message(FATAL_ERROR "zl_add_test(${name}): LABEL and KIND are required")
  endif()
  # UI tests also get the QApplication and the GUI thread's loop.
  set(kind_support)
  if(ARG_KIND STREQUAL "ui")
    set(kind_support zl_test_support_ui)
  endif()
  zl_add_program(${name} SOURCES ${ARG_SOURCES}
                 LIBRARIES zl_test_support ${kind_support} ${ARG_LIBRARIES}
                 RESOURCES "${ARG_RESOURCES}")
  # Every driver test holds the drivers to their limits on the caller's
  # thread (Kiv2/source/Drivers/Framework/README.md), unless its directory
  # set ZL_DRIVER_HOLD_CHECK to OFF.
  if(ARG_LABEL STREQUAL "drivers" AND (NOT DEFINED ZL_DRIVER_HOLD_CHECK OR ZL_DRIVER_HOLD_CHECK))
    target_link_libraries(${name} PRIVATE driverframework_hold_check)
  endif()
  if(ZL_TEST_OWN_OPTIONS)
    set_property(SOURCE ${ARG_SOURCES} APPEND PROPERTY COMPILE_OPTIONS ${ZL_TEST_OWN_OPTIONS})
  endif()
  if(ZL_TEST_PCH)
    set(pch_target zl_test_pch)
    if(ARG_KIND STREQUAL "ui")
      set(pch_target zl_test_pch_ui)
    endif()
    get_property(pch GLOBAL PROPERTY ZL_PCH_${pch_target})
    if(NOT pch)
      message(FATAL_ERROR "zl_add_test(${name}): ${pch_target} is not defined yet")
    endif()
    # The header is loaded, not included: a folder of this checkout named in
    # the command would keep every other clone from reusing the unit.
    set_property(SOURCE ${ARG_SOURCES} APPEND PROPERTY COMPILE_OPTIONS -include-pch "${pch}")
    set_property(SOURCE ${ARG_SOURCES} APPEND PROPERTY OBJECT_DEPENDS "${pch}")
  endif()
  set(timeout 60)
  if(ARG_TIMEOUT)
    set(timeout ${ARG_TIMEOUT})
  endif()
  # The program's suites are registered when ctest runs (ZlTestGroups.cmake):
  # one test per suite, labelled with the deliverable and the kind.
  set(groups_include "${CMAKE_CURRENT_BINARY_DIR}/${name}_groups_include.cmake")
  set(args PROGRAM "${name}" EXECUTABLE "$<TARGET_FILE:${name}>"
           WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
           OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${name}_groups.cmake"
           TIMEOUT "${timeout}" LABELS "${ARG_LABEL}" "${ARG_KIND}")
  if(ARG_PROPERTIES)
    list(APPEND args PROPERTIES ${ARG_PROPERTIES})
  endif()
  set(quoted "")
  foreach(arg IN LISTS args)
    string(APPEND quoted " [==[${arg}]==]")
  endforeach()
  file(GENERATE OUTPUT "${groups_include}"
       CONTENT "include([==[${ZL_TEST_GROUPS_SCRIPT}]==])\nzl_test_groups(${quoted})\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${groups_include}")
endfunction()

# The precompiled header a kind of test program includes (zl_add_test with
# ZL_TEST_PCH): the system headers every unit of it begins with, compiled once
# with the options of the tests' own sources. Consumers may add definitions
# and include folders, nothing else: clang refuses a header compiled with
# other language options.
#
# The header is compiled without the compiler cache: one compiled in another
# checkout names that checkout's folders. Its consumers stay cached: the cache
# hashes the .sum file beside the header (its pch_external_checksum, set by
# scripts/ccache-env) instead of the header itself, and the .sum names what the
# header's content follows from, none of it a folder of this checkout: the
# headers, the compiler, the options, and the Debian packages whose headers it
# holds, by version (a packaged fix changes the header under the same upstream
# version).
function(zl_add_test_pch name)
  cmake_parse_arguments(ARG "" "" "HEADERS;LIBRARIES" ${ARGN})
  set(unit "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  file(CONFIGURE OUTPUT "${unit}" CONTENT "// Generated: the unit that carries ${name}.\n")
  add_library(${name} OBJECT "${unit}")
  _zl_common(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  # Without its time of creation in it, the header's consumers can be cached.
  target_compile_options(${name} PRIVATE ${ZL_TEST_OWN_OPTIONS} "SHELL:-Xclang -fno-pch-timestamp")
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
  set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "")
  set(pch "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${name}.dir/cmake_pch.hxx.pch")
  set_property(GLOBAL PROPERTY ZL_PCH_${name} "${pch}")
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  execute_process(COMMAND dpkg-query -W "-f=\${Package} \${Version}\n" libgtest-dev qt6-base-dev "libstdc++-*-dev"
                  OUTPUT_VARIABLE packages ERROR_QUIET)
  file(GENERATE OUTPUT "${pch}.sum"
       CONTENT "${ARG_HEADERS}\n${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}\nGTest ${GTest_VERSION} Qt ${Qt6_VERSION}\n${packages}${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}} ${ZL_WARNINGS} ${ZL_TEST_OWN_OPTIONS} ${ZL_TEST_UBSAN_IGNORELIST_MD5}\n$<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>\n$<TARGET_PROPERTY:${name},COMPILE_OPTIONS>\n")
endfunction()

function(zl_add_fuzz_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBRARIES;PROPERTIES" ${ARGN})
  # A fuzz case looks for crashes and hangs: a damaged input that holds a
  # driver's caller longer than the drivers' limit on a busy machine is not
  # what it reports.
  set(ZL_DRIVER_HOLD_CHECK OFF)
  zl_add_test(${name} LABEL ${ARG_LABEL} KIND fuzz TIMEOUT 120
              SOURCES ${ARG_SOURCES} LIBRARIES ${ARG_LIBRARIES} PROPERTIES ${ARG_PROPERTIES})
  # The corpora lie beside the test's first source, in corpus/.
  list(GET ARG_SOURCES 0 first)
  get_filename_component(folder "${first}" DIRECTORY BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(folder "${folder}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  target_compile_definitions(${name} PRIVATE "FUZZ_CORPUS=\"${folder}/corpus\"")
  set_property(GLOBAL APPEND PROPERTY ZL_FUZZ_TESTS ${name})
  if(NOT TARGET zl_fuzz_tests)
    add_custom_target(zl_fuzz_tests)
  endif()
  add_dependencies(zl_fuzz_tests ${name})
endfunction()

# Writes the list of fuzz test programs scripts/fuzz runs.
function(zl_finalize_fuzz_tests)
  get_property(tests GLOBAL PROPERTY ZL_FUZZ_TESTS)
  set(lines)
  foreach(t IN LISTS tests)
    string(APPEND lines "$<TARGET_FILE:${t}>\n")
  endforeach()
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/fuzz_tests.txt" CONTENT "${lines}")
endfunction()

function(zl_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  if(ZL_SANITIZE)
    return()
  endif()
  zl_add_program(${name} SOURCES ${ARG_SOURCES}
                 LIBRARIES benchmark::benchmark_main ${ARG_LIBRARIES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/Platform/bench/support")
endfunction()

# Writes the build's module list and registers every module into the
# build's data root once the registration tool exists.
function(zl_finalize_modules)
  get_property(modules GLOBAL PROPERTY ZL_MODULES)
  set(lines)
  foreach(m IN LISTS modules)
    string(APPEND lines "$<TARGET_FILE:${m}>\n")
  endforeach()
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/modules.txt" CONTENT "${lines}")
  list(LENGTH modules count)
  if(TARGET regsvr AND modules)
    add_custom_command(
      OUTPUT "${CMAKE_BINARY_DIR}/registered.stamp"
      COMMAND ${CMAKE_COMMAND} -E env "ZANOVAR_HOME=${ZL_DATA_DIR}"
              $<TARGET_FILE:regsvr> --list "${CMAKE_BINARY_DIR}/modules.txt"
      COMMAND ${CMAKE_COMMAND} -E touch "${CMAKE_BINARY_DIR}/registered.stamp"
      DEPENDS regsvr ${modules} "${CMAKE_BINARY_DIR}/modules.txt"
      COMMENT "Registering ${count} modules into ${ZL_DATA_DIR}")
    add_custom_target(zl_register ALL DEPENDS "${CMAKE_BINARY_DIR}/registered.stamp")
    file(WRITE "${CMAKE_BINARY_DIR}/registration.txt" "${count}\n")
  elseif(TARGET regsvr)
    file(WRITE "${CMAKE_BINARY_DIR}/registration.txt" "0 (no component module is built yet)\n")
  else()
    file(WRITE "${CMAKE_BINARY_DIR}/registration.txt"
         "0 (no registration tool is built yet; ${count} modules listed)\n")
  endif()
endfunction()
include("${CMAKE_CURRENT_LIST_DIR}/ZlIdl.cmake")

# Every target the project defines, in every directory.
function(_zl_all_targets out)
  set(dirs "${PROJECT_SOURCE_DIR}")
  set(targets)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    get_property(dir_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND dirs ${subdirs})
    list(APPEND targets ${dir_targets})
  endwhile()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Test-only targets (fixture modules, test support libraries: every source of
# their own in a tests/ folder) get the light options, unless their property
# ZL_PRODUCT_OPTIONS is set (a test's stand-in for product code, compiled as
# the product is). Run once every target is defined.
function(zl_lighten_test_targets)
  if(NOT ZL_LIGHT_OPTIONS)
    return()
  endif()
  _zl_all_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY" OR type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    get_target_property(product ${target} ZL_PRODUCT_OPTIONS)
    if(product)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(own 0)
    set(test_only 1)
    foreach(source IN LISTS sources)
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE in_tree)
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${path}" NORMALIZE generated)
      if(NOT in_tree OR generated)
        continue()
      endif()
      math(EXPR own "${own} + 1")
      if(NOT path MATCHES "/tests/")
        set(test_only 0)
      endif()
    endforeach()
    if(own GREATER 0 AND test_only)
      zl_light_code(${target})
      # Test-only code is the tests' own code: it takes their options too.
      if(ZL_TEST_OWN_OPTIONS)
        target_compile_options(${target} PRIVATE ${ZL_TEST_OWN_OPTIONS})
      endif()
    endif()
  endforeach()
endfunction()

# Tests name modules and data of their own checkout through compile
# definitions ("MLB_RESOURCES=\"${CMAKE_CURRENT_SOURCE_DIR}/../resources\"",
# KIV2_MODULE="$<TARGET_FILE:Kiv2>"). An absolute path there makes each test
# unit's command line differ from one clone to the next, so a fresh clone
# could reuse none of them from the compiler cache. Run once every target is
# defined: each such definition becomes a call that joins the tree's root, kept
# in one unit of zl_tree_paths, to a path relative to it. Only whole-path
# values are rewritten; anything else is left as written.
function(zl_relocate_test_paths)
  _zl_all_targets(targets)
  set(header "${PROJECT_SOURCE_DIR}/Platform/tests/support/tree/tree_paths.h")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY" OR target STREQUAL "zl_tree_paths")
      continue()
    endif()
    foreach(scope IN ITEMS PRIVATE INTERFACE)
      if(scope STREQUAL "PRIVATE" AND type STREQUAL "INTERFACE_LIBRARY")
        continue()
      elseif(scope STREQUAL "PRIVATE")
        set(property COMPILE_DEFINITIONS)
      elseif(type STREQUAL "EXECUTABLE" OR type STREQUAL "MODULE_LIBRARY")
        continue()
      else()
        set(property INTERFACE_COMPILE_DEFINITIONS)
      endif()
      get_target_property(defs ${target} ${property})
      if(NOT defs)
        continue()
      endif()
      _zl_relocate_definitions(relocated changed "${defs}")
      if(NOT changed)
        continue()
      endif()
      set_property(TARGET ${target} PROPERTY ${property} "${relocated}")
      set(use ${scope})
      if(scope STREQUAL "PRIVATE" AND NOT type STREQUAL "EXECUTABLE" AND NOT type STREQUAL "MODULE_LIBRARY"
         AND NOT type STREQUAL "SHARED_LIBRARY")
        set(use PUBLIC)  # a static library's users link what its units call
      endif()
      target_compile_options(${target} ${scope} "SHELL:-include \"${header}\"")
      if(NOT type STREQUAL "OBJECT_LIBRARY")
        target_link_libraries(${target} ${use} zl_tree_paths)
      endif()
    endforeach()
  endforeach()
endfunction()

# The file of `target` as a call that joins its path in the build tree to the
# tree's root when the test runs (see zl_relocate_test_paths).
function(zl_build_tree_file out target)
  set(${out} "::platform::test::BuildTreePath(\"$<PATH:RELATIVE_PATH,$<TARGET_FILE:${target}>,${PROJECT_BINARY_DIR}>\")"
      PARENT_SCOPE)
endfunction()

# Rewrites the whole-path definitions of a list (see zl_relocate_test_paths).
function(_zl_relocate_definitions out_defs out_changed defs)
  string(LENGTH "${PROJECT_BINARY_DIR}/" binary_length)
  string(LENGTH "${PROJECT_SOURCE_DIR}/" source_length)
  set(relocated)
  set(changed FALSE)
  foreach(def IN LISTS defs)
    if(def MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=\"([^\"]*)\"$")
      set(name "${CMAKE_MATCH_1}")
      set(value "${CMAKE_MATCH_2}")
      set(call)
      if(value MATCHES "^\\$<TARGET_FILE:([^>]+)>$")
        zl_build_tree_file(call ${CMAKE_MATCH_1})
      elseif(value STREQUAL "${PROJECT_BINARY_DIR}")
        set(call "::platform::test::BuildTreePath(\"\")")
      elseif(value STREQUAL "${PROJECT_SOURCE_DIR}")
        set(call "::platform::test::SourceTreePath(\"\")")
      else()
        # The build tree may lie inside the source tree: look for it first.
        string(FIND "${value}" "${PROJECT_BINARY_DIR}/" at_binary)
        string(FIND "${value}" "${PROJECT_SOURCE_DIR}/" at_source)
        if(at_binary EQUAL 0)
          string(SUBSTRING "${value}" ${binary_length} -1 rest)
          set(call "::platform::test::BuildTreePath(\"${rest}\")")
        elseif(at_source EQUAL 0)
          string(SUBSTRING "${value}" ${source_length} -1 rest)
          set(call "::platform::test::SourceTreePath(\"${rest}\")")
        endif()
      endif()
      if(call)
        set(def "${name}=${call}")
        set(changed TRUE)
      endif()
    endif()
    list(APPEND relocated "${def}")
  endforeach()
  set(${out_defs} "${relocated}" PARENT_SCOPE)
  set(${out_changed} ${changed} PARENT_SCOPE)
endfunction()
