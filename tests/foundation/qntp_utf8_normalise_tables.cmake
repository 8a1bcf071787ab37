# The checked-in normalisation tables must be exactly what the generator makes from the
# installed Unicode data (unicode-data), and the generator's own cross-checks must pass.
add_test(NAME foundation.utf8_normalise_tables
  COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/data/unicode/gen_unorm_tables.py
          --check ${CMAKE_SOURCE_DIR}/foundation/qntp_utf8_normalise_tables.inc)
set_tests_properties(foundation.utf8_normalise_tables PROPERTIES LABELS foundation)
