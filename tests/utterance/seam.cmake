# The seam between the two halves: our text-processing channel's spurt XML over the US English
# data base, read by the spurt XML reader and judged against Python's XML parser, and written back
# by the spurt XML writer into what the reader reads again. It needs the text side and the built
# data base, so it is a program of its own beside the utterance suites.
if(TARGET qn_utterance AND TARGET qn_unitsel AND TARGET qn_textproc AND TARGET data_en)
  add_executable(utterance_spurt_seam_test ${CMAKE_CURRENT_SOURCE_DIR}/utterance/seam/spurt_seam_test.cpp
                 ${CMAKE_CURRENT_SOURCE_DIR}/utterance/seam/spurt_roundtrip_test.cpp)
  target_link_libraries(utterance_spurt_seam_test PRIVATE qn_unitsel qn_utterance qn_textproc qn_testsupport
                        GTest::gtest GTest::gtest_main)
  target_compile_definitions(utterance_spurt_seam_test PRIVATE
    QN_EN_TPDB="${CMAKE_BINARY_DIR}/data/en/en_us.tpdb")
  add_dependencies(utterance_spurt_seam_test data_en)
  gtest_discover_tests(utterance_spurt_seam_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS utterance
    DISCOVERY_MODE PRE_TEST)
endif()
