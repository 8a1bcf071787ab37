# numpy judges the exported letter-to-sound model in the runtime: tests/ref/lts_numpy.py runs the
# exported weights through a forward pass of its own and compares the phones, word for word,
# with what textmodels_ref gets from the built US English data base.
add_executable(textmodels_ref ${CMAKE_CURRENT_SOURCE_DIR}/textmodels/textmodels_ref.cpp)
target_link_libraries(textmodels_ref PRIVATE qn_textmodels qn_testsupport)
if(QN_PYTHON3 AND TARGET data_en AND EXISTS ${CMAKE_SOURCE_DIR}/data/en/lts/info.json)
  add_test(NAME textmodels.lts_numpy
    COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/ref/lts_numpy.py $<TARGET_FILE:textmodels_ref>
            ${CMAKE_BINARY_DIR}/data/en/en_us.tpdb ${CMAKE_SOURCE_DIR}/data/en/lts
            ${CMAKE_BINARY_DIR}/data/en/heldout.txt 2000)
  set_tests_properties(textmodels.lts_numpy PROPERTIES LABELS textmodels)
endif()
