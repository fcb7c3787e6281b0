# The floppy tests cover the console's own drive and run the console program itself.
target_link_libraries(test_floppy PRIVATE vantorconsolelib)
add_dependencies(test_floppy vantorconsole)
