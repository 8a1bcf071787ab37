# The checked-in dictionary golden files must be exactly what the independent reference makes.
add_test(NAME foundation.dict_reference_files
  COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/ref/dict_ref.py --check
          ${CMAKE_SOURCE_DIR}/tests/data/dict)
set_tests_properties(foundation.dict_reference_files PROPERTIES LABELS foundation)
