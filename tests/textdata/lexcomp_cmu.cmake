# The lexicon compressor against a real pronouncing dictionary (Debian's festlex-cmu).
if(TARGET qn_lexcomp)
  add_test(NAME textdata.lexcomp_cmu
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/textdata/lexcomp_cmu_check.sh
            $<TARGET_FILE:qn_lexcomp> ${QN_PYTHON3}
            ${CMAKE_SOURCE_DIR}/data/lexicon/cmudict_lextext.py
            /usr/share/festival/dicts/cmu/cmudict-0.4.out
            $<$<TARGET_EXISTS:qn_tpdb>:$<TARGET_FILE:qn_tpdb>>)
  set_tests_properties(textdata.lexcomp_cmu PROPERTIES LABELS textdata)
endif()
