# The window program's tests link its providers and run the built program itself under a
# private X server, typing through XTEST and reading the window back through Xlib.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDLTEST_X REQUIRED IMPORTED_TARGET x11 xtst libpng)
target_link_libraries(test_vantorsdl PRIVATE vantorsdllib PkgConfig::SDLTEST_X)
add_dependencies(test_vantorsdl vantorsdl)
