# libFuzzer targets of the upgrade-file and JEDEC readers. They need clang:
# with clang as the compiler they are built here; with another compiler and
# clang++ installed, a clang sub-build of this tree (library and fuzz targets
# only) makes them. The tests run each target for a bounded number of inputs
# from the builders' seeds, with a fixed seed so a run repeats.
set(TAVO_FUZZ_RUNS 20000 CACHE STRING "Inputs each fuzz target runs as a test")
set(TAVO_FUZZ_TARGETS upgrade_file_fuzz jedec_fuzz)
set(TAVO_FUZZ_SANITIZE "-fsanitize=fuzzer,address,undefined")

function(tavo_fuzz_tests bindir)
  set(corpus ${CMAKE_BINARY_DIR}/fuzz_corpus)
  add_test(NAME fuzz_seeds COMMAND ${bindir}/fuzz_seeds ${corpus})
  set_tests_properties(fuzz_seeds PROPERTIES LABELS "fuzz" TIMEOUT 60 FIXTURES_SETUP fuzz_corpus)
  foreach(t upgrade_file jedec)
    add_test(NAME ${t}_fuzz
      COMMAND ${bindir}/${t}_fuzz -runs=${TAVO_FUZZ_RUNS} -seed=1 -max_len=100000 -timeout=20
              -rss_limit_mb=2048 -malloc_limit_mb=64 -artifact_prefix=${corpus}/
              ${corpus}/${t}_work ${corpus}/${t})
    set_tests_properties(${t}_fuzz PROPERTIES LABELS "fuzz" TIMEOUT 300 FIXTURES_REQUIRED fuzz_corpus)
  endforeach()
endfunction()

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT TAVO_SANITIZE MATCHES "thread")
  # The readers are compiled into each target with coverage and sanitizers;
  # the rest of the library comes uninstrumented from tavo_core.
  if(TAVO_FUZZ_SUBBUILD)
    # GCC's build is the warning gate; clang alone reports some fields of
    # the drivers as unused.
    target_compile_options(tavo_objects PRIVATE -Wno-unused-private-field)
  endif()
  set(readers ${CMAKE_SOURCE_DIR}/src/upgrade/Upgrade.cpp ${CMAKE_SOURCE_DIR}/src/upgrade/LatticeBin.cpp)
  foreach(t ${TAVO_FUZZ_TARGETS})
    add_executable(${t} ${CMAKE_SOURCE_DIR}/tests/fuzz/${t}.cpp ${readers})
    target_compile_options(${t} PRIVATE ${TAVO_FUZZ_SANITIZE} -fno-omit-frame-pointer)
    target_link_options(${t} PRIVATE ${TAVO_FUZZ_SANITIZE})
    target_link_libraries(${t} PRIVATE tavo_core)
  endforeach()
  add_executable(fuzz_seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_seeds.cpp)
  target_include_directories(fuzz_seeds PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit/fixtures)
  if(TAVO_BUILD_TESTS)
    tavo_fuzz_tests(${CMAKE_BINARY_DIR})
  endif()
elseif(TAVO_BUILD_TESTS AND NOT TAVO_SANITIZE)
  find_program(TAVO_CLANGXX clang++)
  find_program(TAVO_CLANG clang)
  # libFuzzer's runtime comes in a package of its own: link a small target
  # with it first, so a clang without it builds nothing instead of failing.
  set(probe ${CMAKE_BINARY_DIR}/fuzz_probe)
  file(WRITE ${probe}.cpp
       "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
  set(fuzz_runtime 1)
  if(TAVO_CLANGXX)
    execute_process(COMMAND ${TAVO_CLANGXX} ${TAVO_FUZZ_SANITIZE} ${probe}.cpp -o ${probe}
                    RESULT_VARIABLE fuzz_runtime OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(TAVO_CLANGXX AND TAVO_CLANG AND fuzz_runtime EQUAL 0)
    include(ExternalProject)
    set(fuzzdir ${CMAKE_BINARY_DIR}/fuzz)
    ExternalProject_Add(tavo_fuzz_build
      SOURCE_DIR ${CMAKE_SOURCE_DIR}
      BINARY_DIR ${fuzzdir}
      CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=${TAVO_CLANG}
                 -DCMAKE_CXX_COMPILER=${TAVO_CLANGXX} -DTAVO_BUILD_TESTS=OFF -DTAVO_BUILD_BENCH=OFF
                 -DTAVO_FUZZ_SUBBUILD=ON
      BUILD_ALWAYS ON
      INSTALL_COMMAND "")
    tavo_fuzz_tests(${fuzzdir})
  else()
    message(STATUS "clang++ with libFuzzer not found: the fuzz targets are not built")
  endif()
endif()
