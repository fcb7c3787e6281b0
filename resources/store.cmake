# The embedded image store. tools/storeGenerator gzips every file of a folder (all regular
# files but README.md and dotfiles) into a generated C++ source defining an assetStore.
add_executable(storeGenerator ${CMAKE_CURRENT_LIST_DIR}/../tools/storeGenerator.cpp)
target_link_libraries(storeGenerator PRIVATE ZLIB::ZLIB)

# vantor_generate_store(<output .cpp> <symbol> <folder>)
# Must be called in the directory of the target that compiles <output>. The glob is checked
# again on every build, and the list of names is kept in a file that changes only when the
# list does, so adding, removing or changing an image regenerates the store.
function(vantor_generate_store output symbol folder)
  file(GLOB files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${folder}/*")
  list(FILTER files EXCLUDE REGEX "/(README\\.md|\\.[^/]*)$")
  list(SORT files)
  string(REPLACE ";" "\n" listing "${files}")
  set(previous "")
  if(EXISTS "${output}.files")
    file(READ "${output}.files" previous)
  endif()
  if(NOT previous STREQUAL "${listing}\n")
    file(WRITE "${output}.files" "${listing}\n")
  endif()
  add_custom_command(OUTPUT "${output}"
    COMMAND storeGenerator "${output}" ${symbol} ${files}
    DEPENDS storeGenerator ${files} "${output}.files"
    COMMENT "Generating the image store ${symbol} from ${folder}"
    VERBATIM)
endfunction()

get_filename_component(VANTOR_ROMDUMPS ${CMAKE_CURRENT_LIST_DIR}/../romdumps ABSOLUTE)
vantor_generate_store(${CMAKE_BINARY_DIR}/generated/assetsStore.cpp Assets ${VANTOR_ROMDUMPS})
set(VANTOR_STORE_SOURCES ${CMAKE_BINARY_DIR}/generated/assetsStore.cpp)
