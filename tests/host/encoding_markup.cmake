# The host's markup through the speak tool's text processing over the US English data base:
# well-formed, read by the tokeniser, and every word maps back to its place in the caller's text.
add_executable(host_encode_markup ${CMAKE_CURRENT_LIST_DIR}/encode_markup.cpp)
target_link_libraries(host_encode_markup PRIVATE qn_host)
if(TARGET qnspeak AND TARGET data_en)
  add_test(NAME host.encoding_markup
    COMMAND ${QN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/encoding_markup_check.py
            $<TARGET_FILE:host_encode_markup> $<TARGET_FILE:qnspeak> ${CMAKE_BINARY_DIR}/data/en/en_us.tpdb)
  set_tests_properties(host.encoding_markup PROPERTIES LABELS host)
endif()
