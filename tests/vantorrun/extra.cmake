# The tests link the script's sources and run the built program itself.
target_link_libraries(test_vantorrun PRIVATE vantorrunlib)
add_dependencies(test_vantorrun vantorrun)
