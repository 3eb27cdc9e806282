# Test discovery. Each tests/unit/<subsystem>/*_test.cpp and
# tests/e2e/*_test.cpp is one binary; comment directives at the top of the file set its CTest properties:
#   // TEST_LABELS: unit concurrency     (default: unit, or e2e under tests/e2e)
#   // TEST_TIMEOUT: 60                  (seconds, default 120)
#   // TEST_NETNS                        (run in a private network namespace)
#   // TEST_UMOCKDEV                     (run under umockdev-wrapper)
find_package(GTest REQUIRED)

add_library(tavo_test_common STATIC ${CMAKE_SOURCE_DIR}/tests/common/NetNamespace.cpp
            ${CMAKE_SOURCE_DIR}/tests/common/PacketCapture.cpp)
target_include_directories(tavo_test_common PUBLIC ${CMAKE_SOURCE_DIR}/tests/common)

# Simulated cameras: their own code and encoders, never the library's. What
# both show (the test chart) is in tests/sim/common/.
file(GLOB sim_common_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/sim/common/*.cpp)
add_library(tavo_sim_common STATIC ${sim_common_sources})
target_include_directories(tavo_sim_common PUBLIC ${CMAKE_SOURCE_DIR}/tests)
set(TAVO_SIM_LIBS "")
foreach(sim usb gige)
  file(GLOB sim_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/sim/${sim}/*.cpp)
  if(sim_sources)
    add_library(tavo_sim_${sim} STATIC ${sim_sources})
    # Included as "sim/usb/..." and "sim/gige/..." from the tests/ root.
    target_include_directories(tavo_sim_${sim} PUBLIC ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(tavo_sim_${sim} PUBLIC tavo_sim_common tavo_test_common Threads::Threads PkgConfig::ZLIB)
    if(sim STREQUAL "usb")
      pkg_check_modules(UMOCKDEV QUIET IMPORTED_TARGET umockdev-1.0)
      if(UMOCKDEV_FOUND)
        target_link_libraries(tavo_sim_usb PUBLIC PkgConfig::UMOCKDEV)
        target_compile_definitions(tavo_sim_usb PUBLIC TAVO_HAVE_UMOCKDEV)
      endif()
    endif()
    list(APPEND TAVO_SIM_LIBS tavo_sim_${sim})
  endif()
endforeach()
# The USB camera's stored blocks come from the flash block builder.
if(TARGET tavo_sim_usb AND TARGET tavo_sim_gige)
  target_link_libraries(tavo_sim_usb PUBLIC tavo_sim_gige)
endif()

# Programs of the simulators and of the end-to-end set-up, for the demo and
# for trying the tools by hand: tests/sim/gige/tool/tavo_gige_sim.cpp becomes
# tavo-gige-sim. They link the simulator libraries, never the library.
file(GLOB sim_programs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/sim/*/tool/*.cpp
     ${CMAKE_SOURCE_DIR}/tests/e2e/tools/*.cpp)
foreach(src ${sim_programs})
  get_filename_component(name ${src} NAME_WE)
  string(REPLACE "_" "-" name ${name})
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE ${TAVO_SIM_LIBS} tavo_test_common)
endforeach()

# Fixtures shared by unit tests (fake devices, fake managers ...).
file(GLOB fixture_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/fixtures/*.cpp)
if(fixture_sources)
  add_library(tavo_test_fixtures STATIC ${fixture_sources})
  target_include_directories(tavo_test_fixtures PUBLIC ${CMAKE_SOURCE_DIR}/tests/unit/fixtures)
  target_link_libraries(tavo_test_fixtures PUBLIC tavo_core ${TAVO_SIM_LIBS} GTest::gtest GTest::gmock)
  set(TAVO_FIXTURE_LIB tavo_test_fixtures)
else()
  set(TAVO_FIXTURE_LIB "")
endif()

function(tavo_add_test src kind)
  get_filename_component(name ${src} NAME_WE)
  file(STRINGS ${src} head LIMIT_COUNT 30)
  set(labels ${kind})
  set(timeout 120)
  set(netns OFF)
  set(umockdev OFF)
  foreach(line ${head})
    if(line MATCHES "^// TEST_LABELS:(.*)$")
      string(STRIP "${CMAKE_MATCH_1}" l)
      string(REPLACE " " ";" labels "${l}")
    elseif(line MATCHES "^// TEST_TIMEOUT: *([0-9]+)")
      set(timeout ${CMAKE_MATCH_1})
    elseif(line MATCHES "^// TEST_NETNS")
      set(netns ON)
    elseif(line MATCHES "^// TEST_UMOCKDEV")
      set(umockdev ON)
    endif()
  endforeach()
  add_executable(${name} ${src} ${CMAKE_SOURCE_DIR}/tests/common/test_main.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
  if(kind STREQUAL "e2e")
    target_link_libraries(${name} PRIVATE TavoCameraSDK ${TAVO_SIM_LIBS} tavo_test_common GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE tavo_core ${TAVO_FIXTURE_LIB} ${TAVO_SIM_LIBS} tavo_test_common GTest::gtest GTest::gmock)
  endif()
  if(netns)
    target_compile_definitions(${name} PRIVATE TAVO_TEST_NETNS)
  endif()
  if(umockdev)
    target_compile_definitions(${name} PRIVATE TAVO_TEST_UMOCKDEV)
  endif()
  target_compile_definitions(${name} PRIVATE TAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TAVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout})
endfunction()

file(GLOB unit_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*/*_test.cpp)
foreach(t ${unit_tests})
  tavo_add_test(${t} unit)
endforeach()
file(GLOB e2e_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/*_test.cpp)
foreach(t ${e2e_tests})
  tavo_add_test(${t} e2e)
endforeach()

# The public headers compile as strict C99.
add_library(tavo_header_c99_check OBJECT ${CMAKE_SOURCE_DIR}/tests/unit/api/headers_c99.c)
target_include_directories(tavo_header_c99_check PRIVATE ${CMAKE_SOURCE_DIR}/include)
set_target_properties(tavo_header_c99_check PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(tavo_header_c99_check PRIVATE -pedantic -Werror)

# The shared library exports exactly the landed names, all of them declared.
add_test(NAME exported_symbols
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/check_exports $<TARGET_FILE:TavoCameraSDK>
          ${CMAKE_SOURCE_DIR}/exports/all_exports.txt ${CMAKE_SOURCE_DIR}/exports/landed_exports.txt)
set_tests_properties(exported_symbols PROPERTIES LABELS "unit" TIMEOUT 30)

# Each folder of src/ includes only the layers below it, by folder name.
add_test(NAME include_layers COMMAND ${TAVO_PYTHON3} ${CMAKE_SOURCE_DIR}/scripts/check_layers ${CMAKE_SOURCE_DIR})
add_test(NAME include_layers_self_test COMMAND ${TAVO_PYTHON3} ${CMAKE_SOURCE_DIR}/scripts/check_layers --self-test)
set_tests_properties(include_layers include_layers_self_test PROPERTIES LABELS "unit" TIMEOUT 30)

# An install into another prefix serves pkg-config and CMake consumers.
add_test(NAME install_consumers
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/check_install ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(install_consumers PROPERTIES LABELS "install" TIMEOUT 120)
