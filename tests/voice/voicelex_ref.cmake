# The checked-in lexicon and letter-to-sound images must be exactly what the independent
# reference makes.
add_test(NAME voice.voicelex_reference_files
  COMMAND ${QN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/ref/voicelex_ref.py --check
          ${CMAKE_SOURCE_DIR}/tests/data/voicelex)
set_tests_properties(voice.voicelex_reference_files PROPERTIES LABELS voice)
