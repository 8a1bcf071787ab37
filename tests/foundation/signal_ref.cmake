# The signal families judged by numpy and scipy: a small program writes what our code computes,
# then Debian's python3 compares it with the reference functions.
add_executable(foundation_signal_ref_dump ${CMAKE_CURRENT_LIST_DIR}/signal_ref_dump.cpp)
target_link_libraries(foundation_signal_ref_dump PRIVATE qn_foundation)
set(QN_SIGNAL_REF_DIR ${CMAKE_CURRENT_BINARY_DIR}/signal_ref)
add_test(NAME foundation_signal_ref_dump
         COMMAND foundation_signal_ref_dump ${QN_SIGNAL_REF_DIR})
add_test(NAME foundation_signal_vs_numpy
         COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/ref/signal_check.py ${QN_SIGNAL_REF_DIR})
set_tests_properties(foundation_signal_ref_dump PROPERTIES LABELS foundation
                     FIXTURES_SETUP signal_ref)
set_tests_properties(foundation_signal_vs_numpy PROPERTIES LABELS foundation
                     FIXTURES_REQUIRED signal_ref)
