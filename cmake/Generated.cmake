# Sources the build generates. The programmable-logic images carried in the
# library are synthetic stand-ins made by scripts/gen_fpga_images.py.
find_program(TAVO_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TAVO_PYTHON3)
  find_program(TAVO_PYTHON3 NAMES python3 REQUIRED)
endif()
set(TAVO_FPGA_IMAGES_CPP ${CMAKE_BINARY_DIR}/generated/FpgaImagePayloads.cpp)
add_custom_command(
  OUTPUT ${TAVO_FPGA_IMAGES_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${TAVO_PYTHON3} ${CMAKE_SOURCE_DIR}/scripts/gen_fpga_images.py ${TAVO_FPGA_IMAGES_CPP}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/gen_fpga_images.py
  COMMENT "Generating the synthetic programmable-logic images"
  VERBATIM)
list(APPEND TAVO_GENERATED_SOURCES ${TAVO_FPGA_IMAGES_CPP})
