# The pulse cache of every mode the store uses, judged by exact big-integer counts in python.
add_executable(codec_pvq_cache_dump ${CMAKE_CURRENT_LIST_DIR}/pvq_cache_dump.cpp)
target_link_libraries(codec_pvq_cache_dump PRIVATE qn_codec)
add_test(NAME codec_pvq_cache_dump COMMAND codec_pvq_cache_dump ${CMAKE_CURRENT_BINARY_DIR}/pvq_cache.txt)
add_test(NAME codec_pvq_counts_vs_python
         COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/ref/codec_pvq_count.py ${CMAKE_CURRENT_BINARY_DIR}/pvq_cache.txt)
set_tests_properties(codec_pvq_cache_dump PROPERTIES LABELS codec FIXTURES_SETUP pvq_cache)
set_tests_properties(codec_pvq_counts_vs_python PROPERTIES LABELS codec FIXTURES_REQUIRED pvq_cache)
