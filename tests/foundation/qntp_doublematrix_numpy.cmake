# numpy judges the matrix library: a small program writes inputs and results as NPY files and
# reads back what numpy writes; the script compares.
add_executable(foundation_doublematrix_ref ${CMAKE_CURRENT_SOURCE_DIR}/foundation/doublematrix_ref.cpp)
target_link_libraries(foundation_doublematrix_ref PRIVATE qn_foundation)
if(QN_PYTHON3)
  add_test(NAME foundation.doublematrix.numpy
    COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/ref/doublematrix_numpy.py
            $<TARGET_FILE:foundation_doublematrix_ref> ${CMAKE_CURRENT_BINARY_DIR}/doublematrix_numpy)
  set_tests_properties(foundation.doublematrix.numpy PROPERTIES LABELS foundation)
endif()
