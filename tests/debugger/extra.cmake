# The debugger's tests drive it directly, through its port and through vantorrun.
target_link_libraries(test_debugger PRIVATE vantordebugger vantorrunlib)
add_dependencies(test_debugger vantorrun)
