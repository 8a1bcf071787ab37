# The data-base tool end to end: payloads extracted with it equal their sources (cmp), and the
# index text and every offset in it are checked against the raw bytes read with od.
if(TARGET qn_tpdb)
  add_test(NAME textdata.tpdb_tool
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/textdata/tpdb_tool_check.sh $<TARGET_FILE:qn_tpdb>)
  set_tests_properties(textdata.tpdb_tool PROPERTIES LABELS textdata)
endif()
