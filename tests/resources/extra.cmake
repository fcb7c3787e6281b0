# A second, test-only store built by the same generator from the fixtures folder.
vantor_generate_store(${CMAKE_CURRENT_BINARY_DIR}/testAssetsStore.cpp testAssets ${folder}/fixtures)
target_sources(test_${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/testAssetsStore.cpp)
