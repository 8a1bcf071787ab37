# The data-base object builder refuses sources cut short or empty, with the kind's message, and
# builds the whole ones (only when the build makes the English data base).
if(TARGET en_objbuild AND TARGET data_en)
  add_test(NAME tools.en_objbuild
    COMMAND ${QN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/en_objbuild_check.py $<TARGET_FILE:en_objbuild>
            ${CMAKE_SOURCE_DIR}/data/en ${CMAKE_BINARY_DIR}/data/en)
  set_tests_properties(tools.en_objbuild PROPERTIES LABELS tools)
endif()
