# Build flags and the helpers that add tests, fuzz targets and benchmarks.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(VANTOR_WERROR)
  add_compile_options(-Werror)
endif()

# lld links the large sanitized test programs several times faster than the
# default linker.
find_program(VANTOR_LLD NAMES ld.lld)
if(VANTOR_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Fuzz targets run under AddressSanitizer and UndefinedBehaviorSanitizer
# unless other sanitizers are asked for. The libraries are instrumented for
# libFuzzer, so one build serves the unit tests and the fuzz targets; only the
# fuzz programs link libFuzzer itself (vantor_add_fuzz).
set(_vantor_sanitize "${VANTOR_SANITIZE}")
if(VANTOR_FUZZ AND NOT _vantor_sanitize)
  set(_vantor_sanitize address,undefined)
endif()
if(_vantor_sanitize)
  string(REPLACE "," ";" _vantor_sanitizers "${_vantor_sanitize}")
  set(_vantor_san_flags -fsanitize=${_vantor_sanitize} -fno-omit-frame-pointer)
  if("undefined" IN_LIST _vantor_sanitizers)
    list(APPEND _vantor_san_flags -fno-sanitize-recover=undefined)
  endif()
  add_link_options(${_vantor_san_flags})
  if(VANTOR_FUZZ)
    list(APPEND _vantor_san_flags -fsanitize=fuzzer-no-link)
  endif()
  add_compile_options(${_vantor_san_flags})
  add_compile_definitions(VANTOR_SANITIZED=1)
endif()

# Job modules export update_kernel alone. Under clang's sanitizers an
# unoptimised module would keep std's inline maths out of line, and the check
# of calls through function pointers adds type records; both would be
# exported. The kernels' object libraries take the same options.
set(VANTOR_JOB_MODULE_OPTIONS)
if(_vantor_sanitize AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(VANTOR_JOB_MODULE_OPTIONS -O1 -fno-sanitize=function)
endif()

find_package(Threads REQUIRED)
if(VANTOR_UNIT_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(VANTOR_FUZZ)
  # Every fuzz program: cmake --build <dir> --target fuzz_targets
  add_custom_target(fuzz_targets)
endif()

# vantor_add_test(name SOURCES ... LIBS ... [TSAN] [NO_MAIN] [XSERVER])
# One GoogleTest program; every test in it becomes a CTest test. TSAN marks the
# programs that the ThreadSanitizer configuration builds and runs as well.
# XSERVER marks programs that start X servers: they run one at a time, so
# servers started side by side never compete for a display.
function(vantor_add_test name)
  cmake_parse_arguments(T "TSAN;NO_MAIN;XSERVER" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VANTOR_UNIT_TESTS)
    return()
  endif()
  if(VANTOR_TSAN_ONLY AND NOT T_TSAN)
    # The other tests' sources are compiled for this compiler's warnings
    # alone: neither linked nor run, so without the sanitizer or debug
    # information, and at -O2: the lowest level at which g++ 12 gives its
    # flow warnings (-Wstringop-overflow, -Wrestrict, -Wmaybe-uninitialized)
    # on the library code the tests inline. At -O1 or -Og it gives none of
    # those the tests were rewritten for; -O3 gives a few others (a literal
    # plus a string read as an overlapping copy), and the tests are written
    # clear of those too.
    add_library(${name} OBJECT ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
    target_compile_options(${name} PRIVATE -fno-sanitize=all -O2 -g0)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  if(VANTOR_FUZZ)
    # Only what the fuzz targets run needs their coverage instrumentation;
    # in large test sources it would nearly double the compile time.
    target_compile_options(${name} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  if(NOT T_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  # One label each: gtest_discover_tests splits list-valued properties.
  set(_labels unit)
  if(T_TSAN)
    set(_labels tsan)
  endif()
  set(_lock)
  if(T_XSERVER)
    set(_lock RESOURCE_LOCK xserver)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    PROPERTIES LABELS "${_labels}" TIMEOUT 300
               ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp"
               ${_lock}
    DISCOVERY_TIMEOUT 120)
endfunction()

# vantor_add_fuzz(name SOURCES ... LIBS ... [SEEDS dir])
# A libFuzzer target run by CTest for VANTOR_FUZZ_SECONDS through
# run_fuzz.sh: its seed comes from the commit (VANTOR_FUZZ_SEED overrides
# it) and is printed; each run starts from the seed folder alone, which is
# only read, with a working corpus in the build tree; a failing input is kept
# in <name>_crashes beside it, and the log says how to replay it.
function(vantor_add_fuzz name)
  cmake_parse_arguments(F "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  if(NOT VANTOR_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_targets ${name})
  add_test(NAME ${name}
    COMMAND bash "${PROJECT_SOURCE_DIR}/cmake/run_fuzz.sh" $<TARGET_FILE:${name}> ${VANTOR_FUZZ_SECONDS}
            "${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus" "${CMAKE_CURRENT_BINARY_DIR}/${name}_crashes"
            "${PROJECT_SOURCE_DIR}" ${F_SEEDS})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# vantor_add_bench(name SOURCES ... LIBS ...)
function(vantor_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# vantor_job_module(name SOURCES ...): a job module as the kernel registry
# loads it: "<name>.dll" in the programs' folder, exporting only what its
# sources mark visible, with nothing left for the program to provide and no
# interposition of its own symbols. Clang's sanitizer runtimes live in the
# program, so a sanitized clang build cannot ask for every symbol to be
# defined here.
function(vantor_job_module name)
  cmake_parse_arguments(M "" "" "SOURCES" ${ARGN})
  add_library(${name} MODULE ${M_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/src")
  target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti ${VANTOR_JOB_MODULE_OPTIONS})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".dll"
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${name} PRIVATE -Wl,--as-needed -Wl,-Bsymbolic)
  if(NOT (_vantor_sanitize AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
    target_link_options(${name} PRIVATE -Wl,-z,defs)
  endif()
  target_link_libraries(${name} PRIVATE m)
endfunction()

# vantor_module_beside(target module): copies the job module next to
# target's program whenever target is built, so the registry finds it in the
# program's own folder. The copy is a step of its own: a change to the module
# alone relinks only the module, and the program must still get the new one.
function(vantor_module_beside target module)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "OBJECT_LIBRARY")
    return()
  endif()
  add_custom_target(${target}_${module}_beside
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${module}> $<TARGET_FILE_DIR:${target}>
    DEPENDS ${module}
    VERBATIM)
  add_dependencies(${target} ${target}_${module}_beside)
endfunction()
