# Reassembles the firmware images of romdumps/ from the sources in firmware/ with ca65/ld65
# (Debian package cc65). Not part of the default build: the images are committed, so a
# build needs no assembler. Include this file and build the target `firmware` to refresh
# them after changing a source:
#
#     include(firmware/firmware.cmake)      # in CMakeLists.txt
#     cmake --build build --target firmware
find_program(VANTOR_CA65 ca65)
find_program(VANTOR_LD65 ld65)
if(VANTOR_CA65 AND VANTOR_LD65)
  add_custom_target(firmware
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/build.sh ${CMAKE_CURRENT_LIST_DIR}/../romdumps
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}
    COMMENT "Assembling the firmware images into romdumps/"
    VERBATIM)
else()
  add_custom_target(firmware
    COMMAND ${CMAKE_COMMAND} -E echo "ca65/ld65 not found: install the cc65 package"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()
