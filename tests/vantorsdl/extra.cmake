# The window program's tests link its providers and run the built program itself.
target_link_libraries(test_vantorsdl PRIVATE vantorsdllib)
add_dependencies(test_vantorsdl vantorsdl)
