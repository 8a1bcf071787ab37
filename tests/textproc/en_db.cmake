# The full channel over the built US English data base: spurt XML of texts whole and in pieces.
# It needs the built data base, so it is a program of its own beside the folder's suites.
if(TARGET qn_textproc AND TARGET data_en)
  add_executable(textproc_qntp_tpc_en_test ${CMAKE_CURRENT_SOURCE_DIR}/textproc/en/qntp_tpc_en_test.cpp)
  target_link_libraries(textproc_qntp_tpc_en_test PRIVATE qn_textproc qn_testsupport
                        GTest::gtest GTest::gtest_main)
  target_compile_definitions(textproc_qntp_tpc_en_test PRIVATE
    QN_EN_TPDB="${CMAKE_BINARY_DIR}/data/en/en_us.tpdb"
    QN_EN_CONFIG="${CMAKE_SOURCE_DIR}/data/en/config.xml"
    QN_EN_SAME_OUTPUT="${CMAKE_SOURCE_DIR}/tests/data/en/same_output.txt")
  add_dependencies(textproc_qntp_tpc_en_test data_en)
  gtest_discover_tests(textproc_qntp_tpc_en_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS textproc
    DISCOVERY_MODE PRE_TEST)
endif()
