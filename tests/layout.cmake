# The layers depend only downward: no library folder includes a header of a layer after it or
# links a library of one, in the order of QN_LAYERS (the top-level CMakeLists.txt). The second
# test shows on made-up trees that the check finds each kind of fault.
add_test(NAME layout.layers
  COMMAND ${QN_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/layout_check.py ${CMAKE_SOURCE_DIR})
add_test(NAME layout.check_finds_faults
  COMMAND ${QN_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/layout_check.py --self-test)
set_tests_properties(layout.layers layout.check_finds_faults PROPERTIES LABELS layout)
