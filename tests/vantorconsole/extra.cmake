# The console tests link the console's sources and run the built program itself.
target_link_libraries(test_vantorconsole PRIVATE vantorconsolelib)
add_dependencies(test_vantorconsole vantorconsole)
