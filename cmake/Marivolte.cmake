# Helpers that every subsystem uses to declare its tests, fuzz targets and benchmarks.
#
#   marivolte_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l])
#   marivolte_fuzz(NAME SOURCE f.cpp LIBS lib1 [CORPUS dir] [SECONDS n])
#   marivolte_bench(NAME SOURCES b.cpp LIBS lib1)
#
# With MARIVOLTE_TESTS off (the Debian package build) test programs are built only on request
# and no test is registered.
# In a fuzz build (MARIVOLTE_FUZZ) only fuzz targets become tests: each runs for a few
# seconds over its corpus. In the ordinary build, fuzz targets are compiled against a
# small driver that replays their corpus, so a crash found once stays a regression test.

include(GoogleTest)

set(MARIVOLTE_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs in a fuzz build's ctest")

function(marivolte_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(MARIVOLTE_FUZZ)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT MARIVOLTE_TESTS)
    # A packaging build: the target still exists for the folders that refer to it.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}"
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

function(marivolte_fuzz name)
  cmake_parse_arguments(F "" "SOURCE;CORPUS;SECONDS" "LIBS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS ${MARIVOLTE_FUZZ_SECONDS})
  endif()
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
  if(F_CORPUS)
    set(corpus ${F_CORPUS})
  endif()
  if(MARIVOLTE_FUZZ)
    add_executable(${name} ${F_SOURCE})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    # New inputs go to a scratch folder so the checked-in corpus stays as committed.
    set(scratch ${CMAKE_BINARY_DIR}/fuzz/${name}-found)
    file(MAKE_DIRECTORY ${scratch})
    add_test(NAME fuzz.${name}
             COMMAND ${name} -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048
                     -print_final_stats=1 ${scratch} ${corpus})
  else()
    add_executable(${name}_replay ${F_SOURCE} ${CMAKE_SOURCE_DIR}/tests/support/FuzzReplay.cpp)
    target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
    set_target_properties(${name}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    if(NOT MARIVOLTE_TESTS)
      set_target_properties(${name}_replay PROPERTIES EXCLUDE_FROM_ALL ON)
      return()
    endif()
    add_test(NAME replay.${name} COMMAND ${name}_replay ${corpus})
  endif()
endfunction()

function(marivolte_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(MARIVOLTE_FUZZ OR NOT MARIVOLTE_BENCH)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
