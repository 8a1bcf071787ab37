# The speak tool over the built US English data base: spurt XML judged by xmllint and Python's
# XML parser, a table of texts and their words, and the tool's failures.
if(TARGET qnspeak AND TARGET data_en)
  add_test(NAME textproc.qnspeak_en
    COMMAND ${QN_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/textproc/qnspeak_en_check.py
            $<TARGET_FILE:qnspeak> ${CMAKE_BINARY_DIR}/data/en/en_us.tpdb $<TARGET_FILE:qn_tpdb>)
  set_tests_properties(textproc.qnspeak_en PROPERTIES LABELS textproc)
  # Generated texts of every class of written form the English rules read, each against the
  # reading built from its pieces: no figure, sign or word lost.
  add_test(NAME textproc.qnspeak_en_readings
    COMMAND ${QN_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/textproc/qnspeak_en_readings.py
            $<TARGET_FILE:qnspeak> ${CMAKE_BINARY_DIR}/data/en/en_us.tpdb)
  set_tests_properties(textproc.qnspeak_en_readings PROPERTIES LABELS textproc)
endif()

# Letter-to-sound word accuracy (phones and stress) on the words held out of the lexicon build:
# the neural model, which answers first, and the letter trees alone. The build is deterministic,
# so the floors are the figures the README gives: any drop fails.
if(TARGET qnspeak AND TARGET data_en)
  add_test(NAME textproc.qnspeak_en_lts
    COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/data/en/lts_accuracy.py $<TARGET_FILE:qnspeak>
            ${CMAKE_BINARY_DIR}/data/en/en_us.tpdb ${CMAKE_BINARY_DIR}/data/en/heldout.txt --min 64.3)
  add_test(NAME textproc.qnspeak_en_lts_trees
    COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/data/en/lts_accuracy.py $<TARGET_FILE:qnspeak>
            ${CMAKE_BINARY_DIR}/data/en/en_us.tpdb ${CMAKE_BINARY_DIR}/data/en/heldout.txt --min 63.7
            --no-neural)
  set_tests_properties(textproc.qnspeak_en_lts textproc.qnspeak_en_lts_trees PROPERTIES LABELS textproc)
endif()
