# numpy judges the network runtime: tests/ref/dnn_numpy.py writes random networks (symbol JSON,
# parameter tables in their stored form, inputs), dnn_ref runs them with every kernel form the
# processor has, from text and from a data-base container, and the script recomputes every step
# in float32 and compares bit for bit.
add_executable(dnn_ref ${CMAKE_CURRENT_SOURCE_DIR}/dnn/dnn_ref.cpp)
target_link_libraries(dnn_ref PRIVATE qn_dnn qn_testsupport)
if(QN_PYTHON3 AND TARGET qn_tpdb)
  add_test(NAME dnn.numpy_reference
    COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/ref/dnn_numpy.py
            $<TARGET_FILE:dnn_ref> $<TARGET_FILE:qn_tpdb> ${CMAKE_CURRENT_BINARY_DIR}/dnn_numpy)
  set_tests_properties(dnn.numpy_reference PROPERTIES LABELS dnn)
endif()
